/*
 * Tests the graph rebuild from end to end. Each test builds a fresh State from fixture transfers
 * or hand-made records, sets any hidden, manual or view state, runs rebuildGraph and checks what
 * it leaves in state.graph: aggregated edges, nodes, raw edges, orders, components and the
 * sequence of hook calls. The long-list tests check order-dependent fields, such as sums, sample
 * hashes, dataset order and node times, against a plain recount over rawEdgeOrder. Token-key and
 * label resolvers are also called directly on hand-built records and nodes.
 */
#include "workbench/graph/graph_rebuild.h"

#include "graph_rebuild_fixtures.h"
#include "workbench/graph/graph_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zarev::wb {
namespace {

using testing::evmAddress;
using testing::evmNode;
using testing::Transfer;
using testing::workspaceOf;

// Node ids take the form network, colon, address. For example, evmNode(1) is "ethereum:0x"
// followed by 39 'a's and "1". The assertions on nodeOrder expect rebuilt nodes to carry exactly
// these ids.
const std::string kA = evmNode(1);
const std::string kB = evmNode(2);
const std::string kC = evmNode(3);

// Gives a distinct 66-character hash text for each n. For example, hashOf(12) is "0x" followed by
// 62 'c's and "12". Distinct hashes keep rows from being taken as repeats of one operation.
std::string hashOf(int n) {
    std::string digits = std::to_string(n);
    return "0x" + std::string(64 - digits.size(), 'c') + digits;
}

// Three A->B rows with amounts 1.5, 2 and 0.5 sum to 4.0, and the middle row is in dataset 2. The
// single B->A row has no time. The expected result is one edge per ordered pair, with ids of the
// form "from->to".
TEST(RebuildGraph, AggregatesTransfersPerOrderedPair) {
    State state = workspaceOf({
        {.from = 1, .to = 2, .amount = "1.5", .timeMs = 1000, .hash = hashOf(1)},
        {.from = 1, .to = 2, .amount = "2", .timeMs = 3000, .hash = hashOf(2), .dataset = 2},
        {.from = 1, .to = 2, .amount = "0.5", .timeMs = 2000, .hash = hashOf(3)},
        {.from = 2, .to = 1, .amount = "4", .hash = hashOf(4)},
    });
    rebuildGraph(state);
    const Graph& g = state.graph;

    // Nodes and edges are expected in order of first appearance in the transfers: A before B, and
    // A->B before B->A.
    ASSERT_EQ(g.nodeOrder, (std::vector<std::string>{kA, kB}));
    ASSERT_EQ(g.edgeOrder, (std::vector<std::string>{kA + "->" + kB, kB + "->" + kA}));
    const GraphEdge& ab = g.edges.at(kA + "->" + kB);
    EXPECT_EQ(ab.count, 3);
    // valueCount equals count here because all three A->B rows carry an amount. The admission test
    // below shows the two can differ.
    EXPECT_EQ(ab.valueCount, 3);
    EXPECT_DOUBLE_EQ(ab.totalValue, 4.0);
    EXPECT_DOUBLE_EQ(ab.valueByToken.at("ETH"), 4.0);
    EXPECT_EQ(ab.tokenCounts.at("ETH"), 3);
    // The chain is keyed by the label "ETH" rather than by the network name or the "evm" chain
    // code.
    EXPECT_EQ(ab.chainCounts.at("ETH"), 3);
    // Two of the A->B rows keep the fixture's default dataset 1 and one sets dataset 2, so the
    // count splits 2 and 1.
    EXPECT_EQ(ab.byDataset.at(std::int64_t{1}).count, 2);
    EXPECT_EQ(ab.byDataset.at(std::int64_t{2}).count, 1);
    // The bounds come from 1000, 3000 and 2000. The untimed row belongs to the other edge and does
    // not enter these bounds.
    EXPECT_EQ(ab.timeMin, 1000);
    EXPECT_EQ(ab.timeMax, 3000);
    // Raw edge ids are "raw:" plus the transaction id. makeTransfer numbers the rows from 1, so
    // the rows are "1:1" to "1:4", kept in transfer order.
    EXPECT_EQ(ab.rawEdgeIds, (std::vector<SharedText>{"raw:1:1", "raw:1:2", "raw:1:3"}));
    ASSERT_EQ(ab.transactions.size(), 3u);
    // Edges hold pointers into state.transactions, not copies, so they refer to the rebuilt
    // workspace's own rows.
    EXPECT_EQ(ab.transactions[0], &state.transactions[0]);
    EXPECT_EQ(g.edges.at(kB + "->" + kA).count, 1);

    // Degree counts distinct neighbouring edges, not transfers. A has one edge out and one edge
    // in, although three transfers leave it.
    for (const std::string& id : {kA, kB}) {
        const GraphNode& node = g.nodes.at(id);
        EXPECT_EQ(node.inDegree, 1) << id;
        EXPECT_EQ(node.outDegree, 1) << id;
        EXPECT_EQ(node.chainCode, "evm") << id;
    }
    EXPECT_EQ(g.nodes.at(kA).outTx, 3);
    EXPECT_EQ(g.nodes.at(kA).inTx, 1);
    EXPECT_EQ(g.nodes.at(kA).address, evmAddress(1));
    // A node's datasets are listed in order of first use: dataset 1 from the first row, then
    // dataset 2.
    EXPECT_EQ(g.nodes.at(kA).datasets, (std::vector<std::int64_t>{1, 2}));
    // Node times follow transfer order and are not sorted. The untimed B->A row adds nothing.
    EXPECT_EQ(g.nodes.at(kA).times, (std::vector<double>{1000, 3000, 2000}));

    // Each admitted transfer gets one raw edge, including the reverse one, so there are 4 raw
    // edges for 2 aggregated edges.
    ASSERT_EQ(g.rawEdgeOrder.size(), 4u);
    const RawEdge* raw = findRawEdge(g, "raw:1:4");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->from, kB);
    EXPECT_EQ(raw->to, kA);
    EXPECT_EQ(raw->transferId, "1:4");
    EXPECT_EQ(raw->tx, &state.transactions[3]);
    EXPECT_EQ(raw->tokenKey, "ETH");
    EXPECT_EQ(raw->chain, "ETH");
    // With nothing hidden, the visible node order is expected to be the full node order.
    EXPECT_EQ(g.visibleNodeOrder, g.nodeOrder);
    EXPECT_TRUE(g.visibleEdgeIds.contains(kB + "->" + kA));
}

