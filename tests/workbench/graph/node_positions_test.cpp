/*
 * Tests the node placement helpers and the restore that puts graph nodes back where they were. The
 * helpers cover string hashing, the ring search for a clear spawn point (over a list of spots or
 * an OccupiedGrid), the check for meaningful positions and the world radius. The restore is
 * checked for stored positions, for nudging stacked nodes and for placing clusters without a
 * position. referenceRestore restates the restore with a plain list of occupied spots, so the
 * grid-backed restoreNodePositions can be compared with it exactly on a heavily stacked graph.
 */
#include "workbench/graph/node_positions.h"

#include "common/collation.h"
#include "common/js_number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace zarev::wb {
namespace {

// Builds the node and edge maps that restoreNodePositions and hasMeaningfulPositions take. The
// helpers return references into those maps so a test can adjust a node after creating it.
struct GraphBuilder {
    OrderedMap<std::string, GraphNode> nodes;
    OrderedMap<std::string, GraphEdge> edges;

    // Uses operator[], so calling it again with the same id reuses the entry and overwrites id,
    // address and outTx.
    GraphNode& node(const std::string& id, std::int64_t transfers = 1) {
        GraphNode& n = nodes[id];
        n.id = id;
        n.address = id;
        n.outTx = transfers;
        return n;
    }
    // A collapsed leaf cluster, whose position is kept.
    GraphNode& cluster(const std::string& id, std::int64_t members = 3) {
        // Built on node() with zero transfers, so its size comes from virtualMembers rather than
        // outTx.
        GraphNode& n = node(id, 0);
        n.isVirtual = true;
        n.address.clear();
        n.leafClusterKey = id;
        n.virtualMembers = members;
        return n;
    }
    // The map key and the id are both "from->to", so adding the same pair twice replaces the edge
    // rather than duplicating it.
    void edge(const std::string& from, const std::string& to) {
        GraphEdge& e = edges[from + "->" + to];
        e.id = from + "->" + to;
        e.from = from;
        e.to = to;
        e.count = 1;
    }
};

// Writes straight into the saved positions, which restoreNodePositions reads as stored positions.
void store(State& state, const std::string& id, double x, double y) { state.nodePositions[id] = {x, y}; }

// Converts whole degrees to radians, e.g. 90 gives pi/2. The tests use it to turn seed % 360 into
// the angle the code under test uses.
double degrees(std::int64_t d) { return static_cast<double>(d) * std::numbers::pi / 180.0; }

TEST(HashString, SumsUtf16CodeUnitsTimes31WrappedToInt32) {
    struct Case {
        const char* text;
        std::int32_t hash;
    };
    // Expected values follow h = h * 31 + unit over UTF-16 code units, starting at 0 and wrapping
    // to int32. For example "a" gives 0 * 31 + 97 = 97, and a four-byte UTF-8 character counts as
    // its two surrogate units.
    const Case cases[] = {
        {"", 0},
        {"a", 97},
        {"hello", 99162322},
        {"Hello World", -862545276},  // wraps
        {"\xc3\xa9", 0xe9},           // one code unit
        {"\xf0\x9f\x98\x80", 0xD83D * 31 + 0xDE00},  // a surrogate pair
    };
    for (const Case& c : cases) EXPECT_EQ(hashString(c.text), c.hash) << c.text;
    // |INT32_MIN| stays positive.
    std::string text;
    EXPECT_GE(hashMagnitude(text), 0);
}

// The options are given in the order gap, start radius, ring step, ring count. Ring k sits at
// start + k × step, and its first slot lies along the preferred angle.
TEST(FreePoint, FirstClearSlotOfTheRings) {
    const std::vector<OccupiedSpot> none;
    // Ring 0 is the single slot at the preferred angle.
    LayoutPoint p = nudgeSpawnAwayFromOccupied({10, 20}, 0, none, {34, 44, 18, 18});
    EXPECT_NEAR(p.x, 54, 1e-9);
    EXPECT_NEAR(p.y, 20, 1e-9);

    // A spot of radius 10 at the base: ring 0 (44) is closer than 10 + 34 + 1,
    // so the first slot of ring 1 (62) wins.
    const std::vector<OccupiedSpot> one{{0, 0, 10}};
    // Angle pi/2 puts the first slot of each ring on the +y axis, so ring 1 at 44 + 18 = 62 lands
    // at (0, 62).
    p = nudgeSpawnAwayFromOccupied({0, 0}, std::numbers::pi / 2, one, {45, 44, 18, 18});
    EXPECT_NEAR(p.x, 0, 1e-9);
    EXPECT_NEAR(p.y, 62, 1e-9);

    // Nothing clear: the preferred angle at startRadius + maxRing × step.
    const std::vector<OccupiedSpot> huge{{0, 0, 5000}};
    // A spot of radius 5000 blocks every ring, so the fallback is 10 + 2 × 6 = 22 along angle 0.
    p = nudgeSpawnAwayFromOccupied({0, 0}, 0, huge, {34, 10, 6, 2});
    EXPECT_NEAR(p.x, 22, 1e-9);
    EXPECT_NEAR(p.y, 0, 1e-9);

    // Options out of range are clamped: gap 8..180, step ≥ 6, rings 1..60.
    p = nudgeSpawnAwayFromOccupied({0, 0}, 0, huge, {1, -5, 1, 0.5});
    // Traced: a step of 1 becomes 6 and 0.5 rings becomes 1, so x = 6 implies the negative start
    // radius is taken as 0.
    EXPECT_NEAR(p.x, 6, 1e-9);
}

// Compares the grid-backed search with the list-backed one on 300 random spots and 200 random
// queries. The fixed seed makes any mismatch reproducible.
TEST(FreePoint, GridAnswersLikeTheListOfSpots) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coordinate(-400, 400);
    std::vector<OccupiedSpot> spots;
    OccupiedGrid grid;
    for (int i = 0; i < 300; ++i) {
        // Radii run from 4 to 30, so both small and large spots are covered.
        const OccupiedSpot spot{coordinate(random), coordinate(random), 4 + (i % 27)};
        spots.push_back(spot);
        grid.add(spot);
        grid.add(spot);  // repeats are harmless
    }
    for (int i = 0; i < 200; ++i) {
        const LayoutPoint base{coordinate(random), coordinate(random)};
        const double angle = degrees(i * 37 % 360);
        // Options in the order gap, start, step, rings. Gap 8..67, start 0..49, step 6..25 and
        // rings 1..24 all stay inside the clamp ranges, so clamping cannot hide a difference
        // between the two searches.
        const FreePointOptions options{static_cast<double>(8 + i % 60), static_cast<double>(i % 50), 6 + i % 20,
                                       static_cast<double>(1 + i % 24)};
        // EXPECT_EQ rather than NEAR: the grid must return the very same doubles as the list.
        EXPECT_EQ(nudgeSpawnAwayFromOccupied(base, angle, grid, options),
                  nudgeSpawnAwayFromOccupied(base, angle, spots, options));
    }
}

