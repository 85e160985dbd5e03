/*
 * Puts each freshly built node back at its stored position, moves nodes stored on top of one
 * another apart, and places collapsed clusters that sit at the origin beside their neighbours.
 * restoreNodePositions walks the nodes in locale order of their ids, so the same graph always
 * gives the same result. Each placement goes into an OccupiedGrid that later placements steer
 * clear of. Nodes without a stored position are placed only after all the others, so that their
 * neighbours' positions are already known. Moved or newly placed positions of kept nodes are
 * written back to state.nodePositions, which persistNodePositions also fills for all kept nodes.
 */
#include "workbench/graph/node_positions.h"

#include "common/collation.h"
#include "common/js_number.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zarev::wb {

double nodeWorldRadius(const State& state, const GraphNode& node) {
    if (const NodeStyleOverride* style = state.nodeStyleOverrides.get(node.id);
        style != nullptr && std::isfinite(style->size)) {
        return std::clamp(style->size, 4.0, 30.0);
    }
    if (node.isVirtual) {
        // A member count of 0 is read as 1, so such a cluster gets 7 + log2(2) × 2.4 = 9.4.
        const double members = node.virtualMembers != 0 ? static_cast<double>(node.virtualMembers) : 1.0;
        // The cap is reached from 10 members: log2(11) × 2.4 ≈ 8.3, which is cut to 8 for a radius
        // of 15.
        return 7 + std::min(8.0, std::log2(members + 1) * 2.4);
    }
    // For example, 7 transfers give log2(8) × 2.2 = 6.6, a radius of 12.6, raised to 14 for a
    // manual node. From 17 transfers the cap holds and the radius is 15.
    const double radius = 6 + std::min(9.0, std::log2(static_cast<double>(node.inTx + node.outTx) + 1) * 2.2);
    return state.manualNodes.contains(node.id) ? std::max(radius, 14.0) : radius;
}

bool shouldPersistNodePosition(const GraphNode& node) {
    // A virtual node is kept only when it is a collapsed cluster and its leafClusterKey equals its
    // id. A collapsed cluster with any other id gets no stored position.
    return !node.isVirtual || (isCollapsedClusterNode(node) && node.leafClusterKey == node.id);
}

std::optional<LayoutPoint> storedNodePosition(const State& state, std::string_view id) {
    const NodePosition* stored = state.nodePositions.get(id);
    // A NaN or infinite coordinate counts as no stored position, so the node goes down the same
    // path as a node that was never stored.
    if (stored == nullptr || !std::isfinite(stored->x) || !std::isfinite(stored->y)) return std::nullopt;
    return LayoutPoint{stored->x, stored->y};
}

namespace {

double degreesToRadians(std::int64_t degrees) { return static_cast<double>(degrees) * std::numbers::pi / 180.0; }

bool nearOrigin(const GraphNode& node) {
    return std::abs(node.x) <= MEANINGFUL_POSITION_THRESHOLD && std::abs(node.y) <= MEANINGFUL_POSITION_THRESHOLD;
}

// The seed joins the id and the stored coordinates, so the same node stored at the same spot
// always starts its search at the same angle and lands on the same clear spot on every rebuild.
LayoutPoint collisionNudge(const OccupiedGrid& occupied, std::string_view id, LayoutPoint stored) {
    std::string seed = "restore-collision:";
    seed += id;
    seed += ':';
    appendJsNumberText(seed, stored.x);
    seed += ':';
    appendJsNumberText(seed, stored.y);
    const double angle = degreesToRadians(hashMagnitude(seed) % 360);
    return nudgeSpawnAwayFromOccupied(stored, angle, occupied, RESTORE_COLLISION_RINGS);
}

}  // namespace