// The A->B rows are "0", empty and "0.001", and the A->C row is "0.000". Two of the A->B rows are
// expected to count, but only the 0.001 row adds to valueCount. The A->C row is left out, so C
// gets no node at all.
TEST(RebuildGraph, AdmitsTransfersByAmountData) {
    State state = workspaceOf({
        {.from = 1, .to = 2, .amount = "0", .hash = hashOf(1)},
        {.from = 1, .to = 2, .amount = "", .hash = hashOf(2)},
        {.from = 1, .to = 3, .amount = "0.000", .hash = hashOf(3)},
        {.from = 1, .to = 2, .amount = "0.001", .hash = hashOf(4)},
    });
    rebuildGraph(state);
    EXPECT_FALSE(state.graph.nodes.contains(kC));
    const GraphEdge& ab = state.graph.edges.at(kA + "->" + kB);
    EXPECT_EQ(ab.count, 2);
    EXPECT_EQ(ab.valueCount, 1);
}

// Hiding C drops its node and its edge. B's inTx still counts both incoming transfers, while
// inDegree counts only the edge that is left.
TEST(RebuildGraph, HiddenNodeTakesItsEdgesButNotItsNeighboursCounts) {
    State state = workspaceOf({
        {.from = 1, .to = 2, .hash = hashOf(1)},
        {.from = 3, .to = 2, .hash = hashOf(2)},
    });
    // hiddenNodes must be set before rebuildGraph, which reads it while aggregating.
    state.hiddenNodes.insert_or_assign(kC, HiddenNode{});
    rebuildGraph(state);
    EXPECT_FALSE(state.graph.nodes.contains(kC));
    EXPECT_FALSE(state.graph.edges.contains(kC + "->" + kB));
    EXPECT_EQ(state.graph.nodes.at(kB).inTx, 2);
    EXPECT_EQ(state.graph.nodes.at(kB).inDegree, 1);
    // Raw edges are kept.
    EXPECT_EQ(state.graph.rawEdges.size(), 2u);
}

