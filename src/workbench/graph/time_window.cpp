/*
 * Works out the active time window from the workspace time bounds and the two percentage settings,
 * and filters the transaction list by it. getFilteredTransactions checks isTimeFilterActive before
 * it reads the window.
 */
#include "workbench/graph/time_window.h"

#include <algorithm>
#include <cmath>

namespace zarev::wb {

TimeWindow getActiveTimeWindow(const State& state) {
    const double min = state.meta.timeMin;
    const double max = state.meta.timeMax;
    if (!std::isfinite(min) || !std::isfinite(max) || min == max) {
        // With equal bounds the percentages are ignored. For example, min = max = 1000 gives
        // [1000, 1000], so only transactions at exactly 1000 pass.
        return {std::isfinite(min) ? min : 0, std::isfinite(max) ? max : 0};
    }
    const double span = max - min;
    // For example, a span from 0 to 1000 with start 25% and end 10% gives 250 and 100, which are
    // returned as [100, 250]. Percentages are not clamped, so the window can reach past the span.
    const double start = min + state.settings.timeStartPct / 100 * span;
    const double end = min + state.settings.timeEndPct / 100 * span;
    return {std::min(start, end), std::max(start, end)};
}

bool isTimeFilterActive(const State& state) {
    return state.settings.timeFilterEnabled && std::isfinite(state.meta.timeMin) && std::isfinite(state.meta.timeMax);
}

std::vector<const TransactionRecord*> getFilteredTransactions(const State& state) {
    std::vector<const TransactionRecord*> out;
    out.reserve(state.transactions.size());
    if (!isTimeFilterActive(state)) {
        for (const TransactionRecord& tx : state.transactions) out.push_back(&tx);
        return out;
    }
    const TimeWindow window = getActiveTimeWindow(state);
    for (const TransactionRecord& tx : state.transactions) {
        if (std::isfinite(tx.timeMs) && tx.timeMs >= window.start && tx.timeMs <= window.end) out.push_back(&tx);
    }
    return out;
}

}  // namespace zarev::wb
