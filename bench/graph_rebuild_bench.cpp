// Rebuilding the graph of the largest workspace: 500,000 transfers into about
// 40,000 nodes, with the leaf collapse off and on.
#include "graph_generator.h"

#include "workbench/core/state.h"
#include "workbench/graph/graph_rebuild.h"

#include <benchmark/benchmark.h>

namespace {

constexpr std::uint64_t kSeed = 20261214;

zarev::wb::State& workspace() {
    static zarev::wb::State state = zarev::bench::generateGraphWorkspaceState({}, kSeed);
    return state;
}

// Argument 0: collapse off; 1: collapse on. Releasing the previous graph is
// not timed.
void BM_rebuildGraph(benchmark::State& bench) {
    zarev::wb::State& state = workspace();
    state.settings.collapseLeaves = bench.range(0) != 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        state.graph = {};
        bench.ResumeTiming();
        zarev::wb::rebuildGraph(state, {.preserveLayout = true});
        benchmark::DoNotOptimize(state.graph.nodes.size());
    }
    bench.counters["transactions"] = static_cast<double>(state.transactions.size());
    bench.counters["nodes"] = static_cast<double>(state.graph.nodes.size());
    bench.counters["edges"] = static_cast<double>(state.graph.edges.size());
    bench.counters["rawEdges"] = static_cast<double>(state.graph.rawEdges.size());
}
BENCHMARK(BM_rebuildGraph)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
