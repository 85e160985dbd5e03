/*
 * Tests the project mutations that turn CSV candidates into stored transactions, keep dataset
 * counters, and hide or restore nodes, edges and transactions. Most tests build candidates with
 * the helpers below, run analyzeIncomingTransactionBatch to get a merge plan, and write it into a
 * State with applyTransactionMergePlan. They then check the records, the dataset statistics and
 * the node maps. One test compares a large batch with materializeCsvTransaction called candidate
 * by candidate. The hiding tests check that hidden entries lose their positions and styles, and
 * come back when the same rows are imported again.
 */
#include "workbench/features/project_mutations.h"

#include "workbench/core/state.h"
#include "workbench/domain/transaction_merge.h"
#include "workbench/domain/transaction_records.h"
#include "workbench/domain/transaction_visibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

// Three distinct EVM-style addresses; node ids in these tests are "ethereum:" followed by one of
// them.
constexpr const char* kA = "0x1111111111111111111111111111111111111111";
constexpr const char* kB = "0x2222222222222222222222222222222222222222";
constexpr const char* kC = "0x3333333333333333333333333333333333333333";

// A candidate as the CSV preview builds it, on Ethereum.
TransactionRecord candidate(const std::string& from, const std::string& to, const std::string& hash,
                            const std::string& value = "1", const std::string& token = "ETH") {
    TransactionRecord c;
    c.datasetId = 0;
    c.fromAddress = from;
    c.toAddress = to;
    // An empty address leaves the endpoint id empty rather than a bare "ethereum:". This is how
    // tests build a candidate without a recipient.
    c.from = from.empty() ? std::string() : "ethereum:" + from;
    c.to = to.empty() ? std::string() : "ethereum:" + to;
    c.fromNodeId = c.from;
    c.toNodeId = c.to;
    c.token = token;
    c.tokenSymbol = token;
    c.valueExact = value;
    // std::stod parses the text, so value must begin with a number. For "2.50" the double is 2.5,
    // while valueExact keeps the text as given.
    c.value = std::stod(value);
    c.txHash = hash;
    c.chain = "ETH";
    c.chainCode = "evm";
    c.networkKey = "ethereum";
    c.sourceType = "csv";
    c.sourceProvider = "csv";
    return c;
}

// Zero-pads the decimal digits to 64 after "0x". For example, hashOf(12) is "0x" followed by 62
// zeros and "12", so each n gives a distinct hash of the same length.
std::string hashOf(int n) {
    std::string digits = std::to_string(n);
    return "0x" + std::string(64 - digits.size(), '0') + digits;
}

// The dataset a merge attaches its rows to; rowsTotal is the count that skipped rows are measured
// against.
DatasetRecord dataset(std::int64_t id, std::int64_t rowsTotal) {
    DatasetRecord d;
    d.id = id;
    d.name = "d.csv";
    d.rowsTotal = rowsTotal;
    d.sourceType = "csv";
    return d;
}

// Analyses the batch against the current state, then applies the plan as a CSV import on Ethereum.
// The options keep a pointer to d, so d must outlive the call.
ApplyMergePlanResult importCandidates(State& state, const std::vector<TransactionRecord>& candidates,
                                      const DatasetRecord& d) {
    const TransactionMergePlan plan = analyzeIncomingTransactionBatch(state, candidates);
    ApplyMergePlanOptions options;
    options.dataset = &d;
    options.sourceType = "csv";
    options.chainCode = "evm";
    options.networkKey = "ethereum";
    return applyTransactionMergePlan(state, plan, options);
}

