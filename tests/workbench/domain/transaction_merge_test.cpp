/*
 * Exercises transaction merging: classifying one incoming record against stored ones, the key
 * lookup and the memory behind its tables, upgrading stored rows that lack a log index from
 * indexed incoming rows, and planning a whole batch with statuses, reasons, counts and upgrades.
 * Records come from transfer, which builds the same EVM movement under different ids, and from
 * small helpers that move it to another chain, strip its sender or re-key it, so each case changes
 * only the fields it is about. Batch tests compare a plan with what single classification or a
 * smaller batch gives, including batches large enough to be worked on in parts.
 */
#include "workbench/domain/transaction_merge.h"

#include "workbench/domain/transaction_visibility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zarev::wb {
namespace {

// Two fixed EVM endpoints, a token contract and two distinct transaction hashes shared by the
// helpers; rows built with kHash meet unless another field tells them apart.
const std::string kEvmA = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kEvmB = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
const std::string kUsdt = "0xdac17f958d2ee523a2206206994597c13d831ec7";
const std::string kHash = "0x5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060";
const std::string kOtherHash = "0x9d4f0fd3a1b22060be16dfba1b22060bfed1be16dfba1b22060aa5e8a410dd4";

// Builds a transfer of 12.5 of the given token from kEvmA to kEvmB under kHash at a fixed time, so
// two calls differ only in id unless network, token or log index change. Node ids are the network
// key and address joined by a colon. The token symbol stays empty when the token is "UNKNOWN",
// which is how tests make a row with no token metadata.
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

// ASCII-only upper-casing; the cast to unsigned char keeps bytes above 127 from reaching toupper
// as negative values, which the C library does not accept.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The same transfer moved onto another chain, with both ends in that chain's form.
TransactionRecord onChain(TransactionRecord r, const std::string& chain, const std::string& label, const std::string& from,
                          const std::string& to) {
    // Both chain code and network key become the chain, so the record's scope moves with it; the
    // node ids are rebuilt from the new addresses to keep the "chain:address" form.
    r.chainCode = chain;
    r.networkKey = chain;
    r.chain = label;
    r.fromAddress = from;
    r.toAddress = to;
    r.from = r.fromNodeId = chain + ":" + r.fromAddress.str();
    r.to = r.toNodeId = chain + ":" + r.toAddress.str();
    return r;
}

// Clears every sender field at once, so no form of the from endpoint is left for classification to
// fall back on; the "missing sender" case expects this to be invalid.
TransactionRecord withoutSender(TransactionRecord r) {
    r.from = r.fromNodeId = r.fromAddress = "";
    return r;
}

// ---- Classification of one candidate ----

TEST(ClassifyIncomingTransaction, EveryOutcome) {
    // Each case gives the stored records, ids to hide, one candidate and the expected status,
    // reason, match reason and the number of visible, hidden and conflicting matches.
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
    // In the two token-metadata cases, one stored row without a token is matched through the
    // missing-asset-metadata rule, but two such rows with different log indexes leave the
    // candidate ambiguous, so it is reported as new with no match at all.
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
            // The map key and the entry's own key are the same "id:" string, and the record id
            // fills the next field; the remaining fields stay empty.
            state.hiddenTransactions.insert_or_assign("id:" + id, HiddenTransaction{"id:" + id, id, "", "", ""});
        }
        // No lookup is set in the context, so matches come from state.transactions alone; a later
        // test sets one and expects the same results.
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
        // The result points back at the caller's own candidate object, not at a copy of it.
        EXPECT_EQ(result.candidate, &c.candidate);
        EXPECT_FALSE(result.batchDuplicate);
        // Identity keys are empty exactly when the candidate is invalid, and otherwise equal what
        // the public key function gives for it.
        EXPECT_EQ(result.identityKeys.empty(), c.status == MERGE_STATUS_INVALID);
        EXPECT_EQ(result.identityKeys, getTransactionMergeIdentityKeys(c.candidate));
        // Stored rows carry ids starting with "1:" and candidates "2:", so this checks that every
        // match is a stored row.
        for (const TransactionRecord* match : result.matches) EXPECT_NE(match->id.view().find("1:"), std::string::npos);
    }
}

// Two stored rows share the movement, one on ethereum and one on base. With default options only
// the ethereum row matches and network conflicts are not looked for.
TEST(FindMatchingProjectTransactions, ExcludedRecordAndConflictsOnlyWhenAsked) {
    const std::vector<TransactionRecord> stored = {transfer("1:0"), transfer("1:1", "base")};
    const TransactionMergeLookup lookup = buildTransactionMergeLookup(stored);

    FindMatchingOptions options;
    TransactionMatchResult result = findMatchingProjectTransactions(transfer("2:0"), lookup, options);
    ASSERT_EQ(result.matches.size(), 1u);
    EXPECT_EQ(result.matches[0], &stored[0]);
    EXPECT_EQ(result.matchReason, MATCH_REASON_EXACT);
    EXPECT_EQ(result.identityKeys, getTransactionMergeIdentityKeys(transfer("2:0")));

    // Excluding the one exact match leaves nothing, and conflicts stay empty because detection is
    // still off.
    options.excludeTransaction = &stored[0];
    result = findMatchingProjectTransactions(transfer("2:0"), lookup, options);
    EXPECT_TRUE(result.matches.empty());
    EXPECT_TRUE(result.conflicts.empty());

    // Once detection is on, the base row is reported as a conflict, and the match reason is empty
    // because there is no match.
    options.detectNetworkConflicts = true;
    result = findMatchingProjectTransactions(transfer("2:0"), lookup, options);
    ASSERT_EQ(result.conflicts.size(), 1u);
    EXPECT_EQ(result.conflicts[0], &stored[1]);
    EXPECT_EQ(result.matchReason, "");
}

// The candidate has no log index, so it cannot tell the two indexed base rows apart; a conflict
// that could be either operation is dropped rather than reported against both.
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

