// Tracing on a graph of the largest investigations (about 40,000 nodes and
// 120,000 edges) with the bounds of the highest path limit, 20.
#include "graph_shapes.h"

#include "workbench/graph/trace_search.h"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const zarev::bench::GraphSample& sample() {
    static const zarev::bench::GraphSample data = zarev::bench::generateGraph({}, 20240917);
    return data;
}

// Arguments pick the endpoints: 0 core -> hub, 1 hub -> far end of a peel
// chain, 2 hub -> a small component (no path: the search runs to its bound).
void BM_findRankedDirectedPaths(benchmark::State& bench) {
    const auto& s = sample();
    const std::pair<std::string, std::string> ends[] = {
        {s.coreId, s.hubId}, {s.hubId, s.chainEndId}, {s.hubId, s.isolatedId}};
    const auto& [from, to] = ends[bench.range(0)];
    const zarev::wb::TraceSearchOptions options = zarev::wb::getTraceSearchParams(20);
    std::size_t found = 0;
    bool truncated = false;
    for (auto _ : bench) {
        const auto result = zarev::wb::findRankedDirectedPaths(s.graph, from, to, options);
        found = result.paths.size();
        truncated = result.truncated;
        benchmark::DoNotOptimize(found);
    }
    bench.counters["paths"] = static_cast<double>(found);
    bench.counters["truncated"] = truncated ? 1 : 0;
}
BENCHMARK(BM_findRankedDirectedPaths)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
