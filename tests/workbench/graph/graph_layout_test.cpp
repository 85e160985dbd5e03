#include "workbench/graph/graph_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

// Builds node and edge maps by hand; `times` and weights only where a test needs them.
struct GraphBuilder {
    OrderedMap<std::string, GraphNode> nodes;
    OrderedMap<std::string, GraphEdge> edges;

    GraphNode& node(const std::string& id, std::int64_t weight = 0, std::vector<double> times = {}) {
        GraphNode& n = nodes[id];
        n.id = id;
        n.address = id;
        n.chainCode = "evm";
        n.outTx = weight;
        n.times = std::move(times);
        return n;
    }
    void chain(const std::vector<std::string>& ids) {
        for (const auto& id : ids) {
            if (!nodes.contains(id)) node(id);
        }
        for (std::size_t i = 1; i < ids.size(); ++i) edge(ids[i - 1], ids[i]);
    }
    GraphEdge& edge(const std::string& from, const std::string& to, double timeMin = kUnknownNumber) {
        for (const auto& id : {from, to}) {
            if (!nodes.contains(id)) node(id);
        }
        GraphEdge& e = edges[from + "->" + to];
        e.id = from + "->" + to;
        e.from = from;
        e.to = to;
        e.count = 1;
        if (timeMin == timeMin) e.timeMin = timeMin;
        return e;
    }
    const GraphNode& at(const std::string& id) const { return nodes.at(id); }
};

void layOut(State& state, GraphBuilder& g, const std::string& mode = "") {
    autoLayoutGraphData(state, g.nodes, g.edges, {mode});
}

TEST(AutoLayout, ChainIsOneRowOfColumnsAndTheNextComponentFollowsItsBox) {
    for (const std::string mode : {"flow", "investigation"}) {
        State state;
        GraphBuilder g;
        g.chain({"a", "b", "c"});
        g.chain({"d", "e"});
        layOut(state, g, mode);
        EXPECT_EQ(g.at("a").x, 110);
        EXPECT_EQ(g.at("b").x, 370);
        EXPECT_EQ(g.at("c").x, 630);
        for (const char* id : {"a", "b", "c", "d", "e"}) EXPECT_EQ(g.at(id).y, 152) << id;
        // The chain's box is 3 × 260 + 2 × 110 = 1000 wide; the next box starts 280 later.
        EXPECT_EQ(g.at("d").x, 1280 + 110);
        EXPECT_EQ(g.at("e").x, 1280 + 370);
    }
}

TEST(AutoLayout, ColumnsAreCentredInTheBoxOfTheTallestColumn) {
    State state;
    GraphBuilder g;
    for (const char* leaf : {"l1", "l2", "l3"}) g.edge("hub", leaf);
    layOut(state, g, "flow");
    // Three rows: box height 3 × 84 + 220 = 472, centre 236.
    EXPECT_EQ(g.at("hub").y, 236);
    EXPECT_EQ(g.at("l1").y, 236 - 84);
    EXPECT_EQ(g.at("l2").y, 236);
    EXPECT_EQ(g.at("l3").y, 236 + 84);
}

TEST(AutoLayout, BoxesBeyondTheRowWidthStartANewRowBelowTheTallestBox) {
    State state;
    GraphBuilder g;
    std::vector<std::string> wide;
    for (int i = 0; i < 17; ++i) wide.push_back("w" + std::to_string(100 + i));  // box 4640 wide
    g.chain(wide);
    for (const char* leaf : {"l1", "l2"}) g.edge("hub", leaf);  // box 740 × 388
    g.node("single");
    layOut(state, g, "flow");
    // Wider than the limit on its own and still placed at x = 0.
    EXPECT_EQ(g.at("w100").x, 110);
    EXPECT_EQ(g.at("w100").y, 152);
    // The next box would end beyond 4600: a new row 304 + 220 below.
    EXPECT_EQ(g.at("hub").x, 110);
    EXPECT_EQ(g.at("hub").y, 524 + 194);
    // The third box fits beside the second; the row's height is now 388.
    EXPECT_EQ(g.at("single").x, 740 + 280 + 110);
    EXPECT_EQ(g.at("single").y, 524 + 152);
}

TEST(AutoLayout, ComponentOrderDependsOnTheMode) {
    struct Case {
        std::string mode;
        std::string selected;
        std::string first;  // node placed at the start of the first box
    };
    const Case cases[] = {
        {"flow", "", "a"},                   // the larger component
        {"investigation", "", "late"},       // the earlier first activity, though smaller
        {"investigation", "solo", "solo"},   // the selected node's component, though smallest and timeless
        {"flow", "solo", "a"},
        {"FLOW", "solo", "a"},
    };
    for (const Case& c : cases) {
        State state;
        state.view.selectedNodeId = c.selected;
        GraphBuilder g;
        g.chain({"a", "b", "c", "d"});
        g.edge("late", "later", 1000);
        g.node("solo");
        layOut(state, g, c.mode);
        EXPECT_EQ(g.at(c.first).x, 110) << c.mode << " " << c.selected;
    }
}