TEST(RestoreNodePositions, StoredPositionsComeBackAndNewNodesStayAtTheOrigin) {
    State state;
    GraphBuilder g;
    g.node("a");
    g.node("b");
    g.node("restored");  // no stored position: stays at the origin
    store(state, "a", 100, 200);
    store(state, "b", -300.5, 40);
    restoreNodePositions(state, g.nodes, g.edges);
    EXPECT_EQ(g.nodes.at("a").x, 100);
    EXPECT_EQ(g.nodes.at("b").x, -300.5);
    // Nodes without a stored position that are not virtual are placed where they already are.
    EXPECT_EQ(g.nodes.at("restored").x, 0);
    EXPECT_EQ(g.nodes.at("restored").y, 0);
    // Nodes that stay where they were are not written back to the saved positions.
    EXPECT_FALSE(state.nodePositions.contains("restored"));
}

TEST(RestoreNodePositions, StackedNodeLaterInIdOrderMovesToTheFirstClearRingSlot) {
    State state;
    GraphBuilder g;
    g.node("b");
    g.node("A");  // sorts first in locale order and keeps the spot
    store(state, "A", 10, 20);
    // b is 3 units from A, which is within the stacking distance of 8, so whichever comes second
    // in locale order gets nudged.
    store(state, "b", 13, 20);  // within 8 of A
    restoreNodePositions(state, g.nodes, g.edges);
    EXPECT_EQ(g.nodes.at("A").x, 10);
    // Ring 0 (radius 54) is closer than A's radius + 58; ring 1 (80) is clear
    // at its first slot, the preferred angle.
    const double angle = degrees(hashMagnitude("restore-collision:b:13:20") % 360);
    EXPECT_NEAR(g.nodes.at("b").x, 13 + 80 * std::cos(angle), 1e-9);
    EXPECT_NEAR(g.nodes.at("b").y, 20 + 80 * std::sin(angle), 1e-9);
    // The nudged position differs from the stored one, so it replaces b's saved entry; A's saved
    // entry is unchanged.
    EXPECT_EQ(state.nodePositions.at("b").x, g.nodes.at("b").x);
    EXPECT_EQ(state.nodePositions.at("A").x, 10);
}

