#pragma once
// Operation counters of the persistence path, kept in
// `state.ui.persistenceMetrics`: every serialisation, capture, schedule and
// write adds one to its counter, so tests and diagnostics can tell what a
// commit really cost.

#include "workbench/core/ordered_map.h"
#include "workbench/core/state.h"

#include <array>
#include <string>
#include <string_view>

namespace zarev::wb {

inline constexpr std::array<std::string_view, 17> PERSISTENCE_OPERATION_COUNTERS = {
    "dirtyMarks",          "fullSnapshotBuilds",      "workspaceSnapshotBuilds",    "projectSnapshotBuilds",
    "appSnapshotBuilds",   "sharedSnapshotBuilds",    "jsonSerializations",         "historyCheckpoints",
    "recoverySchedules",   "recoveryWrites",          "canonicalAutosaveSchedules", "canonicalWrites",
    "appPersistenceSchedules", "appPersistenceWrites", "workspaceSwitchCaptures",   "graphRenderRequests",
    "graphRenders"};

void countPersistenceOperation(State& state, std::string_view counter, double by = 1);

// Every counter, in the order above, 0 where nothing was counted.
OrderedMap<std::string, double> getPersistenceOperationCounts(const State& state);

void resetPersistenceOperationCounts(State& state);

}  // namespace zarev::wb
