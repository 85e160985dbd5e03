#pragma once
// Workspaces shaped like real investigations, for the graph benchmarks
// (rebuild, layout, trace, drawing).
//
// About 40,000 addresses at 500,000 transfers: a few dozen hubs (exchanges,
// services) with thousands of one-off counterparties each, a core of active
// addresses trading among themselves and with the hubs, long peel chains, and
// multi-transfer swaps sharing one hash. EVM networks with many tokens, Tron
// and Bitcoin; some older rows without log indexes, some repeated rows. Every
// record is normalised as a load leaves it and carries its canonical operation.

#include "workbench/core/state.h"
#include "workbench/core/transaction_record.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarev::bench {

struct GraphWorkspaceShape {
    std::size_t transactions = 500'000;
    std::size_t hubs = 40;
    std::size_t leavesPerHub = 500;  // one-off counterparties of each hub
    std::size_t coreAddresses = 8'000;
    std::size_t chains = 300;        // peel chains
    std::size_t chainLength = 40;
};

// The transfers of a workspace of `shape`; the same (shape, seed) always gives
// the same records.
std::vector<wb::TransactionRecord> generateGraphTransactions(const GraphWorkspaceShape& shape, std::uint64_t seed);

// A State holding such a workspace: transactions, datasets, time bounds, a
// few labels, hidden nodes, hidden flows and manual nodes.
wb::State generateGraphWorkspaceState(const GraphWorkspaceShape& shape, std::uint64_t seed);

}  // namespace zarev::bench