// Records that share a key with the candidate match only when their asset
// identities agree (read with the stored record's chain code, else the
// candidate's chain) and their hashes, read under the candidate's chain, agree.
TEST(FindMatchingProjectTransactions, ExactMatchesFollowTheAssetAndHashRules) {
    const std::string kOtherContract = "0x6b175474e89094c44da98b954eedeac495271d0f";
    // A mixed-case signature and its lower-cased copy differ only in letter case; whether they
    // count as one hash depends on the chain they are read under.
    const std::string kSignature = "5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW";
    std::string lowerSignature = kSignature;
    for (char& c : lowerSignature) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Canonical token, token address and mint are all set to the same contract, so every field an
    // asset identity might read agrees.
    const auto withContract = [](TransactionRecord r, const std::string& contract) {
        r.tokenCanonical = contract;
        r.tokenAddress = r.mint = contract;
        return r;
    };
    // Rows sharing this provider and lookup key meet through that key even when their hashes
    // differ, so the hash comparison alone decides these cases.
    const auto byProviderKey = [](TransactionRecord r, const std::string& hash) {
        r.sourceProvider = "scan";
        r.sourceLookupKey = "row-1";
        r.txHash = hash;
        return r;
    };
    const auto onSolana = [](TransactionRecord r) {
        return onChain(std::move(r), "solana", "SOL", "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM",
                       "So11111111111111111111111111111111111111112");
    };
    // With no chain code but a chain label, the stored asset must be read under the candidate's
    // chain; the two cases on this helper show a different contract still blocks the match and the
    // same one allows it.
    const auto withoutChainCode = [](TransactionRecord r) {
        r.chainCode = "";
        r.chain = "ETH";
        return r;
    };
    struct Case {
        TransactionRecord candidate;
        TransactionRecord stored;
        bool matches;
    };
    // Traced for the last two cases: under the candidate's EVM chain the two spellings normalize
    // alike and match, while under Solana letter case is kept and they do not.
    const std::vector<Case> cases = {
        {withContract(transfer("2:0"), kUsdt), withContract(transfer("1:0"), kUsdt), true},
        {withContract(transfer("2:0"), kUsdt), withContract(transfer("1:0"), kOtherContract), false},
        {withContract(transfer("2:0"), kUsdt), transfer("1:0"), true},
        {withContract(transfer("2:0"), kUsdt), withoutChainCode(withContract(transfer("1:0"), kOtherContract)), false},
        {withContract(transfer("2:0"), kUsdt), withoutChainCode(withContract(transfer("1:0"), kUsdt)), true},
        {byProviderKey(transfer("2:0"), kHash), byProviderKey(transfer("1:0"), kOtherHash), false},
        {byProviderKey(transfer("2:0"), kHash), byProviderKey(transfer("1:0"), ""), true},
        {byProviderKey(transfer("2:0"), kHash), byProviderKey(transfer("1:0"), "  "), true},
        // The stored hash is read under the candidate's chain, not its own.
        {byProviderKey(transfer("2:0"), lowerSignature), onSolana(byProviderKey(transfer("1:0"), kSignature)), true},
        {onSolana(byProviderKey(transfer("2:0"), kSignature)), byProviderKey(transfer("1:0"), lowerSignature), false},
    };
    // Each case gets a lookup of its single stored row, so nothing else can supply or block a
    // match.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<TransactionRecord> stored = {cases[i].stored};
        const TransactionMergeLookup lookup = buildTransactionMergeLookup(stored);
        const TransactionMatchResult result = findMatchingProjectTransactions(cases[i].candidate, lookup);
        // Only an exact match counts here; a match through any other rule would fail the check.
        EXPECT_EQ(!result.matches.empty() && result.matchReason == MATCH_REASON_EXACT, cases[i].matches);
        // The rules as the public functions state them.
        const std::string chain(buildTransactionIdentityDescriptor(cases[i].candidate).chainCode);
        const std::string storedHash = normalizeTransactionHash(cases[i].stored.txHash, chain);
        // An empty stored hash, raw or after normalization, never blocks a match; the blank-hash
        // case relies on normalization turning spaces into nothing.
        const bool sameHash = cases[i].stored.txHash.empty() || storedHash.empty() ||
                              storedHash == normalizeTransactionHash(cases[i].candidate.txHash, chain);
        EXPECT_EQ(canMatchTransactionAssetIdentity(cases[i].candidate, cases[i].stored) && sameHash, cases[i].matches);
    }
}

// Rows 0 and 2 are identical and share every key, while row 1 has log index 3. Walking row 2's
// keys then row 1's gives 0 and 2 first, in stored order, then 1. A row reached again through a
// later key is not listed twice.
TEST(MergeLookup, CollectsEachRecordOnceInKeyOrder) {
    const std::vector<TransactionRecord> stored = {transfer("1:0"), transfer("1:1", "ethereum", "USDT", "3"),
                                                   transfer("1:2")};
    const TransactionMergeLookup lookup = buildTransactionMergeLookup(stored);
    std::vector<std::string> keys = getTransactionIdentityLookupKeys(stored[2]);
    const std::vector<std::string> indexedKeys = getTransactionIdentityLookupKeys(stored[1]);
    keys.insert(keys.end(), indexedKeys.begin(), indexedKeys.end());
    // The lookup passes its main table and itself, and the result holds positions in the stored
    // vector.
    EXPECT_EQ(collectTransactionMergeLookupMatches(keys, lookup.main, lookup), (std::vector<std::int32_t>{0, 2, 1}));
    EXPECT_TRUE(collectTransactionMergeLookupMatches({"no such key"}, lookup.main, lookup).empty());
}

// A lookup filled one record at a time, whose tables grow many times over,
// still finds every record under its keys and nothing under a key never listed.
TEST(MergeLookup, RecordsAddedOneByOneAreFoundAfterTheTablesGrow) {
    std::vector<TransactionRecord> stored;
    for (int i = 0; i < 300; ++i) stored.push_back(transfer("1:" + std::to_string(i), "ethereum", "USDT", std::to_string(i)));
    TransactionMergeLookup lookup;
    for (const TransactionRecord& record : stored) addTransactionToMergeLookup(lookup, record);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        const TransactionMatchResult found = findMatchingProjectTransactions(stored[i], lookup);
        EXPECT_EQ(found.matches, (std::vector<const TransactionRecord*>{&stored[i]}));
    }
    // Log index 300 was never added, so this key must find nothing even after growth.
    EXPECT_TRUE(findMatchingProjectTransactions(transfer("2:0", "ethereum", "USDT", "300"), lookup).matches.empty());
}

