/*
 * Tests how the active time window follows the percentage handles over the workspace's time span,
 * and how the time filter picks transactions. The last step checks that a graph rebuild uses the
 * filtered set. getActiveTimeWindow reads meta.timeMin/timeMax and the start and end percentages.
 * getFilteredTransactions applies that window only when timeFilterEnabled is set.
 */
#include "workbench/graph/time_window.h"

#include "graph_rebuild_fixtures.h"
#include "workbench/graph/graph_rebuild.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarev::wb {
namespace {

using testing::kNoTime;

TEST(ActiveTimeWindow, CutsTheSpanAtThePercentages) {
    struct Case {
        double min, max, startPct, endPct, start, end;
    };
    // Worked example: 25% of 1000..2000 gives 1000 + 0.25 × 1000 = 1250. Reversed handles are
    // swapped, so 80 and 20 give 1200..1800, and an unknown bound reads as 0.
    const std::vector<Case> cases = {
        {1000, 2000, 0, 100, 1000, 2000},
        {1000, 2000, 25, 50, 1250, 1500},
        {1000, 2000, 80, 20, 1200, 1800},  // reversed handles
        {1500, 1500, 10, 90, 1500, 1500},  // one instant
        {kNoTime, 2000, 10, 90, 0, 2000},
        {kNoTime, kNoTime, 10, 90, 0, 0},
    };
    for (const Case& c : cases) {
        State state;
        state.meta.timeMin = c.min;
        state.meta.timeMax = c.max;
        state.settings.timeStartPct = c.startPct;
        state.settings.timeEndPct = c.endPct;
        const TimeWindow window = getActiveTimeWindow(state);
        EXPECT_EQ(window.start, c.start) << c.min << " " << c.startPct;
        EXPECT_EQ(window.end, c.end) << c.max << " " << c.endPct;
    }
}

TEST(FilteredTransactions, TheFilterDropsUntimedAndOutsideTransfers) {
    State state = testing::workspaceOf({
        {.from = 1, .to = 2, .timeMs = 1000},
        {.from = 1, .to = 3, .timeMs = kNoTime},
        {.from = 1, .to = 4, .timeMs = 1500},
        {.from = 1, .to = 5, .timeMs = 2000},
    });
    // With the filter off, every transaction is returned, untimed ones included.
    EXPECT_EQ(getFilteredTransactions(state).size(), 4u);  // filter off

    state.settings.timeFilterEnabled = true;
    state.settings.timeStartPct = 0;
    state.settings.timeEndPct = 50;
    const auto selected = getFilteredTransactions(state);
    // The window is 1000..1500. It keeps the transactions at 1000 and 1500 and drops the untimed
    // one and the one at 2000.
    ASSERT_EQ(selected.size(), 2u);  // both ends inclusive
    // The results point into state.transactions and keep their order.
    EXPECT_EQ(selected[0], &state.transactions[0]);
    EXPECT_EQ(selected[1], &state.transactions[2]);

    // With equal bounds the window is that instant.
    state.meta.timeMin = state.meta.timeMax = 1500;
    // With the span narrowed to 1500..1500, only the transfer from 1 to 4 survives, so the rebuilt
    // graph holds just those two nodes.
    rebuildGraph(state);
    EXPECT_EQ(state.graph.nodeOrder, (std::vector<std::string>{testing::evmNode(1), testing::evmNode(4)}));
}

}  // namespace
}  // namespace zarev::wb
