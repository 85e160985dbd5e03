/*
 * Tests the texts drawn on graph edges. These are the amount text with its token totals, chain
 * suffix and fraction digits, and the step prefix that letters the transfers of one transaction
 * hash. Helpers for aliases, operation order, dominant keys, time text and numeric-aware
 * comparison are tested too. Graph tests build a State from transfer specs with the fixture
 * workspaceOf, run rebuildGraph, and look edges up by their "from->to" node ids. Unit tests set
 * GraphEdge or TransactionRecord fields by hand and call the builders directly.
 */
#include "workbench/graph/edge_texts.h"

#include "graph_rebuild_fixtures.h"
#include "workbench/graph/graph_rebuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zarev::wb {
namespace {

using testing::evmNode;
using testing::Transfer;

// 64 copies of c after "0x", so each character gives a distinct full-length hash.
std::string hashOf(char c) { return "0x" + std::string(64, c); }

// Edge ids join the two node ids with "->", and at() throws if no edge links them on that network.
const GraphEdge& edgeOf(const State& state, int from, int to, const std::string& network = "ethereum") {
    return state.graph.edges.at(evmNode(from, network) + "->" + evmNode(to, network));
}

TEST(EdgeAmountText, ChainSuffixOnlyWhereTheChainIsNotTheToken) {
    State state = testing::workspaceOf({
        {.from = 1, .to = 2, .amount = "1.5", .token = "ETH", .network = "ethereum", .hash = hashOf('1')},
        {.from = 1, .to = 2, .amount = "1.5", .token = "ETH", .network = "arbitrum", .hash = hashOf('2')},
    });
    rebuildGraph(state);
    const GraphEdge& ethereum = edgeOf(state, 1, 2);
    // On Ethereum the chain matches the ETH token, so no suffix is added. On Arbitrum, "(ARB)"
    // follows after two spaces.
    EXPECT_EQ(ethereum.displayToken, "ETH");
    EXPECT_EQ(ethereum.displayChain, "ETH");
    EXPECT_EQ(ethereum.displayAmountText, "1.5 ETH");
    EXPECT_EQ(edgeOf(state, 1, 2, "arbitrum").displayAmountText, "1.5 ETH  (ARB)");
}

TEST(EdgeAmountText, GroupedEdgesShowTheLargestTotals) {
    State state = testing::workspaceOf({
        {.from = 1, .to = 2, .amount = "100", .token = "USDT", .hash = hashOf('1')},
        {.from = 1, .to = 2, .amount = "2", .token = "ETH", .hash = hashOf('2')},
        {.from = 1, .to = 2, .amount = "50", .token = "USDT", .hash = hashOf('3')},
        {.from = 3, .to = 4, .amount = "100", .token = "USDT", .hash = hashOf('4')},
        {.from = 3, .to = 4, .amount = "2", .token = "ETH", .hash = hashOf('5')},
        {.from = 3, .to = 4, .amount = "50", .token = "DAI", .hash = hashOf('6')},
        {.from = 5, .to = 6, .amount = "", .token = "", .hash = hashOf('7')},
        {.from = 5, .to = 6, .amount = "", .token = "", .hash = hashOf('8')},
    });
    rebuildGraph(state);
    // 100 and 50 USDT sum to 150 and come before 2 ETH, because the largest total is listed first.
    EXPECT_EQ(edgeOf(state, 1, 2).displayAmountText, "150 USDT + 2 ETH  (ETH)");
    // With three tokens only the two largest are listed. The rest become "+1 more", joined with
    // the same " + ".
    EXPECT_EQ(edgeOf(state, 3, 4).displayAmountText, "100 USDT + 50 DAI + +1 more  (ETH)");
    // Transfers with no amount and no token give "multiple" plus the chain suffix.
    EXPECT_EQ(edgeOf(state, 5, 6).displayAmountText, "multiple  (ETH)");
}

TEST(EdgeAmountText, FractionDigitsByChainAndToken) {
    struct Case {
        const char* token;
        double value;
        const char* chain;
        std::int64_t count;
        const char* expected;
    };
    // BTC shows up to seven fraction digits (0.123456789 → 0.1234568) and USDT three (1.23456 →
    // 1.235). UNKNOWN prints the bare number, and with no chain there is no suffix.
    const std::vector<Case> cases = {
        {"BTC", 0.123456789, "BTC", 1, "0.1234568 BTC"},
        {"USDT", 1.23456, "ETH", 1, "1.235 USDT  (ETH)"},
        {"UNKNOWN", 7, "", 1, "7"},
        {"UNKNOWN", 0, "TRX", 2, "0  (TRX)"},
    };
    const State state;
    for (const Case& c : cases) {
        GraphEdge edge;
        edge.tokenKey = edge.displayToken = c.token;
        edge.displayChain = c.chain;
        edge.count = c.count;
        edge.valueByToken[c.token] = c.value;
        edge.totalValue = c.value;
        edge.valueCount = c.count;
        EXPECT_EQ(buildEdgeAmountText(state, edge), c.expected) << c.token;
    }
}

// Token keys whose texts coincide share one total, also past the first
// sixteen texts of an edge.
TEST(EdgeAmountText, TokensWithOneTextShareATotal) {
    GraphEdge edge;
    edge.tokenKey = edge.displayToken = "A0";
    edge.count = 19;
    // A0 to A17 hold 1 to 18. "a5" and "a0" differ from "A5" and "A0" only in case, so they merge
    // into them: A5 = 6 + 1000 = 1006 and A0 = 1 + 0.5.
    for (int i = 0; i < 18; ++i) edge.valueByToken["A" + std::to_string(i)] = i + 1;
    edge.valueByToken["a5"] = 1000;
    edge.valueByToken["a0"] = 0.5;
    const State state;
    // With maxItems 3, the three largest of 18 merged texts are shown, with a thousands separator.
    // The remaining 18 − 3 = 15 are counted as "+15 more".
    EXPECT_EQ(buildEdgeTokenAmountParts(state, edge, {.maxItems = 3}),
              (std::vector<std::string>{"1,006 A5", "18 A17", "17 A16", "+15 more"}));
    GraphEdge few;
    few.tokenKey = few.displayToken = "A0";
    few.count = 3;
    few.valueByToken["a0"] = 2;
    few.valueByToken["B"] = 2.5;
    few.valueByToken["A0"] = 1;
    // a0 and A0 merge to 3, which is listed before 2.5 B.
    EXPECT_EQ(buildEdgeAmountText(state, few), "3 A0 + 2.5 B");
}

TEST(EdgeOperationSteps, EdgesOfOneSwapShareALetter) {
    const double t = 1700000000000;
    State state = testing::workspaceOf({
        // An earlier swap: B.
        {.from = 7, .to = 8, .timeMs = t - 1000, .hash = hashOf('b'), .logIndex = "1"},
        {.from = 8, .to = 9, .timeMs = t - 1000, .hash = hashOf('b'), .logIndex = "2"},
        // Steps stored out of order.
        {.from = 2, .to = 3, .timeMs = t, .hash = hashOf('a'), .logIndex = "0x2"},
        {.from = 1, .to = 2, .timeMs = t, .hash = hashOf('a'), .logIndex = "1"},
        {.from = 3, .to = 4, .timeMs = t, .hash = hashOf('a'), .logIndex = "3"},
        {.from = 1, .to = 2, .timeMs = t, .hash = hashOf('a'), .logIndex = "0"},
        // Two hashes on one edge.
        {.from = 5, .to = 6, .timeMs = t, .hash = hashOf('c'), .logIndex = "1"},
        {.from = 5, .to = 6, .timeMs = t, .hash = hashOf('d'), .logIndex = "1"},
        {.from = 6, .to = 5, .timeMs = t, .hash = hashOf('c'), .logIndex = "2"},
    });
    rebuildGraph(state);
    // Letters follow time: the hash 'b' swap at t − 1000 gets A, and the hash 'a' swap at t gets
    // B.
    EXPECT_EQ(edgeOf(state, 7, 8).displayAmountText, "[A1]  1 ETH");
    EXPECT_EQ(edgeOf(state, 8, 9).displayAmountText, "[A2]  1 ETH");
    // Steps follow log-index order, with "0x2" read as hex 2. The two 1→2 transfers at log indices
    // 0 and 1 therefore form the range B1-B2.
    EXPECT_EQ(edgeOf(state, 1, 2).displayAmountText, "[B1-B2]  2 ETH");
    EXPECT_EQ(edgeOf(state, 2, 3).displayAmountText, "[B3]  1 ETH");
    EXPECT_EQ(edgeOf(state, 3, 4).displayAmountText, "[B4]  1 ETH");
    // An edge carrying two hashes gets no prefix. 6→5, the second step of hash 'c', shows C2.
    EXPECT_EQ(edgeOf(state, 5, 6).displayAmountText, "2 ETH");
    EXPECT_EQ(edgeOf(state, 6, 5).displayAmountText, "[C2]  1 ETH");
    // The time text is timeMax written as day.month.year hour:minute in UTC.
    EXPECT_EQ(edgeOf(state, 3, 4).displayTimeText, "14.11.2023 22:13 UTC");
}

// The rebuild reads the steps through facts gathered in list order; they must
// give what the order map gives: hashes in any case, interleaved transactions,
// hashless transfers beside hashed ones, two hashes on one edge.
TEST(EdgeOperationSteps, RebuildStepsMatchTheOrderMap) {
    const double t = 1700000000000;
    std::string upper = hashOf('a');
    // Upper-cases the hex digits after "0x", so 2→3 carries the 'a' hash in another case and must
    // still join its steps.
    for (std::size_t i = 2; i < upper.size(); ++i) upper[i] = 'A';
    State state = testing::workspaceOf({
        {.from = 1, .to = 2, .timeMs = t, .hash = hashOf('a'), .logIndex = "1"},
        {.from = 5, .to = 6, .timeMs = t + 5, .hash = hashOf('b'), .logIndex = "1"},
        {.from = 2, .to = 3, .timeMs = t, .hash = upper, .logIndex = "2"},
        {.from = 6, .to = 7, .timeMs = t + 5, .hash = hashOf('b'), .logIndex = "2"},
        {.from = 3, .to = 4, .timeMs = t, .hash = hashOf('a'), .logIndex = "3"},
        {.from = 3, .to = 4, .timeMs = t},
        {.from = 7, .to = 8, .timeMs = t + 9, .hash = hashOf('c'), .logIndex = "1"},
        {.from = 7, .to = 8, .timeMs = t + 9, .hash = hashOf('d'), .logIndex = "1"},
        {.from = 9, .to = 10, .timeMs = t + 9, .hash = hashOf('c'), .logIndex = "2"},
    });
    rebuildGraph(state);
    const OperationOrderMap order = buildTransactionOperationOrderMap(state.graph.edges);
    // Each edge's rebuilt text must start with the prefix computed from the order map. An edge
    // with no prefix must not start with "[".
    for (const auto& [id, edge] : state.graph.edges) {
        const std::string prefix = buildEdgeOperationOrderPrefix(edge, order);
        EXPECT_EQ(edge.displayAmountText.substr(0, prefix.size()), prefix) << id;
        if (prefix.empty()) {
            EXPECT_NE(edge.displayAmountText.substr(0, 1), "[") << id;
        }
    }
    EXPECT_EQ(edgeOf(state, 1, 2).displayAmountText, "[A1]  1 ETH");
    EXPECT_EQ(edgeOf(state, 2, 3).displayAmountText, "[A2]  1 ETH");
    // The hashless transfer on 3→4 adds to the total (2 ETH) without losing the A3 prefix.
    EXPECT_EQ(edgeOf(state, 3, 4).displayAmountText, "[A3]  2 ETH");
    EXPECT_EQ(edgeOf(state, 6, 7).displayAmountText, "[B2]  1 ETH");
    // 7→8 carries hashes 'c' and 'd', so it gets no prefix.
    EXPECT_EQ(edgeOf(state, 7, 8).displayAmountText, "2 ETH");
    EXPECT_EQ(edgeOf(state, 9, 10).displayAmountText, "[C2]  1 ETH");
}

TEST(EdgeOperationSteps, PrefixForms) {
    std::vector<TransactionRecord> records(7);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].id = "t" + std::to_string(i);
        records[i].chainCode = "evm";
        records[i].txHash = "0xab";
    }
    OperationOrderMap order;
    const std::vector<std::int64_t> steps = {1, 3, 5, 7, 9, 11, 2};
    // Every record shares alias "AB" and takes its step from steps, so the record at index 6 has
    // step 2.
    for (std::size_t i = 0; i < records.size(); ++i) order["t" + std::to_string(i)] = {"AB", steps[i], 12};
    const auto prefixOf = [&](std::vector<std::size_t> rows) {
        GraphEdge edge;
        for (std::size_t row : rows) edge.transactions.push_back(&records[row]);
        return buildEdgeOperationOrderPrefix(edge, order);
    };
    EXPECT_EQ(prefixOf({1}), "[AB3]");
    // Rows 6, 0 and 1 have steps 2, 1 and 3. These are consecutive, so they collapse to a range
    // whatever their order on the edge.
    EXPECT_EQ(prefixOf({6, 0, 1}), "[AB1-AB3]");
    // Six non-consecutive steps list the first four and count the other two as "+2".
    EXPECT_EQ(prefixOf({0, 1, 2, 3, 4, 5}), "[AB1,AB3,AB5,AB7,+2]");
    EXPECT_EQ(prefixOf({}), "");

    records[1].chainCode = "bitcoin";
    // A Bitcoin record gets no prefix even when it has an order entry.
    EXPECT_EQ(prefixOf({1}), "");
}