// Hidden edge rules are keyed "from->to::token" to hide a single token on a pair, or "from->to" to
// hide every token on it.
TEST(RebuildGraph, HiddenFlowRulesSkipTransfers) {
    State state = workspaceOf({
        {.from = 1, .to = 2, .token = "ETH", .hash = hashOf(1)},
        {.from = 1, .to = 2, .token = "USDT", .hash = hashOf(2)},
        {.from = 2, .to = 3, .hash = hashOf(3)},
    });
    state.hiddenEdgeRules.insert_or_assign(kA + "->" + kB + "::USDT", HiddenEdgeRule{});
    state.hiddenEdgeRules.insert_or_assign(kB + "->" + kC, HiddenEdgeRule{});
    rebuildGraph(state);
    // Only the ETH transfer is left on A->B. B->C is hidden entirely, so C has no edge left and is
    // dropped.
    EXPECT_EQ(state.graph.edges.at(kA + "->" + kB).count, 1);
    EXPECT_FALSE(state.graph.edges.contains(kB + "->" + kC));
    EXPECT_FALSE(state.graph.nodes.contains(kC));
}

// Ten distinct hashes on one pair. The count keeps all ten, but sampleHashes keeps only the first
// eight in transfer order: hashOf(1) through hashOf(8).
TEST(RebuildGraph, KeepsTheFirstEightHashes) {
    std::vector<Transfer> transfers;
    for (int i = 1; i <= 10; ++i) transfers.push_back({.from = 1, .to = 2, .hash = hashOf(i)});
    State state = workspaceOf(transfers);
    rebuildGraph(state);
    const GraphEdge& edge = state.graph.edges.at(kA + "->" + kB);
    EXPECT_EQ(edge.count, 10);
    ASSERT_EQ(edge.sampleHashes.size(), 8u);
    EXPECT_EQ(edge.sampleHashes.front(), hashOf(1));
    EXPECT_EQ(edge.sampleHashes.back(), hashOf(8));
}

// Rows 1 and 2 share a hash and a log index, so they are one operation. Row 3 differs in log
// index. The earlier row is kept, so "raw:1:2" is absent and the count is 2.
TEST(RebuildGraph, SkipsRepeatsOfOneOperation) {
    State state = workspaceOf({
        {.from = 1, .to = 2, .amount = "5", .hash = hashOf(1), .logIndex = "4"},
        {.from = 1, .to = 2, .amount = "5", .hash = hashOf(1), .logIndex = "4"},
        {.from = 1, .to = 2, .amount = "5", .hash = hashOf(1), .logIndex = "5"},
    });
    rebuildGraph(state);
    EXPECT_EQ(state.graph.edges.at(kA + "->" + kB).count, 2);
    EXPECT_FALSE(state.graph.rawEdges.contains(SharedText("raw:1:2")));
}

// Lists this long are split between two threads: a repeat in the second half
// of the first row's operation still gives way, and the kept row is the
// earlier one.
TEST(RebuildGraph, SkipsRepeatsAcrossALongList) {
    // 10000 rows spread over 50 senders (10 to 59) and 70 receivers (100 to 169), each with its
    // own hash.
    std::vector<Transfer> transfers;
    for (int i = 0; i < 10000; ++i) {
        transfers.push_back({.from = 10 + i % 50, .to = 100 + i % 70, .amount = "1", .hash = hashOf(1000 + i), .logIndex = "1"});
    }
    // Rows 9000 and 20 become the same 1->2 operation. Row 20 is index 21 in makeTransfer's
    // numbering, so raw:1:21 is the expected survivor. The total is one short of 10000.
    transfers[9000] = {.from = 1, .to = 2, .amount = "5", .hash = hashOf(1), .logIndex = "4"};
    transfers[20] = transfers[9000];
    State state = workspaceOf(transfers);
    rebuildGraph(state);
    EXPECT_EQ(state.graph.edges.at(kA + "->" + kB).rawEdgeIds, (std::vector<SharedText>{"raw:1:21"}));
    EXPECT_EQ(state.graph.rawEdges.size(), 9999u);
}

