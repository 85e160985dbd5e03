/*
 * Folds low-traffic leaf nodes into one virtual cluster node per parent and direction, merging
 * each folded leaf's edge into a cluster edge. `collapse` first finds each node's edge ends as
 * positions in node order, either from the ends given by the caller or through NodeLookup's hash
 * table. It then groups the leaf candidates by cluster key, folds the qualifying groups, and
 * tracks which positions leave and which are appended. That bookkeeping lets it rebuild the edge
 * ends without looking the ids up again. Finally it recounts each node's transfer totals and
 * datasets from the surviving edges.
 */
#include "workbench/graph/leaf_clusters.h"

#include "workbench/domain/addresses.h"
#include "workbench/graph/graph_index.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zarev::wb {

namespace {

// One leaf that could be folded, with its single edge and the node at the other end; the ordinals
// index the `ends`, `leaf` and `nodeGone`/`edgeGone` arrays of `collapse`.
struct Candidate {
    std::string leafId;
    std::string edgeId;
    std::string parentId;
    // The leaf's inTx plus outTx, compared against the group's transaction limit.
    std::int64_t weight = 0;
    std::uint32_t leafOrdinal = 0;    // position of the leaf in node order
    std::uint32_t edgeOrdinal = 0;    // position of its edge in edge order
    std::uint32_t parentOrdinal = 0;  // position of the parent in node order
};

// The candidates sharing one parent and direction; `key` is the id that the cluster node gets.
struct Group {
    std::string key;
    std::string parentId;
    // Views one of the direction constants, so the view never dangles.
    std::string_view direction;
    std::vector<Candidate> members;
};

// The nodes of a map by id, in map order, while the map does not change:
// ids are found by their 64-bit hash in one flat table and compared on a hit.
class NodeLookup {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Pointers into the map are stored, so the lookup must not outlive a change to it. When two
    // ids share a hash, the table keeps the first ordinal and later ones are appended to the end
    // of that ordinal's `next` chain.
    explicit NodeLookup(GraphNodeMap& nodes) : index_(nodes.size() + 16) {
        for (auto& [id, node] : nodes) {
            const auto ordinal = static_cast<std::uint32_t>(entries_.size());
            entries_.push_back({&id, &node, kNone});
            const auto [head, inserted] = index_.insert(hashText64(id), ordinal);
            if (inserted) continue;
            std::uint32_t at = *head;
            while (entries_[at].next != kNone) at = entries_[at].next;
            entries_[at].next = ordinal;
        }
    }

    std::size_t size() const { return entries_.size(); }
    GraphNode& node(std::uint32_t ordinal) const { return *entries_[ordinal].node; }

    // The ordinal of the node with this id, or kNone.
    std::uint32_t find(std::string_view id) const {
        // Walks the chain for the hash and compares the real strings, so a hash collision never
        // returns the wrong node.
        const std::uint32_t* head = index_.find(hashText64(id));
        for (std::uint32_t at = head == nullptr ? kNone : *head; at != kNone; at = entries_[at].next) {
            if (*entries_[at].id == id) return at;
        }
        return kNone;
    }

private:
    struct Entry {
        const std::string* id;
        GraphNode* node;
        std::uint32_t next;  // the next node whose id has the same hash
    };
    std::vector<Entry> entries_;
    FlatIndex<std::uint32_t> index_;
};

// Adds one leaf edge's totals into a cluster edge. Non-finite per-token values, empty token or
// chain keys and non-positive counts are dropped. The time range widens to cover both edges.
void mergeLeafEdge(GraphEdge& cluster, const GraphEdge& leaf) {
    cluster.count += leaf.count;
    cluster.totalValue += leaf.totalValue;
    cluster.valueCount += leaf.valueCount;
    for (const auto& [token, value] : leaf.valueByToken) {
        if (std::isfinite(value)) cluster.valueByToken[token] += value;
    }
    cluster.timeMin = std::min(cluster.timeMin, leaf.timeMin);
    cluster.timeMax = std::max(cluster.timeMax, leaf.timeMax);
    for (const auto& [token, count] : leaf.tokenCounts) {
        if (!token.empty() && count > 0) cluster.tokenCounts[token] += count;
    }
    for (const auto& [chain, count] : leaf.chainCounts) {
        if (!chain.empty() && count > 0) cluster.chainCounts[chain] += count;
    }
    for (const auto& [dataset, totals] : leaf.byDataset) {
        EdgeDatasetTotals& into = cluster.byDataset[dataset];
        into.count += totals.count;
        into.totalValue += totals.totalValue;
    }
    for (const SharedText& hash : leaf.sampleHashes) {
        // Hashes are appended without duplicates, stopping once the cluster holds
        // EDGE_SAMPLE_HASH_LIMIT (8); with 6 stored and 4 new distinct hashes, only the first 2
        // are kept.
        if (cluster.sampleHashes.size() >= EDGE_SAMPLE_HASH_LIMIT) break;
        if (std::find(cluster.sampleHashes.begin(), cluster.sampleHashes.end(), hash) == cluster.sampleHashes.end()) {
            cluster.sampleHashes.push_back(hash);
        }
    }
    if (leaf.changeLikely) {
        cluster.changeLikely = true;
        // A change-flagged leaf that has no output count still counts as one output. The first
        // non-empty reason wins, and the highest confidence is kept.
        cluster.changeOutputCount += leaf.changeOutputCount > 0 ? leaf.changeOutputCount : 1;
        if (cluster.changeReason.empty()) cluster.changeReason = leaf.changeReason;
        cluster.changeConfidence = std::max(cluster.changeConfidence, leaf.changeConfidence);
    }
}

}  // namespace

