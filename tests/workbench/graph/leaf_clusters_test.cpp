/*
 * Tests folding of low-traffic leaf nodes that deal only with one parent into one virtual cluster
 * node per parent and direction. The fold is run through rebuildGraph with settings.collapseLeaves
 * set, and also by calling collapseLeafNodes directly on node and edge maps. Cases cover group
 * size limits, protected nodes, expanded and hidden clusters, how the merged edge combines its
 * members' fields, and whether precomputed edge ends give the same result as looking ids up.
 */
#include "workbench/graph/leaf_clusters.h"

#include "graph_rebuild_fixtures.h"
#include "workbench/graph/graph_labels.h"
#include "workbench/graph/graph_rebuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

using testing::evmAddress;
using testing::evmNode;
using testing::Transfer;

// Node 1 is the parent in every fixture. The tests expect cluster ids of the form "__cluster__",
// parent id, then "__to-parent" for sources or "__from-parent" for destinations.
const std::string kParent = evmNode(1);
const std::string kSources = "__cluster__" + kParent + "__to-parent";
const std::string kDestinations = "__cluster__" + kParent + "__from-parent";

// A file-wide counter shared by all tests, so every hash in a run differs. The first call gives
// "0x" followed by 63 'd's and "1".
int nextHash = 0;
std::string freshHash() {
    std::string digits = std::to_string(++nextHash);
    return "0x" + std::string(64 - digits.size(), 'd') + digits;
}

// `leaves` leaves numbered from `first`, each sending `transfers` transfers
// to the parent (or receiving them).
void addLeaves(std::vector<Transfer>& out, int first, int leaves, int transfers, bool toParent = true) {
    // Leaves run from first to first+leaves-1. toParent chooses whether each leaf sends to node 1
    // or receives from it.
    for (int leaf = first; leaf < first + leaves; ++leaf) {
        for (int t = 0; t < transfers; ++t) {
            Transfer transfer{.from = toParent ? leaf : 1, .to = toParent ? 1 : leaf, .hash = freshHash()};
            out.push_back(transfer);
        }
    }
}

State collapsed(const std::vector<Transfer>& transfers) {
    State state = testing::workspaceOf(transfers);
    state.settings.collapseLeaves = true;
    return state;
}

// Leaf 10 sends 2 transfers and leaves 11 and 12 send 1 each, giving 3 members and 4 transfers
// into one cluster.
TEST(LeafCollapse, FoldsThreeSmallSourcesIntoOneCluster) {
    std::vector<Transfer> transfers;
    addLeaves(transfers, 10, 1, 2);
    addLeaves(transfers, 11, 2, 1);
    transfers.push_back({.from = 1, .to = 2, .hash = freshHash()});  // the parent's own flow
    transfers.push_back({.from = 2, .to = 3, .hash = freshHash()});
    State state = collapsed(transfers);
    rebuildGraph(state);

    const GraphNode& cluster = state.graph.nodes.at(kSources);
    EXPECT_TRUE(isCollapsedClusterNode(cluster));
    EXPECT_EQ(cluster.virtualLabel, "[small sources]");
    EXPECT_EQ(cluster.virtualMembers, 3);
    EXPECT_EQ(cluster.leafClusterParentId, kParent);
    EXPECT_EQ(cluster.leafClusterDirection, "to-parent");
    EXPECT_EQ(cluster.virtualMemberIds, (std::vector<std::string>{evmNode(10), evmNode(11), evmNode(12)}));
    EXPECT_EQ(getClusterMemberAddresses(cluster),
              (std::vector<std::string>{evmAddress(10), evmAddress(11), evmAddress(12)}));
    EXPECT_EQ(resolveNodeDisplayLabel(state, cluster), "[small sources] x3");
    // The cluster node and its edge are expected at the end of their order lists.
    EXPECT_EQ(state.graph.nodeOrder.back(), kSources);
    EXPECT_FALSE(state.graph.nodes.contains(evmNode(10)));

    const GraphEdge& edge = state.graph.edges.at(kSources + "->" + kParent);
    EXPECT_EQ(edge.count, 4);
    EXPECT_EQ(edge.sampleHashes.size(), 4u);
    // A merged edge keeps counts and hashes but no transaction pointers or raw edge ids.
    EXPECT_TRUE(edge.transactions.empty());
    EXPECT_TRUE(edge.rawEdgeIds.empty());
    // Four transfers of the default amount 1 give "4 ETH".
    EXPECT_EQ(edge.displayAmountText, "4 ETH");
    EXPECT_EQ(state.graph.edgeOrder.back(), edge.id);
    // Counts recomputed from the edges.
    EXPECT_EQ(state.graph.nodes.at(kParent).inTx, 4);
    EXPECT_EQ(state.graph.nodes.at(kParent).inDegree, 1);
    EXPECT_EQ(cluster.outTx, 4);
    EXPECT_EQ(cluster.outDegree, 1);
    // A two-node chain stays: 2 -> 3 is no group of three.
    EXPECT_TRUE(state.graph.nodes.contains(evmNode(3)));
}

