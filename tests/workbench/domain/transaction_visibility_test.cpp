/*
 * Tests the rules that decide whether a transaction record is hidden from the graph. A record can
 * be hidden through an endpoint node (including a chain-wide alias of its address), through a
 * directional pair rule or pair-plus-token rule, or through a hidden-transaction entry keyed by
 * canonical identity or by the "id:" form. Each test builds a fresh State and fills its
 * hiddenNodes, hiddenEdgeRules or hiddenTransactions maps, either directly or through the hide
 * helpers. It then checks buildTransactionVisibilityState, isTransactionVisibleInGraph and the
 * removal helpers against that state.
 */
#include "workbench/domain/transaction_visibility.h"

#include "workbench/domain/identity_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

const std::string kEvmA = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kEvmB = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
const std::string kUsdt = "0xdac17f958d2ee523a2206206994597c13d831ec7";
// Written in upper case so the hide test can show that the stored txHash comes back lower-cased.
const std::string kHash = "0x5C504ED432CB51138BCF09AA5E8A410DD4A1E204EF84BFED1BE16DFBA1B22060";

// Only the token field follows the parameter; tokenSymbol stays "USDT", so tests can tell which of
// the two fields the token rules read. Both from and fromNodeId carry the network-prefixed node
// id.
TransactionRecord baseTransfer(std::string token = "USDT") {
    TransactionRecord r;
    r.id = "1:7";
    r.chainCode = "evm";
    r.networkKey = "base";
    r.fromAddress = kEvmA;
    r.toAddress = kEvmB;
    r.from = r.fromNodeId = "base:" + kEvmA;
    r.to = r.toNodeId = "base:" + kEvmB;
    r.token = token;
    r.tokenSymbol = "USDT";
    r.txHash = kHash;
    r.valueExact = "12.5";
    r.value = 12.5;
    r.logIndex = "3";
    r.timeMs = 1700000000000;
    return r;
}

// The same node ids that baseTransfer puts in from and to, used to spell out rule keys by hand.
const std::string kFrom = "base:" + kEvmA;
const std::string kTo = "base:" + kEvmB;

// The token is ignored unless the fourth argument asks for a token-scoped key, and an empty token
// is written as UNKNOWN.
TEST(HiddenEdgeRuleKey, PairAndTokenScopedForms) {
    EXPECT_EQ(buildHiddenEdgeRuleKey("a", "b"), "a->b");
    EXPECT_EQ(buildHiddenEdgeRuleKey("a", "b", "USDT"), "a->b");
    EXPECT_EQ(buildHiddenEdgeRuleKey("a", "b", "USDT", true), "a->b::USDT");
    EXPECT_EQ(buildHiddenEdgeRuleKey("a", "b", "", true), "a->b::UNKNOWN");
}

