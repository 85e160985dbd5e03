#include "workbench/domain/transaction_merge.h"

#include "workbench/domain/transaction_visibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

const std::string kEvmA = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kEvmB = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
const std::string kUsdt = "0xdac17f958d2ee523a2206206994597c13d831ec7";
const std::string kHash = "0x5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060";
const std::string kOtherHash = "0x9d4f0fd3a1b22060be16dfba1b22060bfed1be16dfba1b22060aa5e8a410dd4";

TransactionRecord transfer(std::string id, std::string network = "ethereum", std::string token = "USDT",
                           std::string logIndex = "") {
    TransactionRecord r;
    r.id = id;
    r.chainCode = "evm";
    r.networkKey = network;
    r.fromAddress = kEvmA;
    r.toAddress = kEvmB;
    r.from = r.fromNodeId = network + ":" + kEvmA;
    r.to = r.toNodeId = network + ":" + kEvmB;
    r.token = token;
    if (token != "UNKNOWN") r.tokenSymbol = token;
    r.txHash = kHash;
    r.valueExact = "12.5";
    r.value = 12.5;
    r.logIndex = logIndex;
    r.timeMs = 1700000000000;
    return r;
}

TransactionRecord withoutSender(TransactionRecord r) {
    r.from = r.fromNodeId = r.fromAddress = "";
    return r;
}

// ---- Classification of one candidate ----

TEST(ClassifyIncomingTransaction, EveryOutcome) {
    struct Case {
        const char* name;
        std::vector<TransactionRecord> stored;
        std::vector<std::string> hiddenIds;  // stored records hidden by their id key
        TransactionRecord candidate;
        std::string_view status;
        std::string_view reason;
        std::string_view matchReason;
        std::size_t visible, hidden, conflicts;
    };
    const std::vector<Case> cases = {
        {"missing sender", {transfer("1:0")}, {}, withoutSender(transfer("2:0")), MERGE_STATUS_INVALID,
         MERGE_REASON_MISSING_ENDPOINTS, "", 0, 0, 0},
        {"nothing stored", {}, {}, transfer("2:0"), MERGE_STATUS_NEW, MERGE_REASON_NOT_FOUND, "", 0, 0, 0},
        {"another movement", {transfer("1:0", "ethereum", "USDT", "4")}, {}, transfer("2:0", "ethereum", "USDT", "5"),
         MERGE_STATUS_NEW, MERGE_REASON_NOT_FOUND, "", 0, 0, 0},
        {"same row visible", {transfer("1:0")}, {}, transfer("2:0"), MERGE_STATUS_ACTIVE_DUPLICATE,
         MERGE_REASON_ALREADY_VISIBLE, MATCH_REASON_EXACT, 1, 0, 0},
        {"visible and hidden copies", {transfer("1:0"), transfer("1:1")}, {"1:1"}, transfer("2:0"),
         MERGE_STATUS_ACTIVE_DUPLICATE, MERGE_REASON_ALREADY_VISIBLE_WITH_HIDDEN, MATCH_REASON_EXACT, 1, 1, 0},
        {"only hidden copy", {transfer("1:0")}, {"1:0"}, transfer("2:0"), MERGE_STATUS_RESTORABLE_DUPLICATE,
         MERGE_REASON_HIDDEN, MATCH_REASON_EXACT, 0, 1, 0},
        {"stored without token metadata", {transfer("1:0", "ethereum", "UNKNOWN", "1")}, {},
         transfer("2:0", "ethereum", "USDT"), MERGE_STATUS_ACTIVE_DUPLICATE, MERGE_REASON_ALREADY_VISIBLE,
         MATCH_REASON_MISSING_ASSET_METADATA, 1, 0, 0},
        {"two stored operations without token metadata",
         {transfer("1:0", "ethereum", "UNKNOWN", "1"), transfer("1:1", "ethereum", "UNKNOWN", "2")}, {},
         transfer("2:0", "ethereum", "USDT"), MERGE_STATUS_NEW, MERGE_REASON_NOT_FOUND, "", 0, 0, 0},
        {"same movement on another network", {transfer("1:0", "ethereum")}, {}, transfer("2:0", "base"),
         MERGE_STATUS_CONFLICT, MERGE_REASON_NETWORK_MISMATCH, "", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        state.transactions = c.stored;
        // Identical copies share their canonical key, so one copy is hidden by its id alone.
        for (const std::string& id : c.hiddenIds) {
            state.hiddenTransactions.insert_or_assign("id:" + id, HiddenTransaction{"id:" + id, id, "", "", ""});
        }
        ClassifyContext context;
        context.state = &state;
        const TransactionClassification result = classifyIncomingTransaction(c.candidate, context);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.matchReason, c.matchReason);
        EXPECT_EQ(result.visibleMatches.size(), c.visible);
        EXPECT_EQ(result.hiddenMatches.size(), c.hidden);
        EXPECT_EQ(result.matches.size(), c.visible + c.hidden);
        EXPECT_EQ(result.conflicts.size(), c.conflicts);
        EXPECT_EQ(result.candidate, &c.candidate);
        EXPECT_FALSE(result.batchDuplicate);
        EXPECT_EQ(result.identityKeys.empty(), c.status == MERGE_STATUS_INVALID);
        for (const TransactionRecord* match : result.matches) EXPECT_NE(match->id.view().find("1:"), std::string::npos);
    }
}