// The key is the prefix, then the parent id, "__", then the direction; parent "abc" gives prefix +
// "abc__" + direction.
std::string buildLeafClusterKey(std::string_view parentId, std::string_view direction) {
    std::string key(LEAF_CLUSTER_KEY_PREFIX);
    key += parentId;
    key += "__";
    key += direction;
    return key;
}

// Larger groups get the limit for the larger fan-out: the large threshold is tested first, so a
// count meeting both thresholds takes the large limit.
std::int64_t resolveAutoLeafClusterTxLimit(std::size_t candidates) {
    if (candidates >= AUTO_LEAF_CLUSTER_LARGE_FANOUT) return AUTO_LEAF_CLUSTER_LARGE_TX_LIMIT;
    if (candidates >= AUTO_LEAF_CLUSTER_MEDIUM_FANOUT) return AUTO_LEAF_CLUSTER_MEDIUM_TX_LIMIT;
    return AUTO_LEAF_CLUSTER_BASE_TX_LIMIT;
}

// Nodes that are never folded: the selected node, every manual node and the given trace-field
// nodes. Empty ids are skipped.
std::unordered_set<std::string> getProtectedNodeIds(const State& state,
                                                    const std::vector<std::string>& traceFieldNodeIds) {
    std::unordered_set<std::string> ids;
    if (!state.view.selectedNodeId.empty()) ids.insert(state.view.selectedNodeId);
    for (const auto& [id, manual] : state.manualNodes) {
        if (!id.empty()) ids.insert(id);
    }
    for (const std::string& id : traceFieldNodeIds) {
        if (!id.empty()) ids.insert(id);
    }
    return ids;
}