// A list long enough to be aggregated on two threads: every edge and node
// holds what a plain recount of the raw edges, in transfer order, gives.
TEST(RebuildGraph, LongListAggregatesInTransferOrder) {
    // 12000 rows over 37 senders and 53 receivers, chosen by (i*7)%53. Every third row uses a
    // second token, every fifth has no time, every fourth has no hash, and the datasets cycle
    // through 1, 2 and 3.
    std::vector<Transfer> transfers;
    for (int i = 0; i < 12000; ++i) {
        transfers.push_back({.from = 10 + i % 37,
                             .to = 100 + (i * 7) % 53,
                             .amount = std::to_string(1 + i % 9) + "." + std::to_string(i % 100),
                             .token = i % 3 == 0 ? "USDT" : "ETH",
                             .timeMs = i % 5 == 0 ? testing::kNoTime : 1.6e12 + i * 1000.0,
                             .hash = i % 4 == 0 ? std::string() : hashOf(100000 + i),
                             .dataset = 1 + i % 3});
    }
    State state = workspaceOf(transfers);
    rebuildGraph(state);
    ASSERT_EQ(state.graph.rawEdgeOrder.size(), transfers.size());

    // Tally rebuilds each edge's expected fields from rawEdgeOrder, which the assertion above ties
    // one-to-one to the transfers.
    struct Tally {
        std::vector<const TransactionRecord*> transactions;
        std::vector<SharedText> hashes;
        double total = 0;
        double timeMax = -std::numeric_limits<double>::infinity();
        std::vector<std::pair<std::int64_t, std::int64_t>> datasets;  // id, count in order of first use
    };
    std::map<std::string, Tally> tallies;
    std::map<std::string, std::vector<double>> times;
    for (const SharedText& id : state.graph.rawEdgeOrder) {
        const RawEdge& raw = state.graph.rawEdges.at(id);
        const TransactionRecord& tx = *raw.tx;
        Tally& tally = tallies[raw.from.str() + "->" + raw.to.str()];
        tally.transactions.push_back(&tx);
        // Mirrors the rebuild's rules: the first eight non-empty hashes, in raw-edge order.
        if (!tx.txHash.empty() && tally.hashes.size() < 8) tally.hashes.push_back(tx.txHash);
        // Summing in raw-edge order matters because the later check compares doubles exactly, and
        // floating-point addition depends on order.
        tally.total += tx.value;
        // Only finite times count. Each timed transfer adds its time to both of its endpoint
        // nodes.
        if (std::isfinite(tx.timeMs)) {
            tally.timeMax = std::max(tally.timeMax, tx.timeMs);
            times[raw.from.str()].push_back(tx.timeMs);
            times[raw.to.str()].push_back(tx.timeMs);
        }
        // Datasets are kept in order of first use. A linear search is enough for at most three
        // ids.
        auto it = std::find_if(tally.datasets.begin(), tally.datasets.end(),
                               [&](const auto& d) { return d.first == tx.datasetId; });
        if (it == tally.datasets.end()) tally.datasets.emplace_back(tx.datasetId, 1);
        else it->second += 1;
    }
    ASSERT_EQ(state.graph.edges.size(), tallies.size());
    for (const auto& [id, edge] : state.graph.edges) {
        const Tally& tally = tallies.at(id);
        EXPECT_EQ(edge.transactions, tally.transactions) << id;
        EXPECT_EQ(edge.count, static_cast<std::int64_t>(tally.transactions.size())) << id;
        EXPECT_EQ(edge.sampleHashes, tally.hashes) << id;
        // Exact equality, not EXPECT_DOUBLE_EQ: the total must equal a sum taken in transfer
        // order.
        EXPECT_EQ(edge.totalValue, tally.total) << id;
        EXPECT_EQ(edge.timeMax, tally.timeMax) << id;
        ASSERT_EQ(edge.byDataset.size(), tally.datasets.size()) << id;
        std::size_t d = 0;
        // byDataset is expected to iterate in the order each dataset was first used, matching the
        // tally's list.
        for (const auto& [dataset, totals] : edge.byDataset) {
            EXPECT_EQ(dataset, tally.datasets[d].first) << id;
            EXPECT_EQ(totals.count, tally.datasets[d].second) << id;
            ++d;
        }
        ASSERT_EQ(edge.rawEdgeIds.size(), edge.transactions.size()) << id;
        for (std::size_t k = 0; k < edge.rawEdgeIds.size(); ++k) {
            // The k-th raw edge id must belong to the k-th transaction pointer, so the two lists
            // stay aligned.
            EXPECT_EQ(edge.rawEdgeIds[k].view(), "raw:" + edge.transactions[k]->id.str()) << id;
        }
    }
    // operator[] yields an empty vector for a node with no finite times, which is what such a
    // node's times must equal.
    for (const auto& [id, node] : state.graph.nodes) EXPECT_EQ(node.times, times[id]) << id;
}

