#pragma once
// The time window of the graph: the part of the workspace's time span that the
// "Filter graph by time" control selects, and the transactions inside it.

#include "workbench/core/state.h"
#include "workbench/core/transaction_record.h"

#include <vector>

namespace zarev::wb {

struct TimeWindow {
    double start = 0;  // milliseconds since the epoch, both ends inclusive
    double end = 0;
};

// With a finite and non-empty span [meta.timeMin, meta.timeMax]: the span cut
// at timeStartPct and timeEndPct percent, lower end first. Otherwise the
// bounds as they are, an unknown one as 0.
TimeWindow getActiveTimeWindow(const State& state);

// Whether the time filter applies: it is on and both time bounds are finite.
bool isTimeFilterActive(const State& state);

// The transactions the graph is built from, in list order: with the filter
// active those whose time is finite and inside the window (untimed ones drop
// out), else all of them. The pointers point into `state.transactions`.
std::vector<const TransactionRecord*> getFilteredTransactions(const State& state);

}  // namespace zarev::wb