namespace {

// The collapse; `givenEnds`, when not null, holds the ends of every edge and
// spares looking the ids up (the result then carries the ends of its edges).
LeafCollapseResult collapse(GraphNodeMap nodes, GraphEdgeMap edges, const std::unordered_set<std::string>& protectedNodeIds,
                            const std::unordered_set<std::string>& expandedLeafClusters, const GraphEdgeEnds* givenEnds) {
    constexpr std::uint32_t kNone = GRAPH_NO_NODE;
    const std::size_t nodeCount = nodes.size();
    const std::size_t edgeCount = edges.size();
    // Ends whose count does not match the edge map are ignored, and the ends are looked up
    // instead. The result then carries no ends.
    if (givenEnds != nullptr && givenEnds->size() != edgeCount) givenEnds = nullptr;

    // The ends of every edge as node positions.
    GraphEdgeEnds ends;
    if (givenEnds != nullptr) {
        ends = *givenEnds;
    } else {
        const NodeLookup lookup(nodes);
        ends.reserve(edgeCount);
        for (const auto& [id, edge] : edges) ends.emplace_back(lookup.find(edge.from), lookup.find(edge.to));
    }

    // The first edge of every node with exactly one edge.
    std::vector<Group> groups;
    {
        std::vector<char> leaf(nodeCount, 0);
        std::vector<std::uint32_t> edgeOfLeaf(nodeCount, kNone);
        std::vector<const GraphEdge*> edgeAt;
        edgeAt.reserve(edgeCount);
        std::uint32_t ordinal = 0;
        for (const auto& [id, node] : nodes) {
            // A leaf is a non-virtual, unprotected node whose stored inDegree plus outDegree is 1.
            // This relies on the degrees having been applied before the call.
            leaf[ordinal++] = !node.isVirtual && node.inDegree + node.outDegree == 1 && !protectedNodeIds.contains(id);
        }
        std::uint32_t e = 0;
        for (const auto& [id, edge] : edges) {
            edgeAt.push_back(&edge);
            const auto [from, to] = ends[e];
            if (from != kNone && to != kNone) {
                for (const std::uint32_t end : {from, to}) {
                    // Only an edge with both ends present is taken, and each leaf keeps the first
                    // such edge in edge order.
                    if (leaf[end] && edgeOfLeaf[end] == kNone) edgeOfLeaf[end] = e;
                }
            }
            ++e;
        }

        // Candidates grouped by cluster key, groups and members in node order.
        std::unordered_map<std::string, std::size_t> groupIndex;
        ordinal = 0;
        for (const auto& [id, node] : nodes) {
            const std::uint32_t leafOrdinal = ordinal++;
            const std::uint32_t edgeOrdinal = edgeOfLeaf[leafOrdinal];
            if (edgeOrdinal == kNone) continue;
            const GraphEdge& edge = *edgeAt[edgeOrdinal];
            // When the leaf is the edge's sender, the cluster will send to the parent; otherwise
            // it receives from the parent.
            const bool toParent = edge.from == id;
            const std::string& parentId = toParent ? edge.to : edge.from;
            const std::string_view direction =
                toParent ? LEAF_CLUSTER_DIRECTION_TO_PARENT : LEAF_CLUSTER_DIRECTION_FROM_PARENT;
            std::string key = buildLeafClusterKey(parentId, direction);
            // Groups are ordered by the first leaf that reaches them in node order, and folding
            // follows this order.
            auto [slot, inserted] = groupIndex.try_emplace(key, groups.size());
            if (inserted) groups.push_back(Group{std::move(key), parentId, direction, {}});
            const auto [from, to] = ends[edgeOrdinal];
            const std::uint32_t parentOrdinal = from == leafOrdinal ? to : from;
            groups[slot->second].members.push_back(
                Candidate{id, edge.id, parentId, node.inTx + node.outTx, leafOrdinal, edgeOrdinal, parentOrdinal});
        }
    }

    // What the folding removes and adds, to follow the positions through it:
    // a map keeps the order of what stays and appends what is new.
    std::vector<char> nodeGone(nodeCount, 0);
    std::vector<char> edgeGone(edgeCount, 0);
    std::vector<std::string> newNodes;
    struct NewEdge {
        std::string clusterKey;
        std::uint32_t parent;
        bool toParent;
    };
    std::vector<NewEdge> newEdges;
    bool followed = true;  // every change was one of those

    for (Group& group : groups) {
        if (expandedLeafClusters.contains(group.key)) continue;
        // The limit depends on the group's whole size, heavy members included. A group is folded
        // only when enough members weigh at most the limit, and only those members are folded.
        const std::int64_t limit = resolveAutoLeafClusterTxLimit(group.members.size());
        const auto lowSignal = static_cast<std::size_t>(std::count_if(
            group.members.begin(), group.members.end(), [&](const Candidate& c) { return c.weight <= limit; }));
        if (lowSignal < MIN_COLLAPSED_LEAF_CLUSTER_MEMBERS) continue;

        const bool toParent = group.direction == LEAF_CLUSTER_DIRECTION_TO_PARENT;
        bool firstFold = true;
        for (const Candidate& leaf : group.members) {
            if (leaf.weight > limit) continue;
            // A candidate whose node or edge already left in an earlier fold is skipped. This
            // happens when two leaves are each other's parent.
            GraphNode* leafNode = nodes.get(leaf.leafId);
            const GraphEdge* leafEdge = edges.get(leaf.edgeId);
            if (leafNode == nullptr || leafEdge == nullptr) continue;
            std::string memberAddress = leafNode->address;
            // The member's address falls back to the normalized id, then to the raw id.
            if (memberAddress.empty()) memberAddress = normalizeAddress(leaf.leafId);
            if (memberAddress.empty()) memberAddress = leaf.leafId;

            // The cluster node is created on the group's first fold and appended to the end of the
            // map.
            auto [clusterIt, created] = nodes.try_emplace(group.key);
            GraphNode& cluster = clusterIt->second;
            if (created) {
                cluster.id = group.key;
                cluster.isVirtual = true;
                cluster.leafClusterKey = group.key;
                cluster.leafClusterParentId = group.parentId;
                cluster.leafClusterDirection = std::string(group.direction);
                newNodes.push_back(group.key);
            }
            cluster.virtualLabel = std::string(toParent ? SMALL_SOURCES_LABEL : SMALL_DESTINATIONS_LABEL);
            cluster.virtualMembers += 1;
            cluster.virtualMemberIds.push_back(leaf.leafId);
            cluster.virtualMemberAddresses.push_back(std::move(memberAddress));

            const std::string& from = toParent ? group.key : group.parentId;
            const std::string& to = toParent ? group.parentId : group.key;
            // The cluster edge keeps the leaf edge's direction, for example key->parent for leaves
            // that sent to the parent. It takes its token key from the first leaf edge folded into
            // it.
            const std::string clusterEdgeId = from + "->" + to;
            auto [edgeIt, edgeCreated] = edges.try_emplace(clusterEdgeId);
            GraphEdge& clusterEdge = edgeIt->second;
            // The map may have moved its records while it grew: the leaf's
            // edge is found again.
            leafEdge = edges.get(leaf.edgeId);
            if (edgeCreated) {
                clusterEdge.id = clusterEdgeId;
                clusterEdge.from = from;
                clusterEdge.to = to;
                clusterEdge.tokenKey = leafEdge->tokenKey;
                newEdges.push_back({group.key, leaf.parentOrdinal, toParent});
            }
            // When the leaf edge is the cluster edge itself, it is merged from a copy, so the
            // merge does not read the record it is writing.
            if (leafEdge == &clusterEdge) {
                const GraphEdge folded = *leafEdge;
                mergeLeafEdge(clusterEdge, folded);
            } else {
                mergeLeafEdge(clusterEdge, *leafEdge);
            }

            // The group's first fold adds its cluster and cluster edge, later
            // ones find them; the leaf and its edge leave. Anything else is
            // not followed.
            if (created != firstFold || edgeCreated != firstFold) followed = false;
            firstFold = false;
            // These cases break the assumption that the leaf's node and edge leave while the
            // cluster node and edge are new. Clearing `followed` makes the end positions be looked
            // up again.
            if (leafEdge == &clusterEdge || leaf.leafId == group.key) followed = false;
            const bool edgeErased = edges.erase(leaf.edgeId);
            const bool nodeErased = nodes.erase(leaf.leafId);
            if (!edgeErased || !nodeErased) followed = false;
            edgeGone[leaf.edgeOrdinal] = 1;
            nodeGone[leaf.leafOrdinal] = 1;
        }
    }

    // The ends of the remaining edges, as positions in the new node order.
    GraphEdgeEnds finalEnds;
    {
        std::size_t keptNodes = 0;
        // The kept nodes are renumbered in their old order. With 5 nodes where 1 and 3 are folded,
        // this gives [0, none, 1, none, 2], and a new cluster takes position 3.
        std::vector<std::uint32_t> newPosition(nodeCount, kNone);
        for (std::size_t n = 0; n < nodeCount; ++n) {
            if (!nodeGone[n]) newPosition[n] = static_cast<std::uint32_t>(keptNodes++);
        }
        std::size_t keptEdges = 0;
        for (std::size_t e = 0; e < edgeCount; ++e) keptEdges += edgeGone[e] ? 0 : 1;
        // The size check confirms that the maps changed exactly as recorded before the tracked
        // positions are trusted.
        if (followed && nodes.size() == keptNodes + newNodes.size() && edges.size() == keptEdges + newEdges.size()) {
            std::unordered_map<std::string_view, std::uint32_t> clusterPosition;
            for (std::size_t i = 0; i < newNodes.size(); ++i) {
                clusterPosition.emplace(newNodes[i], static_cast<std::uint32_t>(keptNodes + i));
            }
            // An end that was gone before stays gone. So does a parent that was itself folded,
            // which then has no position.
            const auto moved = [&](std::uint32_t n) { return n == kNone ? kNone : newPosition[n]; };
            finalEnds.reserve(edges.size());
            for (std::size_t e = 0; e < edgeCount; ++e) {
                if (!edgeGone[e]) finalEnds.emplace_back(moved(ends[e].first), moved(ends[e].second));
            }
            // Cluster edges are appended in creation order, matching where the edge map appended
            // them.
            for (const NewEdge& added : newEdges) {
                const auto found = clusterPosition.find(added.clusterKey);
                const std::uint32_t cluster = found == clusterPosition.end() ? kNone : found->second;
                const std::uint32_t parent = moved(added.parent);
                finalEnds.emplace_back(added.toParent ? cluster : parent, added.toParent ? parent : cluster);
            }
        } else {
            // Fallback: the ends are resolved by id in the map as it now stands.
            const NodeLookup lookup(nodes);
            for (const auto& [id, edge] : edges) finalEnds.emplace_back(lookup.find(edge.from), lookup.find(edge.to));
        }
    }

    // Transfer counts and datasets from the edges that remain.
    std::vector<GraphNode*> nodeAt;
    nodeAt.reserve(nodes.size());
    // Transfer counts and datasets are rebuilt from scratch for every node, folded clusters
    // included.
    for (auto& [id, node] : nodes) {
        node.inTx = 0;
        node.outTx = 0;
        node.datasets.clear();
        nodeAt.push_back(&node);
    }
    // Datasets are unioned in the order they are first met across the node's edges.
    const auto addDatasets = [](GraphNode& node, const GraphEdge& edge) {
        for (const auto& [dataset, totals] : edge.byDataset) {
            if (std::find(node.datasets.begin(), node.datasets.end(), dataset) == node.datasets.end()) {
                node.datasets.push_back(dataset);
            }
        }
    };
    std::size_t e = 0;
    for (const auto& [id, edge] : edges) {
        const auto [from, to] = finalEnds[e++];
        // An edge end that is not a node adds nothing.
        if (from != kNone) {
            nodeAt[from]->outTx += edge.count;
            addDatasets(*nodeAt[from], edge);
        }
        if (to != kNone) {
            nodeAt[to]->inTx += edge.count;
            addDatasets(*nodeAt[to], edge);
        }
    }
    LeafCollapseResult result{std::move(nodes), std::move(edges), {}};
    // Ends are returned only when valid ends came in, so a caller that passed none gets an empty
    // `edgeEnds`.
    if (givenEnds != nullptr) result.edgeEnds = std::move(finalEnds);
    return result;
}

}  // namespace

