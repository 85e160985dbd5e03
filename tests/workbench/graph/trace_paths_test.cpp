/*
 * Tests the trace feature. findRankedDirectedPaths searches directed paths over visible edges,
 * bounded by TraceSearchOptions. rankTracePathCandidates orders and merges candidates. Other tests
 * cover resolving typed queries to nodes and storing results and the highlighted path in
 * state.view, and performTrace picking a path limit. traceResultsList formats what
 * computeTracePaths stored. TraceGraph writes straight into state.graph and marks every node and
 * edge visible, because the search follows only visible edges.
 */
#include "workbench/graph/trace_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zarev::wb {
namespace {

// A published graph built by hand: every node and edge visible.
struct TraceGraph {
    State state;

    // Overwrites an existing node's label when called again with the same id.
    GraphNode& node(const std::string& id, const std::string& label = "") {
        GraphNode& n = state.graph.nodes[id];
        n.id = id;
        n.address = id;
        n.userLabel = label;
        state.graph.visibleNodeIds.insert(id);
        return n;
    }
    // Creates missing endpoints first. The edge id is "from->to", which the tests use when
    // checking paths.
    GraphEdge& edge(const std::string& from, const std::string& to, std::int64_t count, double value = 0) {
        for (const auto& id : {from, to}) {
            if (!state.graph.nodes.contains(id)) node(id);
        }
        const std::string id = from + "->" + to;
        GraphEdge& e = state.graph.edges[id];
        e.id = id;
        e.from = from;
        e.to = to;
        e.count = count;
        e.totalValue = value;
        state.graph.visibleEdgeIds.insert(id);
        return e;
    }
};

// The direct path with count 3 scores 170, above the indirect path's ~125.6 despite its bottleneck
// of 10. Results come best-first.
TEST(TraceSearch, DirectPathOutranksBusierIndirectPath) {
    TraceGraph g;
    g.edge("a", "b", 3, 1.5);
    g.edge("a", "c", 10, 2);
    g.edge("c", "b", 10, kUnknownNumber);
    const TraceSearchResult result = findRankedDirectedPaths(g.state.graph, "a", "b");
    ASSERT_EQ(result.paths.size(), 2u);
    EXPECT_FALSE(result.truncated);
    const TracePath& direct = result.paths[0];
    EXPECT_EQ(direct.edges, std::vector<std::string>{"a->b"});
    EXPECT_DOUBLE_EQ(direct.score, 170);
    const TracePath& indirect = result.paths[1];
    EXPECT_EQ(indirect.nodes, (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(indirect.edges, (std::vector<std::string>{"a->c", "c->b"}));
    EXPECT_EQ(indirect.edgeLength, 2);
    EXPECT_EQ(indirect.totalCount, 20);
    EXPECT_EQ(indirect.bottleneck, 10);
    EXPECT_EQ(indirect.totalValue, 2);  // a value that is not finite adds nothing
    EXPECT_NEAR(indirect.score, 70 + 11 * std::log2(11) + 4 * std::log2(21), 1e-9);
    EXPECT_NEAR(indirect.score, 125.6, 0.05);
}

TEST(TraceSearch, EndpointsAndDirection) {
    TraceGraph g;
    // Only b -> a exists, so a search from a to b finds nothing; direction matters.
    g.edge("b", "a", 5);
    g.edge("a", "x", 1);
    g.edge("x", "a", 1);  // a cycle does not repeat nodes
    EXPECT_TRUE(findRankedDirectedPaths(g.state.graph, "a", "b").paths.empty());
    EXPECT_TRUE(findRankedDirectedPaths(g.state.graph, "a", "missing").paths.empty());

    const TraceSearchResult same = findRankedDirectedPaths(g.state.graph, "a", "a");
    ASSERT_EQ(same.paths.size(), 1u);
    EXPECT_EQ(same.paths[0].nodes, std::vector<std::string>{"a"});
    EXPECT_TRUE(same.paths[0].edges.empty());
    EXPECT_EQ(same.paths[0].edgeLength, 0);
    EXPECT_EQ(same.paths[0].bottleneck, 0);
    // A path from a node to itself has no edges and scores 1.
    EXPECT_EQ(same.paths[0].score, 1);
}

TEST(TraceSearch, HiddenEdgesAreNotFollowed) {
    TraceGraph g;
    g.edge("a", "b", 1);
    // The edge still exists, but without visibility the search does not follow it.
    g.state.graph.visibleEdgeIds.clear();
    EXPECT_TRUE(findRankedDirectedPaths(g.state.graph, "a", "b").paths.empty());
}

TEST(TraceSearch, BoundsForAPathLimit) {
    struct Case {
        double limit;
        double maxPaths, maxDepth, maxCandidates;
    };
    // The table matches: the limit is floored and clamped to 1..20 (an unknown limit gives 5).
    // maxDepth = min(6 + paths, 13), maxCandidates = 18 × paths and maxExplored is always 40000.
    // For example 2.9 gives 2 paths, depth 8 and 36 candidates.
    const Case cases[] = {
        {1, 1, 7, 18}, {20, 20, 13, 360}, {5, 5, 11, 90}, {kUnknownNumber, 5, 11, 90},
        {2.9, 2, 8, 36}, {0, 1, 7, 18}, {99, 20, 13, 360},
    };
    for (const Case& c : cases) {
        const TraceSearchOptions params = getTraceSearchParams(c.limit);
        EXPECT_EQ(params.maxPaths, c.maxPaths) << c.limit;
        EXPECT_EQ(params.maxDepth, c.maxDepth) << c.limit;
        EXPECT_EQ(params.maxExplored, 40000) << c.limit;
        EXPECT_EQ(params.maxCandidates, c.maxCandidates) << c.limit;
    }
}

TEST(TraceSearch, BoundsCutTheSearchShortAndKeepTheBusiestPaths) {
    // Thirty two-hop routes a -> m<i> -> b, m29 the busiest; 1,200 dead ends
    // fanning out of a to exhaust the link budget.
    TraceGraph g;
    for (int i = 0; i < 30; ++i) {
        const std::string middle = "m" + std::to_string(i);
        g.edge("a", middle, 100 + i);
        g.edge(middle, "b", 100 + i);
    }
    g.edge("b", "c", 1);
    g.edge("c", "d", 1);

    TraceSearchOptions fewCandidates;
    fewCandidates.maxPaths = 1;
    fewCandidates.maxCandidates = 5;
    // Stopping at five candidates sets truncated, yet the route through m29, the busiest, still
    // comes back.
    TraceSearchResult result = findRankedDirectedPaths(g.state.graph, "a", "b", fewCandidates);
    EXPECT_TRUE(result.truncated);
    ASSERT_EQ(result.paths.size(), 1u);
    EXPECT_EQ(result.paths[0].nodes[1], "m29");

    TraceSearchOptions shallow;
    shallow.maxDepth = 1;  // clamped to 2
    // Reaching d takes four hops (a, m, b, c, d), beyond a depth of 2, so nothing is found.
    // Reaching the depth limit does not count as truncation.
    result = findRankedDirectedPaths(g.state.graph, "a", "d", shallow);
    EXPECT_TRUE(result.paths.empty());
    EXPECT_FALSE(result.truncated);
    shallow.maxDepth = 4;
    // Depth 4 reaches d along all thirty routes; the default path limit keeps five.
    EXPECT_EQ(findRankedDirectedPaths(g.state.graph, "a", "d", shallow).paths.size(), 5u);

    for (int i = 0; i < 1200; ++i) g.edge("a", "dead" + std::to_string(i), 1000);
    // The dead ends carry 1000 transfers each, above the middles' 100..129, so the link budget in
    // these options is spent on them before any route to b.
    result = findRankedDirectedPaths(g.state.graph, "a", "b", {20, 10, 1000, kUnknownNumber});
    EXPECT_TRUE(result.truncated);
    EXPECT_TRUE(result.paths.empty());  // the dead ends are busier and come first
}

TEST(TraceSearch, TiedLinksAreTakenInLocaleOrderOfTheirEdgeIds) {
    // Twenty equally busy routes; only the first five found become candidates,
    // so the path returned shows which links were taken first.
    const std::vector<std::string> middles = {"Zed",    "apple",  "Mango", "banana", "Cherry", "date",  "Elder",
                                              "fig",    "Grape",  "hops",  "Iris",   "jade",   "Kiwi",  "lime",
                                              "Nectar", "olive",  "Peach", "quince", "Rye",    "sloe"};
    TraceGraph g;
    for (const auto& middle : middles) {
        g.edge("a", middle, 1);
        g.edge(middle, "z", 1);
    }
    TraceSearchOptions options;
    options.maxPaths = 1;
    options.maxCandidates = 5;
    const TraceSearchResult result = findRankedDirectedPaths(g.state.graph, "a", "z", options);
    ASSERT_EQ(result.paths.size(), 1u);
    // "a->apple" sorts first in locale order, ignoring case, so its link is taken first.
    EXPECT_EQ(result.paths[0].nodes[1], "apple");
}

TEST(TraceRanking, TiesAndMerging) {
    auto path = [](std::vector<std::string> edges, std::int64_t bottleneck, std::int64_t total, double score) {
        TracePath p;
        p.edges = std::move(edges);
        p.edgeLength = static_cast<std::int64_t>(p.edges.size());
        p.bottleneck = bottleneck;
        p.totalCount = total;
        p.score = score;
        return p;
    };
    // The expected order shows the keys: score descending, then fewer hops, higher bottleneck,
    // higher total count, then locale order of the joined edge ids.
    const std::vector<TracePath> ranked = rankTracePathCandidates(
        {
            path({"e1", "e2"}, 4, 9, 50),
            path({"B"}, 4, 9, 50),         // fewer hops
            path({"x", "y"}, 5, 9, 50),    // higher bottleneck
            path({"e1", "e3"}, 4, 10, 50), // higher total count
            path({"a|b", "c"}, 4, 9, 50),  // edge ids in locale order: "a|b|c" before "e1|e2"
            path({"e1", "e2"}, 1, 1, 10),  // the same edges again, worse: merged away
            path({"z"}, 1, 1, 60),         // higher score
        },
        20);
    std::vector<std::string> order;
    for (const TracePath& p : ranked) order.push_back(p.edges.front() + (p.edges.size() > 1 ? "," + p.edges[1] : ""));
    EXPECT_EQ(order, (std::vector<std::string>{"z", "B", "x,y", "e1,e3", "a|b,c", "e1,e2"}));
    // The duplicate "e1","e2" kept the version with score 50, not the one with score 10.
    EXPECT_EQ(ranked.back().score, 50);
    // The second argument caps the result length.
    EXPECT_EQ(rankTracePathCandidates({path({"p"}, 1, 1, 1), path({"q"}, 1, 1, 2)}, 1).size(), 1u);
}

TEST(ResolveNodeQuery, IdsThenLabelsThenFragments) {
    TraceGraph g;
    g.node("evm:0xabc");
    g.node("n1", "Kraken hot wallet");
    g.node("n2", "Binance 14");
    g.node("n3", "binance");
    struct Case {
        std::string text;
        std::string id;  // empty: none
    };
    // Exact id first, then an equal label, then the first label containing the text. The query is
    // trimmed and lower-cased first.
    const Case cases[] = {
        {"evm:0xabc", "evm:0xabc"},
        {"  EVM:0xABC ", "evm:0xabc"},  // trimmed, then in lower case
        {"BINANCE", "n3"},              // an equal label beats an earlier one that contains it
        {"hot", "n1"},
        {"nance", "n2"},                // the first label that contains the fragment
        {"0xabc", "evm:0xabc"},         // through the abbreviated address
        {"   ", ""},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        const GraphNode* node = resolveNodeQuery(g.state, c.text);
        EXPECT_EQ(node ? node->id : "", c.id) << c.text;
    }
}

TEST(ComputeTracePaths, HighlightFollowsTheKeptRankAndEmptyResultsClearIt) {
    TraceGraph g;
    g.edge("a", "b", 1);
    for (const char* middle : {"m1", "m2", "m3"}) {
        g.edge("a", middle, 2);
        g.edge(middle, "b", 2);
    }
    computeTracePaths(g.state, "a", "b");
    // The direct a -> b path and three two-hop routes make four paths; the best is highlighted at
    // index 0.
    ASSERT_EQ(g.state.view.tracePaths.size(), 4u);
    EXPECT_EQ(g.state.view.activeTracePathIndex, 0);
    selectTracePathByIndex(g.state, 3);
    EXPECT_EQ(g.state.view.traceNodePath, (std::unordered_set<std::string>{"a", "m3", "b"}));
    EXPECT_EQ(g.state.view.traceEdgePath, (std::unordered_set<std::string>{"a->m3", "m3->b"}));

    // Fewer paths after a rebuild: the kept rank moves to the last path.
    g.state.graph.edges.erase("m3->b");
    // Removing m3 -> b leaves three paths, so recompute's kept rank of 3 is pulled back to the
    // last index, 2.
    g.state.graph.visibleEdgeIds.erase("m3->b");
    recomputeTracePaths(g.state, "a", "b");
    ASSERT_EQ(g.state.view.tracePaths.size(), 3u);
    EXPECT_EQ(g.state.view.activeTracePathIndex, 2);
    EXPECT_TRUE(g.state.view.traceNodePath.contains("m2") || g.state.view.traceNodePath.contains("m1"));

    // Without keeping the rank the best path is highlighted.
    computeTracePaths(g.state, "a", "b", {false});
    EXPECT_EQ(g.state.view.activeTracePathIndex, 0);

    // An index past the end clears the selection and the highlighted path.
    selectTracePathByIndex(g.state, 7);
    EXPECT_EQ(g.state.view.activeTracePathIndex, -1);
    EXPECT_TRUE(g.state.view.traceNodePath.empty());

    g.state.view.traceSearchTruncated = true;
    // An empty result also clears the truncated flag left by an earlier search.
    recomputeTracePaths(g.state, "a", "nowhere");
    EXPECT_TRUE(g.state.view.tracePaths.empty());
    EXPECT_EQ(g.state.view.activeTracePathIndex, -1);
    EXPECT_FALSE(g.state.view.traceSearchTruncated);
    EXPECT_EQ(traceResultsList(g.state).emptyText, "No paths found.");
    EXPECT_EQ(traceResultsList(g.state).title, "Trace results");
}

TEST(PerformTrace, LimitComesFromTheFieldElseTheSetting) {
    struct Case {
        double field;
        int setting;
        std::int64_t limit;
    };
    const Case cases[] = {
        {3.7, 5, 3}, {kUnknownNumber, 7, 7}, {0, 9, 9}, {99, 5, 20}, {kUnknownNumber, 0, 5}, {-4, 5, 1},
    };
    for (const Case& c : cases) {
        TraceGraph g;
        g.state.settings.tracePathLimit = c.setting;
        EXPECT_EQ(performTrace(g.state, "a", "b", c.field), c.limit) << c.field;
        EXPECT_EQ(g.state.settings.tracePathLimit, c.limit);
    }
}

TEST(TraceResultsList, RanksKindsHopsAndRoutes) {
    TraceGraph g;
    g.node("0x1111111111111111111111", "Source");
    g.edge("0x1111111111111111111111", "b", 9);
    for (const char* hop : {"b", "c", "d", "e"}) g.node(hop, std::string("L") + hop);
    g.edge("b", "c", 9);
    g.edge("c", "d", 9);
    g.edge("d", "e", 9);
    // Both ends resolve through labels. The path Source -> b -> c -> d has three hops, so it is
    // listed as indirect.
    computeTracePaths(g.state, "Source", "Ld");
    auto list = traceResultsList(g.state);
    EXPECT_EQ(list.title, "Trace results (1 path)");
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].rank, "#1");
    EXPECT_EQ(list.items[0].kind, "Indirect path");
    EXPECT_EQ(list.items[0].hops, "3 hops");
    EXPECT_EQ(list.items[0].route, "Source -> Lb -> Lc -> Ld");
    EXPECT_TRUE(list.items[0].active);

    computeTracePaths(g.state, "Source", "Le");
    // A node gone from the graph shows its abbreviated id.
    g.state.graph.nodes.erase("0x1111111111111111111111");
    list = traceResultsList(g.state);
    EXPECT_EQ(list.items[0].route, "0x1111...1111 -> Lb -> Lc -> Ld -> ...");

    computeTracePaths(g.state, "Lb", "Lc");
    EXPECT_EQ(traceResultsList(g.state).items[0].kind, "Direct path");
    EXPECT_EQ(traceResultsList(g.state).items[0].hops, "1 hop");
    // "lb" matches the label "Lb" once lower-cased, so both ends are node b and the single path is
    // "Same node".
    computeTracePaths(g.state, "Lb", "lb");
    EXPECT_EQ(traceResultsList(g.state).items[0].kind, "Same node");
    EXPECT_EQ(traceResultsList(g.state).items[0].hops, "0 hops");
}

}  // namespace
}  // namespace zarev::wb
