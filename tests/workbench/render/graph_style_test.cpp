/*
 * Checks the styling helpers that turn graph state into node radii, edge widths, arrow sizes,
 * colours, node shapes and grid spacing. Each test builds a State, sometimes through GraphFixture,
 * and adds overrides, palette entries or dataset records. It then reads the helpers' results, and
 * each setting made later in a test shows which input takes precedence.
 */
#include "workbench/render/graph_renderer.h"
#include "workbench/render/graph_style.h"

#include "workbench/render/render_fixture.h"

#include <gtest/gtest.h>

namespace zarev::wb {
namespace {

TEST(GraphStyle, NodeRadiusFollowsTransfersMembersManualNodesAndOverrides) {
    State state;
    testing::GraphFixture graph(state);
    // The fourth argument sets outTx, the node's count of sent transfers.
    graph.node("one", 0, 0, 1);
    graph.node("many", 0, 0, 1000);
    graph.node("manual", 0, 0, 0);
    graph.node("sized", 0, 0, 1);
    graph.node("cluster", 0, 0).isVirtual = true;  // no members counts as one
    const auto& nodes = state.graph.nodes;
    const GraphNode& one = nodes.at("one");
    const GraphNode& many = nodes.at("many");
    const GraphNode& manual = nodes.at("manual");
    const GraphNode& sized = nodes.at("sized");
    const GraphNode& cluster = nodes.at("cluster");
    // Registering the id as a manual node gives it radius 14 even with no transfers.
    state.manualNodes.insert_or_assign("manual", ManualNode{});
    state.nodeStyleOverrides["sized"].size = 50;

    EXPECT_NEAR(nodeRadius(state, one), 8.2, 1e-12);
    EXPECT_DOUBLE_EQ(nodeRadius(state, many), 15);
    EXPECT_DOUBLE_EQ(nodeRadius(state, manual), 14);
    // An override size of 50 gives radius 30, and getNodeContextSize reports the same 30.
    EXPECT_DOUBLE_EQ(nodeRadius(state, sized), 30);
    EXPECT_NEAR(nodeRadius(state, cluster), 9.4, 1e-12);
    EXPECT_EQ(getNodeContextSize(state, sized), 30);
}

TEST(GraphStyle, EdgeThicknessAndArrows) {
    // Thickness grows with the count: 2.2 for one transfer and about 12.96 for a thousand.
    EXPECT_NEAR(edgeThickness(1), 2.2, 1e-12);
    EXPECT_NEAR(edgeThickness(1000), 12.96, 0.01);
    const EdgeArrowDimensions plain = edgeArrowDimensions(1);
    EXPECT_NEAR(plain.length, 5.48, 1e-12);
    EXPECT_NEAR(plain.spread, 0.732, 1e-12);
    // Selection multiplies the arrow length by 1.22 and widens the spread by 0.08, from 0.732 to
    // 0.812.
    const EdgeArrowDimensions selected = edgeArrowDimensions(1, true);
    EXPECT_NEAR(selected.length, 5.48 * 1.22, 1e-12);
    EXPECT_NEAR(selected.spread, 0.812, 1e-12);
}

TEST(GraphStyle, ColoursOfTokensDatasetsAndOverrides) {
    State state;
    // Java-style hash of the upper-cased, trimmed text; the palette wins.
    EXPECT_EQ(canvasStringHash(""), 0);
    EXPECT_EQ(canvasStringHash("USDT"), 2614190);
    // Spaces and case are dropped before hashing, so " usdt " picks the same entry as USDT, at
    // index hash modulo 10.
    EXPECT_EQ(getEdgeTokenColorHex(state, " usdt "), std::string(TOKEN_COLORS[2614190 % 10]));
    // An empty token gets the same colour as UNKNOWN.
    EXPECT_EQ(getEdgeTokenColorHex(state, ""), getEdgeTokenColorHex(state, "UNKNOWN"));
    state.tokenPalette.insert_or_assign("USDT", "#ABC");
    // A three-digit palette entry is expanded to six digits and lower-cased.
    EXPECT_EQ(getEdgeTokenColorHex(state, "usdt"), "#aabbcc");
    state.tokenPalette.insert_or_assign("USDT", "teal");
    // A palette entry that is not hex is ignored, and the hash colour comes back.
    EXPECT_EQ(getEdgeTokenColorHex(state, "usdt"), std::string(TOKEN_COLORS[2614190 % 10]));

    testing::GraphFixture graph(state);
    GraphNode& node = graph.node("n", 0, 0);
    node.datasets = {7, 3};
    DatasetRecord three;
    three.id = 3;
    three.color = "#f97316";
    DatasetRecord seven;
    seven.id = 7;
    seven.color = "#3a86ff";
    state.graph.datasetById[3] = three;
    state.graph.datasetById[7] = seven;
    // With datasets listed as 7 then 3, the default colour is that of dataset 3.
    EXPECT_EQ(defaultNodeColorHex(state, node, false), "#f97316");
    // The resolved node colour is that hex at alpha 0.93.
    EXPECT_EQ(resolveNodeColor(state, node, false).rgba(), hexToRgba("#f97316", 0.93).rgba());
    state.nodeStyleOverrides["n"].color = "#123456";
    EXPECT_EQ(colorToHex(resolveNodeColor(state, node, false)), "#123456");

    const GraphEdge& edge = graph.edge("n", "n");
    state.view.traceEdgePath.insert(edge.id);
    // An edge on the trace path takes a fixed red at alpha 240.
    EXPECT_EQ(resolveEdgeColor(state, edge, false).rgba(), qRgba(201, 58, 58, 240));
    state.view.traceEdgePath.clear();
    state.edgeStyleOverrides["n->n"].color = "#00ff00";
    // An override colour wins; with the selected flag set it is drawn at alpha 0.88.
    EXPECT_EQ(resolveEdgeColor(state, edge, true).rgba(), hexToRgba("#00ff00", 0.88).rgba());
    // Text that is not hex falls back to rgb(50, 60, 70); alpha 0.5 gives 127.5, which rounds to
    // 128.
    EXPECT_EQ(hexToRgba("nope", 0.5).rgba(), qRgba(50, 60, 70, 128));
}

TEST(GraphStyle, ShapesOfBridgesOverridesAndPlainNodes) {
    State state;
    testing::GraphFixture graph(state);
    graph.node("bridge:lifi:stargate", 0, 0);
    graph.node("ethereum:0xabc", 0, 0);
    const GraphNode& bridge = state.graph.nodes.at("bridge:lifi:stargate");
    const GraphNode& plain = state.graph.nodes.at("ethereum:0xabc");
    // The bridge: id prefix alone gives the hexagon.
    EXPECT_EQ(getNodeShape(state, bridge), "hexagon");
    EXPECT_EQ(getNodeShape(state, plain), "circle");
    state.nodeStyleOverrides["bridge:lifi:stargate"].shape = "rectangle";
    // An override of rectangle is reported as square.
    EXPECT_EQ(getNodeShape(state, bridge), "square");
    state.nodeStyleOverrides["ethereum:0xabc"].shape = "blob";
    // An unknown override shape falls back to circle.
    EXPECT_EQ(getNodeShape(state, plain), "circle");
    const std::unordered_set<std::string> rectangles{"ethereum:0xabc"};
    state.nodeStyleOverrides.clear();
    // Ids in the optional set are drawn square without any override.
    EXPECT_EQ(getNodeShape(state, plain, &rectangles), "square");
}

TEST(GraphStyle, GridKeepsItsScreenSpacingAtAnyZoom) {
    for (double scale : {0.001, 0.12, 0.3, 0.6, 1.0, 1.9, 2.2, 4.6, 50.0}) {
        // World spacing times scale is the gap on screen, held between 24 and 80 pixels at every
        // scale listed; at scale 1 it is 40.
        const double screen = viewportGridWorldSpacing(scale) * scale;
        EXPECT_GE(screen, 24) << scale;
        EXPECT_LE(screen, 80) << scale;
    }
    EXPECT_DOUBLE_EQ(viewportGridWorldSpacing(1), 40);
}

}  // namespace
}  // namespace zarev::wb