// Tables of the lookup reuse released mappings, a larger one whole for a
// smaller table. Live tables never overlap and each is writable throughout,
// whatever sizes are released and asked for in turn.
TEST(MergeLookup, ReusedTableMappingsStayWholeAndApart) {
    struct Table {
        std::size_t bytes;
        char* at;
    };
    std::vector<Table> live;
    char mark = 0;
    // The mark rises by one per table, so two overlapping tables would leave one of them holding
    // the other's byte.
    auto take = [&](std::size_t bytes) {
        char* at = static_cast<char*>(allocateLookupTable(bytes));
        std::memset(at, ++mark, bytes);
        live.push_back({bytes, at});
    };
    auto release = [&](std::size_t i) {
        releaseLookupTable(live[i].at, live[i].bytes);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    };
    auto expectIntact = [&] {
        for (const Table& t : live) {
            // Every byte must still equal the table's first byte; a table that shared memory with
            // a later one would fail here.
            EXPECT_EQ(std::count(t.at, t.at + t.bytes, t.at[0]), static_cast<std::ptrdiff_t>(t.bytes));
        }
    };
    // Sizes of both kinds (below and above a huge page), each released and
    // asked for again at a smaller and at its own size.
    for (const std::size_t big : {std::size_t{1900} << 10, std::size_t{7} << 20}) {
        SCOPED_TRACE(big);
        take(big);
        release(0);
        take(big * 3 / 5);  // served by the released mapping, whole
        take(big);
        expectIntact();
        release(0);
        take(big);
        take(big);
        expectIntact();
        while (!live.empty()) release(live.size() - 1);
    }
}

// Rows a and b differ only in id, so they are one operation; c carries log index 7 and counts as a
// second.
TEST(CountDistinctTransactionOperations, SameOperationUnderDifferentIds) {
    const TransactionRecord a = transfer("1:0");
    const TransactionRecord b = transfer("1:1");
    const TransactionRecord c = transfer("1:2", "ethereum", "USDT", "7");
    EXPECT_EQ(countDistinctTransactionOperations({&a, &b}), 1u);
    EXPECT_EQ(countDistinctTransactionOperations({&a, &b, &c}), 2u);
}


// ---- Index upgrades ----

TEST(ReconcileIncomingOperationIndexes, IndexedRowsUpgradeStoredRowsWithoutIndexes) {
    const std::vector<TransactionRecord> existing = {transfer("1:0"), transfer("1:1", "ethereum", "USDC")};
    std::vector<TransactionRecord> candidates = {transfer("2:0", "ethereum", "USDT", "1"),
                                                 transfer("2:1", "ethereum", "USDT", "1"),
                                                 transfer("2:2", "ethereum", "USDT", "2")};
    candidates[0].tabKey = "erc20";
    const ReconciledTransactions result = reconcileIncomingOperationIndexes(candidates, existing);

    // One upgrade: the repeat of operation 1 is passed over, and the stored row
    // already accounts for operation 1 when operation 2 arrives.
    ASSERT_EQ(result.upgrades.size(), 1u);
    EXPECT_EQ(result.upgrades[0].stored, &existing[0]);
    EXPECT_EQ(result.upgrades[0].candidate, &candidates[0]);
    // The upgraded copy takes the candidate's log index and tab key but keeps the stored row's id,
    // so it replaces the row rather than adding one.
    EXPECT_EQ(result.upgrades[0].upgraded.logIndex, "1");
    EXPECT_EQ(result.upgrades[0].upgraded.tabKey, "erc20");
    EXPECT_EQ(result.upgrades[0].upgraded.id, "1:0");

    // The reconciled list holds the upgraded copy in the stored row's place, and the USDC row
    // unchanged; originals maps only the copy back to the row it came from.
    ASSERT_EQ(result.transactions.size(), 2u);
    EXPECT_EQ(result.transactions[0].logIndex, "1");
    EXPECT_EQ(result.transactions[1].logIndex, "");
    ASSERT_EQ(result.originals.size(), 1u);
    EXPECT_EQ(result.originals.at(&result.transactions[0]), &existing[0]);
}

// With 5000 rows and four passes, candidate position is p * 5000 + r. For example, row 6 first
// gets its own hash in pass 6 % 4 = 2, at position 10006 with log index "3"; earlier passes give
// it a hash past 5000 that matches no stored row.
TEST(ReconcileIncomingOperationIndexes, LargeBatchUpgradesEachStoredRowByItsFirstIndexedRow) {
    // Large enough to be worked on in parts by two threads. Each stored row
    // has a hash of its own and no index; in pass p of the batch, row r gets
    // an indexed copy (log index p + 1) from pass r % kPasses on, and an
    // unrelated row before that, so first copies lie all over the batch.
    constexpr std::size_t kStored = 5000;
    constexpr std::size_t kPasses = 4;
    // Sixteen hex digits of n repeated four times make a 64-digit hash unique to n, in the same
    // form as kHash.
    auto hashOf = [](std::size_t n) {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016zx", n);
        return "0x" + std::string(digits) + digits + digits + digits;
    };
    std::vector<TransactionRecord> existing;
    for (std::size_t r = 0; r < kStored; ++r) {
        existing.push_back(transfer("1:" + std::to_string(r)));
        existing.back().txHash = hashOf(r);
    }
    std::vector<TransactionRecord> candidates;
    for (std::size_t p = 0; p < kPasses; ++p) {
        for (std::size_t r = 0; r < kStored; ++r) {
            const std::size_t position = candidates.size();
            candidates.push_back(transfer("2:" + std::to_string(position), "ethereum", "USDT", std::to_string(p + 1)));
            // Before a row's first indexed pass the candidate's hash is built from kStored +
            // position, which no stored row uses.
            candidates.back().txHash = hashOf(p >= r % kPasses ? r : kStored + position);
        }
    }
    const ReconciledTransactions result = reconcileIncomingOperationIndexes(candidates, existing);

    ASSERT_EQ(result.upgrades.size(), kStored);
    std::size_t previous = 0;
    for (std::size_t u = 0; u < result.upgrades.size(); ++u) {
        // Pointer differences turn the upgrade's stored row and candidate back into indexes, to be
        // checked against the formula above.
        const auto r = static_cast<std::size_t>(result.upgrades[u].stored - existing.data());
        const auto position = static_cast<std::size_t>(result.upgrades[u].candidate - candidates.data());
        ASSERT_LT(r, kStored);
        EXPECT_EQ(position, (r % kPasses) * kStored + r) << u;
        EXPECT_EQ(result.upgrades[u].upgraded.logIndex, std::to_string(r % kPasses + 1)) << u;
        if (u > 0) {
            // Upgrades must come out in candidate order even when the batch is worked on in parts.
            EXPECT_GT(position, previous) << u;  // in input order
        }
        previous = position;
    }
}

