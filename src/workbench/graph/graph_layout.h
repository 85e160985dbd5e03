#pragma once
// The automatic layout: each connected component arranged in columns from
// left to right by flow level, components packed into rows of boxes. Also
// the layout lock and the model side of the Auto Layout command.

#include "workbench/core/graph_records.h"
#include "workbench/core/ordered_map.h"
#include "workbench/core/state.h"

#include <string>
#include <string_view>

namespace zarev::wb {

inline constexpr double LAYOUT_COL_GAP = 260;            // between columns (levels)
inline constexpr double LAYOUT_ROW_GAP = 84;             // between rows inside a column
inline constexpr double LAYOUT_OUTER_PAD = 110;          // inside each component's box
inline constexpr double LAYOUT_COMPONENT_GAP_X = 280;    // between component boxes
inline constexpr double LAYOUT_COMPONENT_GAP_Y = 220;    // between rows of boxes
inline constexpr double LAYOUT_ROW_WIDTH_LIMIT = 4600;   // a box ending beyond this starts a new row

inline constexpr std::string_view AUTO_LAYOUT_MODE_INVESTIGATION = "investigation";
inline constexpr std::string_view AUTO_LAYOUT_MODE_FLOW = "flow";

inline constexpr std::string_view LAYOUT_LOCKED_MESSAGE = "Layout is locked. Unlock layout before using Auto Layout.";
inline constexpr std::string_view LAYOUT_REFRESHED_MESSAGE = "Layout refreshed.";
inline constexpr std::string_view LAYOUT_LOCK_ON_MESSAGE = "Layout locked. Auto Layout is disabled for this project.";
inline constexpr std::string_view LAYOUT_LOCK_OFF_MESSAGE = "Layout unlocked. Auto Layout is available.";

// "flow" (any case) is the flow mode; anything else reads as "investigation".
std::string_view normalizeAutoLayoutMode(std::string_view mode);

struct AutoLayoutOptions {
    std::string mode;  // empty: settings.autoLayoutMode
};

// Lays out `nodes` (x and y of every record) over `edges`, then persists the
// published graph's positions. An empty node map does nothing.
//
// Components (edges taken undirected, depth-first from each unvisited node in
// map order) are placed in this order: in investigation mode the one holding
// the selected node's address first, then the earlier first activity; in
// both modes then the larger one, then the smaller least id (locale order).
// Inside a component, columns are flow levels and each column is sorted by
// first activity (investigation mode), barycentre of the incoming neighbours
// in the previous column, weight (inTx + outTx), then id.
void autoLayoutGraphData(State& state, OrderedMap<std::string, GraphNode>& nodes,
                         const OrderedMap<std::string, GraphEdge>& edges, const AutoLayoutOptions& options = {});

// The Auto Layout command on the published graph: false when the layout is
// locked (the caller reports LAYOUT_LOCKED_MESSAGE, always shown); otherwise
// lays out state.graph, persists its positions and returns true. Fitting the
// view, the frame, the commit with an undo step and LAYOUT_REFRESHED_MESSAGE
// are the caller's.
bool autoLayoutGraph(State& state);

bool isLayoutLocked(const State& state);

// Sets the lock; locking persists the published graph's positions first.
// Returns the message to report; the caller refreshes the controls and
// commits without an undo step.
std::string_view setLayoutLocked(State& state, bool locked);

// What the zoom dock's lock button (`layoutLockBtn`) and Auto Layout button
// (`layoutBtn`) show.
struct LayoutLockControls {
    bool lockPressed = false;
    std::string_view lockLabel;  // also its tooltip
    bool autoLayoutEnabled = true;
    std::string_view autoLayoutTooltip;
};
LayoutLockControls layoutLockControls(const State& state);

}  // namespace zarev::wb
