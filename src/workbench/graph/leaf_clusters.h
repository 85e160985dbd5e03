#pragma once
// Leaf collapse ("Collapse peripheral nodes"): the low-signal one-off
// counterparties of a hub, in one direction, fold into one virtual cluster
// node with one aggregated edge. Runs inside every rebuild while
// `settings.collapseLeaves` is on; an expanded cluster (its key in
// `expandedLeafClusters`) stays unfolded.

#include "workbench/core/graph_records.h"
#include "workbench/core/state.h"
#include "workbench/graph/graph_rebuild.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zarev::wb {

inline constexpr std::size_t MIN_COLLAPSED_LEAF_CLUSTER_MEMBERS = 3;
inline constexpr std::size_t AUTO_LEAF_CLUSTER_MEDIUM_FANOUT = 20;
inline constexpr std::size_t AUTO_LEAF_CLUSTER_LARGE_FANOUT = 50;
inline constexpr std::int64_t AUTO_LEAF_CLUSTER_BASE_TX_LIMIT = 2;
inline constexpr std::int64_t AUTO_LEAF_CLUSTER_MEDIUM_TX_LIMIT = 3;
inline constexpr std::int64_t AUTO_LEAF_CLUSTER_LARGE_TX_LIMIT = 5;

inline constexpr std::string_view LEAF_CLUSTER_KEY_PREFIX = "__cluster__";
inline constexpr std::string_view SMALL_SOURCES_LABEL = "[small sources]";
inline constexpr std::string_view SMALL_DESTINATIONS_LABEL = "[small destinations]";

// "__cluster__" + parent id + "__" + direction.
std::string buildLeafClusterKey(std::string_view parentId, std::string_view direction);

// Transfer limit of a low-signal leaf in a group of `candidates`: 5 from 50
// candidates, 3 from 20, else 2.
std::int64_t resolveAutoLeafClusterTxLimit(std::size_t candidates);

// Never folded: the selected node, every manual node, and the nodes named by
// the trace fields.
std::unordered_set<std::string> getProtectedNodeIds(const State& state,
                                                    const std::vector<std::string>& traceFieldNodeIds = {});

struct LeafCollapseResult {
    GraphNodeMap nodes;
    GraphEdgeMap edges;
    // Filled when the caller gave the ends of the edges: the ends of the
    // result's edges as positions in the result's node order (GRAPH_NO_NODE
    // for an end that is not a node); empty when they could not be worked
    // out that way.
    GraphEdgeEnds edgeEnds;
};

// Folds the leaves of the maps (hidden nodes already pruned, degrees counted)
// and recounts inTx, outTx and datasets of every node from the edges.
LeafCollapseResult collapseLeafNodes(GraphNodeMap nodes, GraphEdgeMap edges,
                                     const std::unordered_set<std::string>& protectedNodeIds,
                                     const std::unordered_set<std::string>& expandedLeafClusters);

// The same, given the ends of every edge (in map order) as positions in the
// node map's order, so that no id is looked up to find them.
LeafCollapseResult collapseLeafNodes(GraphNodeMap nodes, GraphEdgeMap edges,
                                     const std::unordered_set<std::string>& protectedNodeIds,
                                     const std::unordered_set<std::string>& expandedLeafClusters,
                                     const GraphEdgeEnds& edgeEnds);

// The member addresses of a cluster, normalised, empties dropped.
std::vector<std::string> getClusterMemberAddresses(const GraphNode& node);

}  // namespace zarev::wb
