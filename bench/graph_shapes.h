#pragma once
// Graphs shaped like real investigations, built directly as graph records
// (no transactions, no rebuild), for the layout and trace benchmarks.
//
// One large component around a few exchange-like hubs with thousands of
// counterparties each, an active core trading among itself and with the
// hubs, and long peel chains leaving it; beside it many small components
// (a handful of addresses each). Transfer counts are skewed (mostly 1 to 3,
// a few hundreds), every node carries the times of its transfers and every
// edge its first time. Every node and edge is visible.

#include "workbench/core/graph_records.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarev::bench {

struct GraphShape {
    std::size_t nodes = 40'000;
    std::size_t edges = 120'000;
    std::size_t hubs = 8;
    std::size_t counterpartiesPerHub = 2'000;
    std::size_t chains = 60;
    std::size_t chainLength = 120;
    std::size_t smallComponentNodes = 10'000;  // in components of 2 to 30 nodes, about 1.5 edges per node
};

struct GraphSample {
    wb::Graph graph;
    std::string hubId;         // the busiest hub
    std::string chainEndId;    // the far end of a peel chain leaving a hub
    std::string coreId;        // an address of the active core
    std::string isolatedId;    // a node of a small component
};

// The same (shape, seed) always gives the same graph.
GraphSample generateGraph(const GraphShape& shape, std::uint64_t seed);

}  // namespace zarev::bench