TEST(LeafCollapse, FoldsByDirectionAndGroupSize) {
    struct Case {
        const char* name;
        int smallLeaves;      // one transfer each
        int heavyTransfers;   // transfers of one more leaf
        bool toParent;
        bool heavyFolded;
        bool clusterExists;
    };
    // Leaves 100 onward send or receive one transfer each. Leaf 99 sends more. For example, "20
    // leaves: limit 3" has 19 small leaves plus leaf 99 with 3 transfers, and leaf 99 is expected
    // to fold.
    const std::vector<Case> cases = {
        {"two small leaves stay", 2, 0, true, false, false},
        {"destinations fold on their own", 3, 0, false, false, true},
        {"19 leaves: limit 2", 18, 3, true, false, true},
        {"20 leaves: limit 3", 19, 3, true, true, true},
        {"20 leaves: 4 transfers stay", 19, 4, true, false, true},
        {"50 leaves: limit 5", 49, 5, true, true, true},
    };
    for (const Case& c : cases) {
        std::vector<Transfer> transfers;
        addLeaves(transfers, 100, c.smallLeaves, 1, c.toParent);
        if (c.heavyTransfers > 0) addLeaves(transfers, 99, 1, c.heavyTransfers, c.toParent);
        State state = collapsed(transfers);
        rebuildGraph(state);
        const std::string key = c.toParent ? kSources : kDestinations;
        EXPECT_EQ(state.graph.nodes.contains(key), c.clusterExists) << c.name;
        if (c.heavyTransfers > 0) EXPECT_EQ(!state.graph.nodes.contains(evmNode(99)), c.heavyFolded) << c.name;
        if (c.clusterExists && !c.toParent) {
            EXPECT_EQ(state.graph.nodes.at(key).virtualLabel, "[small destinations]");
            EXPECT_TRUE(state.graph.edges.contains(kParent + "->" + key));
        }
    }
}

// Leaves 10 to 14. Leaf 10 is selected, 11 is manual, and 12 is named by the trace-field hook. All
// three must stay visible.
TEST(LeafCollapse, NeverFoldsProtectedNodes) {
    std::vector<Transfer> transfers;
    addLeaves(transfers, 10, 5, 1);
    State state = collapsed(transfers);
    state.view.selectedNodeId = evmNode(10);
    state.manualNodes.insert_or_assign(evmNode(11), ManualNode{});
    GraphRebuildHooks hooks;
    hooks.resolveTraceFieldNodeIds = [](const State&) { return std::vector<std::string>{evmNode(12)}; };
    rebuildGraph(state, {}, hooks);
    for (int leaf : {10, 11, 12}) EXPECT_TRUE(state.graph.nodes.contains(evmNode(leaf))) << leaf;
    // Only two low-signal leaves are left: no cluster.
    EXPECT_FALSE(state.graph.nodes.contains(kSources));

    state.view.selectedNodeId.clear();
    // With the selection cleared, leaf 10 joins 13 and 14, so the cluster has 3 members.
    rebuildGraph(state, {}, hooks);
    EXPECT_EQ(state.graph.nodes.at(kSources).virtualMembers, 3);
}

