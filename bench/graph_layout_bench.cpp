// The automatic layout and the restore of stored positions on a graph of the
// largest investigations: about 40,000 nodes and 120,000 edges.
#include "graph_shapes.h"

#include "workbench/core/state.h"
#include "workbench/graph/graph_layout.h"
#include "workbench/graph/node_positions.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr std::uint64_t kSeed = 20240917;

const zarev::bench::GraphSample& sample() {
    static const zarev::bench::GraphSample data = zarev::bench::generateGraph({}, kSeed);
    return data;
}

// The Auto Layout command on the published graph, positions persisted.
// Argument: 0 investigation mode, 1 flow mode.
void BM_autoLayoutGraphData(benchmark::State& bench) {
    zarev::wb::State state;
    state.graph = sample().graph;
    state.view.selectedNodeId = sample().coreId;
    const zarev::wb::AutoLayoutOptions options{bench.range(0) == 0 ? "investigation" : "flow"};
    for (auto _ : bench) {
        zarev::wb::autoLayoutGraphData(state, state.graph.nodes, state.graph.edges, options);
        benchmark::DoNotOptimize(state.nodePositions.size());
    }
    bench.counters["nodes"] = static_cast<double>(state.graph.nodes.size());
    bench.counters["edges"] = static_cast<double>(state.graph.edges.size());
}
BENCHMARK(BM_autoLayoutGraphData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A rebuild's restore with every position stored (from the automatic layout)
// and 5% of the nodes stored on top of another node.
void BM_restoreNodePositions(benchmark::State& bench) {
    zarev::wb::State state;
    zarev::wb::Graph graph = sample().graph;
    state.graph = graph;
    zarev::wb::autoLayoutGraphData(state, state.graph.nodes, state.graph.edges);
    std::vector<std::string> ids;
    for (const auto& [id, node] : graph.nodes) ids.push_back(id);
    std::mt19937_64 random(kSeed);
    for (std::size_t i = 0; i < ids.size() / 20; ++i) {
        const auto& onto = state.nodePositions.at(ids[random() % ids.size()]);
        state.nodePositions[ids[random() % ids.size()]] = onto;
    }
    const auto stored = state.nodePositions;
    for (auto _ : bench) {
        bench.PauseTiming();
        state.nodePositions = stored;
        bench.ResumeTiming();
        zarev::wb::restoreNodePositions(state, graph.nodes, graph.edges);
        benchmark::DoNotOptimize(graph.nodes.size());
    }
}
BENCHMARK(BM_restoreNodePositions)->Unit(benchmark::kMillisecond);

}  // namespace
