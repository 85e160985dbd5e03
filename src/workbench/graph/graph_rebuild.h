#pragma once
// The graph rebuild: turns the active workspace's transactions into
// `state.graph`, one node per address identity, one directed edge per ordered
// node pair aggregating every admitted transfer between the two, one raw edge
// per admitted transfer. `rebuildGraph` is the only writer of `state.graph`;
// it runs synchronously and from scratch whenever one of its inputs changes.
//
// The work after publishing (positions, trace paths, selection, panels,
// commit) belongs to other parts of the Workbench and is reached through
// GraphRebuildHooks, which the caller fills.

#include "workbench/core/graph_records.h"
#include "workbench/core/ordered_map.h"
#include "workbench/core/state.h"
#include "workbench/core/transaction_record.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zarev::wb {

using GraphNodeMap = OrderedMap<std::string, GraphNode>;
using GraphEdgeMap = OrderedMap<std::string, GraphEdge>;

inline constexpr std::string_view GRAPH_UNKNOWN_TOKEN = "UNKNOWN";
inline constexpr std::string_view RAW_EDGE_ID_PREFIX = "raw:";
inline constexpr std::string_view XRPL_SETTLEMENT_ADDRESS_PREFIX = "xrpl-settlement:";
inline constexpr std::string_view XRPL_SETTLEMENT_LABEL = "XRPL settlement";
inline constexpr std::string_view XRPL_SETTLEMENT_SOURCE_KIND = "ledger_balance_change";
inline constexpr std::string_view BITCOIN_IMPORT_INPUTS_LABEL = "[inputs]";
inline constexpr std::string_view BITCOIN_IMPORT_OUTPUTS_LABEL = "[outputs]";
inline constexpr std::size_t EDGE_SAMPLE_HASH_LIMIT = 8;

// The two ends of every edge of an edge map, in map order, as positions in
// the order of its node map; GRAPH_NO_NODE for an end that is not a node.
// Valid while neither map gains or loses an entry.
inline constexpr std::uint32_t GRAPH_NO_NODE = 0xFFFFFFFFu;
using GraphEdgeEnds = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct GraphRebuildOptions {
    bool preserveLayout = false;  // keep stored positions; lay out only when too few nodes have one
    bool recordHistory = false;   // the final commit records an undo step
};

// What the rebuild asks of the rest of the Workbench. Every member may be
// left empty; the notes say what happens then.
struct GraphRebuildHooks {
    // Stops a running time playback (asked when the time bounds are unknown).
    std::function<void(State&)> stopPlayback;
    // Node ids named by the trace "From" and "To" fields, resolved against
    // the graph still published (read before it is replaced); they are never
    // folded into a leaf cluster.
    std::function<std::vector<std::string>(const State&)> resolveTraceFieldNodeIds;
    // Positions. Empty restore: the stored `nodePositions` are copied onto
    // the nodes. Empty meaningful-positions test: every node must have a
    // stored position. Empty layout or persist: nothing.
    std::function<void(const State&, GraphNodeMap&, const GraphEdgeMap&)> restoreNodePositions;
    std::function<bool(const State&, const GraphNodeMap&)> hasMeaningfulPositions;
    std::function<void(State&, GraphNodeMap&, const GraphEdgeMap&)> autoLayoutGraphData;
    std::function<void(State&)> persistNodePositions;
    // After publishing: trace paths (keeping the chosen path), the selection
    // (empty: a selected node or edge missing from the graph is cleared), the
    // open panels, and the commit (persist, undo step when asked, redraw).
    std::function<void(State&)> computeTracePaths;
    std::function<void(State&)> enforceValidSelection;
    std::function<void(State&)> refreshAllPanels;
    std::function<void(State&, bool recordHistory)> commitStateChange;
};

// Rebuilds and publishes `state.graph`, then runs the hooks in order.
void rebuildGraph(State& state, const GraphRebuildOptions& options = {}, const GraphRebuildHooks& hooks = {});

// The node and edge maps and raw edges of the current data (rebuild steps 2
// to 11), without positions and without touching `state`.
struct GraphData {
    GraphNodeMap nodes;
    GraphEdgeMap edges;
    OrderedMap<SharedText, RawEdge> rawEdges;
    std::vector<SharedText> rawEdgeOrder;
    // The ends of the edges as positions in the node order, while the node
    // map has `edgeEndsNodeCount` entries; empty when not known.
    GraphEdgeEnds edgeEnds;
    std::size_t edgeEndsNodeCount = 0;
};
struct BuildGraphDataOptions {
    // Never folded into a leaf cluster besides the selection and manual nodes.
    std::vector<std::string> traceFieldNodeIds;
};
GraphData buildGraphData(const State& state, const BuildGraphDataOptions& options = {});

// ---- The steps, for the parts that need them one by one ----

// Not hidden in the project, and either without amount data or with a
// non-zero amount.
bool shouldIncludeTransactionInGraph(const State& state, const TransactionRecord& tx);

// Token key of a transfer: its first display symbol that is not a fallback
// label, else its raw token.
std::string resolveGraphTransactionTokenKey(const TransactionRecord& tx);

// Empty, a hexadecimal contract or its abbreviation, a Tron or Solana address
// form on those chains, or "UNKNOWN" in any case.
bool isGraphFallbackTokenLabel(std::string_view text, std::string_view chain);

// A likely Bitcoin change output: flagged with a confidence of at least 1 on
// Bitcoin (or, without an effective chain, in BTC).
bool isLikelyBitcoinChangeTransaction(const TransactionRecord& tx);

// The node, created with the defaults when absent (the virtual flag counts only
// then); new nodes go to the end of the map.
GraphNode& ensureGraphNode(const State& state, GraphNodeMap& nodes, std::string_view id, bool isVirtual);

enum class ClusterSide { From, To };
// Turns a Bitcoin import cluster endpoint into its locked virtual node.
void hydrateBitcoinImportClusterNode(GraphNode& node, const TransactionRecord& tx, ClusterSide side,
                                     std::string_view peerId);

// Deletes the nodes whose id is a key of hiddenNodes and every edge touching one.
void pruneHiddenNodes(const State& state, GraphNodeMap& nodes, GraphEdgeMap& edges);

// Recounts inDegree and outDegree from the edges whose endpoints both exist.
void applyNodeDegrees(GraphNodeMap& nodes, const GraphEdgeMap& edges);

struct VisibleSets {
    std::unordered_set<std::string> visibleNodeIds;
    std::unordered_set<std::string> visibleEdgeIds;
    std::vector<std::vector<std::string>> components;
};
// Every node and edge is visible; components of the undirected graph in
// depth-first discovery order, largest first.
VisibleSets computeVisibleSets(const GraphNodeMap& nodes, const GraphEdgeMap& edges);

// The raw edge with this id, or nullptr.
const RawEdge* findRawEdge(const Graph& graph, std::string_view id);

}  // namespace zarev::wb