TEST(AutoLayout, EqualComponentsGoInLocaleOrderOfTheirLeastId) {
    State state;
    GraphBuilder g;
    g.chain({"b", "z"});
    g.chain({"Y", "A"});  // "A" sorts before "b" in locale order, after it in byte order
    layOut(state, g, "flow");
    EXPECT_EQ(g.at("Y").x, 110);
    EXPECT_EQ(g.at("b").x, 740 + 280 + 110);
}

TEST(AutoLayout, ColumnOrderFollowsActivityThenBarycentreThenWeightThenId) {
    State state;
    GraphBuilder g;
    g.node("root");
    g.node("heavy", 9);
    g.node("light", 1);
    g.edge("root", "light");
    g.edge("root", "heavy");
    g.node("kidOfHeavy", 1);
    g.node("Kid-of-light", 50);  // heavier, but its parent sits lower
    g.edge("heavy", "kidOfHeavy");
    g.edge("light", "Kid-of-light");
    g.node("x1", 5);
    g.node("X2", 5);  // same weight: locale order of the ids
    g.edge("root", "x1");
    g.edge("root", "X2");
    layOut(state, g, "flow");
    auto rowOf = [&](const char* id) { return g.at(id).y; };
    EXPECT_LT(rowOf("heavy"), rowOf("x1"));
    EXPECT_LT(rowOf("x1"), rowOf("X2"));
    EXPECT_LT(rowOf("X2"), rowOf("light"));
    EXPECT_LT(rowOf("kidOfHeavy"), rowOf("Kid-of-light"));

    // In investigation mode the earlier first activity comes first, and a node
    // with a time before one without.
    g.nodes.at("light").times = {5, 3};
    g.nodes.at("X2").times = {4};
    layOut(state, g, "investigation");
    EXPECT_LT(rowOf("light"), rowOf("X2"));
    EXPECT_LT(rowOf("X2"), rowOf("heavy"));
}

TEST(AutoLayout, LevelsFollowTheFlowAndCyclesWithoutASourceStillGetColumns) {
    State state;
    GraphBuilder g;
    // Longest path decides: d is reached from a directly and through b, c.
    g.chain({"a", "b", "c", "d"});
    g.edge("a", "d");
    // A cycle with no source: every node is queued, p first in component order.
    g.edge("p", "q");
    g.edge("q", "p");
    layOut(state, g, "flow");
    EXPECT_EQ(g.at("d").x, 110 + 3 * 260);
    const double start = 4 * 260 + 220 + 280;
    EXPECT_EQ(g.at("q").x, start + 110);
    EXPECT_EQ(g.at("p").x, start + 370);
}

TEST(AutoLayout, PersistsThePublishedGraphsPositions) {
    State state;
    GraphBuilder g;
    g.chain({"a", "b"});
    state.graph.nodes = g.nodes;
    state.graph.edges = g.edges;
    EXPECT_TRUE(autoLayoutGraph(state));
    ASSERT_NE(state.nodePositions.get("b"), nullptr);
    EXPECT_EQ(state.nodePositions.at("b").x, 370);
    EXPECT_EQ(state.graph.nodes.at("b").x, 370);
}

TEST(LayoutLock, LockedLayoutIsNotRecomputedAndTheControlsSaySo) {
    State state;
    GraphBuilder g;
    g.chain({"a", "b"});
    g.nodes.at("a").x = 5;
    state.graph.nodes = g.nodes;
    state.graph.edges = g.edges;

    EXPECT_EQ(setLayoutLocked(state, true), LAYOUT_LOCK_ON_MESSAGE);
    EXPECT_TRUE(isLayoutLocked(state));
    EXPECT_EQ(state.nodePositions.at("a").x, 5);  // locking keeps the positions on screen
    EXPECT_FALSE(autoLayoutGraph(state));
    EXPECT_EQ(state.graph.nodes.at("a").x, 5);
    LayoutLockControls controls = layoutLockControls(state);
    EXPECT_TRUE(controls.lockPressed);
    EXPECT_EQ(controls.lockLabel, "Unlock layout");
    EXPECT_FALSE(controls.autoLayoutEnabled);
    EXPECT_EQ(controls.autoLayoutTooltip, "Layout is locked. Unlock layout before using Auto Layout.");

    EXPECT_EQ(setLayoutLocked(state, false), LAYOUT_LOCK_OFF_MESSAGE);
    controls = layoutLockControls(state);
    EXPECT_EQ(controls.lockLabel, "Lock layout");
    EXPECT_TRUE(controls.autoLayoutEnabled);
    EXPECT_EQ(controls.autoLayoutTooltip, "Auto Layout");
    EXPECT_TRUE(autoLayoutGraph(state));
    EXPECT_EQ(state.graph.nodes.at("a").x, 110);
}

}  // namespace
}  // namespace zarev::wb