TEST(FindMatchingProjectTransactions, ExcludedRecordAndConflictsOnlyWhenAsked) {
    const std::vector<TransactionRecord> stored = {transfer("1:0"), transfer("1:1", "base")};
    const TransactionMergeLookup lookup = buildTransactionMergeLookup(stored);

    FindMatchingOptions options;
    TransactionMatchResult result = findMatchingProjectTransactions(transfer("2:0"), lookup, options);
    ASSERT_EQ(result.matches.size(), 1u);
    EXPECT_EQ(result.matches[0], &stored[0]);
    EXPECT_EQ(result.matchReason, MATCH_REASON_EXACT);
    EXPECT_EQ(result.identityKeys, getTransactionMergeIdentityKeys(transfer("2:0")));

    options.excludeTransaction = &stored[0];
    result = findMatchingProjectTransactions(transfer("2:0"), lookup, options);
    EXPECT_TRUE(result.matches.empty());
    EXPECT_TRUE(result.conflicts.empty());

    options.detectNetworkConflicts = true;
    result = findMatchingProjectTransactions(transfer("2:0"), lookup, options);
    ASSERT_EQ(result.conflicts.size(), 1u);
    EXPECT_EQ(result.conflicts[0], &stored[1]);
    EXPECT_EQ(result.matchReason, "");
}

TEST(FindMatchingProjectTransactions, ConflictsSpanningTwoOperationsCountAsNone) {
    const std::vector<TransactionRecord> stored = {transfer("1:0", "base", "USDT", "1"),
                                                   transfer("1:1", "base", "USDT", "2")};
    const TransactionMergeLookup lookup = buildTransactionMergeLookup(stored);
    FindMatchingOptions options;
    options.detectNetworkConflicts = true;
    // An unindexed row on another network meets both operations under the loose cross-network key.
    const TransactionMatchResult result = findMatchingProjectTransactions(transfer("2:0", "ethereum"), lookup, options);
    EXPECT_TRUE(result.matches.empty());
    EXPECT_TRUE(result.conflicts.empty());
}

TEST(MergeLookup, CollectsEachRecordOnceInKeyOrder) {
    const std::vector<TransactionRecord> stored = {transfer("1:0"), transfer("1:1", "ethereum", "USDT", "3"),
                                                   transfer("1:2")};
    const TransactionMergeLookup lookup = buildTransactionMergeLookup(stored);
    std::vector<std::string> keys = getTransactionIdentityLookupKeys(stored[2]);
    const std::vector<std::string> indexedKeys = getTransactionIdentityLookupKeys(stored[1]);
    keys.insert(keys.end(), indexedKeys.begin(), indexedKeys.end());
    EXPECT_EQ(collectTransactionMergeLookupMatches(keys, lookup.main, lookup), (std::vector<std::int32_t>{0, 2, 1}));
    EXPECT_TRUE(collectTransactionMergeLookupMatches({"no such key"}, lookup.main, lookup).empty());
}

TEST(CountDistinctTransactionOperations, SameOperationUnderDifferentIds) {
    const TransactionRecord a = transfer("1:0");
    const TransactionRecord b = transfer("1:1");
    const TransactionRecord c = transfer("1:2", "ethereum", "USDT", "7");
    EXPECT_EQ(countDistinctTransactionOperations({&a, &b}), 1u);
    EXPECT_EQ(countDistinctTransactionOperations({&a, &b, &c}), 2u);
}

}  // namespace
}  // namespace zarev::wb
