// Rebuilding the graph of the largest workspace: 500,000 transfers into about
// 40,000 nodes, with the leaf collapse off and on.
#include "bench_fingerprint.h"
#include "graph_generator.h"

#include "workbench/core/state.h"
#include "workbench/graph/graph_rebuild.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// The published graph: ids, counters, texts and orders; the full value also
// goes to stderr under `name`.
double graphFingerprint(const zarev::wb::Graph& graph, std::string_view name) {
    // Nodes are fed first, then edges, then raw edges, then component sizes. Each group is walked
    // in the order its container yields.
    zarev::bench::Fingerprint f;
    for (const auto& [id, node] : graph.nodes) {
        f.add(id);
        f.add(node.address);
        f.add(node.chainCode);
        // Flags are cast to std::int64_t so they go in as integers.
        f.add(static_cast<std::int64_t>(node.isVirtual));
        f.add(node.virtualLabel);
        f.add(node.virtualMembers);
        for (const std::string& member : node.virtualMemberIds) f.add(member);
        for (const std::int64_t dataset : node.datasets) f.add(dataset);
        f.add(node.inTx);
        f.add(node.outTx);
        f.add(node.inDegree);
        f.add(node.outDegree);
        f.add(node.userLabel);
        f.add(node.csvLabel);
        for (const double time : node.times) f.add(time);
    }
    for (const auto& [id, edge] : graph.edges) {
        f.add(id);
        f.add(edge.tokenKey);
        f.add(edge.count);
        f.add(edge.totalValue);
        f.add(edge.valueCount);
        for (const auto& [token, value] : edge.valueByToken) {
            f.add(token);
            f.add(value);
        }
        for (const auto& [dataset, totals] : edge.byDataset) {
            f.add(dataset);
            f.add(totals.count);
            f.add(totals.totalValue);
        }
        for (const auto& [token, count] : edge.tokenCounts) {
            f.add(token);
            f.add(count);
        }
        for (const auto& [chain, count] : edge.chainCounts) {
            f.add(chain);
            f.add(count);
        }
        // Sample hashes and raw edge ids are fed through their view().
        for (const auto& hash : edge.sampleHashes) f.add(hash.view());
        for (const auto& raw : edge.rawEdgeIds) f.add(raw.view());
        f.add(edge.timeMin);
        f.add(edge.timeMax);
        f.add(edge.displayToken);
        f.add(edge.displayChain);
        f.add(edge.displayAmountText);
        f.add(edge.displayTimeText);
        f.add(static_cast<std::int64_t>(edge.changeLikely));
        f.add(edge.changeReason);
        f.add(edge.changeConfidence);
        f.add(edge.changeOutputCount);
        f.add(static_cast<std::int64_t>(edge.transactions.size()));
    }
    // Raw edges are walked in rawEdgeOrder and looked up by id, so both their order and their
    // fields count.
    for (const auto& id : graph.rawEdgeOrder) {
        const zarev::wb::RawEdge& raw = graph.rawEdges.at(id);
        f.add(raw.id.view());
        f.add(raw.from.view());
        f.add(raw.to.view());
        f.add(raw.tokenKey);
        f.add(raw.chain);
        f.add(static_cast<std::int64_t>(raw.changeLikely));
    }
    // Only the size of each component is fed, not its members.
    for (const auto& component : graph.components) f.add(static_cast<std::int64_t>(component.size()));
    return f.report(name);
}

constexpr std::uint64_t kSeed = 20261214;

// The state is built on first use and shared by both arguments. It is first requested before the
// timed loop, so generation is not timed.
zarev::wb::State& workspace() {
    static zarev::wb::State state = zarev::bench::generateGraphWorkspaceState({}, kSeed);
    return state;
}

// Argument 0: collapse off; 1: collapse on. Releasing the previous graph is
// not timed.
void BM_rebuildGraph(benchmark::State& bench) {
    zarev::wb::State& state = workspace();
    // Set on every run because the shared state keeps the previous argument's setting.
    state.settings.collapseLeaves = bench.range(0) != 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        // Every iteration rebuilds from an empty graph, so no result of an earlier iteration can
        // be reused.
        state.graph = {};
        bench.ResumeTiming();
        zarev::wb::rebuildGraph(state, {.preserveLayout = true});
        benchmark::DoNotOptimize(state.graph.nodes.size());
    }
    // These counters describe the graph left by the last iteration.
    bench.counters["transactions"] = static_cast<double>(state.transactions.size());
    bench.counters["nodes"] = static_cast<double>(state.graph.nodes.size());
    bench.counters["edges"] = static_cast<double>(state.graph.edges.size());
    bench.counters["rawEdges"] = static_cast<double>(state.graph.rawEdges.size());
    // Each argument gets its own name, so the two reports on stderr can be told apart.
    bench.counters["fingerprint"] =
        graphFingerprint(state.graph, bench.range(0) != 0 ? "rebuildGraph/collapse" : "rebuildGraph");
}
// Wall-clock time is reported rather than CPU time.
BENCHMARK(BM_rebuildGraph)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