// The maps are taken by value and returned folded, and every edge end is looked up by id.
LeafCollapseResult collapseLeafNodes(GraphNodeMap nodes, GraphEdgeMap edges,
                                     const std::unordered_set<std::string>& protectedNodeIds,
                                     const std::unordered_set<std::string>& expandedLeafClusters) {
    return collapse(std::move(nodes), std::move(edges), protectedNodeIds, expandedLeafClusters, nullptr);
}

// Same as above, but starts from the caller's edge ends and also returns the ends of the folded
// maps.
LeafCollapseResult collapseLeafNodes(GraphNodeMap nodes, GraphEdgeMap edges,
                                     const std::unordered_set<std::string>& protectedNodeIds,
                                     const std::unordered_set<std::string>& expandedLeafClusters,
                                     const GraphEdgeEnds& edgeEnds) {
    return collapse(std::move(nodes), std::move(edges), protectedNodeIds, expandedLeafClusters, &edgeEnds);
}

// Normalizes each stored member address and drops any that normalize to empty.
std::vector<std::string> getClusterMemberAddresses(const GraphNode& node) {
    std::vector<std::string> out;
    out.reserve(node.virtualMemberAddresses.size());
    for (const std::string& member : node.virtualMemberAddresses) {
        std::string address = normalizeAddress(member);
        if (!address.empty()) out.push_back(std::move(address));
    }
    return out;
}

}  // namespace zarev::wb
