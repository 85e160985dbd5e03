/*
 * Tests edge geometry, hit testing and culling of the graph scene on small graphs built with
 * GraphFixture. Each test writes nodes and edges into a State and publishes them so the visible
 * orders are filled. It then either calls computeEdgeLineGeometry directly or syncs a GraphScene
 * and queries it. The scene must be synced again after a node moves, as the hit test after moving
 * b shows. Scale and pan are passed with each query and need no sync.
 */
#include "workbench/render/graph_scene.h"
#include "workbench/render/view_transform.h"

#include "workbench/render/render_fixture.h"

#include <gtest/gtest.h>

#include <numbers>

namespace zarev::wb {
namespace {

// Signed side of `p` relative to the line a→b.
double sideOf(QPointF a, QPointF b, QPointF p) {
    // Cross product of a→b with a→p; its sign gives the side, so points on opposite sides give a
    // negative product and a point on the line gives zero.
    return (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
}

TEST(EdgeGeometry, OppositeEdgesBendApartAndStraightenAlone) {
    State state;
    testing::GraphFixture graph(state);
    graph.node("a", 0, 0);
    graph.node("b", 200, 0);
    graph.edge("a", "b");
    graph.edge("b", "a");
    // Both edges are published, so a and b are joined in both directions, and each edge curves
    // away from the other.
    graph.publish();
    const GraphEdge& ab = state.graph.edges.at("a->b");
    const GraphEdge& ba = state.graph.edges.at("b->a");
    const auto forward = computeEdgeLineGeometry(state, ab);
    const auto backward = computeEdgeLineGeometry(state, ba);
    ASSERT_TRUE(forward && backward);
    EXPECT_EQ(forward->kind, EdgeGeometry::Kind::Quadratic);
    EXPECT_EQ(backward->kind, EdgeGeometry::Kind::Quadratic);
    // Both control points leave the centre line, on opposite sides of it.
    const double sideForward = sideOf({0, 0}, {200, 0}, forward->control1);
    const double sideBackward = sideOf({0, 0}, {200, 0}, backward->control1);
    EXPECT_LT(sideForward * sideBackward, 0);
    // With a and b on the x axis, the control point's distance from the centre line is just its y,
    // pinned here to 16 + 24.
    EXPECT_NEAR(std::abs(forward->control1.y()), 16 + 24, 1e-9);

    // Hiding b->a leaves a->b alone, so it is drawn straight; the `ab` reference stays usable
    // because publish only rebuilds the order lists and visible sets.
    graph.publish({"b->a"});
    const auto alone = computeEdgeLineGeometry(state, ab);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->kind, EdgeGeometry::Kind::Line);
    const double r = 6;  // no transfers
    // The line starts on a's outline at x = 6 and ends a further 4 short of b's outline, at x =
    // 190.
    EXPECT_NEAR(alone->start.x(), r, 1e-9);
    EXPECT_NEAR(alone->end.x(), 200 - r - 4, 1e-9);
    EXPECT_DOUBLE_EQ(alone->start.y(), 0);
}

TEST(EdgeGeometry, SelfLoopRisesToTheUpperRightAndPointsBackIntoItsNode) {
    State state;
    testing::GraphFixture graph(state);
    graph.node("a", 100, 100);
    // b sits exactly on a, so a->b has zero length, unlike the loop.
    graph.node("b", 100, 100);
    graph.edge("a", "a");
    graph.edge("a", "b");
    graph.publish();
    const GraphEdge& loop = state.graph.edges.at("a->a");
    const GraphEdge& coincident = state.graph.edges.at("a->b");
    const auto g = computeEdgeLineGeometry(state, loop);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->kind, EdgeGeometry::Kind::Loop);
    // Screen y grows downwards, so x above 100 and y below 100 put the control point to the upper
    // right of a.
    EXPECT_GT(g->control2.x(), 100);
    EXPECT_LT(g->control2.y(), 100);
    // The end lies on the outline, and the arrow runs towards the centre.
    EXPECT_NEAR(std::hypot(g->end.x() - 100, g->end.y() - 100), 6, 1e-9);
    const QPointF toCentre = QPointF(100, 100) - g->end;
    // A positive dot product means the arrow points towards the centre rather than away from it.
    EXPECT_GT(toCentre.x() * g->arrowDirection.x() + toCentre.y() * g->arrowDirection.y(), 0);
    // An edge between two distinct nodes at the same position gets no geometry.
    EXPECT_FALSE(computeEdgeLineGeometry(state, coincident));
}

class SceneHitTest : public ::testing::Test {
protected:
    // At scale 1 with pan 100, world (0, 0) is screen (100, 100), so screen x = world x + 100; a
    // and c are 10 apart and overlap.
    void SetUp() override {
        testing::GraphFixture graph(state);
        graph.node("a", 0, 0);
        graph.node("b", 300, 0);
        graph.node("c", 10, 0);  // overlaps a
        graph.node("far", 50000, 50000);
        graph.edge("a", "b");
        graph.publish();
        state.view.scale = 1;
        state.view.panX = 100;
        state.view.panY = 100;
        scene.sync(state);
    }
    // Maps a negative index from findNodeAt to an empty id.
    std::string nodeAt(double x, double y) {
        const int i = scene.findNodeAt(state.view, x, y);
        return i < 0 ? std::string() : scene.nodes()[i].node->id;
    }
    std::string edgeAt(double x, double y) {
        const int i = scene.findEdgeAt(state.view, x, y);
        return i < 0 ? std::string() : scene.edges()[i].edge->id;
    }
    State state;
    GraphScene scene;
};

TEST_F(SceneHitTest, NearestNodeCentreWinsWithinRadiusAndTolerance) {
    EXPECT_EQ(nodeAt(100 + 2, 100), "a");  // nearer a than c
    // At screen x 108, c's centre is 2 away and a's is 8, so c wins.
    EXPECT_EQ(nodeAt(100 + 8, 100), "c");
    EXPECT_EQ(nodeAt(100 + 300 + 6 + 2, 100), "b");  // radius 6 + 2 / scale
    // Half a pixel beyond radius plus tolerance misses; x 250, midway between a and b, is far from
    // both.
    EXPECT_EQ(nodeAt(100 + 300 + 6 + 2.5, 100), "");
    EXPECT_EQ(nodeAt(100 + 150, 100), "");

    // A moved node is found where it now is.
    state.graph.nodes.get("b")->y = 400;
    // The scene keeps its own positions, so it needs this sync before the hit test sees b at world
    // y 400, screen y 500.
    scene.sync(state);
    EXPECT_EQ(nodeAt(400, 100), "");
    EXPECT_EQ(nodeAt(400, 500), "b");

    // Hit tolerances are in screen pixels.
    state.view.scale = 0.5;
    state.view.panX = 0;
    state.view.panY = 0;
    // At scale 0.5 the radius of 6 covers 3 pixels and the tolerance adds 2 unscaled pixels, so 5
    // pixels below a still hits.
    EXPECT_EQ(nodeAt(0, 3 + 2), "a");
}

TEST_F(SceneHitTest, EdgesWithinSixPixelsOfTheirPath) {
    // The edge runs along screen y 100 from x 100 to 400; at its middle, 5 pixels off is inside
    // the six-pixel band and 7 is not.
    EXPECT_EQ(edgeAt(100 + 150, 100 + 5), "a->b");
    EXPECT_EQ(edgeAt(100 + 150, 100 + 7), "");
}

TEST(SceneCulling, QueriesListOnlyWhatIsNearTheRectangle) {
    State state;
    testing::GraphFixture graph(state);
    // A 10 × 10 grid with 500 between nodes: node i is at column i % 10 and row i / 10, so n55 is
    // at (2500, 2500).
    for (int i = 0; i < 100; ++i) graph.node("n" + std::to_string(i), (i % 10) * 500.0, (i / 10) * 500.0);
    for (int i = 0; i + 1 < 100; ++i) graph.edge("n" + std::to_string(i), "n" + std::to_string(i + 1));
    // Only the node id n55 is hidden; the edges n54->n55 and n55->n56 are still published as
    // visible.
    graph.publish({"n55"});
    GraphScene scene;
    scene.sync(state);
    ASSERT_EQ(scene.nodes().size(), 99u);
    // sync keeps only visible nodes, so 99 remain and the hidden id has no index.
    EXPECT_EQ(scene.nodeIndex("n55"), -1);

    std::vector<std::uint32_t> nodes;
    // x from -50 to 550 and y from -50 to 50 hold only n0 at (0, 0) and n1 at (500, 0); the
    // expected vector also fixes their order.
    scene.queryNodes(QRectF(-50, -50, 600, 100), nodes);  // around n0 and n1
    std::vector<std::string> ids;
    for (std::uint32_t i : nodes) ids.push_back(scene.nodes()[i].node->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"n0", "n1"}));

    // Edges: the one between n0 and n1 crosses the rectangle; far ones are left out.
    std::vector<std::uint32_t> edges;
    // A 20 × 20 square lying on the n0→n1 segment; the limit of 5 allows a few nearby candidates
    // but rules out returning every edge.
    scene.queryEdges(QRectF(200, -10, 20, 20), scene.edgePathReach(1), 1, edges);
    ASSERT_FALSE(edges.empty());
    EXPECT_EQ(scene.edges()[edges.front()].edge->id, "n0->n1");
    EXPECT_LT(edges.size(), 5u);
    // An edge whose node is hidden is not in the scene.
    EXPECT_EQ(scene.edgeIndex("n54->n55"), -1);
}

}  // namespace
}  // namespace zarev::wb
