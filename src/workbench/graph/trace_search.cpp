#include "workbench/graph/trace_search.h"

#include "common/collation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <span>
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

// A node is known by its id and the hash of it; ids are compared only when
// the hashes agree.
struct Link {
    std::uint64_t targetHash;
    const GraphEdge* edge;  // edge->to is the target's id
    std::int64_t count;
    double value;
};

// A quick hash of an id, eight bytes at a time (ids are long and mostly hex).
std::uint64_t hashId(std::string_view id) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = id.size() * kMul;
    std::size_t i = 0;
    for (; i + 8 <= id.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, id.data() + i, 8);
        h = (h ^ word) * kMul;
        h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, id.data() + i, id.size() - i);
    h = (h ^ tail) * kMul;
    return h ^ (h >> 32);
}

// Links of a node in the order the search takes them: busiest first, then
// edge ids in locale order; equal ids keep edge order.
void sortLinks(std::span<Link> links) {
    if (links.size() <= 16) {
        std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
            if (a.count != b.count) return a.count > b.count;
            return compareLocale(a.edge->id, b.edge->id) < 0;
        });
        return;
    }
    // Long lists (a hub's counterparties, mostly tied on one transfer) are
    // ranked once by collation key instead of compared pair by pair. Every
    // id of the list is the same from id, "->" and the target's id, so the
    // targets' ids rank the same way and are shorter to key.
    std::vector<std::string_view> ids;
    ids.reserve(links.size());
    const std::string_view from = links.front().edge->from;
    const bool byTarget = std::all_of(links.begin(), links.end(), [&](const Link& link) {
        return link.edge->id.size() == from.size() + 2 + link.edge->to.size();
    });
    for (const Link& link : links) ids.push_back(byTarget ? std::string_view(link.edge->to) : link.edge->id);
    const std::vector<std::uint32_t> ranks = localeRanks(ids);
    std::vector<std::uint32_t> order(links.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (links[a].count != links[b].count) return links[a].count > links[b].count;
        return ranks[a] < ranks[b];
    });
    std::vector<Link> sorted;
    sorted.reserve(links.size());
    for (const std::uint32_t i : order) sorted.push_back(links[i]);
    std::copy(sorted.begin(), sorted.end(), links.begin());
}

// One partial path: its last link and a pointer to the path it extends.
struct Partial {
    std::uint32_t parent;
    std::uint64_t nodeHash;
    std::string_view node;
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

    // The visible edges grouped by the hash of their from id, each group in
    // edge order; a node's outgoing edges are the ones of its group whose
    // from id is the node's. The visible sets hold ids of the maps, so equal
    // sizes mean everything is visible.
    const bool allNodesVisible = graph.visibleNodeIds.size() == graph.nodes.size();
    const bool allEdgesVisible = graph.visibleEdgeIds.size() == graph.edges.size();
    std::vector<const GraphEdge*> visibleEdges;
    std::vector<std::uint64_t> fromHashes;
    visibleEdges.reserve(graph.edges.size());
    fromHashes.reserve(graph.edges.size());
    for (const auto& [edgeId, edge] : graph.edges) {
        if (!allEdgesVisible && !graph.visibleEdgeIds.contains(edgeId)) continue;
        if (!allNodesVisible && !graph.visibleNodeIds.contains(edge.from)) continue;
        visibleEdges.push_back(&edge);
    }
    // The from ids live apart from the edge records: fetch a few ahead.
    constexpr std::size_t kAhead = 8;
    for (std::size_t e = 0; e < visibleEdges.size(); ++e) {
        if (e + kAhead < visibleEdges.size()) __builtin_prefetch(visibleEdges[e + kAhead]->from.data());
        fromHashes.push_back(hashId(visibleEdges[e]->from));
    }
    std::size_t groups = 16;
    while (groups < visibleEdges.size()) groups *= 2;
    std::vector<std::uint32_t> groupStart(groups + 1, 0);
    for (const std::uint64_t hash : fromHashes) ++groupStart[(hash & (groups - 1)) + 1];
    for (std::size_t g = 0; g < groups; ++g) groupStart[g + 1] += groupStart[g];
    std::vector<const GraphEdge*> groupedEdges(visibleEdges.size());
    std::vector<std::uint64_t> groupedHashes(visibleEdges.size());
    {
        std::vector<std::uint32_t> fill(groupStart.begin(), groupStart.end() - 1);
        for (std::size_t e = 0; e < visibleEdges.size(); ++e) {
            const std::uint32_t at = fill[fromHashes[e] & (groups - 1)]++;
            groupedEdges[at] = visibleEdges[e];
            groupedHashes[at] = fromHashes[e];
        }
    }