TEST(ProjectMutationsTest, CandidatesWithoutEndpointKeepTheirPlaceInTheIds) {
    State state;
    const std::vector<TransactionRecord> candidates = {
        candidate(kA, kB, hashOf(1)), candidate(kB, kC, hashOf(2)),
        candidate(kC, kA, hashOf(3)), candidate(kA, kC, hashOf(4))};
    TransactionMergePlan plan = analyzeIncomingTransactionBatch(state, candidates);
    ASSERT_EQ(plan.newCandidates.size(), 4u);
    // The third candidate has lost its sender by the time it is materialised.
    TransactionRecord senderless = candidates[2];
    senderless.fromAddress = "";
    plan.newCandidates[2] = &senderless;

    const DatasetRecord d = dataset(4, 4);
    ApplyMergePlanOptions options;
    options.dataset = &d;
    options.sourceType = "csv";
    const ApplyMergePlanResult result = applyTransactionMergePlan(state, plan, options);
    // Record ids are "dataset:index", with the index taken from the candidate list. Skipping the
    // third candidate therefore leaves "4:2" unused instead of shifting "4:3" down.
    ASSERT_EQ(result.newTransactionCount, 3u);
    EXPECT_EQ(state.transactions[0].id, "4:0");
    EXPECT_EQ(state.transactions[1].id, "4:1");
    EXPECT_EQ(state.transactions[2].id, "4:3");
    EXPECT_EQ(state.meta.totalRows, 3);
    ASSERT_EQ(state.datasets.size(), 1u);
    // Skipped rows are rowsTotal minus rowsValid: 4 − 3 = 1.
    EXPECT_EQ(state.datasets[0].rowsValid, 3);
    EXPECT_EQ(state.datasets[0].rowsSkipped, 1);
    EXPECT_EQ(state.datasets[0].uniqueAddresses, 3);
    // New endpoints get the default node style and their chain and network.
    // Each endpoint once, whichever side and however often it recurs.
    EXPECT_EQ(state.nodeStyleOverrides.size(), 3u);
    for (const std::string address : {kA, kB, kC}) {
        const NodeStyleOverride* style = state.nodeStyleOverrides.get("ethereum:" + address);
        ASSERT_NE(style, nullptr) << address;
        EXPECT_EQ(style->shape, "circle") << address;
    }
    // These options set no network, so "ethereum" here comes from the candidates' own networkKey.
    EXPECT_EQ(*state.nodeNetworks.get(std::string("ethereum:") + kA), "ethereum");
}

TEST(ProjectMutationsTest, MaterializedRecordFields) {
    State state;
    // The hash is padded and upper case, the value has a trailing zero, and chain code, network
    // and token are blank, so every normalisation below has input to act on.
    TransactionRecord c = candidate(kA, kB, " 0xABC ", "2.50");
    c.chainCode = "";
    c.networkKey = "";
    c.token = "  ";
    c.tokenSymbol = "";
    c.tokenAddress = "0xA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48";
    c.memo = "  note ";
    c.logIndex = " 7 ";
    c.opReturnPayloads.push_back({1, "68656c6c6f", "hello", "hello"});
    // Dataset 2 and index 5 give id "2:5". The candidate's chain code and network are blank, so
    // the options supply "evm" and "base". The endpoint ids are rebuilt as "base:" + address, even
    // though the candidate still carries "ethereum:" ids.
    const auto record = materializeCsvTransaction(state, c, 2, 5, {"evm", "base"});
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->id, "2:5");
    EXPECT_EQ(record->from, std::string("base:") + kA);
    EXPECT_EQ(record->fromNodeId, record->from);
    EXPECT_EQ(record->chainCode, "evm");
    EXPECT_EQ(record->networkKey, "base");
    EXPECT_EQ(record->chain, "BASE");
    EXPECT_EQ(record->token, "UNKNOWN");
    EXPECT_EQ(record->tokenSymbol, "UNKNOWN");
    // tokenAddress and mint are the lower-cased token address, while tokenCanonical keeps the text
    // as given.
    EXPECT_EQ(record->tokenAddress, "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48");
    EXPECT_EQ(record->mint, record->tokenAddress);
    EXPECT_EQ(record->tokenCanonical, "0xA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48");
    EXPECT_EQ(record->valueExact, "2.5");
    EXPECT_EQ(record->txHash, "0xabc");
    EXPECT_EQ(record->memo, "note");
    EXPECT_EQ(record->logIndex, "7");
    EXPECT_TRUE(record->opReturnPayloads.empty());  // Bitcoin only
    EXPECT_TRUE(record->operation.has_value());

    TransactionRecord noRecipient = candidate(kA, "", hashOf(9));
    // With default options and no recipient address no record is made, so callers must handle an
    // empty optional.
    EXPECT_FALSE(materializeCsvTransaction(state, noRecipient, 2, 6).has_value());
}

