/*
 * Creates, finds and updates the records of the state's workspace list. Lookups scan the list by
 * id, so a returned pointer or index holds only until the list next changes. The active record is
 * found through the active id. ensureWorkspaceState guarantees a record and an active id;
 * storeActiveWorkspaceSnapshot and activeWorkspaceRecord quietly do nothing or return null when no
 * record is active.
 */
#include "workbench/workspaces/workspace_records.h"

#include "workbench/workspaces/workspace_snapshots.h"
#include "workbench/workspaces/workspace_titles.h"

#include <algorithm>
#include <cmath>

namespace zarev::wb {

WorkspaceRecord createWorkspaceRecord(WorkspacesState& workspaces, const NewWorkspaceRecord& options) {
    // A NaN or infinite id counts as not given, and the record then takes nextId.
    const bool idGiven = options.id && std::isfinite(*options.id);
    WorkspaceRecord record;
    record.id = idGiven ? static_cast<WorkspaceId>(*options.id) : workspaces.nextId;
    // With an id given, the fallback title is that id's default title; without one it is the next
    // default title of the list.
    const std::string fallback = idGiven ? defaultWorkspaceTitle(record.id) : nextDefaultWorkspaceTitle(workspaces);
    record.title = workspaceTitleFromName(options.title, fallback);
    if (!options.snapshot.empty()) {
        record.snapshot = options.snapshot;
    } else {
        const std::string name =
            !options.projectFileName.empty() ? options.projectFileName : projectFileNameFromSource(record.title);
        record.snapshot = createEmptyPersistedWorkspaceProjectSnapshot(name);
    }
    record.io.projectFileHandle = options.projectFileHandle;
    // Example: nextId 4 with a given id 9 leaves nextId at 10; a given id 2 leaves it at 4.
    workspaces.nextId = std::max(workspaces.nextId, record.id + 1);
    return record;
}

WorkspaceRecord* findWorkspaceRecord(WorkspacesState& workspaces, WorkspaceId id) {
    for (auto& record : workspaces.items) {
        if (record.id == id) return &record;
    }
    return nullptr;
}

const WorkspaceRecord* findWorkspaceRecord(const WorkspacesState& workspaces, WorkspaceId id) {
    for (const auto& record : workspaces.items) {
        if (record.id == id) return &record;
    }
    return nullptr;
}

std::optional<std::size_t> workspaceIndex(const WorkspacesState& workspaces, WorkspaceId id) {
    for (std::size_t i = 0; i < workspaces.items.size(); ++i) {
        if (workspaces.items[i].id == id) return i;
    }
    return std::nullopt;
}

WorkspaceRecord* activeWorkspaceRecord(State& state) {
    if (!state.workspaces.activeId) return nullptr;
    return findWorkspaceRecord(state.workspaces, *state.workspaces.activeId);
}

void ensureWorkspaceState(State& state, const std::function<std::string()>& liveSnapshot) {
    WorkspacesState& workspaces = state.workspaces;
    if (!workspaces.items.empty()) {
        // An active id that is missing or names no record falls back to the first record, without
        // touching the live snapshot.
        if (activeWorkspaceRecord(state) == nullptr) workspaces.activeId = workspaces.items.front().id;
        return;
    }
    NewWorkspaceRecord options;
    options.title = workspaceTitleFromName(state.io.projectFileName, nextDefaultWorkspaceTitle(workspaces));
    options.projectFileName = state.io.projectFileName;
    // The live snapshot is built only here, when the list is empty, so a non-empty list never pays
    // for a capture.
    options.snapshot = liveSnapshot();
    options.projectFileHandle = state.io.projectFileHandle;
    workspaces.items.push_back(createWorkspaceRecord(workspaces, options));
    workspaces.activeId = workspaces.items.back().id;
}

void storeActiveWorkspaceSnapshot(State& state, SnapshotText snapshot) {
    WorkspaceRecord* record = activeWorkspaceRecord(state);
    if (record == nullptr) return;
    record->snapshot = std::move(snapshot);
    // The handle is copied from the live state as well, so the record follows whichever project
    // file the live workspace is bound to.
    record->io.projectFileHandle = state.io.projectFileHandle;
}

std::vector<const WorkspaceRecord*> visibleWorkspaceRecords(State& state, bool insideHost) {
    std::vector<const WorkspaceRecord*> visible;
    auto& closed = state.ui.closedInvestigationWorkspaceIds;
    for (const auto& record : state.workspaces.items) {
        if (!insideHost || closed.count(record.id) == 0) visible.push_back(&record);
    }
    // Reading the tab list can change the state: once every tab is closed inside the Host, all
    // closed marks are cleared, and every tab counts as open again.
    if (visible.empty() && !state.workspaces.items.empty()) {
        closed.clear();
        for (const auto& record : state.workspaces.items) visible.push_back(&record);
    }
    return visible;
}

bool isWorkspaceTabClosed(const State& state, WorkspaceId id) {
    return state.ui.closedInvestigationWorkspaceIds.count(id) > 0;
}

}  // namespace zarev::wb