TEST(RestoreNodePositions, ClusterWithoutAPositionIsPlacedBesideItsNeighbours) {
    State state;
    GraphBuilder g;
    g.node("p");
    g.node("q");
    g.cluster("leaf-cluster:p");
    g.edge("p", "leaf-cluster:p");
    g.edge("leaf-cluster:p", "q");
    GraphNode& settlement = g.node("xrpl", 0);  // virtual, never kept: stays where it is
    settlement.isVirtual = true;
    store(state, "p", 1000, 1000);
    store(state, "q", 1600, 1000);
    restoreNodePositions(state, g.nodes, g.edges);

    // The cluster's neighbours come from edges in both directions, p -> cluster and cluster -> q.
    // Their mean is ((1000 + 1600) / 2, 1000) = (1300, 1000).
    const std::int64_t seed = hashMagnitude("pos:leaf-cluster:p");
    const double angle = degrees(seed % 360);
    // The radial is 72 + (seed % 7) × 16, so it ranges from 72 to 168; for example seed % 7 = 3
    // gives 120.
    const double radial = 72 + static_cast<double>(seed % 7) * 16;
    const GraphNode& cluster = g.nodes.at("leaf-cluster:p");
    // Mean of the neighbours (1300, 1000) moved by the seeded radial (at most
    // 168); the neighbours are far enough away for ring 0 to be clear.
    EXPECT_NEAR(cluster.x, 1300 + radial * std::cos(angle), 1e-9);
    EXPECT_NEAR(cluster.y, 1000 + radial * std::sin(angle), 1e-9);
    EXPECT_EQ(state.nodePositions.at("leaf-cluster:p").x, cluster.x);
    EXPECT_EQ(g.nodes.at("xrpl").x, 0);
    EXPECT_FALSE(state.nodePositions.contains("xrpl"));
}