// A large batch finishes its records on two threads after the endpoints were
// recorded in order: every record, and the node maps, must come out as when
// each candidate is materialised alone, in order.
TEST(ProjectMutationsTest, LargeBatchGivesTheRecordsOfOneByOneMaterialising) {
    std::vector<TransactionRecord> candidates;
    // Senders repeat every 97 candidates and recipients every 89, so endpoints recur and the node
    // maps must hold each one once. Values run from "0.50" to "12.50" by i % 13.
    for (int i = 0; i < 6000; ++i) {
        const std::string from = "0x" + std::string(36, '1') + std::to_string(1000 + i % 97);
        const std::string to = "0x" + std::string(36, '2') + std::to_string(1000 + i % 89);
        TransactionRecord c = candidate(from, to, hashOf(i), std::to_string(i % 13) + ".50");
        switch (i % 5) {
            // With network and sender ids blank, both must be derived from the options' network
            // "base".
            case 1:  // another network, ids left to be derived
                c.networkKey = "";
                c.from = "";
                c.fromNodeId = "";
                break;
            case 2:  // Bitcoin with OP_RETURN data
                c.chainCode = "bitcoin";
                c.networkKey = "";
                c.chain = "BTC";
                c.fromAddress = "bc1qsender" + std::to_string(i % 7);
                c.toAddress = "bc1qrecipient" + std::to_string(i % 11);
                c.opReturnPayloads.push_back({0, "68656c6c6f", "hello", "hello"});
                break;
            case 3:  // no recipient: no record
                // Only even i lose the recipient, which means i % 10 == 8, so half of this case
                // still yields a record.
                if (i % 2 == 0) c.toAddress = "";
                break;
            default:
                c.memo = " memo " + std::to_string(i);
                c.logIndex = std::to_string(i % 4);
        }
        candidates.push_back(std::move(c));
    }
    State state;
    TransactionMergePlan plan;
    // The plan is filled by hand, without analysis, so every candidate counts as new. The pointers
    // stay valid because candidates is not resized afterwards.
    for (const TransactionRecord& c : candidates) plan.newCandidates.push_back(&c);
    const DatasetRecord d = dataset(3, static_cast<std::int64_t>(candidates.size()));
    ApplyMergePlanOptions options;
    options.dataset = &d;
    options.sourceType = "csv";
    options.chainCode = "evm";
    options.networkKey = "base";
    applyTransactionMergePlan(state, plan, options);

    State reference;
    std::vector<std::string> expected;
    RecordedNodeIds recorded;
    // One RecordedNodeIds is shared by every reference call, matching the batch, which records all
    // endpoints in order before finishing the records.
    const MaterializeOptions materialize{"evm", "base", &recorded};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Passing the candidate index i keeps the reference ids aligned with the batch ids, gaps
        // included. A candidate that yields no record adds no expected entry.
        if (auto record = materializeCsvTransaction(reference, candidates[i], 3, i, materialize)) {
            // emplace_back() returns the new empty string, which the JSON writer fills in place.
            appendTransactionRecordJson(expected.emplace_back(), *record);
        }
    }
    // Comparing serialised JSON checks every written field, not only the ids.
    ASSERT_EQ(state.transactions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::string actual;
        appendTransactionRecordJson(actual, state.transactions[i]);
        ASSERT_EQ(actual, expected[i]) << i;
    }
    EXPECT_EQ(state.nodeChains.size(), reference.nodeChains.size());
    EXPECT_EQ(state.nodeNetworks.size(), reference.nodeNetworks.size());
    for (const auto& [id, chain] : reference.nodeChains) EXPECT_EQ(*state.nodeChains.get(id), chain) << id;
}

TEST(ProjectMutationsTest, AppendingHiddenRowsRestoresThemWithoutAddingTheDataset) {
    State state;
    const std::vector<TransactionRecord> rows = {candidate(kA, kB, hashOf(1)), candidate(kB, kC, hashOf(2))};
    const DatasetRecord first = dataset(1, 2);
    // The first import goes into dataset 1. The counter is then set by hand so that the second
    // dataset takes id 2.
    importCandidates(state, rows, first);
    state.meta.nextDatasetId = 2;
    state.nodePositions.insert_or_assign(std::string("ethereum:") + kA, NodePosition{10, 20});

    // Every transaction is hidden, then node A, then edge B→C both unscoped and scoped to ETH,
    // giving one hidden node and two edge rules.
    for (const TransactionRecord& tx : state.transactions) hideSingleTransactionInProject(state, &tx);
    ASSERT_TRUE(hideNodeInProject(state, std::string("ethereum:") + kA));
    // An unscoped edge rule is keyed "from->to".
    EXPECT_EQ(hideEdgeInProject(state, std::string("ethereum:") + kB, std::string("ethereum:") + kC),
              std::string("ethereum:") + kB + "->ethereum:" + kC);
    const std::string tokenRule = hideEdgeInProject(state, std::string("ethereum:") + kB,
                                                    std::string("ethereum:") + kC, {true, "ETH"});
    // Hiding a node drops its stored position.
    EXPECT_FALSE(state.nodePositions.contains(std::string("ethereum:") + kA));

    // The import advances the dataset counter whatever it adds.
    const DatasetRecord second = dataset(state.meta.nextDatasetId++, 2);
    // Re-importing the same rows adds no transaction and no dataset, yet restores every hidden
    // node, edge rule and transaction key.
    const ApplyMergePlanResult result = importCandidates(state, rows, second);
    EXPECT_EQ(result.newTransactionCount, 0u);
    EXPECT_FALSE(result.datasetAdded);
    EXPECT_EQ(result.restored.restoredNodeIds, std::vector<std::string>{std::string("ethereum:") + kA});
    EXPECT_EQ(result.restored.restoredEdgeRuleKeys.size(), 2u);
    EXPECT_EQ(result.restored.restoredTransactionKeys.size(), 4u);
    EXPECT_TRUE(state.hiddenNodes.empty());
    EXPECT_TRUE(state.hiddenEdgeRules.empty());
    EXPECT_TRUE(state.hiddenTransactions.empty());
    EXPECT_EQ(state.transactions.size(), 2u);
    EXPECT_EQ(state.datasets.size(), 1u);
    // The 3 comes from the post-increment made when second was built.
    EXPECT_EQ(state.meta.nextDatasetId, 3);
    // A restored node comes back without its old position.
    EXPECT_FALSE(state.nodePositions.contains(std::string("ethereum:") + kA));
}