TEST(TransactionVisibility, HiddenStateDecidesEachFlag) {
    struct Case {
        const char* name;
        std::vector<std::string> hiddenNodes;
        std::vector<std::string> rules;
        std::vector<std::string> hiddenTransactionKeys;
        bool byNode, byRule, byTransaction;
    };
    // Taken from the same record, so the "canonical key" case matches whatever form the identity
    // has. The ASSERT keeps an empty identity from passing the cases by accident.
    const std::string canonical = buildCanonicalTransactionIdentity(baseTransfer());
    ASSERT_FALSE(canonical.empty());
    // Rule keys are directional, so the reversed pair does not match. Node ids match by exact id
    // or by the "evm:" alias of the address, but not by the same address under another network
    // prefix.
    const std::vector<Case> cases = {
        {"nothing hidden", {}, {}, {}, false, false, false},
        {"sender hidden by its id", {kFrom}, {}, {}, true, false, false},
        {"receiver hidden by its generic evm alias", {"evm:" + kEvmB}, {}, {}, true, false, false},
        {"another network's node", {"ethereum:" + kEvmA}, {}, {}, false, false, false},
        {"pair rule", {}, {kFrom + "->" + kTo}, {}, false, true, false},
        {"reverse pair rule", {}, {kTo + "->" + kFrom}, {}, false, false, false},
        {"token rule for its token", {}, {kFrom + "->" + kTo + "::USDT"}, {}, false, true, false},
        {"token rule for another token", {}, {kFrom + "->" + kTo + "::USDC"}, {}, false, false, false},
        {"canonical key", {}, {}, {canonical}, false, false, true},
        {"id key", {}, {}, {"id:1:7"}, false, false, true},
        {"another id", {}, {}, {"id:1:8"}, false, false, false},
        {"all three", {kTo}, {kFrom + "->" + kTo}, {"id:1:7"}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        // A new State per case keeps entries from one case out of the next; the HiddenNode field
        // values play no part in matching.
        for (const auto& id : c.hiddenNodes) state.hiddenNodes.insert_or_assign(id, HiddenNode{"t", "user-delete"});
        for (const auto& key : c.rules) state.hiddenEdgeRules.insert_or_assign(key, HiddenEdgeRule{});
        for (const auto& key : c.hiddenTransactionKeys) state.hiddenTransactions.insert_or_assign(key, HiddenTransaction{});
        const TransactionVisibilityState v = buildTransactionVisibilityState(state, baseTransfer());
        EXPECT_TRUE(v.existsInProject);
        EXPECT_EQ(v.fromNodeId, kFrom);
        EXPECT_EQ(v.toNodeId, kTo);
        EXPECT_EQ(v.tokenKey, "USDT");
        EXPECT_EQ(v.hiddenByNode, c.byNode);
        EXPECT_EQ(v.hiddenByEdgeRule, c.byRule);
        EXPECT_EQ(v.hiddenByTransaction, c.byTransaction);
        const bool visible = !c.byNode && !c.byRule && !c.byTransaction;
        EXPECT_EQ(v.visibleInGraph, visible);
        // In this table restorable mirrors hidden; the missing-endpoint test below shows a hidden
        // record that is not restorable.
        EXPECT_EQ(v.restorable, !visible);
        EXPECT_EQ(isTransactionVisibleInGraph(state, baseTransfer()), visible);
    }
}

TEST(TransactionVisibility, TokenRulesReadTheRecordsOwnTokenField) {
    State state;
    state.hiddenEdgeRules.insert_or_assign(kFrom + "->" + kTo + "::USDT", HiddenEdgeRule{});
    // The token field holds the contract: the rule written under the symbol does not apply.
    EXPECT_TRUE(isTransactionVisibleInGraph(state, baseTransfer(kUsdt)));

    // A record without a token is flow "UNKNOWN".
    TransactionRecord unnamed = baseTransfer("");
    EXPECT_EQ(buildTransactionVisibilityState(state, unnamed).tokenKey, "UNKNOWN");
    // With tokenScoped true and an empty token the key ends in "::UNKNOWN", the same flow name
    // that tokenKey reports, so the rule now applies.
    state.hiddenEdgeRules.insert_or_assign(buildHiddenEdgeRuleKey(kFrom, kTo, "", true), HiddenEdgeRule{});
    EXPECT_TRUE(buildTransactionVisibilityState(state, unnamed).hiddenByEdgeRule);
}

TEST(TransactionVisibility, MissingRecordAndMissingEndpoint) {
    State state;
    // The pointer overload with nullptr reports an empty sender id and the UNKNOWN token, and sets
    // no flag.
    const TransactionVisibilityState missing = buildTransactionVisibilityState(state, nullptr);
    EXPECT_FALSE(missing.existsInProject || missing.visibleInGraph || missing.hiddenByNode ||
                 missing.hiddenByEdgeRule || missing.hiddenByTransaction || missing.restorable);
    EXPECT_EQ(missing.fromNodeId, "");
    EXPECT_EQ(missing.tokenKey, "UNKNOWN");

    TransactionRecord noSender = baseTransfer();
    // All three sender fields are cleared so that none can supply a node id.
    noSender.from = noSender.fromNodeId = noSender.fromAddress = "";
    const TransactionVisibilityState v = buildTransactionVisibilityState(state, noSender);
    EXPECT_TRUE(v.existsInProject);
    // A record without a sender counts as hidden by node, yet is not restorable, because no hidden
    // entry exists to remove.
    EXPECT_TRUE(v.hiddenByNode);
    EXPECT_FALSE(v.visibleInGraph);
    EXPECT_FALSE(v.restorable);
}

TEST(HiddenTransactions, HideWritesBothKeysAndRemoveUndoesEverythingNamingTheRecord) {
    State state;
    const TransactionRecord record = baseTransfer();
    const std::string canonical = buildCanonicalTransactionIdentity(record);
    // The reason is empty and the timestamp is given; the returned keys come canonical first, then
    // the "id:" key.
    const std::vector<std::string> written = hideTransactionInProject(state, record, {"", "2026-01-02T03:04:05.000Z"});
    EXPECT_EQ(written, (std::vector<std::string>{canonical, "id:1:7"}));
    for (const auto& key : written) {
        const HiddenTransaction* entry = state.hiddenTransactions.get(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->primaryKey, canonical);
        EXPECT_EQ(entry->transactionId, "1:7");
        EXPECT_EQ(entry->txHash, "0x5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060");
        EXPECT_EQ(entry->deletedAt, "2026-01-02T03:04:05.000Z");
        // An empty reason is stored as "user-delete".
        EXPECT_EQ(entry->reason, "user-delete");
    }
    EXPECT_TRUE(isTransactionHiddenInProject(state, record));
    EXPECT_TRUE(buildTransactionVisibilityState(state, record).restorable);

    // An entry that only names the record's id under an unrelated key goes too;
    // another record's entry stays.
    state.hiddenTransactions.insert_or_assign("legacy-key", HiddenTransaction{"legacy-key", "1:7", "", "", ""});
    state.hiddenTransactions.insert_or_assign("id:9:9", HiddenTransaction{"id:9:9", "9:9", "", "", ""});
    const std::vector<std::string> removed = removeHiddenTransactionEntries(state, record);
    // Removed keys are reported canonical, then "id:1:7", then the legacy key.
    EXPECT_EQ(removed, (std::vector<std::string>{canonical, "id:1:7", "legacy-key"}));
    EXPECT_FALSE(isTransactionHiddenInProject(state, record));
    EXPECT_TRUE(isTransactionVisibleInGraph(state, record));
    EXPECT_TRUE(state.hiddenTransactions.contains(std::string("id:9:9")));
}

TEST(HiddenTransactions, GivenReasonAndCurrentTime) {
    State state;
    // A given reason is kept, and an empty deletedAt is filled with the current time.
    hideTransactionInProject(state, baseTransfer(), {"merge-cleanup", ""});
    const HiddenTransaction& entry = state.hiddenTransactions.at(std::string("id:1:7"));
    EXPECT_EQ(entry.reason, "merge-cleanup");
    // Twenty-four characters with 'T' at index 10 and a trailing 'Z' is the same millisecond UTC
    // timestamp shape as the explicit value in the previous test.
    ASSERT_EQ(entry.deletedAt.size(), 24u);
    EXPECT_EQ(entry.deletedAt[10], 'T');
    EXPECT_EQ(entry.deletedAt.back(), 'Z');
}

TEST(HiddenNodes, AliasesWithTheChainHint) {
    State state;
    state.hiddenNodes.insert_or_assign("evm:" + kEvmA, HiddenNode{"t", "user-delete"});
    // With the "evm" hint, kFrom ("base:" plus the address) also matches the "evm:" entry for its
    // address; kTo's address has no entry.
    EXPECT_TRUE(hasHiddenNodeEntry(state, kFrom, "evm"));
    EXPECT_FALSE(hasHiddenNodeEntry(state, kTo, "evm"));

    const TransactionRecord record = baseTransfer();
    EXPECT_TRUE(buildTransactionVisibilityState(state, record).hiddenByNode);
    state.hiddenNodes.insert_or_assign(kFrom, HiddenNode{"t", "user-delete"});
    // One call clears both the exact id and the alias, reporting the exact id first.
    const std::vector<std::string> removed = removeHiddenNodeEntries(state, kFrom, "evm");
    EXPECT_EQ(removed, (std::vector<std::string>{kFrom, "evm:" + kEvmA}));
    EXPECT_TRUE(state.hiddenNodes.empty());
    EXPECT_TRUE(isTransactionVisibleInGraph(state, record));
}

}  // namespace
}  // namespace zarev::wb