TEST(LeafCollapse, ExpandedAndHiddenClusters) {
    std::vector<Transfer> transfers;
    addLeaves(transfers, 10, 3, 1);
    transfers.push_back({.from = 1, .to = 2, .hash = freshHash()});
    State state = collapsed(transfers);

    // Expanding the cluster key keeps its members as plain nodes.
    state.expandedLeafClusters.insert(kSources);
    rebuildGraph(state);
    EXPECT_FALSE(state.graph.nodes.contains(kSources));
    EXPECT_TRUE(state.graph.nodes.contains(evmNode(10)));

    state.expandedLeafClusters.clear();
    // Hiding the cluster id drops the cluster, its members and its edge.
    state.hiddenNodes.insert_or_assign(kSources, HiddenNode{});
    rebuildGraph(state);
    EXPECT_FALSE(state.graph.nodes.contains(kSources));
    EXPECT_FALSE(state.graph.nodes.contains(evmNode(10)));
    EXPECT_FALSE(state.graph.edges.contains(kSources + "->" + kParent));

    state.settings.collapseLeaves = false;
    // With collapsing off, the hidden cluster id no longer covers leaf 10.
    rebuildGraph(state);
    EXPECT_TRUE(state.graph.nodes.contains(evmNode(10)));
}

// Three leaf edges into p, with hash lists {h1,h2}, {h2} and {h3,h4}, amount 10 each, times 1000
// to 3000 and datasets 1 to 3. b and c are marked as likely change.
TEST(LeafCollapse, ClusterEdgeMergesChangeAndHashes) {
    GraphNodeMap nodes;
    GraphEdgeMap edges;
    for (const char* id : {"p", "a", "b", "c"}) {
        GraphNode node;
        node.id = id;
        node.address = id;
        nodes.try_emplace(id, node);
    }
    nodes.at("p").inDegree = 3;
    const std::vector<std::vector<const char*>> hashes = {{"h1", "h2"}, {"h2"}, {"h3", "h4"}};
    const char* leaves[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        nodes.at(leaves[i]).outDegree = 1;
        nodes.at(leaves[i]).outTx = static_cast<std::int64_t>(hashes[i].size());
        GraphEdge edge;
        edge.from = leaves[i];
        edge.to = "p";
        edge.id = edge.from + "->p";
        edge.tokenKey = "USDT";
        edge.count = static_cast<std::int64_t>(hashes[i].size());
        edge.tokenCounts["USDT"] = edge.count;
        edge.valueByToken["USDT"] = 10;
        edge.totalValue = 10;
        edge.valueCount = 1;
        edge.byDataset[std::int64_t{i + 1}].count = edge.count;
        for (const char* h : hashes[i]) edge.sampleHashes.emplace_back(h);
        edge.timeMin = edge.timeMax = 1000.0 * (i + 1);
        if (i > 0) {
            edge.changeLikely = true;
            edge.changeReason = i == 1 ? "" : "reuse";
            edge.changeConfidence = i;
            edge.changeOutputCount = i == 2 ? 2 : 0;
        }
        edges.try_emplace(edge.id, edge);
    }
    // The fourth argument is the set of expanded clusters, which is empty here.
    const LeafCollapseResult result = collapseLeafNodes(nodes, edges, {}, {});
    const std::string key = buildLeafClusterKey("p", "to-parent");
    ASSERT_EQ(result.edges.size(), 1u);
    const GraphEdge& edge = result.edges.at(key + "->p");
    EXPECT_EQ(edge.tokenKey, "USDT");
    // Counts add up, 2+1+2 = 5, and each edge adds one to valueCount. The shared h2 appears only
    // once in the merged hashes.
    EXPECT_EQ(edge.count, 5);
    EXPECT_EQ(edge.valueCount, 3);
    EXPECT_DOUBLE_EQ(edge.valueByToken.at("USDT"), 30);
    EXPECT_EQ(edge.tokenCounts.at("USDT"), 5);
    EXPECT_EQ(edge.sampleHashes, (std::vector<SharedText>{"h1", "h2", "h3", "h4"}));
    EXPECT_EQ(edge.timeMin, 1000);
    EXPECT_EQ(edge.timeMax, 3000);
    EXPECT_TRUE(edge.changeLikely);
    EXPECT_EQ(edge.changeOutputCount, 3);
    EXPECT_EQ(edge.changeReason, "reuse");
    EXPECT_EQ(edge.changeConfidence, 2);
    // p's inTx and datasets are recomputed from the merged edge.
    EXPECT_EQ(result.nodes.at("p").inTx, 5);
    EXPECT_EQ(result.nodes.at("p").datasets, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(result.nodes.at(key).virtualMemberAddresses, (std::vector<std::string>{"a", "b", "c"}));
}

// The rebuild hands the collapse the ends of its edges; the result must be
// the one found by looking the ids up, and the ends it returns must name the
// nodes of its edges: sources and destinations of one parent, an expanded
// cluster, a leaf too heavy to fold, a two-node component.
TEST(LeafCollapse, GivenEdgeEndsGiveTheSameResult) {
    // Leaves 10 to 13 send to 1. Leaves 20 to 22 receive 2 each from 1. Leaf 30 sends 5. Leaves 40
    // to 42 send to node 2, whose source cluster is expanded. There is a 2->1 link and a separate
    // 50->51 pair.
    std::vector<Transfer> transfers;
    addLeaves(transfers, 10, 4, 1);
    addLeaves(transfers, 20, 3, 2, false);
    addLeaves(transfers, 30, 1, 5);
    for (int leaf = 40; leaf < 43; ++leaf) transfers.push_back({.from = leaf, .to = 2, .hash = freshHash()});
    transfers.push_back({.from = 2, .to = 1, .hash = freshHash()});
    transfers.push_back({.from = 50, .to = 51, .hash = freshHash()});
    State state = testing::workspaceOf(transfers);
    state.expandedLeafClusters.insert("__cluster__" + evmNode(2) + "__to-parent");
    state.settings.collapseLeaves = false;
    // With collapsing off, buildGraphData returns the unfolded graph together with one end pair
    // per edge.
    const GraphData data = buildGraphData(state);
    ASSERT_EQ(data.edgeEnds.size(), data.edges.size());

    const LeafCollapseResult looked = collapseLeafNodes(data.nodes, data.edges, {}, state.expandedLeafClusters);
    // Passing data.edgeEnds must give the same result as looking each edge's ids up.
    const LeafCollapseResult given =
        collapseLeafNodes(data.nodes, data.edges, {}, state.expandedLeafClusters, data.edgeEnds);
    ASSERT_EQ(given.nodes.size(), looked.nodes.size());
    ASSERT_EQ(given.edges.size(), looked.edges.size());
    EXPECT_LT(given.nodes.size(), data.nodes.size());
    std::vector<std::string> order;
    auto a = given.nodes.begin();
    for (const auto& [id, node] : looked.nodes) {
        EXPECT_EQ(a->first, id);
        EXPECT_EQ(a->second.inTx, node.inTx) << id;
        EXPECT_EQ(a->second.outTx, node.outTx) << id;
        EXPECT_EQ(a->second.datasets, node.datasets) << id;
        EXPECT_EQ(a->second.virtualMemberIds, node.virtualMemberIds) << id;
        order.push_back(id);
        ++a;
    }
    ASSERT_EQ(given.edgeEnds.size(), given.edges.size());
    std::size_t e = 0;
    for (const auto& [id, edge] : given.edges) {
        // Each end is an index into the node map's iteration order, as the order vector built from
        // looked.nodes shows.
        EXPECT_EQ(order.at(given.edgeEnds[e].first), edge.from) << id;
        EXPECT_EQ(order.at(given.edgeEnds[e].second), edge.to) << id;
        ++e;
    }

    // The whole rebuild with the collapse on counts degrees from those ends.
    state.settings.collapseLeaves = true;
    rebuildGraph(state);
    GraphNodeMap recounted = state.graph.nodes;
    // applyNodeDegrees recounts degrees from the final edges alone, which the rebuild's degrees
    // must match.
    applyNodeDegrees(recounted, state.graph.edges);
    for (const auto& [id, node] : state.graph.nodes) {
        EXPECT_EQ(node.inDegree, recounted.at(id).inDegree) << id;
        EXPECT_EQ(node.outDegree, recounted.at(id).outDegree) << id;
    }
    // Components must match a fresh computeVisibleSets over the same maps.
    EXPECT_EQ(computeVisibleSets(state.graph.nodes, state.graph.edges).components, state.graph.components);
}

}  // namespace
}  // namespace zarev::wb
