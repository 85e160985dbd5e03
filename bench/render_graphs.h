#pragma once
// Graphs for the renderer benchmarks, written straight into `state.graph`
// with positions spread like a laid-out investigation: columns of nodes 260
// apart with rows 84 apart, most flows between neighbouring columns and rows,
// a few longer ones into nearby levels, some opposite pairs (curved), a few
// self-loops, a handful of tokens and three datasets.

#include "workbench/core/state.h"

#include <cstddef>
#include <cstdint>

namespace zarev::bench {

// Fills `state.graph` with `nodes` nodes and about `edges` edges; the same
// arguments always give the same graph.
void generateRenderGraph(wb::State& state, std::size_t nodes, std::size_t edges, std::uint64_t seed = 7);

}  // namespace zarev::bench