TEST(EdgeOperationSteps, AliasesAndOrderNumbers) {
    // Aliases count like spreadsheet columns: 26 is AA, and 26 + 26 × 26 = 702 is AAA.
    EXPECT_EQ(buildOperationAlias(0), "A");
    EXPECT_EQ(buildOperationAlias(25), "Z");
    EXPECT_EQ(buildOperationAlias(26), "AA");
    EXPECT_EQ(buildOperationAlias(27), "AB");
    EXPECT_EQ(buildOperationAlias(26 + 26 * 26), "AAA");

    struct Case {
        const char* chain;
        std::optional<double> operationOrder;
        const char* operationId;
        const char* logIndex;
        const char* txIndex;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // An explicit operationOrder wins over the log index. Solana operation ids, hex or negative
    // log indices, and digit groups in txIndex map to the numbers shown. A record with none of
    // these gets infinity and sorts last.
    const std::vector<Case> cases = {
        {"evm", 4, "", "9", "", 4},
        {"solana", std::nullopt, "sig:token:inner:3:1", "", "", 3002},
        {"solana", std::nullopt, "NATIVE:outer:2:x", "", "", 2000},
        {"solana", std::nullopt, "tokens:balance-delta:7:0", "", "", 900007},
        {"evm", std::nullopt, "", "0x1f", "", 31},
        {"evm", std::nullopt, "", "-3", "", -3},
        {"evm", std::nullopt, "", "", "1_2_3", 100000001002003.0},
        {"evm", std::nullopt, "", "", "12", 12},
        {"tron", std::nullopt, "", "", "tron-op-7x", 7},
        {"evm", std::nullopt, "", "", "", inf},
    };
    for (const Case& c : cases) {
        TransactionRecord tx;
        tx.chainCode = c.chain;
        tx.operationOrder = c.operationOrder;
        tx.operationId = c.operationId;
        tx.logIndex = c.logIndex;
        tx.txIndex = c.txIndex;
        EXPECT_EQ(resolveTransactionOperationOrder(tx), c.expected) << c.operationId << c.logIndex << c.txIndex;
    }
}

TEST(EdgeAnnotations, DominantKeysAndTimeLine) {
    SmallOrderedMap<std::string, std::int64_t> counts;
    // An empty map gives an empty key.
    EXPECT_EQ(resolveDominantMapKey(counts), "");
    counts[""] = 9;
    counts["USDT"] = 2;
    counts["ETH"] = 2;
    // The empty key is ignored even though its count is 9. The 2–2 tie goes to USDT, which was
    // inserted before ETH.
    EXPECT_EQ(resolveDominantMapKey(counts), "USDT");
    counts["DAI"] = 3;
    EXPECT_EQ(resolveDominantMapKey(counts), "DAI");

    GraphEdge edge;
    // An edge with no timeMax gives empty text.
    EXPECT_EQ(buildEdgeTimeText(edge), "");
    edge.timeMax = 1700000000000;
    EXPECT_EQ(buildEdgeTimeText(edge), "14.11.2023 22:13 UTC");

    // Comparison ignores letter case and reads digit runs as numbers, so 2 < 10 and "007" equals
    // "7".
    EXPECT_LT(compareNumericAware("tx2", "TX10"), 0);
    EXPECT_EQ(compareNumericAware("a007", "A7"), 0);
}

}  // namespace
}  // namespace zarev::wb