void restoreNodePositions(State& state, OrderedMap<std::string, GraphNode>& nodes,
                          const OrderedMap<std::string, GraphEdge>& edges) {
    // These pointers and views point into `nodes`, which must not change size while they are in
    // use.
    std::vector<GraphNode*> records;
    std::vector<std::string_view> ids;
    records.reserve(nodes.size());
    ids.reserve(nodes.size());
    for (auto& [id, node] : nodes) {
        records.push_back(&node);
        ids.push_back(id);
    }
    const std::size_t n = records.size();
    if (n == 0) return;

    // Node indexes in locale order of the ids; equal ids keep map order.
    const std::vector<std::uint32_t> ranks = localeRanks(ids);
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return ranks[a] < ranks[b]; });

    OccupiedGrid occupied;
    std::vector<char> placed(n, 0);
    double placedSumX = 0;
    double placedSumY = 0;
    std::size_t placedCount = 0;
    // Each placement adds to the running sums used by the centroid fallback. It also registers a
    // disc of the node's drawn radius, so later nudges keep clear of the whole node and not only
    // its centre.
    auto place = [&](std::uint32_t index, LayoutPoint at) {
        GraphNode& node = *records[index];
        node.x = at.x;
        node.y = at.y;
        placed[index] = 1;
        placedSumX += at.x;
        placedSumY += at.y;
        ++placedCount;
        occupied.add({at.x, at.y, nodeWorldRadius(state, node)});
    };

    std::vector<std::uint32_t> deferred;
    for (const std::uint32_t index : order) {
        GraphNode& node = *records[index];
        const bool persist = shouldPersistNodePosition(node);
        if (const auto stored = storedNodePosition(state, ids[index])) {
            LayoutPoint at = *stored;
            // Only nodes placed earlier in locale order are in the grid, so when two nodes are
            // stacked the later id moves and the earlier one keeps its stored spot. The moved spot
            // is saved so the next rebuild restores it without nudging it again.
            if (occupied.anyWithin(at.x, at.y, NODE_STACK_DISTANCE)) at = collisionNudge(occupied, ids[index], at);
            place(index, at);
            if (persist && at != *stored) state.nodePositions.insert_or_assign(node.id, NodePosition{at.x, at.y});
        } else if (persist && node.isVirtual && nearOrigin(node)) {
            deferred.push_back(index);
        } else {
            // Every other node keeps its current coordinates, but it still enters the grid, so the
            // held-back nodes avoid it.
            place(index, {node.x, node.y});
        }
    }
    // Without held-back nodes there is nothing left to place, and the lookups below are skipped.
    if (deferred.empty()) return;

    // Stored positions of ids outside the graph take part in the fallback
    // base; nothing stored is left unplaced inside the graph at this point.
    std::unordered_map<std::string_view, std::uint32_t> indexById;
    indexById.reserve(n * 2);
    for (std::uint32_t i = 0; i < n; ++i) indexById.emplace(ids[i], i);
    double storedSumX = 0;
    double storedSumY = 0;
    std::size_t storedCount = 0;
    for (const auto& [id, position] : state.nodePositions) {
        if (!std::isfinite(position.x) || !std::isfinite(position.y)) continue;
        const auto it = indexById.find(id);
        if (it != indexById.end() && placed[it->second]) continue;
        storedSumX += position.x;
        storedSumY += position.y;
        ++storedCount;
    }

    // Neighbours of the deferred nodes, each once, in the order the edges
    // name them.
    std::unordered_map<std::uint32_t, std::vector<std::string_view>> neighbours;
    for (const std::uint32_t index : deferred) neighbours.emplace(index, std::vector<std::string_view>{});
    std::unordered_map<std::uint32_t, std::unordered_set<std::string_view>> seen;
    // Records `to` as a neighbour of `from` only when `from` is a held-back node. The seen set
    // keeps each neighbour once, even when it is linked by several edges. Calling this both ways
    // makes edge direction irrelevant.
    auto link = [&](std::string_view from, std::string_view to) {
        const auto it = indexById.find(from);
        if (it == indexById.end()) return;
        const auto list = neighbours.find(it->second);
        if (list == neighbours.end()) return;
        if (seen[it->second].insert(to).second) list->second.push_back(to);
    };
    for (const auto& [edgeId, edge] : edges) {
        link(edge.from, edge.to);
        link(edge.to, edge.from);
    }

    // Held-back nodes are placed in locale order. Each one becomes placed, so a later held-back
    // neighbour can anchor on it, and it joins the grid and the centroid sums.
    for (const std::uint32_t index : deferred) {
        GraphNode& node = *records[index];
        double sumX = 0;
        double sumY = 0;
        std::size_t anchors = 0;
        // A neighbour anchors with its placed position or, when it is not placed, with its stored
        // position. A neighbour with neither does not count.
        for (std::string_view neighbour : neighbours[index]) {
            const auto it = indexById.find(neighbour);
            if (it != indexById.end() && placed[it->second]) {
                sumX += records[it->second]->x;
                sumY += records[it->second]->y;
                ++anchors;
            } else if (const auto stored = storedNodePosition(state, neighbour)) {
                sumX += stored->x;
                sumY += stored->y;
                ++anchors;
            }
        }
        // The base is the mean of the anchors. Without anchors it is the mean of all placed nodes
        // and stored positions outside the graph. Without any of those it is the default base.
        LayoutPoint base = DEFAULT_PLACEMENT_BASE;
        if (anchors > 0) {
            base = {sumX / anchors, sumY / anchors};
        } else if (placedCount + storedCount > 0) {
            const double count = static_cast<double>(placedCount + storedCount);
            base = {(placedSumX + storedSumX) / count, (placedSumY + storedSumY) / count};
        }
        // computeDeterministicFallbackNodePosition
        const std::int64_t seed = hashMagnitude("pos:" + node.id);
        const double angle = degreesToRadians(seed % 360);
        const double radial = 72.0 + static_cast<double>(seed % 7) * 16.0;
        const LayoutPoint candidate{base.x + std::cos(angle) * radial, base.y + std::sin(angle) * radial};
        const LayoutPoint at = nudgeSpawnAwayFromOccupied(candidate, angle, occupied, NEW_NODE_RINGS);
        place(index, at);
        if (shouldPersistNodePosition(node)) state.nodePositions.insert_or_assign(node.id, NodePosition{at.x, at.y});
    }
}

// For example, 3 of 5 counted nodes away from the origin gives true, 2 of 2 gives true, and 1 of 2
// gives false. A node with a non-finite coordinate counts but is never away.
bool hasMeaningfulPositions(const OrderedMap<std::string, GraphNode>& nodes) {
    std::size_t counted = 0;
    std::size_t away = 0;
    for (const auto& [id, node] : nodes) {
        // Virtual nodes that keep no position are left out of both counts.
        if (node.isVirtual && !shouldPersistNodePosition(node)) continue;
        ++counted;
        if (std::isfinite(node.x) && std::isfinite(node.y) &&
            (std::abs(node.x) > MEANINGFUL_POSITION_THRESHOLD || std::abs(node.y) > MEANINGFUL_POSITION_THRESHOLD)) {
            ++away;
        }
    }
    return counted > 0 && away >= std::min<std::size_t>(3, counted);
}

void persistNodePositions(State& state, const OrderedMap<std::string, GraphNode>& nodes) {
    for (const auto& [id, node] : nodes) {
        // Non-finite positions are skipped, so the store keeps whatever it held for that id.
        if (!shouldPersistNodePosition(node) || !std::isfinite(node.x) || !std::isfinite(node.y)) continue;
        state.nodePositions.insert_or_assign(id, NodePosition{node.x, node.y});
    }
}

void persistNodePositions(State& state) { persistNodePositions(state, state.graph.nodes); }

}  // namespace zarev::wb