// The same operation appears twice: an api-sourced row with log index 7 and a csv row with no log
// index. Only the first row (raw:1:1) is expected to remain.
TEST(RebuildGraph, LegacyCsvRowGivesWayToARicherCopy) {
    std::vector<TransactionRecord> raw = {
        testing::makeTransfer({.from = 1, .to = 2, .amount = "5", .token = "USDT", .hash = hashOf(1), .logIndex = "7"}, 1),
        testing::makeTransfer({.from = 1, .to = 2, .amount = "5", .token = "USDT", .hash = hashOf(1)}, 2),
    };
    raw[0].sourceType = "api";
    State state = testing::workspaceOfRecords(raw);
    rebuildGraph(state);
    const GraphEdge& edge = state.graph.edges.at(kA + "->" + kB);
    EXPECT_EQ(edge.count, 1);
    EXPECT_EQ(edge.rawEdgeIds.front(), "raw:1:1");
}

// An empty-token row gives way to its copy with a known token, leaving raw:1:2. The third row has
// its own hash and amount, so it has no copy and stays as raw:1:3.
TEST(RebuildGraph, UnknownTokenRowGivesWayToItsKnownTokenCopy) {
    std::vector<TransactionRecord> raw = {
        testing::makeTransfer({.from = 1, .to = 2, .amount = "5", .token = "", .hash = hashOf(1)}, 1),
        testing::makeTransfer({.from = 1, .to = 2, .amount = "5", .token = "USDT", .hash = hashOf(1)}, 2),
        testing::makeTransfer({.from = 1, .to = 2, .amount = "6", .token = "", .hash = hashOf(2)}, 3),
    };
    State state = testing::workspaceOfRecords(raw);
    rebuildGraph(state);
    const GraphEdge& edge = state.graph.edges.at(kA + "->" + kB);
    EXPECT_EQ(edge.rawEdgeIds, (std::vector<SharedText>{"raw:1:2", "raw:1:3"}));
}

// Two tron rows on one hash, 100 ms apart. The second row starts with an empty txIndex, then is
// given the first row's index and an api source. Only one transfer is expected to remain.
TEST(RebuildGraph, SkipsTronSemanticDuplicates) {
    const std::string tronA = "TJRabPrwbZy45sbavfcjinPJC18kjpRTv8";
    const std::string tronB = "TN3W4H6rK2ce4vX9YnFQHwKENnHjoxb3m9";
    std::vector<TransactionRecord> raw;
    for (const auto& [id, tx] : {std::pair{1, std::string("tron-op-1")}, std::pair{2, std::string("")}}) {
        TransactionRecord r;
        r.id = "1:" + std::to_string(id);
        r.networkKey = "tron";
        r.fromAddress = tronA;
        r.toAddress = tronB;
        r.token = "TRX";
        r.valueExact = "10";
        // Both rows fall in the same whole second, so the time does not tell them apart.
        r.timeMs = 1700000000000 + id * 100;  // same second
        r.txHash = "ABCDEF";
        r.txIndex = tx;
        raw.push_back(r);
    }
    raw[1].txIndex = raw[0].txIndex;
    raw[1].sourceType = "api";
    State state = testing::workspaceOfRecords(raw);
    rebuildGraph(state);
    ASSERT_EQ(state.graph.edges.size(), 1u);
    EXPECT_EQ(state.graph.edges.begin()->second.count, 1);
}

// The operation part of the Tron key reads the indexes in their normalised
// form, whether the records state their chain code or only name the chain.
TEST(RebuildGraph, TronKeysReadNormalisedIndexes) {
    // normalise selects whether the records pass through the load normalisation or are stored as
    // written. rawEdges is the number of rows expected to survive.
    struct Case {
        const char* name;
        std::string chainCode;
        bool normalise;
        std::string firstLog, firstTx, secondLog, secondTx;
        std::size_t rawEdges;
    };
    // Index "0x1" against "1" is read as the same index and collapses to 1 row. Log indexes 2 and
    // 3 stay apart as 2 rows. The legacy "tron-op" indexes collapse to 1 row. The chain is
    // recognised from " TRON " or from the "TRX" chain label alone.
    const std::vector<Case> cases = {
        {"hex and decimal index", "tron", true, "", "0x1", "", "1", 1},
        {"two log indexes", "tron", true, "2", "", "3", "", 2},
        {"legacy indexes", "tron", true, "", "tron-op-1", "", "tron-op-2", 1},
        {"stated with spaces", " TRON ", false, "", "0x1", "", "1", 1},
        {"chain label only, hex and decimal", "", false, "", "0x1", "", "1", 1},
        {"chain label only, two log indexes", "", false, "2", "", "3", "", 2},
    };
    const std::string tronA = "TJRabPrwbZy45sbavfcjinPJC18kjpRTv8";
    const std::string tronB = "TN3W4H6rK2ce4vX9YnFQHwKENnHjoxb3m9";
    for (const Case& c : cases) {
        std::vector<TransactionRecord> raw;
        for (int i = 0; i < 2; ++i) {
            TransactionRecord r;
            r.id = "1:" + std::to_string(i + 1);
            r.chain = "TRX";
            r.chainCode = c.chainCode;
            r.from = tronA;
            r.to = tronB;
            r.fromAddress = tronA;
            r.toAddress = tronB;
            r.token = "TRX";
            r.valueExact = "10";
            r.timeMs = 1700000000000 + i * 100;  // same second
            r.txHash = "ABCDEF";
            r.logIndex = i == 0 ? c.firstLog : c.secondLog;
            r.txIndex = i == 0 ? c.firstTx : c.secondTx;
            r.sourceType = "api";
            raw.push_back(r);
        }
        State state;
        if (c.normalise) {
            state = testing::workspaceOfRecords(raw);
        } else {
            // In this branch the rows skip normalisation. The time bounds are refreshed by hand,
            // as workspaceOfRecords would do.
            state.transactions = raw;
            refreshGlobalTimeBounds(state);
        }
        rebuildGraph(state);
        EXPECT_EQ(state.graph.rawEdges.size(), c.rawEdges) << c.name;
    }
}

