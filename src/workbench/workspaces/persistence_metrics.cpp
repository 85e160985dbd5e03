/*
 * Adds to, reads and clears the named counters kept in the state's metrics map. Reading reports
 * only the counters in the fixed list, in list order, so a name outside that list can be counted
 * but is never read back.
 */
#include "workbench/workspaces/persistence_metrics.h"

namespace zarev::wb {

void countPersistenceOperation(State& state, std::string_view counter, double by) {
    state.ui.persistenceMetrics[std::string(counter)] += by;
}

OrderedMap<std::string, double> getPersistenceOperationCounts(const State& state) {
    OrderedMap<std::string, double> counts;
    for (const auto name : PERSISTENCE_OPERATION_COUNTERS) {
        const double* value = state.ui.persistenceMetrics.get(name);
        // A counter never touched reads as 0 rather than being left out.
        counts.insert_or_assign(std::string(name), value != nullptr ? *value : 0.0);
    }
    return counts;
}

void resetPersistenceOperationCounts(State& state) { state.ui.persistenceMetrics.clear(); }

}  // namespace zarev::wb