TEST(ProjectMutationsTest, DatasetCountersKeepHiddenRecords) {
    State state;
    const DatasetRecord d = dataset(1, 5);
    // Three rows against a rowsTotal of 5, with tokens "ETH", "usdt" and an empty token.
    importCandidates(state, {candidate(kA, kB, hashOf(1), "1", "ETH"), candidate(kA, kC, hashOf(2), "1", "usdt"),
                             candidate(kA, kB, hashOf(3), "2", "")},
                     d);
    hideSingleTransactionInProject(state, &state.transactions[1], "  reason  ");
    // The reason is stored trimmed.
    EXPECT_EQ(state.hiddenTransactions.begin()->second.reason, "reason");
    refreshDatasetStats(state, 1);
    const DatasetRecord& stats = state.datasets[0];
    // The hidden row still counts: rowsValid stays 3, and rowsSkipped is 5 − 3 = 2.
    EXPECT_EQ(stats.rowsValid, 3);
    EXPECT_EQ(stats.rowsSkipped, 2);
    EXPECT_EQ(stats.uniqueAddresses, 3);
    // A→B appears twice and A→C once, giving two pairs over three addresses.
    EXPECT_EQ(stats.uniquePairs, 2);
    EXPECT_EQ(stats.tokenCounts.at("ETH"), 1);
    EXPECT_EQ(stats.tokenCounts.at("usdt"), 1);
    // Token keys keep their case, so "usdt" stays lower case, and the empty token is counted as
    // "UNKNOWN".
    EXPECT_EQ(stats.tokenCounts.at("UNKNOWN"), 1);
    refreshDatasetStats(state, 99);  // unknown: nothing happens
}

TEST(ProjectMutationsTest, HidingNodesAndFlows) {
    State state;
    const std::string a = std::string("tron:") + "TJRabPrwbZy45sbavfcjinPJC18kjpRTv8";
    state.nodePositions.insert_or_assign(a, NodePosition{1, 2});
    state.nodeStyleOverrides.insert_or_assign(a, NodeStyleOverride{12, "star", ""});
    state.nodeChains.insert_or_assign(a, "tron");
    state.view.selectedNodeId = a;
    // The bare address with chain "tron" resolves to the prefixed id. Hiding it with no reason
    // stores "user-delete" and clears its position, style, chain and selection.
    ASSERT_TRUE(hideNodeInProject(state, "TJRabPrwbZy45sbavfcjinPJC18kjpRTv8", {"tron", ""}));
    EXPECT_EQ(state.hiddenNodes.get(a)->reason, "user-delete");
    EXPECT_FALSE(state.nodePositions.contains(a));
    EXPECT_FALSE(state.nodeStyleOverrides.contains(a));
    EXPECT_FALSE(state.nodeChains.contains(a));
    EXPECT_TRUE(state.view.selectedNodeId.empty());
    // A blank id hides nothing and returns false.
    EXPECT_FALSE(hideNodeInProject(state, "  "));

    const std::string key = hideEdgeInProject(state, "x", "y", {true, ""});
    // A token-scoped rule appends "::" and the token to the edge key, and an empty token becomes
    // "UNKNOWN".
    EXPECT_EQ(key, "x->y::UNKNOWN");
    EXPECT_EQ(state.hiddenEdgeRules.get(key)->tokenKey, "UNKNOWN");
    EXPECT_TRUE(state.hiddenEdgeRules.get(key)->tokenScoped);
    // An empty endpoint gives no rule and an empty key, and a null transaction gives an empty key.
    EXPECT_EQ(hideEdgeInProject(state, "", "y"), "");
    EXPECT_TRUE(hideSingleTransactionInProject(state, nullptr).empty());
}

}  // namespace
}  // namespace zarev::wb