    // Sorted links of a node, made when it is first expanded, all in one pool.
    struct LinkRange {
        std::uint32_t begin;
        std::uint32_t end;
    };
    std::vector<Link> pool;
    std::unordered_map<const GraphEdge*, LinkRange> expanded;  // keyed by the node's first outgoing edge
    auto linksOf = [&](std::uint64_t hash, std::string_view node) -> std::span<const Link> {
        const std::size_t g = hash & (groups - 1);
        const auto begin = static_cast<std::uint32_t>(pool.size());
        const GraphEdge* first = nullptr;
        for (std::uint32_t e = groupStart[g]; e < groupStart[g + 1]; ++e) {
            if (groupedHashes[e] != hash || groupedEdges[e]->from != node) continue;
            if (first == nullptr) {
                first = groupedEdges[e];
                if (const auto it = expanded.find(first); it != expanded.end()) {
                    return std::span<const Link>(pool).subspan(it->second.begin, it->second.end - it->second.begin);
                }
            }
            const GraphEdge* edge = groupedEdges[e];
            pool.push_back({hashId(edge->to), edge, std::max<std::int64_t>(0, edge->count),
                            std::isfinite(edge->totalValue) ? edge->totalValue : 0.0});
        }
        if (first == nullptr) return {};
        const auto end = static_cast<std::uint32_t>(pool.size());
        sortLinks(std::span<Link>(pool).subspan(begin, end - begin));
        expanded.emplace(first, LinkRange{begin, end});
        return std::span<const Link>(pool).subspan(begin, end - begin);
    };

    const std::uint64_t targetHash = hashId(toId);
    std::vector<Partial> partials;
    std::vector<std::uint32_t> queue;
    std::vector<std::uint32_t> candidates;
    partials.push_back({kNoParent, hashId(fromId), fromId, nullptr, 0, 0, std::numeric_limits<std::int64_t>::max(), 0});
    queue.push_back(0);
    std::int64_t explored = 0;
    auto visits = [&](std::uint32_t partial, std::uint64_t hash, std::string_view node) {
        for (std::uint32_t p = partial; p != kNoParent; p = partials[p].parent) {
            if (partials[p].nodeHash == hash && partials[p].node == node) return true;
        }
        return false;
    };
    for (std::size_t head = 0; head < queue.size() && !result.truncated; ++head) {
        const std::uint32_t current = queue[head];
        const Partial path = partials[current];
        if (path.depth >= maxDepth) continue;
        for (const Link& link : linksOf(path.nodeHash, path.node)) {
            const std::string_view next = link.edge->to;
            if (visits(current, link.targetHash, next)) continue;
            if (++explored > maxExplored) {
                result.truncated = true;
                break;
            }
            const auto index = static_cast<std::uint32_t>(partials.size());
            partials.push_back({current, link.targetHash, next, link.edge, path.depth + 1,
                                path.totalCount + link.count,
                                path.depth == 0 ? link.count : std::min(path.bottleneck, link.count),
                                path.totalValue + link.value});
            if (link.targetHash == targetHash && next == toId) {
                candidates.push_back(index);
                if (candidates.size() >= maxCandidates) {
                    result.truncated = true;
                    break;
                }
            } else {
                queue.push_back(index);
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
            path.nodes[at] = partials[p].node;
            if (partials[p].edge != nullptr) path.edges[at - 1] = partials[p].edge->id;
            if (at > 0) --at;
        }
        found.push_back(std::move(path));
    }
    result.paths = rankTracePathCandidates(std::move(found), static_cast<std::size_t>(maxPaths));
    return result;
}

}  // namespace zarev::wb