// C becomes a node although no transfer touches it, and is appended after the transfer nodes. A is
// already present, so it is not added twice.
TEST(RebuildGraph, ManualNodesFollowTransferNodes) {
    State state = workspaceOf({{.from = 1, .to = 2, .hash = hashOf(1)}});
    state.manualNodes.insert_or_assign(kC, ManualNode{});
    state.manualNodes.insert_or_assign(kA, ManualNode{});
    rebuildGraph(state);
    EXPECT_EQ(state.graph.nodeOrder, (std::vector<std::string>{kA, kB, kC}));
    EXPECT_FALSE(state.graph.nodes.at(kC).isVirtual);
    // C has no edges, so it forms its own one-node component after {A, B}.
    EXPECT_EQ(state.graph.components, (std::vector<std::vector<std::string>>{{kA, kB}, {kC}}));
}

TEST(RebuildGraph, ComponentsLargestFirstInDepthFirstOrder) {
    // 1-2 apart; 3->4, 3->5, 5->6 together.
    State state = workspaceOf({
        {.from = 1, .to = 2, .hash = hashOf(1)},
        {.from = 3, .to = 4, .hash = hashOf(2)},
        {.from = 3, .to = 5, .hash = hashOf(3)},
        {.from = 6, .to = 5, .hash = hashOf(4)},
    });
    // The expected order matches a stack-based walk from 3: neighbours 4 and 5 are pushed, 5 is
    // popped first and leads to 6, then 4 is visited. The larger component comes first.
    rebuildGraph(state);
    ASSERT_EQ(state.graph.components.size(), 2u);
    EXPECT_EQ(state.graph.components[0], (std::vector<std::string>{evmNode(3), evmNode(5), evmNode(6), evmNode(4)}));
    EXPECT_EQ(state.graph.components[1], (std::vector<std::string>{kA, kB}));
}

