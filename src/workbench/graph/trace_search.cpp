#include "workbench/graph/trace_search.h"

#include "common/collation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace zarev::wb {

namespace {

double clampOption(double value, double fallback, double low, double high) {
    const double chosen = std::isfinite(value) ? std::floor(value) : fallback;
    return std::clamp(chosen, low, high);
}

std::string joinEdgeIds(const TracePath& path, char separator) {
    std::string joined;
    for (std::size_t i = 0; i < path.edges.size(); ++i) {
        if (i > 0) joined += separator;
        joined += path.edges[i];
    }
    return joined;
}

// Negative when `a` ranks before `b`, up to the edge ids.
int compareProfiles(const TracePath& a, const TracePath& b) {
    if (a.score != b.score) return a.score > b.score ? -1 : 1;
    if (a.edgeLength != b.edgeLength) return a.edgeLength < b.edgeLength ? -1 : 1;
    if (a.bottleneck != b.bottleneck) return a.bottleneck > b.bottleneck ? -1 : 1;
    if (a.totalCount != b.totalCount) return a.totalCount > b.totalCount ? -1 : 1;
    return 0;
}

struct Link {
    std::uint32_t target;  // interned node
    const GraphEdge* edge;
    std::int64_t count;
    double value;
};

struct Bucket {
    std::vector<const GraphEdge*> edges;  // edge order
    std::vector<Link> links;              // busiest first, once sorted
    bool sorted = false;
};

// One partial path: its last link and a pointer to the path it extends.
struct Partial {
    std::uint32_t parent;
    std::uint32_t node;
    const GraphEdge* edge;  // null for the source alone
    std::int64_t depth;
    std::int64_t totalCount;
    std::int64_t bottleneck;
    double totalValue;
};

constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();

}  // namespace

TraceSearchOptions getTraceSearchParams(double pathLimit) {
    const double limit =
        clampOption(pathLimit, static_cast<double>(TRACE_PATH_LIMIT_DEFAULT), static_cast<double>(TRACE_PATH_LIMIT_MIN),
                    static_cast<double>(TRACE_PATH_LIMIT_MAX));
    TraceSearchOptions options;
    options.maxPaths = limit;
    options.maxDepth = std::max(3.0, std::min(13.0, limit + 6));
    options.maxExplored = static_cast<double>(TRACE_MAX_EXPLORED_DEFAULT);
    options.maxCandidates = std::max(18 * limit, limit + 10);
    return options;
}

double tracePathProfileScore(std::int64_t hops, std::int64_t bottleneck, std::int64_t totalCount) {
    return 140.0 / static_cast<double>(std::max<std::int64_t>(1, hops)) +
           11.0 * std::log2(1.0 + static_cast<double>(bottleneck)) +
           4.0 * std::log2(1.0 + static_cast<double>(totalCount));
}

bool compareTracePathCandidates(const TracePath& a, const TracePath& b) {
    if (const int c = compareProfiles(a, b); c != 0) return c < 0;
    return compareLocale(joinEdgeIds(a, '|'), joinEdgeIds(b, '|')) < 0;
}

std::vector<TracePath> rankTracePathCandidates(std::vector<TracePath> candidates, std::size_t maxPaths) {
    // Sort once with the joined edge ids at hand; equal edge sequences then
    // sit together with the better one first (the profile decides, the joined
    // ids being the same), and the first of each run is kept.
    std::vector<std::string> joined;
    joined.reserve(candidates.size());
    for (const TracePath& path : candidates) joined.push_back(joinEdgeIds(path, '|'));
    std::vector<std::uint32_t> order(candidates.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (const int c = compareProfiles(candidates[a], candidates[b]); c != 0) return c < 0;
        return compareLocale(joined[a], joined[b]) < 0;
    });
    std::vector<TracePath> ranked;
    std::unordered_map<std::string, bool> seen;
    for (const std::uint32_t index : order) {
        if (ranked.size() >= maxPaths) break;
        // Edge ids may hold "|" themselves: the merge compares the sequences.
        std::string key;
        for (const std::string& edge : candidates[index].edges) {
            key += edge;
            key += '\0';
        }
        if (!seen.emplace(std::move(key), true).second) continue;
        ranked.push_back(std::move(candidates[index]));
    }
    return ranked;
}

