#pragma once
// The workspace list of `state.workspaces`: records in tab order, the active
// id and the next id. Records are created here, found here, and the live
// state's snapshot is stored into the active one here. Ids only grow: a new
// record takes `nextId` unless given one, and `nextId` always stays above
// every id in use.

#include "workbench/core/state.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarev::wb {

struct NewWorkspaceRecord {
    std::optional<double> id;  // used when a finite number
    std::string title;         // cleaned as a title; the default title of the id, else the next one
    std::string projectFileName;
    std::string snapshot;  // an empty workspace snapshot when empty
    std::string projectFileHandle;
};

// A new record (not yet in the list); `nextId` becomes at least its id + 1.
// The snapshot is the given one, else an empty one named after the given
// project file name, else after the title.
WorkspaceRecord createWorkspaceRecord(WorkspacesState& workspaces, const NewWorkspaceRecord& options);

WorkspaceRecord* findWorkspaceRecord(WorkspacesState& workspaces, WorkspaceId id);
const WorkspaceRecord* findWorkspaceRecord(const WorkspacesState& workspaces, WorkspaceId id);
std::optional<std::size_t> workspaceIndex(const WorkspacesState& workspaces, WorkspaceId id);
WorkspaceRecord* activeWorkspaceRecord(State& state);

// Records but none active: the first becomes active. No record: one is
// created from the live state (titled after the project file name, else the
// next default title; snapshot from `liveSnapshot`) and made active.
void ensureWorkspaceState(State& state, const std::function<std::string()>& liveSnapshot);

// Stores the live workspace snapshot and the project file handle in the
// active record.
void storeActiveWorkspaceSnapshot(State& state, SnapshotText snapshot);

// The records shown as tabs: inside the Host, all but the tabs closed for
// this session; when that leaves none, the closed marks are cleared and all
// are shown. Outside the Host no tab is hidden.
std::vector<const WorkspaceRecord*> visibleWorkspaceRecords(State& state, bool insideHost);

bool isWorkspaceTabClosed(const State& state, WorkspaceId id);

}  // namespace zarev::wb