TEST(RebuildGraph, BitcoinImportClusterEndpointBecomesALockedVirtualNode) {
    const std::string sender = "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq";
    const std::string receiver = "bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh";
    const std::string member = "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2";
    // Builds one bitcoin row whose sender side is a grouped import cluster. Its member list
    // repeats one address, and it states a count of 4.
    const auto transfer = [&](std::string label, int id) {
        TransactionRecord r;
        r.id = "1:" + std::to_string(id);
        r.networkKey = "bitcoin";
        r.fromAddress = sender;
        r.toAddress = receiver;
        r.token = "BTC";
        r.valueExact = "0.5";
        // The hash is stored without the "0x" prefix.
        r.txHash = hashOf(id).substr(2);
        r.txIndex = std::to_string(id);
        r.bitcoinImportCluster = true;
        r.bitcoinImportClusterReason = " grouped inputs ";
        r.fromClusterLabel = label;
        r.fromClusterMembers = {sender, member, member};
        r.fromClusterCount = 4;
        return r;
    };
    for (const auto& [label, caption] : {std::pair{std::string("inputs of abc"), std::string("inputs of abc x4")},
                                         std::pair{std::string(""), std::string("[inputs] x4")}}) {
        State state = testing::workspaceOfRecords({transfer(label, 1)});
        rebuildGraph(state);
        // The node id is read back from the normalised row, because normalisation sets from.
        const std::string id = state.transactions[0].from.str();
        const GraphNode& node = state.graph.nodes.at(id);
        EXPECT_TRUE(node.isVirtual);
        EXPECT_TRUE(isCollapsedClusterNode(node));
        EXPECT_TRUE(node.importClusterLocked);
        EXPECT_TRUE(node.bitcoinImportCluster);
        EXPECT_EQ(node.address, "");
        EXPECT_EQ(node.leafClusterKey, id);
        EXPECT_EQ(node.leafClusterDirection, "bitcoin-import-inputs");
        EXPECT_EQ(node.leafClusterParentId, state.transactions[0].to.str());
        EXPECT_EQ(node.bitcoinImportClusterReason, "grouped inputs");
        // The repeated member is listed once, in first order, and each member id is prefixed with
        // "bitcoin:".
        EXPECT_EQ(node.virtualMemberAddresses, (std::vector<std::string>{sender, member}));
        EXPECT_EQ(node.virtualMemberIds, (std::vector<std::string>{"bitcoin:" + sender, "bitcoin:" + member}));
        // The caption uses the stated count of 4, not the two distinct members. The label is used
        // when given, and "[inputs]" when the label is empty.
        EXPECT_EQ(resolveNodeDisplayLabel(state, node), caption);
        EXPECT_FALSE(state.graph.nodes.at(state.transactions[0].to.str()).isVirtual);
    }
}

// C is selected but is not in the graph, so its selection is expected to clear. The selected A->B
// edge exists and is kept. A's stored position must be copied onto its node.
TEST(RebuildGraph, RunsTheHooksInOrderAndClearsAStaleSelection) {
    State state = workspaceOf({{.from = 1, .to = 2, .hash = hashOf(1)}});
    state.view.selectedNodeId = kC;
    state.view.selectedEdgeId = kA + "->" + kB;
    state.nodePositions.insert_or_assign(kA, NodePosition{10, 20});
    std::vector<std::string> calls;
    GraphRebuildHooks hooks;
    hooks.autoLayoutGraphData = [&](State&, GraphNodeMap&, const GraphEdgeMap&) { calls.push_back("layout"); };
    hooks.persistNodePositions = [&](State&) { calls.push_back("persist"); };
    hooks.computeTracePaths = [&](State& s) {
        // By the time the trace hook runs, the rebuilt nodes are already in state.graph.
        EXPECT_EQ(s.graph.nodes.size(), 2u);
        calls.push_back("trace");
    };
    hooks.refreshAllPanels = [&](State&) { calls.push_back("panels"); };
    hooks.commitStateChange = [&](State&, bool record) { calls.push_back(record ? "commit+undo" : "commit"); };

    rebuildGraph(state, {.preserveLayout = true, .recordHistory = true}, hooks);
    // B has no stored position, so the layout runs although it is preserved.
    EXPECT_EQ(calls, (std::vector<std::string>{"layout", "persist", "trace", "panels", "commit+undo"}));
    EXPECT_EQ(state.graph.nodes.at(kA).x, 10);
    EXPECT_EQ(state.graph.nodes.at(kA).y, 20);
    EXPECT_EQ(state.view.selectedNodeId, "");
    EXPECT_EQ(state.view.selectedEdgeId, kA + "->" + kB);

    calls.clear();
    state.settings.layoutLocked = true;
    // With the layout locked and default options, layout and persist are skipped, and the commit
    // does not record undo.
    rebuildGraph(state, {}, hooks);
    EXPECT_EQ(calls, (std::vector<std::string>{"trace", "panels", "commit"}));
}

// Token key cases: a plain symbol wins, and a display name wins over a hex-like symbol. A
// shortened symbol with "..." falls back to the raw token, as does a symbol equal to the token. A
// display of "unknown" is ignored. All-empty input gives "UNKNOWN", and surrounding spaces are
// trimmed from the symbol.
TEST(GraphTokenKey, PrefersADisplaySymbolOverFallbackLabels) {
    struct Case {
        const char* token;
        const char* symbol;
        const char* display;
        const char* chain;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"0xdac17f958d2ee523a2206206994597c13d831ec7", "USDT", "", "evm", "USDT"},
        {"0xdac17f958d2ee523a2206206994597c13d831ec7", "0xdac17f", "Tether", "evm", "Tether"},
        {"0xdac17f958d2ee523a2206206994597c13d831ec7", "0xdAC1...1ec7", "", "evm",
         "0xdac17f958d2ee523a2206206994597c13d831ec7"},
        {"TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", "", "tron",
         "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"},
        {"mint", "EPjF...Dt1v", "unknown", "solana", "mint"},
        {"", "", "", "evm", "UNKNOWN"},
        {"ETH", " weth ", "", "evm", "weth"},
    };
    for (const Case& c : cases) {
        TransactionRecord tx;
        tx.token = c.token;
        tx.tokenSymbol = c.symbol;
        tx.tokenDisplay = c.display;
        tx.chainCode = c.chain;
        EXPECT_EQ(resolveGraphTransactionTokenKey(tx), c.expected) << c.symbol;
    }
}