// Each case gives a single candidate that must leave the stored rows as they were: no upgrades, no
// originals, and every log index unchanged.
TEST(ReconcileIncomingOperationIndexes, RowsThatUpgradeNothing) {
    struct Case {
        const char* name;
        std::vector<TransactionRecord> existing;
        TransactionRecord candidate;
    };
    TransactionRecord noHash = transfer("2:0", "ethereum", "USDT", "1");
    noHash.txHash = "";
    // The first case has an exact indexed match; the unindexed 1:1 is then not upgraded. The last
    // two cases give a stored row that already has an index, and a candidate naming a different
    // contract as its token.
    const std::vector<Case> cases = {
        {"exact indexed match wins", {transfer("1:0", "ethereum", "USDT", "1"), transfer("1:1")},
         transfer("2:0", "ethereum", "USDT", "1")},
        {"candidate without index", {transfer("1:0")}, transfer("2:0")},
        {"candidate without hash", {transfer("1:0")}, noHash},
        {"stored row already indexed", {transfer("1:0", "ethereum", "USDT", "4")}, transfer("2:0", "ethereum", "USDT", "1")},
        {"another asset", {transfer("1:0", "ethereum", kUsdt)}, transfer("2:0", "ethereum", "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReconciledTransactions result = reconcileIncomingOperationIndexes({c.candidate}, c.existing);
        EXPECT_TRUE(result.upgrades.empty());
        EXPECT_TRUE(result.originals.empty());
        ASSERT_EQ(result.transactions.size(), c.existing.size());
        for (std::size_t i = 0; i < c.existing.size(); ++i) EXPECT_EQ(result.transactions[i].logIndex, c.existing[i].logIndex);
    }
}

// The stored row names no token, so it meets the indexed USDT row only through the loose operation
// key. The upgrade takes the log index but keeps the stored token.
TEST(ReconcileIncomingOperationIndexes, StoredRowWithoutTokenMetadataIsUpgradedThroughTheLooseOperationKey) {
    const std::vector<TransactionRecord> existing = {transfer("1:0", "ethereum", "UNKNOWN")};
    const ReconciledTransactions result =
        reconcileIncomingOperationIndexes({transfer("2:0", "ethereum", "USDT", "9")}, existing);
    ASSERT_EQ(result.upgrades.size(), 1u);
    EXPECT_EQ(result.upgrades[0].upgraded.logIndex, "9");
    EXPECT_EQ(result.upgrades[0].upgraded.token, "UNKNOWN");
}

// ---- Batch plan ----

std::vector<std::string_view> statusesOf(const TransactionMergePlan& plan) {
    std::vector<std::string_view> out;
    for (const auto& c : plan.classifications) out.push_back(c.status);
    return out;
}
std::vector<std::string_view> reasonsOf(const TransactionMergePlan& plan) {
    std::vector<std::string_view> out;
    for (const auto& c : plan.classifications) out.push_back(c.reason);
    return out;
}

// In an empty state the second copy gets status active duplicate but reason duplicate in batch. It
// counts only as a batch duplicate, not as an active duplicate, and only the first copy becomes a
// new candidate.
TEST(AnalyzeIncomingTransactionBatch, RepeatedRowsInOneBatch) {
    State state;
    const std::vector<TransactionRecord> batch = {transfer("2:0"), transfer("2:1")};
    const TransactionMergePlan plan = analyzeIncomingTransactionBatch(state, batch);
    EXPECT_EQ(statusesOf(plan), (std::vector<std::string_view>{MERGE_STATUS_NEW, MERGE_STATUS_ACTIVE_DUPLICATE}));
    EXPECT_EQ(reasonsOf(plan), (std::vector<std::string_view>{MERGE_REASON_NOT_FOUND, MERGE_REASON_DUPLICATE_IN_BATCH}));
    EXPECT_FALSE(plan.classifications[0].batchDuplicate);
    EXPECT_TRUE(plan.classifications[1].batchDuplicate);
    EXPECT_EQ(plan.newCandidates, (std::vector<const TransactionRecord*>{&batch[0]}));
    EXPECT_EQ(plan.stats.total, 2u);
    EXPECT_EQ(plan.stats.newTransactionCount, 1u);
    EXPECT_EQ(plan.stats.duplicateInBatchCount, 1u);
    EXPECT_EQ(plan.stats.activeDuplicateCount, 0u);
}

// A batch's own lookup of the stored rows leaves out rows no candidate can
// meet; each candidate still gets what a lookup of every stored row gives it.
TEST(AnalyzeIncomingTransactionBatch, SameMatchesAsALookupOfEveryStoredRow) {
    // The stored rows cover hash spellings that normalization must handle: a tron hash in upper
    // case with a 0X prefix, provider keys, an empty hash, one holding a colon, a Kelvin sign, a
    // non-hex 66-character hash and a Kelvin sign past the first eight bytes.
    const std::string kDigits = kHash.substr(2);
    const auto withHash = [](TransactionRecord r, const std::string& hash) {
        r.txHash = hash;
        return r;
    };
    const auto onTron = [](TransactionRecord r) {
        return onChain(std::move(r), "tron", "TRX", "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", "TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7");
    };
    const auto byProviderKey = [](TransactionRecord r) {
        r.sourceProvider = "scan";
        r.sourceLookupKey = "row-1";
        return r;
    };
    State state;
    state.transactions = {transfer("1:0"),
                          transfer("1:1", "ethereum", "USDT", "4"),
                          onTron(withHash(transfer("1:2"), "0X" + upper(kDigits))),
                          byProviderKey(withHash(transfer("1:3", "base"), kOtherHash)),
                          withHash(transfer("1:4", "bsc"), ""),
                          withHash(transfer("1:5", "polygon"), "ab:cd"),
                          byProviderKey(withHash(transfer("1:6", "arbitrum"), kHash)),
                          withHash(transfer("1:7", "optimism"), "\u212A" "ab"),  // Kelvin sign: "k" in lower case
                          // 66 characters that are not all hexadecimal; a sign past the first eight bytes.
                          withHash(transfer("1:8", "base"), "0x" + kDigits.substr(0, 63) + "G"),
                          withHash(transfer("1:9", "optimism"), "abcdefgh" "\u212A" "ab")};
    // Hiding the arbitrum provider-key row makes the comparison cover a hidden match as well.
    hideTransactionInProject(state, state.transactions[6], {"", "2026-01-01T00:00:00.000Z"});
    const std::vector<TransactionRecord> hashed = {transfer("2:0"),
                                                  transfer("2:1", "ethereum", "USDT", "4"),
                                                  onTron(withHash(transfer("2:2"), kDigits)),
                                                  byProviderKey(withHash(transfer("2:3", "base"), kHash)),
                                                  byProviderKey(withHash(transfer("2:5", "arbitrum"), upper(kHash))),
                                                  withHash(transfer("2:9", "optimism"), "kab"),
                                                  withHash(transfer("2:10", "base"), "0X" + upper(kDigits.substr(0, 63)) + "g"),
                                                  withHash(transfer("2:11", "optimism"), "abcdefghkab")};
    // The hashed batch is extended one way with rows that have no hash and another way with hashes
    // holding a colon, so each kind is compared alongside the hashed rows.
    std::vector<TransactionRecord> withHashless = hashed;
    withHashless.push_back(withHash(transfer("2:6", "bsc"), ""));
    withHashless.push_back(withHash(transfer("2:7"), ""));
    std::vector<TransactionRecord> withColon = hashed;
    withColon.push_back(withHash(transfer("2:4", "polygon"), "AB:CD"));
    withColon.push_back(withHash(transfer("2:8", "polygon"), "ab"));

    // The reference lookup holds every stored row, against which the batch's own narrower lookup
    // must give the same keys, matches, conflicts and match reasons.
    const TransactionMergeLookup everyRow = buildTransactionMergeLookup(state);
    // std::as_const gives the non-const vectors the same pointer type as &hashed, so all three fit
    // one braced list.
    for (const std::vector<TransactionRecord>* batch : {&hashed, &std::as_const(withHashless), &std::as_const(withColon)}) {
        const TransactionMergePlan plan = analyzeIncomingTransactionBatch(state, *batch);
        ASSERT_EQ(plan.classifications.size(), batch->size());
        for (std::size_t i = 0; i < batch->size(); ++i) {
            SCOPED_TRACE((*batch)[i].id.str());
            ClassifyContext context;
            context.state = &state;
            context.lookup = &everyRow;
            const TransactionClassification expected = classifyIncomingTransaction((*batch)[i], context);
            EXPECT_EQ(plan.classifications[i].identityKeys, expected.identityKeys);
            EXPECT_EQ(plan.classifications[i].matches, expected.matches);
            EXPECT_EQ(plan.classifications[i].conflicts, expected.conflicts);
            EXPECT_EQ(plan.classifications[i].matchReason, expected.matchReason);
            // Status is compared only for rows not already met in the batch, since the reference
            // classifies each row alone and cannot see earlier batch rows.
            if (!plan.classifications[i].batchDuplicate) {
                EXPECT_EQ(plan.classifications[i].status, expected.status);
            }
        }
    }
}

// A row that names no token and a row that names one meet through the
// missing-asset-metadata rule in either order, within a batch and against
// the stored rows; rows that both name a token do not meet that way.
// Rows of a batch meet earlier rows only through a key both have. Most keys
// hold the scope and both endpoints, but keys in lookup form do not, and a
// field holding "|" shifts the fields a key reads as; rows meeting through
// those are found whatever their endpoints.
TEST(AnalyzeIncomingTransactionBatch, RowsMeetEarlierRowsThroughAnySharedKey) {
    // Swapping every form of the endpoints keeps the hash and token but reverses the flow, which
    // keys holding both endpoints tell apart.
    auto swapped = [](TransactionRecord r) {
        std::swap(r.from, r.to);
        std::swap(r.fromNodeId, r.toNodeId);
        std::swap(r.fromAddress, r.toAddress);
        return r;
    };
    // A row with no hash and only a lookup key meets others through a lookup-form key, which
    // carries no endpoints.
    auto lookupOnly = [](TransactionRecord r, const std::string& key) {
        r.txHash = "";
        r.sourceLookupKey = key;
        return r;
    };
    auto withProvider = [](TransactionRecord r, const std::string& key) {
        r.sourceProvider = "etherscan";
        r.sourceLookupKey = key;
        return r;
    };
    // The same keys, one row's token holding what the other's receiver ends with.
    auto barred = [](const std::string& id, const std::string& to, const std::string& token) {
        TransactionRecord r = transfer(id);
        r.fromAddress = r.toAddress = "";
        r.to = r.toNodeId = to;
        r.token = token;
        r.tokenSymbol = "";
        return r;
    };
    // Short names keep the expected reason lists readable.
    const std::string_view n = MERGE_REASON_NOT_FOUND;
    const std::string_view d = MERGE_REASON_DUPLICATE_IN_BATCH;
    struct Case {
        const char* name;
        std::vector<TransactionRecord> rows;
        std::vector<std::string_view> reasons;
    };
    // In the barred case, "ethereum:B" with token "R|S" and "ethereum:B|R" with token "S" join
    // with a bar into the same key text, so the rows meet. In the last case the third row repeats
    // the first log index, not the second.
    const std::vector<Case> cases = {
        {"same row", {transfer("2:0"), transfer("2:1")}, {n, d}},
        {"token unnamed", {transfer("2:0"), transfer("2:1", "ethereum", "UNKNOWN")}, {n, d}},
        {"endpoints swapped", {transfer("2:0"), swapped(transfer("2:1"))}, {n, n}},
        {"other network", {transfer("2:0"), transfer("2:1", "base")}, {n, n}},
        {"same lookup key, endpoints swapped", {lookupOnly(transfer("2:0"), "k1"), lookupOnly(swapped(transfer("2:1")), "k1")}, {n, d}},
        {"other lookup key", {lookupOnly(transfer("2:0"), "k1"), lookupOnly(swapped(transfer("2:1")), "k2")}, {n, n}},
        {"same provider lookup key, endpoints swapped",
         {withProvider(transfer("2:0"), "k1"), withProvider(swapped(transfer("2:1", "ethereum", "USDT", "3")), "k1")},
         {n, d}},
        {"bar moves a field", {barred("2:0", "ethereum:" + kEvmB, "R|S"), barred("2:1", "ethereum:" + kEvmB + "|R", "S")}, {n, d}},
        {"other logs, then a repeat", {transfer("2:0", "ethereum", "USDT", "1"), transfer("2:1", "ethereum", "USDT", "2"), transfer("2:2", "ethereum", "USDT", "1")}, {n, n, d}},
    };
    // The state stays empty, so every meeting here is between rows of the same batch.
    State state;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransactionMergePlan plan = analyzeIncomingTransactionBatch(state, c.rows);
        EXPECT_EQ(reasonsOf(plan), c.reasons);
    }
}

// Each pair is checked twice, first as two rows of one batch and then as a stored row and an
// incoming one; a pair naming two different tokens meets in neither.
TEST(AnalyzeIncomingTransactionBatch, RowsWithoutTokenMeetRowsWithOneInEitherOrder) {
    struct Case {
        std::string first;
        std::string second;
        bool meet;
    };
    for (const Case& c : {Case{"UNKNOWN", "USDT", true}, Case{"USDT", "UNKNOWN", true}, Case{"USDT", "DAI", false}}) {
        SCOPED_TRACE(c.first + " " + c.second);
        State empty;
        const std::vector<TransactionRecord> batch = {transfer("2:0", "ethereum", c.first),
                                                      transfer("2:1", "ethereum", c.second)};
        const TransactionMergePlan inBatch = analyzeIncomingTransactionBatch(empty, batch);
        EXPECT_EQ(inBatch.classifications[1].batchDuplicate, c.meet);

        State stored;
        stored.transactions = {transfer("1:0", "ethereum", c.first)};
        const std::vector<TransactionRecord> incoming = {transfer("2:1", "ethereum", c.second)};
        const TransactionMergePlan againstStored = analyzeIncomingTransactionBatch(stored, incoming);
        EXPECT_EQ(againstStored.classifications[0].status,
                  c.meet ? MERGE_STATUS_ACTIVE_DUPLICATE : MERGE_STATUS_NEW);
        // A meeting against a stored row reports the missing-asset-metadata match reason; an
        // incoming row that meets nothing has an empty one.
        EXPECT_EQ(againstStored.classifications[0].matchReason, c.meet ? MATCH_REASON_MISSING_ASSET_METADATA : "");
    }
}

// One hidden stored row and three incoming copies: all three are restorable, but only the first
// has reason hidden. The restore list names the stored row once, and the other two count as batch
// duplicates.
TEST(AnalyzeIncomingTransactionBatch, RepeatedRowsAgainstAHiddenStoredCopyRestoreItOnce) {
    State state;
    state.transactions = {transfer("1:0")};
    hideTransactionInProject(state, state.transactions[0], {"", "2026-01-01T00:00:00.000Z"});
    const std::vector<TransactionRecord> batch = {transfer("2:0"), transfer("2:1"), transfer("2:2")};
    const TransactionMergePlan plan = analyzeIncomingTransactionBatch(state, batch);
    EXPECT_EQ(statusesOf(plan), (std::vector<std::string_view>{MERGE_STATUS_RESTORABLE_DUPLICATE,
                                                               MERGE_STATUS_RESTORABLE_DUPLICATE,
                                                               MERGE_STATUS_RESTORABLE_DUPLICATE}));
    EXPECT_EQ(reasonsOf(plan), (std::vector<std::string_view>{MERGE_REASON_HIDDEN, MERGE_REASON_DUPLICATE_IN_BATCH,
                                                              MERGE_REASON_DUPLICATE_IN_BATCH}));
    EXPECT_EQ(plan.restorableTransactions, (std::vector<const TransactionRecord*>{&state.transactions[0]}));
    EXPECT_TRUE(plan.newCandidates.empty());
    EXPECT_EQ(plan.stats.restorableDuplicateCount, 1u);
    EXPECT_EQ(plan.stats.duplicateInBatchCount, 2u);
}

// By default the batch is checked against the state's rows, so the base row conflicts with the
// stored ethereum row and is not offered as new.
TEST(AnalyzeIncomingTransactionBatch, NetworkConflictOnlyAgainstExistingRecords) {
    State state;
    state.transactions = {transfer("1:0", "ethereum")};
    const std::vector<TransactionRecord> batch = {transfer("2:0", "base")};

    const TransactionMergePlan append = analyzeIncomingTransactionBatch(state, batch);
    EXPECT_EQ(statusesOf(append), (std::vector<std::string_view>{MERGE_STATUS_CONFLICT}));
    EXPECT_EQ(append.classifications[0].conflicts, (std::vector<const TransactionRecord*>{&state.transactions[0]}));
    EXPECT_EQ(append.stats.conflictCount, 1u);
    EXPECT_TRUE(append.newCandidates.empty());

    const std::vector<TransactionRecord> none;
    // An empty existingTransactions list takes the place of the stored rows as what the batch is
    // checked against, so the same row is new.
    AnalyzeBatchOptions replace;
    replace.existingTransactions = &none;
    const TransactionMergePlan fresh = analyzeIncomingTransactionBatch(state, batch, replace);
    EXPECT_EQ(statusesOf(fresh), (std::vector<std::string_view>{MERGE_STATUS_NEW}));
    EXPECT_EQ(fresh.stats.newTransactionCount, 1u);
}

// Without a ready lookup the stored row has no log index, so the first indexed row upgrades it and
// meets it as an active duplicate. The row with log index 2 is a new operation.
TEST(AnalyzeIncomingTransactionBatch, IndexedRowsUpgradeAVisibleStoredRow) {
    State state;
    state.transactions = {transfer("1:0")};
    const std::vector<TransactionRecord> batch = {transfer("2:0", "ethereum", "USDT", "1"),
                                                  transfer("2:1", "ethereum", "USDT", "2")};
    const TransactionMergePlan plan = analyzeIncomingTransactionBatch(state, batch);
    EXPECT_EQ(statusesOf(plan), (std::vector<std::string_view>{MERGE_STATUS_ACTIVE_DUPLICATE, MERGE_STATUS_NEW}));
    // The first row matches the stored record itself, not its upgraded copy.
    EXPECT_EQ(plan.classifications[0].matches, (std::vector<const TransactionRecord*>{&state.transactions[0]}));
    EXPECT_EQ(plan.classifications[0].reason, MERGE_REASON_ALREADY_VISIBLE);
    ASSERT_EQ(plan.operationUpgrades.size(), 1u);
    EXPECT_EQ(plan.operationUpgrades[0].stored, &state.transactions[0]);
    EXPECT_EQ(plan.operationUpgrades[0].candidate, &batch[0]);
    EXPECT_EQ(plan.operationUpgrades[0].upgraded.logIndex, "1");
    EXPECT_EQ(plan.newCandidates, (std::vector<const TransactionRecord*>{&batch[1]}));

    // With a ready lookup nothing is upgraded: the first row is a different operation.
    const TransactionMergeLookup lookup = buildTransactionMergeLookup(state);
    AnalyzeBatchOptions ready;
    ready.lookup = &lookup;
    const TransactionMergePlan plain = analyzeIncomingTransactionBatch(state, batch, ready);
    EXPECT_TRUE(plain.operationUpgrades.empty());
}

// Hiding row 1:1 makes it restorable. Batch row 2:2 has log index 5 on ethereum, where a base row
// holds it, so it conflicts. 2:5 has another hash and is new; 2:6 repeats the hidden row.
TEST(AnalyzeIncomingTransactionBatch, MixedBatchCounts) {
    State state;
    state.transactions = {transfer("1:0", "ethereum", "USDT", "1"), transfer("1:1", "ethereum", "USDT", "2"),
                          transfer("1:2", "base", "USDT", "5")};
    hideTransactionInProject(state, state.transactions[1], {"", "2026-01-01T00:00:00.000Z"});
    TransactionRecord otherHash = transfer("2:5", "ethereum", "USDT", "1");
    otherHash.txHash = kOtherHash;
    const std::vector<TransactionRecord> batch = {
        transfer("2:0", "ethereum", "USDT", "1"),    // visible stored row
        transfer("2:1", "ethereum", "USDT", "2"),    // hidden stored row
        transfer("2:2", "ethereum", "USDT", "5"),    // the base row on ethereum
        withoutSender(transfer("2:3")),              // invalid
        otherHash,                                   // new
        transfer("2:6", "ethereum", "USDT", "2"),    // repeat of the hidden row
    };
    const TransactionMergePlan plan = analyzeIncomingTransactionBatch(state, batch);
    EXPECT_EQ(statusesOf(plan), (std::vector<std::string_view>{MERGE_STATUS_ACTIVE_DUPLICATE,
                                                               MERGE_STATUS_RESTORABLE_DUPLICATE, MERGE_STATUS_CONFLICT,
                                                               MERGE_STATUS_INVALID, MERGE_STATUS_NEW,
                                                               MERGE_STATUS_RESTORABLE_DUPLICATE}));
    // The restorable count is 1, not 2: the repeat of the hidden row counts only as a batch
    // duplicate, though its status is restorable too.
    const TransactionMergeStats& s = plan.stats;
    EXPECT_EQ(s.total, 6u);
    EXPECT_EQ(s.activeDuplicateCount, 1u);
    EXPECT_EQ(s.restorableDuplicateCount, 1u);
    EXPECT_EQ(s.conflictCount, 1u);
    EXPECT_EQ(s.invalidTransactionCount, 1u);
    EXPECT_EQ(s.newTransactionCount, 1u);
    EXPECT_EQ(s.duplicateInBatchCount, 1u);
    EXPECT_EQ(plan.restorableTransactions, (std::vector<const TransactionRecord*>{&state.transactions[1]}));
    EXPECT_EQ(plan.newCandidates, (std::vector<const TransactionRecord*>{&batch[4]}));
}


// Each case hides the stored row in a different way, or hides something unrelated, and gives the
// status the incoming copy must get.
TEST(AnalyzeIncomingTransactionBatch, StoredCopyHiddenInEachWay) {
    struct Case {
        const char* name;
        std::function<void(State&, const TransactionRecord&)> hide;
        std::string_view status;
    };
    // The unrelated record has its own hash, so hiding its canonical key must leave the matched
    // row visible.
    TransactionRecord other = transfer("1:9");
    other.txHash = kOtherHash;
    const std::vector<Case> cases = {
        {"nothing hidden", [](State&, const TransactionRecord&) {}, MERGE_STATUS_ACTIVE_DUPLICATE},
        {"another record's canonical key", [&](State& s, const TransactionRecord&) {
             // Canonical key hiding takes the first of a record's hidden keys and id-key hiding
             // takes the last.
             s.hiddenTransactions.insert_or_assign(getTransactionHiddenKeys(other).front(), HiddenTransaction{});
         }, MERGE_STATUS_ACTIVE_DUPLICATE},
        {"its id key", [](State& s, const TransactionRecord& r) {
             s.hiddenTransactions.insert_or_assign(getTransactionHiddenKeys(r).back(), HiddenTransaction{});
         }, MERGE_STATUS_RESTORABLE_DUPLICATE},
        {"its canonical key", [](State& s, const TransactionRecord& r) {
             s.hiddenTransactions.insert_or_assign(getTransactionHiddenKeys(r).front(), HiddenTransaction{});
         }, MERGE_STATUS_RESTORABLE_DUPLICATE},
        {"its sender node", [](State& s, const TransactionRecord&) {
             // The hidden node key uses the chain code "evm", not the network key, while the edge
             // rule below joins the network-scoped node ids.
             s.hiddenNodes.insert_or_assign("evm:" + kEvmA, HiddenNode{});
         }, MERGE_STATUS_RESTORABLE_DUPLICATE},
        {"its flow", [](State& s, const TransactionRecord&) {
             s.hiddenEdgeRules.insert_or_assign(buildHiddenEdgeRuleKey("ethereum:" + kEvmA, "ethereum:" + kEvmB),
                                               HiddenEdgeRule{});
         }, MERGE_STATUS_RESTORABLE_DUPLICATE},
    };
    // An indexed row meets the stored row through its upgraded copy, which
    // reports the stored row's visibility.
    for (const std::string logIndex : {"", "1"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (logIndex.empty() ? "" : ", through the upgraded copy"));
            State state;
            state.transactions = {transfer("1:0"), other};
            c.hide(state, state.transactions[0]);
            const std::vector<TransactionRecord> batch = {transfer("2:0", "ethereum", "USDT", logIndex)};
            const TransactionMergePlan plan = analyzeIncomingTransactionBatch(state, batch);
            EXPECT_EQ(plan.classifications[0].status, c.status);
            EXPECT_EQ(plan.classifications[0].matches, (std::vector<const TransactionRecord*>{&state.transactions[0]}));
            EXPECT_EQ(plan.operationUpgrades.size(), logIndex.empty() ? 0u : 1u);
        }
    }
}

