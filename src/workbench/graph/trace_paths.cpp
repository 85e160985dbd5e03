/*
 * Resolves the analyst's from and to text to graph nodes, runs the ranked directed path search
 * between them, and keeps the paths and the active one in state.view for the results list.
 * computeTracePaths clears the old results first, so a failed lookup or an empty search leaves no
 * stale highlight. selectTracePathByIndex turns one path into the node and edge sets that are
 * highlighted. performTrace saves the resolved limit into the settings before it searches, so
 * later searches use the same limit.
 */
#include "workbench/graph/trace_paths.h"

#include "common/text.h"
#include "workbench/domain/text_rules.h"
#include "workbench/graph/graph_labels.h"

#include <algorithm>
#include <cmath>

namespace zarev::wb {

// The match order is the exact id, then the lowercased id, then a display label equal to the
// lowercased query, and otherwise the first label in map order that contains it. Text that is
// empty after trimming matches nothing.
const GraphNode* resolveNodeQuery(const State& state, std::string_view text) {
    const std::string_view query = trimJsWhitespace(text);
    if (query.empty()) return nullptr;
    const auto& nodes = state.graph.nodes;
    if (const GraphNode* node = nodes.get(query)) return node;
    const std::string lower = toLowerText(query);
    if (const GraphNode* node = nodes.get(lower)) return node;
    const GraphNode* containing = nullptr;
    for (const auto& [id, node] : nodes) {
        const std::string label = toLowerText(resolveNodeDisplayLabel(state, node));
        if (label == lower) return &node;
        // The loop goes on after the first label that contains the query, so an exact label match
        // anywhere beats an earlier partial match.
        if (containing == nullptr && label.find(lower) != std::string::npos) containing = &node;
    }
    return containing;
}

std::int64_t tracePathLimit(const State& state) {
    return static_cast<std::int64_t>(getTraceSearchParams(state.settings.tracePathLimit).maxPaths);
}

void clearTraceView(State& state) {
    state.view.tracePaths.clear();
    state.view.activeTracePathIndex = -1;
    state.view.traceNodePath.clear();
    state.view.traceEdgePath.clear();
    state.view.traceSearchTruncated = false;
}

void computeTracePaths(State& state, std::string_view fromText, std::string_view toText,
                       const ComputeTracePathsOptions& options) {
    // The index is read before clearTraceView resets it to -1. Without preserveSelection the first
    // path becomes active.
    const std::int64_t preferred = options.preserveSelection ? state.view.activeTracePathIndex : 0;
    clearTraceView(state);
    const GraphNode* from = resolveNodeQuery(state, fromText);
    const GraphNode* to = resolveNodeQuery(state, toText);
    if (from == nullptr || to == nullptr) return;
    TraceSearchResult result =
        findRankedDirectedPaths(state.graph, from->id, to->id, getTraceSearchParams(state.settings.tracePathLimit));
    if (result.paths.empty()) return;
    state.view.tracePaths = std::move(result.paths);
    state.view.traceSearchTruncated = result.truncated;
    const auto last = static_cast<std::int64_t>(state.view.tracePaths.size()) - 1;
    // The earlier index is clamped into the new results. For example, path 4 was active and the
    // search now finds 3 paths, so index 2 becomes active. A previous -1 becomes 0.
    selectTracePathByIndex(state, std::clamp<std::int64_t>(preferred, 0, last));
}

void selectTracePathByIndex(State& state, std::int64_t index) {
    ViewState& view = state.view;
    view.traceNodePath.clear();
    view.traceEdgePath.clear();
    // Any index out of range, including -1, leaves nothing highlighted.
    if (index < 0 || index >= static_cast<std::int64_t>(view.tracePaths.size())) {
        view.activeTracePathIndex = -1;
        return;
    }
    view.activeTracePathIndex = index;
    const TracePath& path = view.tracePaths[static_cast<std::size_t>(index)];
    view.traceNodePath.insert(path.nodes.begin(), path.nodes.end());
    view.traceEdgePath.insert(path.edges.begin(), path.edges.end());
}

std::int64_t performTrace(State& state, std::string_view fromText, std::string_view toText, double limitFieldValue) {
    // A non-finite field value counts as 0, and fractions are floored, so 7.9 becomes 7. A 0 falls
    // back to the stored setting, and when that is also 0, kUnknownNumber is passed instead.
    const double field = std::isfinite(limitFieldValue) ? std::floor(limitFieldValue) : 0;
    const double chosen = field != 0 ? field : static_cast<double>(state.settings.tracePathLimit);
    const auto limit = static_cast<std::int64_t>(getTraceSearchParams(chosen != 0 ? chosen : kUnknownNumber).maxPaths);
    // The value returned by getTraceSearchParams is stored and returned, which can differ from the
    // number that was typed in.
    state.settings.tracePathLimit = static_cast<int>(limit);
    computeTracePaths(state, fromText, toText, {false});
    return limit;
}

TraceResultsList traceResultsList(const State& state) {
    TraceResultsList list;
    const auto& paths = state.view.tracePaths;
    list.title = std::string(TRACE_RESULTS_TITLE);
    if (paths.empty()) {
        list.emptyText = std::string(TRACE_NO_PATHS_TEXT);
        return list;
    }
    // For example, 3 paths add " (3 paths)" to the title, and 1 path adds " (1 path)".
    list.title += " (" + std::to_string(paths.size()) + (paths.size() == 1 ? " path)" : " paths)");
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const TracePath& path = paths[i];
        TraceResultItem item;
        item.rank = "#" + std::to_string(i + 1);
        item.kind = path.edgeLength == 0 ? "Same node" : (path.edgeLength == 1 ? "Direct path" : "Indirect path");
        item.hops = std::to_string(path.edgeLength) + (path.edgeLength == 1 ? " hop" : " hops");
        // The route shows at most TRACE_ROUTE_NODE_LIMIT nodes. An id that is no longer in the
        // graph is shown in its shortAddress form.
        for (std::size_t n = 0; n < path.nodes.size() && n < TRACE_ROUTE_NODE_LIMIT; ++n) {
            if (n > 0) item.route += " -> ";
            const GraphNode* node = state.graph.nodes.get(path.nodes[n]);
            item.route += node != nullptr ? resolveNodeDisplayLabel(state, *node) : shortAddress(path.nodes[n]);
        }
        if (path.nodes.size() > TRACE_ROUTE_NODE_LIMIT) item.route += " -> ...";
        item.active = static_cast<std::int64_t>(i) == state.view.activeTracePathIndex;
        list.items.push_back(std::move(item));
    }
    return list;
}

}  // namespace zarev::wb