// shortAddress lowercases the hex address and keeps the first 6 and last 4 characters around
// "...". Short input is returned unchanged, and the padded 14-character input is only trimmed.
TEST(GraphLabels, ShortAddressAndNodeDisplayLabels) {
    EXPECT_EQ(shortAddress("0xAbCdEf0123456789abcdef0123456789ABCDEF01"), "0xabcd...ef01");
    EXPECT_EQ(shortAddress("rShort"), "rShort");
    EXPECT_EQ(shortAddress(" 12345678901234 "), "12345678901234");

    State state;
    // The label is keyed by the cluster's id, which here equals its leafClusterKey.
    state.clusterLabels.insert_or_assign("__cluster__p__to-parent", "Payroll");
    GraphNode plain;
    plain.id = kA;
    plain.address = evmAddress(1);
    GraphNode virtualNode;
    virtualNode.id = "__cluster__p__to-parent";
    virtualNode.isVirtual = true;
    virtualNode.leafClusterKey = virtualNode.id;
    virtualNode.virtualMembers = 1234;
    GraphNode unnamed = virtualNode;
    unnamed.id = unnamed.leafClusterKey = "other";
    unnamed.virtualMembers = 2;
    GraphNode labelled = plain;
    labelled.csvLabel = "Imported";
    labelled.apiLabel = "Exchange";
    GraphNode attributed = plain;
    attributed.apiLabel = "Exchange";
    GraphNode coinbase;
    coinbase.id = "bitcoin:coinbase";
    coinbase.chainCode = "bitcoin";

    // A plain node shows its short address. A labelled cluster shows its member count with a
    // thousands separator. An unnamed cluster shows "[cluster]". A csv label beats an api label.
    // An api label alone gets the short address in brackets. The coinbase node gets fixed text.
    EXPECT_EQ(resolveNodeDisplayLabel(state, plain), "0xaaaa...aaa1");
    EXPECT_EQ(resolveNodeDisplayLabel(state, virtualNode), "Payroll x1,234");
    EXPECT_EQ(resolveNodeDisplayLabel(state, unnamed), "[cluster] x2");
    EXPECT_EQ(resolveNodeDisplayLabel(state, labelled), "Imported");
    EXPECT_EQ(resolveNodeDisplayLabel(state, attributed), "Exchange (0xaaaa...aaa1)");
    EXPECT_EQ(resolveNodeDisplayLabel(state, coinbase), "COINBASE(MINING)");
}

// A's label is found through its graph node. Address 7 is not in the graph but has a label under
// the ethereum network. Address 8 has no label and falls back to its short or full address. An
// empty address gives "-" or the emptyText passed in.
TEST(GraphLabels, AddressDisplayLabelPrefersTheGraphNode) {
    State state = workspaceOf({{.from = 1, .to = 2, .hash = hashOf(1)}});
    state.labels.insert_or_assign(kA, "Alice");
    state.labels.insert_or_assign(evmNode(7), "Outside");
    rebuildGraph(state);
    EXPECT_EQ(resolveAddressDisplayLabel(state, evmAddress(1), {.networkKey = "ethereum"}), "Alice");
    EXPECT_EQ(resolveAddressDisplayLabel(state, evmAddress(7), {.networkKey = "ethereum"}), "Outside");
    EXPECT_EQ(resolveAddressDisplayLabel(state, evmAddress(8)), "0xaaaa...aaa8");
    EXPECT_EQ(resolveAddressDisplayLabel(state, evmAddress(8), {.useFullAddress = true}), evmAddress(8));
    EXPECT_EQ(resolveAddressDisplayLabel(state, ""), "-");
    EXPECT_EQ(resolveAddressDisplayLabel(state, "", {.emptyText = "none"}), "none");
}

}  // namespace
}  // namespace zarev::wb