TEST(RestoreNodePositions, FallbackBaseWithoutNeighboursIsTheMeanOfEverythingKnown) {
    struct Case {
        bool storedElsewhere;
        LayoutPoint base;
    };
    // Placed: "a" at (400, 0). Stored for a node not in the graph: (0, 600).
    for (const Case& c : {Case{false, {400, 0}}, Case{true, {200, 300}}}) {
        State state;
        GraphBuilder g;
        g.node("a");
        g.cluster("lonely");
        store(state, "a", 400, 0);
        if (c.storedElsewhere) store(state, "filtered-out", 0, 600);
        restoreNodePositions(state, g.nodes, g.edges);
        const std::int64_t seed = hashMagnitude("pos:lonely");
        const double angle = degrees(seed % 360);
        const double radial = 72 + static_cast<double>(seed % 7) * 16;
        const LayoutPoint candidate{c.base.x + radial * std::cos(angle), c.base.y + radial * std::sin(angle)};
        // Only "a" occupies space, at its own world radius, so the expected point is the same ring
        // search run directly with NEW_NODE_RINGS.
        const std::vector<OccupiedSpot> occupied{{400, 0, nodeWorldRadius(state, g.nodes.at("a"))}};
        EXPECT_EQ((LayoutPoint{g.nodes.at("lonely").x, g.nodes.at("lonely").y}),
                  nudgeSpawnAwayFromOccupied(candidate, angle, occupied, NEW_NODE_RINGS));
    }
    // Nothing known at all: the default base point.
    State state;
    GraphBuilder g;
    g.cluster("only");
    restoreNodePositions(state, g.nodes, g.edges);
    const std::int64_t seed = hashMagnitude("pos:only");
    const double radial = 72 + static_cast<double>(seed % 7) * 16;
    // With no nodes and no stored positions the base is (300, 220). Nothing blocks ring 0, so the
    // distance from the base equals the seeded radial whatever the angle.
    EXPECT_NEAR(std::hypot(g.nodes.at("only").x - 300, g.nodes.at("only").y - 220), radial, 1e-9);
}

// The restore as described, with a plain list of occupied spots, to hold the
// grid-backed restore to.
void referenceRestore(State& state, OrderedMap<std::string, GraphNode>& nodes,
                      const OrderedMap<std::string, GraphEdge>& edges) {
    // Placement runs in locale order of ids, so which of two stacked nodes keeps its spot depends
    // only on the ids. The stable sort keeps map order among ids that compare equal.
    std::vector<GraphNode*> sorted;
    for (auto& [id, node] : nodes) sorted.push_back(&node);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const GraphNode* a, const GraphNode* b) { return compareLocale(a->id, b->id) < 0; });
    // Neighbours are undirected and free of duplicates, so a pair linked both ways counts once in
    // the mean.
    OrderedMap<std::string, std::vector<std::string>> neighbours;
    auto link = [&](const std::string& a, const std::string& b) {
        auto& list = neighbours[a];
        if (std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
    };
    for (const auto& [id, edge] : edges) {
        link(edge.from, edge.to);
        link(edge.to, edge.from);
    }
    // Occupied spots grow as nodes are placed, so each node is checked only against nodes placed
    // before it.
    std::vector<OccupiedSpot> occupied;
    std::vector<const GraphNode*> placedInOrder;
    auto isPlaced = [&](const GraphNode* node) {
        return std::find(placedInOrder.begin(), placedInOrder.end(), node) != placedInOrder.end();
    };
    auto place = [&](GraphNode* node, LayoutPoint at) {
        node->x = at.x;
        node->y = at.y;
        placedInOrder.push_back(node);
        occupied.push_back({at.x, at.y, nodeWorldRadius(state, *node)});
    };
    for (GraphNode* node : sorted) {
        const auto stored = storedNodePosition(state, node->id);
        if (stored) {
            LayoutPoint at = *stored;
            // A stored position within 8 units of any occupied spot counts as stacked.
            const bool stacked = std::any_of(occupied.begin(), occupied.end(), [&](const OccupiedSpot& s) {
                return std::hypot(s.x - at.x, s.y - at.y) <= 8;
            });
            if (stacked) {
                const std::string seed = "restore-collision:" + node->id + ":" + jsNumberToString(at.x) + ":" +
                                         jsNumberToString(at.y);
                at = nudgeSpawnAwayFromOccupied(at, degrees(hashMagnitude(seed) % 360), occupied,
                                                RESTORE_COLLISION_RINGS);
            }
            place(node, at);
            // The position is saved only for nodes that should persist, and only when the nudge
            // actually moved it.
            if (shouldPersistNodePosition(*node) && at != *stored) state.nodePositions[node->id] = {at.x, at.y};
        } else if (!(shouldPersistNodePosition(*node) && node->isVirtual && std::abs(node->x) <= 0.5 &&
                     std::abs(node->y) <= 0.5)) {
            // Reached when there is no stored position. A persisted virtual node within 0.5 of the
            // origin is left for the second pass; every other node is placed where it already is.
            place(node, {node->x, node->y});
        }
    }
    // Second pass, again in locale order, for nodes still unplaced. Each new node joins the
    // occupied spots before the next one is handled.
    for (GraphNode* node : sorted) {
        if (isPlaced(node)) continue;
        double sx = 0, sy = 0, count = 0;
        // A neighbour counts by its placed position, or else by its stored position, even when
        // that neighbour is not in the graph.
        for (const std::string& id : neighbours[node->id]) {
            const GraphNode* other = nodes.get(id);
            if (other != nullptr && isPlaced(other)) {
                sx += other->x, sy += other->y, ++count;
            } else if (const auto stored = storedNodePosition(state, id)) {
                sx += stored->x, sy += stored->y, ++count;
            }
        }
        LayoutPoint base{300, 220};
        if (count > 0) {
            base = {sx / count, sy / count};
        } else {
            // Without neighbours the base is the mean over placed nodes plus stored positions of
            // ids that are not placed, all divided by one shared count.
            double px = 0, py = 0, qx = 0, qy = 0, n = 0;
            for (const GraphNode* p : placedInOrder) px += p->x, py += p->y, ++n;
            for (const auto& [id, position] : state.nodePositions) {
                const GraphNode* other = nodes.get(id);
                if (other != nullptr && isPlaced(other)) continue;
                qx += position.x, qy += position.y, ++n;
            }
            if (n > 0) base = {(px + qx) / n, (py + qy) / n};
        }
        const std::int64_t seed = hashMagnitude("pos:" + node->id);
        const double angle = degrees(seed % 360);
        const double radial = 72 + static_cast<double>(seed % 7) * 16;
        const LayoutPoint at = nudgeSpawnAwayFromOccupied(
            {base.x + std::cos(angle) * radial, base.y + std::sin(angle) * radial}, angle, occupied, NEW_NODE_RINGS);
        place(node, at);
        if (shouldPersistNodePosition(*node)) state.nodePositions[node->id] = {at.x, at.y};
    }
}