// The large batch has 20,000 rows and the small one 8,000. Each large row is compared with the
// small-batch row at the same pass whose row number is r % 2000.
TEST(AnalyzeIncomingTransactionBatch, LargeBatchMeetsManyUpgradedCopiesAsASmallOneDoes) {
    // Each stored row has a hash of its own and no index; the batch brings
    // each row twice with log index 1 (the first upgrades it, the second
    // meets its copy) and twice with log index 2. The large batch lists its
    // thousands of copies in parts on two threads; a batch of part of the
    // rows, too small for that, decides every row the same way.
    constexpr std::size_t kStored = 5000;
    constexpr std::size_t kSmall = 2000;
    const char* const kLogIndexes[] = {"1", "1", "2", "2"};
    auto hashOf = [](std::size_t n) {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016zx", n);
        return "0x" + std::string(digits) + digits + digits + digits;
    };
    State state;
    for (std::size_t r = 0; r < kStored; ++r) {
        state.transactions.push_back(transfer("1:" + std::to_string(r)));
        state.transactions.back().txHash = hashOf(r);
    }
    // Rows are laid out pass by pass, so row r of pass p sits at position p * rows + r.
    auto batchOf = [&](std::size_t rows) {
        std::vector<TransactionRecord> batch;
        for (const char* logIndex : kLogIndexes) {
            for (std::size_t r = 0; r < rows; ++r) {
                batch.push_back(transfer("2:" + std::to_string(batch.size()), "ethereum", "USDT", logIndex));
                batch.back().txHash = hashOf(r);
            }
        }
        return batch;
    };
    const std::vector<TransactionRecord> large = batchOf(kStored);
    const std::vector<TransactionRecord> small = batchOf(kSmall);
    const TransactionMergePlan plan = analyzeIncomingTransactionBatch(state, large);
    const TransactionMergePlan reference = analyzeIncomingTransactionBatch(state, small);

    ASSERT_EQ(plan.operationUpgrades.size(), kStored);
    ASSERT_EQ(reference.operationUpgrades.size(), kSmall);
    // The first pass upgrades each stored row in order with log index 1, so upgrade u pairs stored
    // row u with large row u.
    for (std::size_t u = 0; u < kStored; ++u) {
        EXPECT_EQ(plan.operationUpgrades[u].stored, &state.transactions[u]) << u;
        EXPECT_EQ(plan.operationUpgrades[u].candidate, &large[u]) << u;
        EXPECT_EQ(plan.operationUpgrades[u].upgraded.logIndex, "1") << u;
    }
    for (std::size_t pass = 0; pass < std::size(kLogIndexes); ++pass) {
        for (std::size_t r = 0; r < kStored; ++r) {
            const TransactionClassification& got = plan.classifications[pass * kStored + r];
            const TransactionClassification& want = reference.classifications[pass * kSmall + r % kSmall];
            ASSERT_EQ(got.status, want.status) << pass << " " << r;
            ASSERT_EQ(got.reason, want.reason) << pass << " " << r;
            ASSERT_EQ(got.matchReason, want.matchReason) << pass << " " << r;
            ASSERT_EQ(got.batchDuplicate, want.batchDuplicate) << pass << " " << r;
            ASSERT_EQ(got.matches.size(), want.matches.size()) << pass << " " << r;
            for (std::size_t m = 0; m < got.matches.size(); ++m) {
                // Stored rows or rows of the batch, at the same place for the same row.
                const auto place = [&](const TransactionRecord* record, const std::vector<TransactionRecord>& batch,
                                       std::size_t rows) -> std::ptrdiff_t {
                    if (record >= state.transactions.data() && record < state.transactions.data() + kStored) {
                        return static_cast<std::ptrdiff_t>(record - state.transactions.data()) % rows == r % rows
                                   ? -1
                                   : -2;
                    }
                    const auto at = static_cast<std::size_t>(record - batch.data());
                    return static_cast<std::ptrdiff_t>(at / rows);
                };
                ASSERT_EQ(place(got.matches[m], large, kStored), place(want.matches[m], small, kSmall))
                    << pass << " " << r;
            }
        }
    }
    // Per-row outcomes match, so counts scale with the number of rows; for example, 2000 new rows
    // in the small batch would mean 5000 in the large one.
    EXPECT_EQ(plan.stats.newTransactionCount, reference.stats.newTransactionCount / kSmall * kStored);
    EXPECT_EQ(plan.stats.duplicateInBatchCount, reference.stats.duplicateInBatchCount / kSmall * kStored);
}

