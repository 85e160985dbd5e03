#pragma once
// Trace paths on the published graph: the "From" and "To" field texts
// resolved to nodes, the ranked paths between them, the highlighted path
// (read by the renderer), and the texts of the "Trace" panel's results list.
// The panel itself (fields, buttons, focus, commit) lives with the shell.

#include "workbench/core/graph_records.h"
#include "workbench/core/state.h"
#include "workbench/graph/trace_search.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

inline constexpr std::string_view TRACE_NO_PATHS_TEXT = "No paths found.";
inline constexpr std::string_view TRACE_RESULTS_TITLE = "Trace results";
inline constexpr std::size_t TRACE_ROUTE_NODE_LIMIT = 4;

// The node a field text names in the published graph, or nullptr: the text
// trimmed (empty names nothing); a node whose id is the text or the text in
// lower case; else the first node, in node order, whose display label in
// lower case equals the lower-cased text; else the first whose lower-cased
// display label contains it.
const GraphNode* resolveNodeQuery(const State& state, std::string_view text);

// The path limit of `state.settings.tracePathLimit`, floored and clamped to
// 1..20, 5 when missing.
std::int64_t tracePathLimit(const State& state);

// Clears every trace view field: no paths, no highlight, not truncated.
void clearTraceView(State& state);

struct ComputeTracePathsOptions {
    bool preserveSelection = false;  // keep the highlighted rank (clamped to the paths found)
};

// Recomputes view.tracePaths and the highlight from the two field texts with
// the bounds of the path limit. Endpoints that name no node, or no path
// between them, leave the trace empty. The caller refreshes the list and
// requests the frame.
void computeTracePaths(State& state, std::string_view fromText, std::string_view toText,
                       const ComputeTracePathsOptions& options = {});

// What every rebuild runs once the new graph is published: the trace again,
// keeping the highlighted rank.
inline void recomputeTracePaths(State& state, std::string_view fromText, std::string_view toText) {
    computeTracePaths(state, fromText, toText, {true});
}

// Highlights the path at `index`; an index outside the list clears the
// highlight (index -1, empty node and edge sets).
void selectTracePathByIndex(State& state, std::int64_t index);

// Running a trace from the panel: the limit field's value floored (else the
// current setting, else 5; NaN is a missing value) clamped to 1..20 is stored
// in the setting, and the paths are recomputed without keeping the
// highlight. Returns the limit, for the field and the "Path limit: <limit>"
// summary.
std::int64_t performTrace(State& state, std::string_view fromText, std::string_view toText, double limitFieldValue);

// The "Trace" panel's results list.
struct TraceResultItem {
    std::string rank;   // "#1"
    std::string kind;   // "Same node", "Direct path", "Indirect path"
    std::string hops;   // "1 hop", "3 hops"
    std::string route;  // up to 4 node labels joined by " -> ", then " -> ..."
    bool active = false;
};
struct TraceResultsList {
    std::string title;      // "Trace results", "Trace results (1 path)", "Trace results (3 paths)"
    std::string emptyText;  // "No paths found." without paths, else empty
    std::vector<TraceResultItem> items;
};
TraceResultsList traceResultsList(const State& state);

}  // namespace zarev::wb