TraceSearchResult findRankedDirectedPaths(const Graph& graph, std::string_view fromId, std::string_view toId,
                                          const TraceSearchOptions& options) {
    const double maxPaths = clampOption(options.maxPaths, 5, 1, 20);
    const auto maxDepth = static_cast<std::int64_t>(clampOption(options.maxDepth, 10, 2, 18));
    const auto maxExplored = static_cast<std::int64_t>(clampOption(options.maxExplored, 40000, 1000, 250000));
    const auto maxCandidates = static_cast<std::size_t>(
        clampOption(options.maxCandidates, std::max(16 * maxPaths, maxPaths + 8), maxPaths + 4, 3000));

    TraceSearchResult result;
    if (fromId == toId) {
        TracePath alone;
        alone.nodes.emplace_back(fromId);
        alone.score = 1;
        result.paths.push_back(std::move(alone));
        return result;
    }

    // Each visible node's outgoing visible edges, in edge order. The visible
    // sets hold ids of the maps, so equal sizes mean everything is visible.
    const bool allNodesVisible = graph.visibleNodeIds.size() == graph.nodes.size();
    const bool allEdgesVisible = graph.visibleEdgeIds.size() == graph.edges.size();
    std::unordered_map<std::string_view, Bucket> buckets;
    buckets.reserve(graph.nodes.size());
    for (const auto& [edgeId, edge] : graph.edges) {
        if (!allEdgesVisible && !graph.visibleEdgeIds.contains(edgeId)) continue;
        if (!allNodesVisible && !graph.visibleNodeIds.contains(edge.from)) continue;
        buckets[edge.from].edges.push_back(&edge);
    }

    // Nodes met by the search, numbered: the source 0, the target 1.
    std::unordered_map<std::string_view, std::uint32_t> interned;
    std::vector<std::string_view> nodeIds;
    auto intern = [&](std::string_view id) {
        const auto [it, added] = interned.emplace(id, static_cast<std::uint32_t>(nodeIds.size()));
        if (added) nodeIds.push_back(id);
        return it->second;
    };
    intern(fromId);
    const std::uint32_t target = intern(toId);

    static const std::vector<Link> kNoLinks;
    auto linksOf = [&](std::uint32_t node) -> const std::vector<Link>& {
        const auto it = buckets.find(nodeIds[node]);
        if (it == buckets.end()) return kNoLinks;
        Bucket& bucket = it->second;
        if (!bucket.sorted) {
            bucket.sorted = true;
            bucket.links.reserve(bucket.edges.size());
            for (const GraphEdge* edge : bucket.edges) {
                bucket.links.push_back({intern(edge->to), edge, std::max<std::int64_t>(0, edge->count),
                                        std::isfinite(edge->totalValue) ? edge->totalValue : 0.0});
            }
            std::stable_sort(bucket.links.begin(), bucket.links.end(), [](const Link& a, const Link& b) {
                if (a.count != b.count) return a.count > b.count;
                return compareLocale(a.edge->id, b.edge->id) < 0;
            });
        }
        return bucket.links;
    };

    std::vector<Partial> partials;
    std::vector<std::uint32_t> queue;
    std::vector<std::uint32_t> candidates;
    partials.push_back({kNoParent, 0, nullptr, 0, 0, std::numeric_limits<std::int64_t>::max(), 0});
    queue.push_back(0);
    std::int64_t explored = 0;
    auto visits = [&](std::uint32_t partial, std::uint32_t node) {
        for (std::uint32_t p = partial; p != kNoParent; p = partials[p].parent) {
            if (partials[p].node == node) return true;
        }
        return false;
    };
    for (std::size_t head = 0; head < queue.size() && !result.truncated; ++head) {
        const std::uint32_t current = queue[head];
        const Partial path = partials[current];
        if (path.depth >= maxDepth) continue;
        for (const Link& link : linksOf(path.node)) {
            if (visits(current, link.target)) continue;
            if (++explored > maxExplored) {
                result.truncated = true;
                break;
            }
            const auto next = static_cast<std::uint32_t>(partials.size());
            partials.push_back({current, link.target, link.edge, path.depth + 1, path.totalCount + link.count,
                                path.depth == 0 ? link.count : std::min(path.bottleneck, link.count),
                                path.totalValue + link.value});
            if (link.target == target) {
                candidates.push_back(next);
                if (candidates.size() >= maxCandidates) {
                    result.truncated = true;
                    break;
                }
            } else {
                queue.push_back(next);
            }
        }
    }

    std::vector<TracePath> found;
    found.reserve(candidates.size());
    for (const std::uint32_t candidate : candidates) {
        const Partial& end = partials[candidate];
        TracePath path;
        path.edgeLength = end.depth;
        path.totalCount = end.totalCount;
        path.bottleneck = end.bottleneck;
        path.totalValue = end.totalValue;
        path.score = tracePathProfileScore(end.depth, end.bottleneck, end.totalCount);
        path.nodes.resize(static_cast<std::size_t>(end.depth) + 1);
        path.edges.resize(static_cast<std::size_t>(end.depth));
        std::size_t at = static_cast<std::size_t>(end.depth);
        for (std::uint32_t p = candidate; p != kNoParent; p = partials[p].parent) {
            path.nodes[at] = nodeIds[partials[p].node];
            if (partials[p].edge != nullptr) path.edges[at - 1] = partials[p].edge->id;
            if (at > 0) --at;
        }
        found.push_back(std::move(path));
    }
    result.paths = rankTracePathCandidates(std::move(found), static_cast<std::size_t>(maxPaths));
    return result;
}

}  // namespace zarev::wb
