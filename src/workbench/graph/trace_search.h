#pragma once
// The bounded search for directed paths between two nodes, and their ranking:
// short paths through busy flows first.

#include "workbench/core/graph_records.h"
#include "workbench/core/project_records.h"
#include "workbench/core/state.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

inline constexpr std::int64_t TRACE_PATH_LIMIT_MIN = 1;
inline constexpr std::int64_t TRACE_PATH_LIMIT_MAX = 20;
inline constexpr std::int64_t TRACE_PATH_LIMIT_DEFAULT = 5;
inline constexpr std::int64_t TRACE_MAX_EXPLORED_DEFAULT = 40000;

// Search options; a NaN (the default) is a missing option.
struct TraceSearchOptions {
    double maxPaths = kUnknownNumber;       // 1..20, default 5
    double maxDepth = kUnknownNumber;       // edges, 2..18, default 10
    double maxExplored = kUnknownNumber;    // links, 1,000..250,000, default 40,000
    double maxCandidates = kUnknownNumber;  // maxPaths + 4..3,000, default max(16 × maxPaths, maxPaths + 8)
};

// The bounds a trace with path limit L uses (L floored and clamped to 1..20,
// 5 when missing): depth max(3, min(13, L + 6)), 40,000 links, max(18 L, L + 10)
// candidates; maxPaths is L.
TraceSearchOptions getTraceSearchParams(double pathLimit);

struct TraceSearchResult {
    std::vector<TracePath> paths;
    bool truncated = false;
};

// 140 / max(1, hops) + 11 × log2(1 + bottleneck) + 4 × log2(1 + total count).
double tracePathProfileScore(std::int64_t hops, std::int64_t bottleneck, std::int64_t totalCount);

// Better first: higher score, fewer hops, higher bottleneck, higher total
// count, then the edge ids joined by "|" in locale order.
bool compareTracePathCandidates(const TracePath& a, const TracePath& b);

// Candidates with the same edge sequence merged (the better one kept), sorted
// by compareTracePathCandidates, the first `maxPaths` kept.
std::vector<TracePath> rankTracePathCandidates(std::vector<TracePath> candidates, std::size_t maxPaths);

// Simple directed paths from `fromId` to `toId` over the visible edges,
// breadth first, each node's links taken busiest first. Ends early, with
// `truncated`, when more than maxExplored links were followed or maxCandidates
// paths were found; the best paths found so far are returned. The same node
// at both ends gives the one path of that node alone (score 1).
TraceSearchResult findRankedDirectedPaths(const Graph& graph, std::string_view fromId, std::string_view toId,
                                          const TraceSearchOptions& options = {});

}  // namespace zarev::wb