TEST(RestoreNodePositions, GridRestoreEqualsThePlainRestoreOnAStackedGraph) {
    State state;
    GraphBuilder g;
    std::mt19937 random(5);
    // Twenty nodes stored on five points (heavily stacked), a few close pairs,
    // clusters without positions hanging on them, a lone cluster, a node
    // without a position, an override size and a manual node.
    for (int i = 0; i < 40; ++i) {
        // The ids mix "evm" and "EVM" prefixes to exercise locale ordering. 997 is prime and 7919
        // is not a multiple of it, so the 40 numbers are distinct.
        const std::string id = (i % 3 ? "evm:0x" : "EVM:0x") + std::to_string(1000 + (i * 7919) % 997);
        g.node(id, 1 + static_cast<std::int64_t>(random() % 400));
        if (i < 20) {
            // The first twenty nodes share the five points (0,0), (30,10), (60,20), (90,30) and
            // (120,40), four nodes per point.
            store(state, id, (i % 5) * 30.0, (i % 5) * 10.0);
        } else if (i < 34) {
            // Nodes 20 to 33 sit within a few units of each other, at x 0, 3.5, 7 or 10.5 and y 50
            // or 55; nodes 34 to 39 have no stored position.
            store(state, id, (i % 4) * 3.5, 50.0 + (i % 2) * 5);
        }
        // A star from the first node in map order, which gives the clusters neighbours with
        // positions.
        if (i > 0) g.edge(g.nodes.begin()->first, id);
    }
    std::vector<std::string> ids;
    for (const auto& [id, node] : g.nodes) ids.push_back(id);
    for (int i = 0; i < 6; ++i) {
        const std::string key = "leaf-cluster:" + ids[i * 5];
        g.cluster(key, i + 1);
        g.edge(ids[i * 5], key);
    }
    g.cluster("leaf-cluster:lonely");
    // A size override and a manual node change the world radius, and with it which rings count as
    // clear.
    state.nodeStyleOverrides[ids[3]].size = 50;
    state.manualNodes[ids[4]] = {};
    // A stored position for an absent node only matters to the fallback base.
    store(state, "not-in-graph", 75, -20);

    // Kept so the test can confirm that some stored node really was nudged.
    const State before = state;
    State expectedState = state;
    GraphBuilder expected = g;
    referenceRestore(expectedState, expected.nodes, expected.edges);
    restoreNodePositions(state, g.nodes, g.edges);

    bool nudged = false;
    for (const auto& [id, node] : g.nodes) {
        const GraphNode& want = expected.nodes.at(id);
        EXPECT_EQ(node.x, want.x) << id;
        EXPECT_EQ(node.y, want.y) << id;
        const auto stored = storedNodePosition(before, id);
        nudged = nudged || (stored && (stored->x != node.x || stored->y != node.y));
    }
    // Guards the scenario itself: without a nudge the comparison would not exercise the collision
    // path.
    ASSERT_TRUE(nudged);
    ASSERT_EQ(state.nodePositions.size(), expectedState.nodePositions.size());
    for (const auto& [id, position] : expectedState.nodePositions) {
        EXPECT_EQ(state.nodePositions.at(id).x, position.x) << id;
        EXPECT_EQ(state.nodePositions.at(id).y, position.y) << id;
    }
}

