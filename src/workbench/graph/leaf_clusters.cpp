#include "workbench/graph/leaf_clusters.h"

#include "workbench/domain/addresses.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zarev::wb {

namespace {

struct Candidate {
    std::string leafId;
    std::string edgeId;
    std::string parentId;
    std::int64_t weight = 0;
};

struct Group {
    std::string key;
    std::string parentId;
    std::string_view direction;
    std::vector<Candidate> members;
};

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
        if (cluster.sampleHashes.size() >= EDGE_SAMPLE_HASH_LIMIT) break;
        if (std::find(cluster.sampleHashes.begin(), cluster.sampleHashes.end(), hash) == cluster.sampleHashes.end()) {
            cluster.sampleHashes.push_back(hash);
        }
    }
    if (leaf.changeLikely) {
        cluster.changeLikely = true;
        cluster.changeOutputCount += leaf.changeOutputCount > 0 ? leaf.changeOutputCount : 1;
        if (cluster.changeReason.empty()) cluster.changeReason = leaf.changeReason;
        cluster.changeConfidence = std::max(cluster.changeConfidence, leaf.changeConfidence);
    }
}

}  // namespace

std::string buildLeafClusterKey(std::string_view parentId, std::string_view direction) {
    std::string key(LEAF_CLUSTER_KEY_PREFIX);
    key += parentId;
    key += "__";
    key += direction;
    return key;
}

std::int64_t resolveAutoLeafClusterTxLimit(std::size_t candidates) {
    if (candidates >= AUTO_LEAF_CLUSTER_LARGE_FANOUT) return AUTO_LEAF_CLUSTER_LARGE_TX_LIMIT;
    if (candidates >= AUTO_LEAF_CLUSTER_MEDIUM_FANOUT) return AUTO_LEAF_CLUSTER_MEDIUM_TX_LIMIT;
    return AUTO_LEAF_CLUSTER_BASE_TX_LIMIT;
}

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

LeafCollapseResult collapseLeafNodes(GraphNodeMap nodes, GraphEdgeMap edges,
                                     const std::unordered_set<std::string>& protectedNodeIds,
                                     const std::unordered_set<std::string>& expandedLeafClusters) {
    // The first edge of every node with exactly one edge.
    std::unordered_map<std::string_view, const GraphEdge*> edgeOfLeaf;
    for (const auto& [id, node] : nodes) {
        if (!node.isVirtual && node.inDegree + node.outDegree == 1 && !protectedNodeIds.contains(id)) {
            edgeOfLeaf.emplace(id, nullptr);
        }
    }
    for (const auto& [id, edge] : edges) {
        if (!nodes.contains(edge.from) || !nodes.contains(edge.to)) continue;
        for (const std::string* end : {&edge.from, &edge.to}) {
            auto it = edgeOfLeaf.find(*end);
            if (it != edgeOfLeaf.end() && it->second == nullptr) it->second = &edge;
        }
    }

    // Candidates grouped by cluster key, groups and members in node order.
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> groupIndex;
    for (const auto& [id, node] : nodes) {
        auto it = edgeOfLeaf.find(id);
        if (it == edgeOfLeaf.end() || it->second == nullptr) continue;
        const GraphEdge& edge = *it->second;
        const bool toParent = edge.from == id;
        const std::string& parentId = toParent ? edge.to : edge.from;
        const std::string_view direction = toParent ? LEAF_CLUSTER_DIRECTION_TO_PARENT : LEAF_CLUSTER_DIRECTION_FROM_PARENT;
        std::string key = buildLeafClusterKey(parentId, direction);
        auto [slot, inserted] = groupIndex.try_emplace(key, groups.size());
        if (inserted) groups.push_back(Group{std::move(key), parentId, direction, {}});
        groups[slot->second].members.push_back(Candidate{id, edge.id, parentId, node.inTx + node.outTx});
    }

    for (Group& group : groups) {
        if (expandedLeafClusters.contains(group.key)) continue;
        const std::int64_t limit = resolveAutoLeafClusterTxLimit(group.members.size());
        const auto lowSignal = static_cast<std::size_t>(std::count_if(
            group.members.begin(), group.members.end(), [&](const Candidate& c) { return c.weight <= limit; }));
        if (lowSignal < MIN_COLLAPSED_LEAF_CLUSTER_MEMBERS) continue;

        const bool toParent = group.direction == LEAF_CLUSTER_DIRECTION_TO_PARENT;
        for (const Candidate& leaf : group.members) {
            if (leaf.weight > limit) continue;
            GraphNode* leafNode = nodes.get(leaf.leafId);
            const GraphEdge* leafEdge = edges.get(leaf.edgeId);
            if (leafNode == nullptr || leafEdge == nullptr) continue;
            std::string memberAddress = leafNode->address;
            if (memberAddress.empty()) memberAddress = normalizeAddress(leaf.leafId);
            if (memberAddress.empty()) memberAddress = leaf.leafId;

            auto [clusterIt, created] = nodes.try_emplace(group.key);
            GraphNode& cluster = clusterIt->second;
            if (created) {
                cluster.id = group.key;
                cluster.isVirtual = true;
                cluster.leafClusterKey = group.key;
                cluster.leafClusterParentId = group.parentId;
                cluster.leafClusterDirection = std::string(group.direction);
            }
            cluster.virtualLabel = std::string(toParent ? SMALL_SOURCES_LABEL : SMALL_DESTINATIONS_LABEL);
            cluster.virtualMembers += 1;
            cluster.virtualMemberIds.push_back(leaf.leafId);
            cluster.virtualMemberAddresses.push_back(std::move(memberAddress));

            const std::string& from = toParent ? group.key : group.parentId;
            const std::string& to = toParent ? group.parentId : group.key;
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
            }
            if (leafEdge == &clusterEdge) {
                const GraphEdge folded = *leafEdge;
                mergeLeafEdge(clusterEdge, folded);
            } else {
                mergeLeafEdge(clusterEdge, *leafEdge);
            }

            edges.erase(leaf.edgeId);
            nodes.erase(leaf.leafId);
        }
    }

    // Transfer counts and datasets from the edges that remain.
    for (auto& [id, node] : nodes) {
        node.inTx = 0;
        node.outTx = 0;
        node.datasets.clear();
    }
    const auto addDatasets = [](GraphNode& node, const GraphEdge& edge) {
        for (const auto& [dataset, totals] : edge.byDataset) {
            if (std::find(node.datasets.begin(), node.datasets.end(), dataset) == node.datasets.end()) {
                node.datasets.push_back(dataset);
            }
        }
    };
    for (const auto& [id, edge] : edges) {
        if (GraphNode* from = nodes.get(edge.from)) {
            from->outTx += edge.count;
            addDatasets(*from, edge);
        }
        if (GraphNode* to = nodes.get(edge.to)) {
            to->inTx += edge.count;
            addDatasets(*to, edge);
        }
    }
    return LeafCollapseResult{std::move(nodes), std::move(edges)};
}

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
