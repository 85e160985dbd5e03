#pragma once
// Node positions across rebuilds: every rebuild makes fresh node records, and
// `state.nodePositions` puts each node back where the analyst left it. Nodes
// stored on top of each other are separated, nodes without a stored position
// get a deterministic place beside their neighbours.

#include "workbench/core/graph_records.h"
#include "workbench/core/ordered_map.h"
#include "workbench/core/state.h"
#include "workbench/graph/free_point.h"

#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

// Nodes within this distance of an occupied spot count as stacked.
inline constexpr double NODE_STACK_DISTANCE = 8;
// Coordinates within this distance of 0 count as "at the origin".
inline constexpr double MEANINGFUL_POSITION_THRESHOLD = 0.5;
inline constexpr LayoutPoint DEFAULT_PLACEMENT_BASE{300, 220};
// Rings that move a stacked stored node, and rings that place a new node.
inline constexpr FreePointOptions RESTORE_COLLISION_RINGS{58, 54, 26, 24};
inline constexpr FreePointOptions NEW_NODE_RINGS{46, 0, 24, 20};

// World radius of a node as the canvas draws it: a finite size override
// clamped to 4..30; a virtual node 7 + min(8, log2(members + 1) × 2.4); any
// other node 6 + min(9, log2(inTx + outTx + 1) × 2.2), at least 14 for a
// manual node.
double nodeWorldRadius(const State& state, const GraphNode& node);

// A position is kept for a node that is not virtual, and for a collapsed
// cluster whose cluster key is its id (leaf clusters, Bitcoin import
// clusters). Settlement nodes keep none.
bool shouldPersistNodePosition(const GraphNode& node);

// The stored position of `id` when both coordinates are finite.
std::optional<LayoutPoint> storedNodePosition(const State& state, std::string_view id);

// Sets every node's x and y: stored positions first (a node stacked on an
// earlier one, in locale order of the ids, is moved to the first clear spot
// of the collision rings), then a place for each node without one. Moved and
// newly placed nodes whose position is kept are written to nodePositions.
// Nodes without a stored position keep the position they have (the origin for
// fresh records), except collapsed clusters at the origin, which are placed
// beside their neighbours.
void restoreNodePositions(State& state, OrderedMap<std::string, GraphNode>& nodes,
                          const OrderedMap<std::string, GraphEdge>& edges);

// True when min(3, n) of the n nodes that count (not virtual, or kept) lie
// away from the origin; false without such nodes.
bool hasMeaningfulPositions(const OrderedMap<std::string, GraphNode>& nodes);

// Writes the positions of the kept nodes of `nodes` (the published graph's
// by default) into nodePositions.
void persistNodePositions(State& state);
void persistNodePositions(State& state, const OrderedMap<std::string, GraphNode>& nodes);

}  // namespace zarev::wb