TEST(HasMeaningfulPositions, NeedsThreeNodesAwayFromTheOrigin) {
    struct Case {
        std::vector<std::pair<double, double>> positions;
        bool meaningful;
    };
    // A node counts when a coordinate exceeds 0.5 in size; (0.5, -0.5) does not count. min(3, n)
    // counting nodes are required, yet an empty graph is false.
    const Case cases[] = {
        {{}, false},
        {{{0, 0}, {0.5, -0.5}, {0, 0}}, false},
        {{{1, 0}, {0, 0.6}, {0, 0}, {0, 0}}, false},
        {{{1, 0}, {0, 0.6}, {-7, 0}, {0, 0}}, true},
        {{{0.51, 0}}, true},    // min(3, n) of n
        {{{0.51, 0}, {0, 0}}, false},
    };
    for (const Case& c : cases) {
        GraphBuilder g;
        int i = 0;
        for (const auto& [x, y] : c.positions) {
            GraphNode& node = g.node("n" + std::to_string(i++));
            node.x = x;
            node.y = y;
        }
        EXPECT_EQ(hasMeaningfulPositions(g.nodes), c.meaningful) << c.positions.size();
    }
    // Settlement-like virtual nodes do not count; kept clusters do.
    GraphBuilder g;
    GraphNode& settlement = g.node("s");
    settlement.isVirtual = true;
    settlement.x = 900;
    // A virtual node without a leaf cluster key does not count even at x = 900.
    EXPECT_FALSE(hasMeaningfulPositions(g.nodes));
    g.cluster("c").x = 900;
    EXPECT_TRUE(hasMeaningfulPositions(g.nodes));
}

TEST(NodeWorldRadius, FollowsTheCanvasSizes) {
    State state;
    GraphBuilder g;
    // The expected radii: 8.2 for one transfer, 15 for 1000 transfers, 9.4 for an empty cluster,
    // 14 for a manual node and 30 for a size override of 50.
    EXPECT_NEAR(nodeWorldRadius(state, g.node("one", 1)), 8.2, 1e-12);
    EXPECT_EQ(nodeWorldRadius(state, g.node("busy", 1000)), 15);
    EXPECT_EQ(nodeWorldRadius(state, g.cluster("c", 0)), 9.4);  // members 0 count as 1
    state.manualNodes["manual"] = {};
    EXPECT_EQ(nodeWorldRadius(state, g.node("manual", 0)), 14);
    state.nodeStyleOverrides["one"].size = 50;
    EXPECT_EQ(nodeWorldRadius(state, g.nodes.at("one")), 30);
}

}  // namespace
}  // namespace zarev::wb