TEST(AnalyzeIncomingTransactionBatch, LargeBatchKeepsInputOrderRules) {
    // Large enough to be classified in parts; every movement arrives twice,
    // and every stored movement is hidden in the workspace.
    auto movement = [](std::size_t n, std::string id) {
        TransactionRecord r = transfer(std::move(id), "ethereum", "USDT", std::to_string(n));
        return r;
    };
    constexpr std::size_t kMovements = 12000;
    constexpr std::size_t kStored = 1000;
    State state;
    for (std::size_t n = 0; n < kStored; ++n) state.transactions.push_back(movement(n, "1:" + std::to_string(n)));
    // Every stored movement is hidden, so the first 1000 of each half are restorable and the rest
    // of the first half is new.
    for (const TransactionRecord& r : state.transactions) hideTransactionInProject(state, r, {"", "t"});
    std::vector<TransactionRecord> batch;
    for (std::size_t n = 0; n < kMovements; ++n) batch.push_back(movement(n, "2:" + std::to_string(2 * n)));
    for (std::size_t n = 0; n < kMovements; ++n) batch.push_back(movement(n, "2:" + std::to_string(2 * n + 1)));

    // The second plan is laid out in the memory the first one released.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const TransactionMergePlan plan = analyzeIncomingTransactionBatch(state, batch);
        EXPECT_EQ(plan.stats.restorableDuplicateCount, kStored);
        // Of 12,000 movements, 1,000 are stored, leaving 11,000 new. Every row of the second half
        // repeats one of the first, giving 12,000 batch duplicates, so the first new candidate is
        // batch[1000].
        EXPECT_EQ(plan.stats.newTransactionCount, kMovements - kStored);
        EXPECT_EQ(plan.stats.duplicateInBatchCount, kMovements);
        ASSERT_EQ(plan.restorableTransactions.size(), kStored);
        EXPECT_EQ(plan.restorableTransactions.front(), &state.transactions.front());
        ASSERT_EQ(plan.newCandidates.size(), kMovements - kStored);
        EXPECT_EQ(plan.newCandidates.front(), &batch[kStored]);
        for (std::size_t c = 0; c < batch.size(); ++c) {
            const bool repeat = c >= kMovements;
            ASSERT_EQ(plan.classifications[c].batchDuplicate, repeat) << c;
            // Row c stands for movement c % 12000. For example, row 12500 is a repeat of movement
            // 500, which is stored, so it is restorable, while row 12000 + 5000 is an active
            // duplicate.
            const bool stored = c % kMovements < kStored;
            ASSERT_EQ(plan.classifications[c].status,
                      stored ? MERGE_STATUS_RESTORABLE_DUPLICATE : repeat ? MERGE_STATUS_ACTIVE_DUPLICATE : MERGE_STATUS_NEW)
                << c;
            ASSERT_EQ(plan.classifications[c].identityKeys, getTransactionMergeIdentityKeys(batch[c])) << c;
        }
    }
}

}  // namespace
}  // namespace zarev::wb
