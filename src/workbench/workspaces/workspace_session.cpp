/*
 * Coordinates the workspace list with the live project state: switching, creating, renaming,
 * reordering and closing workspaces, opening incoming projects and workspace snapshots, and
 * restoring the whole app state from storage. Operations that leave the live workspace first store
 * its snapshot, then wait for the pending autosave flush and finish in a continuation, so outcomes
 * arrive through done callbacks. The session owns the undo history and the persistence
 * coordinator. It keeps the histories of inactive workspaces set aside, plus memos of whether
 * snapshots hold content. Status text and screen calls go through the context and are skipped when
 * their hook is null.
 */
#include "workbench/workspaces/workspace_session.h"

#include "common/json_writer.h"
#include "workbench/core/app_error.h"
#include "workbench/core/constants.h"
#include "workbench/core/scheduler.h"
#include "workbench/core/state.h"
#include "workbench/project/attribution_seam.h"
#include "workbench/project/project_load.h"
#include "workbench/project/project_snapshot.h"
#include "workbench/project/snapshot_migration.h"
#include "workbench/project/snapshot_reads.h"
#include "workbench/project/snapshot_validation.h"
#include "workbench/workspaces/investigation_handoff.h"
#include "workbench/workspaces/persistence_metrics.h"
#include "workbench/workspaces/shared_evidence.h"
#include "workbench/workspaces/standalone_storage.h"
#include "workbench/workspaces/workspace_records.h"
#include "workbench/workspaces/workspace_snapshots.h"
#include "workbench/workspaces/workspace_titles.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

namespace zarev::wb {

namespace {

// A title cleaned without fallback: empty when nothing usable is left.
std::string cleanTitle(std::string_view name) { return workspaceTitleFromName(name, ""); }

// Returns the first non-empty candidate, or an empty string when all are empty; the title and
// file-name fallback chains below rely on it.
std::string firstNonEmpty(std::initializer_list<std::string_view> candidates) {
    for (const auto candidate : candidates) {
        if (!candidate.empty()) return std::string(candidate);
    }
    return {};
}

// Nesting is capped at 512 levels. Any parse error, a too-deep document included, surfaces as the
// same analyst-facing message.
boost::json::value parseIncomingSnapshot(std::string_view text) {
    boost::json::parse_options options;
    options.max_depth = 512;
    boost::json::error_code ec;
    boost::json::value parsed = boost::json::parse(text, ec, {}, options);
    if (ec) throw PlainError("Project file is invalid JSON.");
    return parsed;
}

}  // namespace

// The project environment is completed from the context, so loads and serialisations made through
// it use the session's scheduler and status line.
WorkspaceSession::WorkspaceSession(WorkbenchContext& context)
    : context_(context), state_(context.state), history_(context.state, *this),
      persistence_(context, history_) {
    // Only missing parts are filled in: a scheduler or status line already set on the project
    // environment is kept. The status adapter drops options, so project messages always use the
    // default tone.
    if (context_.project.scheduler == nullptr) context_.project.scheduler = &context_.scheduler;
    if (!context_.project.setStatus && context_.setStatus) {
        context_.project.setStatus = [setStatus = context_.setStatus](std::string_view message) {
            setStatus(message, StatusOptions{});
        };
    }
}

WorkspaceSession::~WorkspaceSession() = default;

// --- Helpers -------------------------------------------------------------------

bool WorkspaceSession::insideHost() const { return persistence_.insideHost(); }

// Both report and warn do nothing when the context has no status line.
void WorkspaceSession::report(std::string_view message) {
    if (context_.setStatus) context_.setStatus(message, StatusOptions{});
}

void WorkspaceSession::warn(std::string_view message) {
    StatusOptions options;
    options.tone = StatusTone::Warn;
    if (context_.setStatus) context_.setStatus(message, options);
}

void WorkspaceSession::setStatus(std::string_view message) { report(message); }

void WorkspaceSession::renderTabs() {
    if (context_.screen != nullptr) context_.screen->renderWorkspaceTabs();
}

// A full refresh: tabs, panels, and a canvas redraw that restarts progressive drawing.
void WorkspaceSession::refreshAll() {
    renderTabs();
    if (context_.screen != nullptr) {
        context_.screen->refreshPanels();
        context_.screen->requestRender(true);
    }
}

// Writing the list means syncing every workspace snapshot through the persistence coordinator.
void WorkspaceSession::persistList() { persistence_.syncAllWorkspaceSnapshots(); }

std::optional<std::int64_t> WorkspaceSession::commitStateChange(const CommitOptions& options) {
    return persistence_.commitStateChange(options);
}

// Null for the active workspace, because activateWorkspace erases the set-aside entry once it
// restores it, and null for any workspace never left.
const SavedHistory* WorkspaceSession::savedHistory(WorkspaceId id) const {
    const auto it = savedHistories_.find(id);
    return it == savedHistories_.end() ? nullptr : &it->second;
}

// --- HistoryHost -----------------------------------------------------------------

std::string WorkspaceSession::captureWorkspaceSnapshot() {
    // Each capture counts as one JSON serialisation in the persistence metrics.
    countPersistenceOperation(state_, "jsonSerializations");
    return serializeWorkspaceSnapshot(state_, context_.project);
}

void WorkspaceSession::loadWorkspaceSnapshot(const std::string& snapshot) {
    loadProjectFromJson(state_, std::string_view(snapshot), workspaceSwitchLoadOptions(), context_.project);
}

void WorkspaceSession::applyAppearance() {
    if (context_.screen != nullptr) context_.screen->applyAppearance();
}

void WorkspaceSession::historyControlsChanged(const HistoryControls& controls) {
    if (context_.screen != nullptr) context_.screen->updateHistoryControls(controls);
}

// --- The list ----------------------------------------------------------------------

void WorkspaceSession::ensureWorkspaceState() {
    // The live snapshot is captured only when the list is empty and a first record must be made
    // from the live state.
    wb::ensureWorkspaceState(state_, [this] { return captureWorkspaceSnapshot(); });
}

// A snapshot already built by the caller is stored as it is. Otherwise the coordinator captures
// one for the current persistence generation.
void WorkspaceSession::syncActiveWorkspaceRecord(std::optional<std::string> readySnapshot) {
    ensureWorkspaceState();
    if (readySnapshot) {
        storeActiveWorkspaceSnapshot(state_, std::move(*readySnapshot));
        return;
    }
    persistence_.captureActiveWorkspaceSnapshotForGeneration(persistence_.getPersistenceGeneration(), true);
}

void WorkspaceSession::updateActiveWorkspacePresentation(const WorkspacePresentation& presentation) {
    ensureWorkspaceState();
    WorkspaceRecord* record = activeWorkspaceRecord(state_);
    if (!presentation.title.empty() && record != nullptr) {
        // The old title is the fallback, so a title that cleans to nothing leaves the current one
        // in place.
        record->title = workspaceTitleFromName(presentation.title, record->title);
    }
    // Empty name fields leave the live values alone. A handle is applied whenever one is given,
    // even an empty one, which is how callers detach a workspace from its project file.
    if (!presentation.projectFileName.empty()) state_.io.projectFileName = presentation.projectFileName;
    if (presentation.projectFileHandle) {
        state_.io.projectFileHandle = *presentation.projectFileHandle;
        if (record != nullptr) record->io.projectFileHandle = *presentation.projectFileHandle;
    }
    renderTabs();
}

std::vector<const WorkspaceRecord*> WorkspaceSession::visibleWorkspaceRecords() {
    return wb::visibleWorkspaceRecords(state_, insideHost());
}

bool WorkspaceSession::storedSnapshotHasContent(const WorkspaceRecord& record) {
    auto it = contentMemo_.find(record.id);
    // A memo is reused while the stored text keeps the length it had when computed.
    // activateWorkspace and removal drop the memo for their ids, and a restore drops all memos.
    if (it != contentMemo_.end() && it->second.size == record.snapshot.size()) return it->second.hasContent;
    const bool hasContent = workspaceSnapshotHasContent(record.snapshot);
    contentMemo_[record.id] = ContentMemo{record.snapshot.size(), hasContent};
    return hasContent;
}

bool WorkspaceSession::workspaceCloseRequiresConfirmation(WorkspaceId id) {
    const WorkspaceRecord* record = findWorkspaceRecord(state_.workspaces, id);
    if (record == nullptr) return false;
    // An inactive workspace is judged by its stored text; the active one by a capture of the live
    // state.
    if (state_.workspaces.activeId != id) return storedSnapshotHasContent(*record);
    const std::int64_t generation = persistence_.getPersistenceGeneration();
    // The active answer is reused only while both the persistence generation and the active id are
    // unchanged since it was computed.
    if (activeContentMemo_.generation == generation && activeContentMemo_.workspaceId == id) {
        return activeContentMemo_.hasContent;
    }
    // A capture that throws counts as content, so the close is treated as needing confirmation.
    // The failure is not memoised, so the next call tries the capture again.
    bool hasContent = true;  // a snapshot that cannot be built counts as content
    try {
        hasContent = workspaceSnapshotHasContent(persistence_.captureActiveWorkspaceSnapshotForGeneration(generation));
    } catch (const std::exception&) {
        return true;
    }
    activeContentMemo_ = ActiveContentMemo{generation, id, hasContent};
    return hasContent;
}

bool WorkspaceSession::canCloseWorkspaceRecord(WorkspaceId id, bool allowInvestigationWorkspaceRemoval) {
    // Outside the Host, or when removal is allowed, any tab may close, the last one included;
    // finishClose then opens a fresh workspace in its place.
    if (!insideHost() || allowInvestigationWorkspaceRemoval) return true;
    if (isWorkspaceTabClosed(state_, id)) return false;
    // Inside the Host a workspace with content is only hidden, so another visible tab must remain.
    // An empty one is removed outright, so any other record, hidden or not, is enough.
    if (workspaceCloseRequiresConfirmation(id)) return visibleWorkspaceRecords().size() > 1;
    return state_.workspaces.items.size() > 1;
}

// Builds one tab per visible record; an empty list of records yields an empty strip.
WorkspaceTabStrip WorkspaceSession::workspaceTabStrip() {
    WorkspaceTabStrip strip;
    for (const WorkspaceRecord* record : visibleWorkspaceRecords()) {
        WorkspaceTab tab;
        tab.id = record->id;
        tab.title = record->title;
        tab.selected = state_.workspaces.activeId == record->id;
        tab.renaming = state_.ui.renamingWorkspaceId == record->id;
        // Deciding closability for the active tab may capture the live snapshot. The generation
        // memo keeps repeated strip builds from capturing again.
        tab.closable = canCloseWorkspaceRecord(record->id);
        if (tab.closable) tab.closeLabel = "Close " + record->title;
        strip.tabs.push_back(std::move(tab));
    }
    // Both flags are thresholds on the visible tab count and can be set together.
    strip.compact = strip.tabs.size() >= WORKSPACE_TABS_COMPACT_FROM;
    strip.dense = strip.tabs.size() >= WORKSPACE_TABS_DENSE_FROM;
    return strip;
}

// --- Reordering and renaming ---------------------------------------------------------

bool WorkspaceSession::moveWorkspaceTab(WorkspaceId sourceId, WorkspaceId targetId,
                                        const MoveWorkspaceTabOptions& options) {
    // Moves the source record next to the target and returns false when nothing moved.
    auto& items = state_.workspaces.items;
    const auto source = workspaceIndex(state_.workspaces, sourceId);
    const auto target = workspaceIndex(state_.workspaces, targetId);
    // An unknown id on either side, or a move onto itself, leaves the order untouched.
    if (!source || !target || sourceId == targetId) return false;
    WorkspaceRecord moved = std::move(items[*source]);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(*source));
    std::ptrdiff_t index = static_cast<std::ptrdiff_t>(*target);
    // Indices are taken before erasing, so a target after the source shifts down by one. Example:
    // A B C D, moving A (0) before C (2): C is now at 1, so A is inserted at 1, giving B A C D.
    // With the after position the index becomes 2, giving B C A D.
    if (*source < *target) index -= 1;
    if (options.position == "after") index += 1;
    // Keeps the insertion point inside the shortened list.
    index = std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(items.size()));
    items.insert(items.begin() + index, std::move(moved));
    renderTabs();
    // With skipPersist the new order is only drawn; the caller is left to write the list.
    if (!options.skipPersist) persistList();
    return true;
}

// Only one tab can be in rename mode, since the state holds a single renaming id.
void WorkspaceSession::startWorkspaceRename(WorkspaceId id) {
    state_.ui.renamingWorkspaceId = id;
    renderTabs();
}

void WorkspaceSession::cancelWorkspaceRename() {
    state_.ui.renamingWorkspaceId.reset();
    renderTabs();
}

void WorkspaceSession::finishWorkspaceRename(WorkspaceId id, std::string_view text, bool canceled) {
    // Rename mode ends whatever the outcome. A canceled or failed rename only redraws the tabs and
    // reports nothing.
    state_.ui.renamingWorkspaceId.reset();
    if (canceled || !renameWorkspace(id, text)) {
        renderTabs();
        return;
    }
    const WorkspaceRecord* record = findWorkspaceRecord(state_.workspaces, id);
    // The report quotes the cleaned title, which may differ from the typed text.
    report("Renamed workspace to " + quoteProjectName(record != nullptr ? record->title : "") + ".");
}

bool WorkspaceSession::renameWorkspace(WorkspaceId id, std::string_view text) {
    WorkspaceRecord* record = findWorkspaceRecord(state_.workspaces, id);
    if (record == nullptr) return false;
    // An empty old title falls back to the id's default title, so text that cleans to nothing
    // still leaves a title.
    const std::string fallback = record->title.empty() ? defaultWorkspaceTitle(id) : record->title;
    record->title = workspaceTitleFromName(text, fallback);
    if (state_.workspaces.activeId == id) {
        // For the active workspace the live project file name follows the new title, keeping its
        // old name as fallback, and the record is then resynced from the live state.
        state_.io.projectFileName = projectFileNameFromSource(record->title, state_.io.projectFileName);
        syncActiveWorkspaceRecord();
    } else {
        // An inactive workspace keeps no live state, so the project name inside its stored
        // snapshot is rewritten instead. The default file name is the fallback when the snapshot
        // names none.
        std::string oldName = snapshotProjectName(record->snapshot);
        if (oldName.empty()) oldName = std::string(PROJECT_DEFAULT_FILE_NAME);
        // A snapshot that cannot be parsed keeps its old name.
        if (auto renamed = replaceSnapshotProjectName(record->snapshot, projectFileNameFromSource(record->title, oldName))) {
            record->snapshot = std::move(*renamed);
        }
    }
    renderTabs();
    // Renames are written to the list immediately.
    persistList();
    return true;
}

// --- Switching ---------------------------------------------------------------------------

void WorkspaceSession::activateWorkspace(WorkspaceId id, const LoadProjectOptions& options,
                                         const boost::json::value* snapshot) {
    // The outgoing history is captured before loading but filed only after the load succeeds. A
    // throwing load therefore leaves the active id and the set-aside histories as they were.
    const std::optional<WorkspaceId> previous = state_.workspaces.activeId;
    std::optional<SavedHistory> setAside;
    // Re-activating the active workspace sets nothing aside; its live history is then replaced by
    // whatever was saved for its id, or reset when nothing was.
    if (const WorkspaceRecord* outgoing = activeWorkspaceRecord(state_); outgoing != nullptr && outgoing->id != id) {
        setAside = history_.captureHistoryState(outgoing->snapshot);
    }
    state_.workspaces.activeId = id;
    WorkspaceRecord* target = findWorkspaceRecord(state_.workspaces, id);
    try {
        if (snapshot != nullptr) {
            // A parsed snapshot, when given, is loaded in place of the record's text.
            loadProjectFromJson(state_, *snapshot, options, context_.project);
        } else {
            loadProjectFromJson(state_, std::string_view(target->snapshot), options, context_.project);
        }
    } catch (...) {
        // Nothing was loaded: the previous workspace is still the live one.
        state_.workspaces.activeId = previous;
        throw;
    }
    if (setAside && previous) savedHistories_[*previous] = std::move(*setAside);
    contentMemo_.erase(id);
    // The record is looked up again after the load, so no pointer taken before it is used.
    target = findWorkspaceRecord(state_.workspaces, id);
    state_.io.projectFileHandle = target->io.projectFileHandle;
    const auto saved = savedHistories_.find(id);
    // The incoming workspace gets its set-aside history, or a fresh one when none was saved. The
    // saved copy is then dropped, because that history is live again.
    history_.restoreHistoryState(saved == savedHistories_.end() ? nullptr : &saved->second);
    savedHistories_.erase(id);
}

// Returns false, without calling done, for an unknown or already active workspace. Otherwise the
// switch finishes either at once or after the autosave flush.
bool WorkspaceSession::switchWorkspace(WorkspaceId id, const SwitchWorkspaceOptions& options, Done done) {
    if (findWorkspaceRecord(state_.workspaces, id) == nullptr || state_.workspaces.activeId == id) return false;
    if (context_.screen != nullptr) context_.screen->endTextEdit();
    // The id is checked again when the continuation runs, since the flush may finish later, after
    // the list or the active id has changed. done receives whether the switch happened.
    auto proceed = [this, id, options, done = std::move(done)] {
        const bool switched = findWorkspaceRecord(state_.workspaces, id) != nullptr && state_.workspaces.activeId != id;
        if (switched) finishSwitch(id, options);
        if (done) done(switched);
    };
    // skipSyncCurrent skips both the capture of the outgoing state and the flush, switching
    // synchronously.
    if (options.skipSyncCurrent) {
        proceed();
        return true;
    }
    if (activeWorkspaceRecord(state_) != nullptr) {
        // The outgoing live state is stored in its record before any pending autosave is flushed,
        // so the flush and the switch both see current work.
        persistence_.captureActiveWorkspaceSnapshotForGeneration(persistence_.getPersistenceGeneration());
        countPersistenceOperation(state_, "workspaceSwitchCaptures");
    }
    persistence_.flushPendingProjectAutosave(std::move(proceed));
    return true;
}

void WorkspaceSession::finishSwitch(WorkspaceId id, const SwitchWorkspaceOptions& options) {
    // Switching to a tab hidden for this session reopens it.
    state_.ui.closedInvestigationWorkspaceIds.erase(id);
    activateWorkspace(id, workspaceSwitchLoadOptions());
    refreshAll();
    // skipPersist leaves the list unwritten; callers then write it themselves.
    if (!options.skipPersist) persistList();
    if (!options.silentStatus) {
        const WorkspaceRecord* record = findWorkspaceRecord(state_.workspaces, id);
        report("Switched to workspace " + quoteProjectName(record != nullptr ? record->title : "") + ".");
    }
}

void WorkspaceSession::resetHistoryAndSync() {
    // Without undo the baseline is empty and the snapshot caches are invalidated. The live
    // workspace's text is then written only when something first asks for it.
    if (!context_.undoHistory) {
        history_.resetHistoryToCurrentState(std::string());
        persistence_.invalidateSnapshotCaches();  // the next capture writes the text
        return;
    }
    const std::string& snapshot =
        persistence_.captureActiveWorkspaceSnapshotForGeneration(persistence_.getPersistenceGeneration(), true);
    const WorkspaceRecord* record = activeWorkspaceRecord(state_);
    // A capture that is not the active record's own text becomes the baseline directly.
    if (record == nullptr || &record->snapshot.str() != &snapshot) {
        history_.resetHistoryToCurrentState(snapshot);
        return;
    }
    // The record's text is immutable: the baseline shares it instead of
    // holding a copy.
    const SnapshotText shared = record->snapshot;
    // The history is reset with an empty baseline first, then pointed at the record's text.
    history_.resetHistoryToCurrentState(std::string());
    state_.history.currentSnapshot = shared;
}

// --- New workspace -------------------------------------------------------------------------

void WorkspaceSession::createAndOpenNewWorkspace(std::string_view title,
                                                 std::function<void(const std::string&)> done) {
    // The title falls back to the next default title, and the project file name derives from the
    // cleaned title.
    NewWorkspaceRecord options;
    options.title = workspaceTitleFromName(title, nextDefaultWorkspaceTitle(state_.workspaces));
    options.projectFileName = projectFileNameFromSource(options.title);
    WorkspaceRecord record = createWorkspaceRecord(state_.workspaces, options);
    const WorkspaceId id = record.id;
    const std::string cleanedTitle = record.title;
    state_.workspaces.items.push_back(std::move(record));
    SwitchWorkspaceOptions silently;
    silently.skipPersist = true;
    silently.silentStatus = true;
    // The switch is silent and skips the list write; the continuation writes the list and reports
    // through done instead.
    switchWorkspace(id, silently,
                    [this, id, cleanedTitle, fileName = options.projectFileName, done = std::move(done)](bool) {
                        // If another workspace became active before the continuation ran, nothing
                        // more is done, and done is not called.
                        if (state_.workspaces.activeId != id) return;
                        // The labels every workspace shares stay, imported ones included.
                        auto csvLabels = std::move(state_.csvLabels);
                        // Clearing the project would take the shared labels with it, so they are
                        // moved out and put back around the clear.
                        clearProjectData(state_, ClearProjectDataOptions{true}, &context_.scheduler);
                        state_.csvLabels = std::move(csvLabels);
                        WorkspacePresentation presentation;
                        presentation.title = cleanedTitle;
                        presentation.projectFileName = fileName;
                        // An empty handle detaches the new workspace from any project file.
                        presentation.projectFileHandle = std::string();
                        updateActiveWorkspacePresentation(presentation);
                        // The cleared state becomes the undo baseline and is stored in the record
                        // before the list is written.
                        resetHistoryAndSync();
                        persistList();
                        refreshAll();
                        if (done) done(cleanedTitle);
                    });
}

// --- Closing ------------------------------------------------------------------------------------

bool WorkspaceSession::closeWorkspaceById(WorkspaceId id, const CloseWorkspaceOptions& options, Done done) {
    // Returns false for an unknown id; otherwise the outcome arrives through done.
    if (findWorkspaceRecord(state_.workspaces, id) == nullptr) return false;
    // done is moved into the continuation so it survives a flush that finishes later.
    auto proceed = [this, id, options, done = std::move(done)] { finishClose(id, options, done); };
    // Closing the active workspace first ends any text edit and stores the live state in its
    // record, so current work is kept whether the tab ends up hidden or removed. An inactive one
    // proceeds at once.
    if (state_.workspaces.activeId == id) {
        if (context_.screen != nullptr) context_.screen->endTextEdit();
        syncActiveWorkspaceRecord();
        persistence_.flushPendingProjectAutosave(std::move(proceed));
    } else {
        proceed();
    }
    return true;
}

void WorkspaceSession::finishClose(WorkspaceId id, const CloseWorkspaceOptions& options, const Done& done) {
    const auto finish = [&done](bool closed) {
        if (done) done(closed);
    };
    // The record is looked up again because the flush may have run later, after the list changed.
    if (findWorkspaceRecord(state_.workspaces, id) == nullptr) return finish(false);
    if (!canCloseWorkspaceRecord(id, options.allowInvestigationWorkspaceRemoval)) {
        warn("At least one workspace tab must stay open.");
        return finish(false);
    }
    // The title is copied now, because the record may be erased below.
    const std::string title = findWorkspaceRecord(state_.workspaces, id)->title;
    auto& items = state_.workspaces.items;

    // Inside the Host a workspace with content is only hidden. It is removed only when it is empty
    // or removal is explicitly allowed.
    if (insideHost() && !options.allowInvestigationWorkspaceRemoval && workspaceCloseRequiresConfirmation(id)) {
        // Hidden for this session only; the workspace stays in the investigation.
        std::vector<WorkspaceId> visibleBefore;
        for (const auto* record : visibleWorkspaceRecords()) visibleBefore.push_back(record->id);
        // The tab's position among the visible tabs is taken before hiding it; it chooses the next
        // active tab.
        const std::size_t position = static_cast<std::size_t>(
            std::find(visibleBefore.begin(), visibleBefore.end(), id) - visibleBefore.begin());
        state_.ui.closedInvestigationWorkspaceIds.insert(id);
        if (state_.workspaces.activeId == id) {
            const auto visible = visibleWorkspaceRecords();
            // The tab that slides into the hidden one's place becomes active, else the last
            // visible one. Example: with A B C visible and C active, position 2 is past the
            // remaining A B, so B is chosen.
            const WorkspaceId next = position < visible.size() ? visible[position]->id : visible.back()->id;
            SwitchWorkspaceOptions quietly;
            quietly.skipSyncCurrent = true;
            quietly.skipPersist = true;
            quietly.silentStatus = true;
            // The live state was already stored in closeWorkspaceById, so the capture and flush
            // are skipped; no done is passed.
            switchWorkspace(next, quietly);
        }
        state_.ui.renamingWorkspaceId.reset();
        renderTabs();
        report("Closed workspace tab " + quoteProjectName(title) +
               ". It will reopen next time this investigation is opened.");
        // A hidden tab stays in the list, so neither the list nor the investigation is written.
        return finish(true);
    }

    // The index exists because the record was found above.
    const std::size_t index = *workspaceIndex(state_.workspaces, id);
    const bool wasActive = state_.workspaces.activeId == id;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    // Everything kept under the id goes with the record: the hidden mark, the set-aside history
    // and the content memo.
    state_.ui.closedInvestigationWorkspaceIds.erase(id);
    savedHistories_.erase(id);
    contentMemo_.erase(id);
    // With the active id cleared, activateWorkspace below sets no history aside for the erased
    // workspace.
    if (wasActive) state_.workspaces.activeId.reset();

    // Removing the last record opens a fresh workspace first; the removal is then reported from
    // its continuation.
    if (items.empty()) {
        createAndOpenNewWorkspace(nextDefaultWorkspaceTitle(state_.workspaces),
                                  [this, title, options, done](const std::string&) {
                                      finishRemoval(title, options, done);
                                  });
        return;
    }
    if (wasActive) {
        // The record now at the erased index becomes active, else the new last one. Example:
        // closing C of A B C activates B; closing B activates C.
        const WorkspaceId next = items[std::min(index, items.size() - 1)].id;
        state_.ui.closedInvestigationWorkspaceIds.erase(next);
        // The closed workspace's live state is discarded rather than captured, since it is no
        // longer in the list.
        activateWorkspace(next, workspaceSwitchLoadOptions());
        if (context_.screen != nullptr) {
            context_.screen->refreshPanels();
            context_.screen->requestRender(true);
        }
    }
    finishRemoval(title, options, done);
}

void WorkspaceSession::finishRemoval(const std::string& title, const CloseWorkspaceOptions& options,
                                     const Done& done) {
    state_.ui.renamingWorkspaceId.reset();
    renderTabs();
    persistList();
    // The verb appears only in the save warning.
    const std::string verb = options.deleteWorkspace ? "delete" : "close";
    auto conclude = [this, title, options, done] {
        report((options.deleteWorkspace ? "Deleted workspace " : "Closed workspace ") + quoteProjectName(title) + ".");
        if (done) done(true);
    };
    InvestigationHandoff* investigation = context_.investigation;
    // Inside the Host, when asked to persist the removal and an investigation is open, the report
    // waits for the investigation save. A failed save warns and passes false to done, although the
    // record is already gone locally.
    if (insideHost() && options.persistInvestigationRemoval && investigation->isInvestigationOpen()) {
        investigation->saveInvestigationNow([this, title, verb, conclude, done](bool saved) {
            if (saved) return conclude();
            warn("Workspace " + verb + " save warning: " + quoteProjectName(title) +
                 " was removed locally but could not be saved to the investigation.");
            if (done) done(false);
        });
        return;
    }
    conclude();
}

// --- Incoming projects ------------------------------------------------------------------------

void WorkspaceSession::prepareWorkspaceForIncomingProject(std::string_view title, std::string_view projectFileName,
                                                          std::string_view projectFileHandle, Done done) {
    // An empty live workspace is reused: only its title, file name and handle change, and done
    // receives false, meaning no workspace was added.
    ensureWorkspaceState();
    if (!liveWorkspaceHasContent(state_)) {
        WorkspacePresentation presentation;
        presentation.title = std::string(title);
        presentation.projectFileName = std::string(projectFileName);
        presentation.projectFileHandle = std::string(projectFileHandle);
        updateActiveWorkspacePresentation(presentation);
        if (done) done(false);
        return;
    }
    // Otherwise a new record with an empty snapshot is added and switched to silently. done
    // receives whether the switch happened.
    NewWorkspaceRecord options;
    options.title = std::string(title);
    options.projectFileName = std::string(projectFileName);
    options.projectFileHandle = std::string(projectFileHandle);
    WorkspaceRecord record = createWorkspaceRecord(state_.workspaces, options);
    const WorkspaceId id = record.id;
    state_.workspaces.items.push_back(std::move(record));
    SwitchWorkspaceOptions silently;
    silently.skipPersist = true;
    silently.silentStatus = true;
    switchWorkspace(id, silently, [done = std::move(done)](bool switched) {
        if (done) done(switched);
    });
}

void WorkspaceSession::openProjectInWorkspace(std::string_view text, const OpenProjectOptions& options, Done done) {
    // The raw text is passed on alongside the parsed value for validation.
    openProjectInWorkspace(parseIncomingSnapshot(text), options, std::move(done), text);
}

void WorkspaceSession::openProjectInWorkspace(const boost::json::value& parsed, const OpenProjectOptions& options,
                                              Done done, std::optional<std::string_view> rawText) {
    // The migrated payload is shared, so the continuation can still reach it if the switch
    // completes later.
    auto migrated = std::make_shared<boost::json::value>(migrateProjectPayload(parsed));
    ValidateProjectOptions validation;
    validation.importLabel = "Project file";
    validation.attributionEvidenceLedger = &state_.attributionEvidence;
    validation.attribution = context_.project.attribution;
    // Validation runs before any workspace is touched, so an invalid file throws with the list
    // unchanged.
    validateProjectPayload(*migrated, rawText, validation);

    const std::string projectName(reads::text(reads::member(*migrated, "projectName")));
    // Title chain: file name, then title hint, then project name, then the next default title.
    // Each candidate is cleaned first, and one that cleans to nothing is skipped.
    const std::string title = firstNonEmpty({cleanTitle(options.fileName), cleanTitle(options.titleHint),
                                             cleanTitle(projectName), nextDefaultWorkspaceTitle(state_.workspaces)});
    // The file name is taken uncleaned: the given file name, else the project name, else one
    // derived from the title.
    const std::string projectFileName =
        firstNonEmpty({options.fileName, projectName, projectFileNameFromSource(title)});

    prepareWorkspaceForIncomingProject(
        title, projectFileName, options.projectFileHandle,
        [this, migrated, title, projectFileName, options, done = std::move(done)](bool added) {
            // Loads into whichever workspace is now active, the reused one or the new one; added
            // tells the two apart in the report.
            loadProjectFromJson(state_, *migrated, projectOpeningLoadOptions(), context_.project);
            WorkspacePresentation presentation;
            presentation.title = title;
            presentation.projectFileName = projectFileName;
            presentation.projectFileHandle = options.projectFileHandle;
            updateActiveWorkspacePresentation(presentation);
            resetHistoryAndSync();
            persistList();
            renderTabs();
            // The empty wording appears only for silent opens of a project without nodes.
            const bool empty = options.silent && state_.graph.nodes.empty();
            report(std::string(empty ? "Loaded empty project" : "Loaded project") +
                   (added ? " in new workspace" : "") + ": " + quoteProjectName(title));
            if (done) done(true);
        });
}

void WorkspaceSession::openWorkspaceSnapshotAsNewWorkspace(std::string_view text,
                                                           const OpenWorkspaceSnapshotOptions& options, Done done) {
    openWorkspaceSnapshotAsNewWorkspace(parseIncomingSnapshot(text), options, std::move(done));
}

void WorkspaceSession::openWorkspaceSnapshotAsNewWorkspace(const boost::json::value& parsed,
                                                           const OpenWorkspaceSnapshotOptions& options, Done done) {
    // The payload is migrated and validated before anything changes, with pass-through rules
    // standing in where the context provides none.
    auto migrated = std::make_shared<boost::json::value>(migrateProjectPayload(parsed));
    const AttributionEvidenceSeam& attribution = context_.project.attribution != nullptr
                                                     ? *context_.project.attribution
                                                     : passThroughAttributionEvidence();
    const SharedEvidenceRules& evidence =
        context_.evidence != nullptr ? *context_.evidence : passThroughSharedEvidence();
    ValidateProjectOptions validation;
    validation.importLabel = "Project file";
    validation.attributionEvidenceLedger = &state_.attributionEvidence;
    validation.attribution = &attribution;
    validateProjectPayload(*migrated, std::nullopt, validation);

    boost::json::object& snapshot = migrated->get_object();
    std::shared_ptr<AttributionEvidenceLedger> mergedLedger;
    // A present, non-null evidence package is merged into the current ledger. The merged
    // attribution state replaces the snapshot's own, and the merged ledger is held until the
    // workspace opens.
    if (const auto* package = snapshot.if_contains("attributionEvidencePackage");
        package != nullptr && !package->is_null()) {
        AttributionEvidenceSeam::Merged merged =
            attribution.merge(state_.attributionEvidence, package, snapshot.if_contains("attributionState"));
        snapshot["attributionState"] = evidence.writeAttributionState(merged.attributionState);
        mergedLedger = std::make_shared<AttributionEvidenceLedger>(std::move(merged.ledger));
    }
    // The package is erased whether or not it was merged, so it never reaches the stored snapshot.
    snapshot.erase("attributionEvidencePackage");

    const std::string projectName(reads::text(snapshot.if_contains("projectName")));
    // Unlike opening a project file, the title hint comes before the file name here.
    const std::string title = firstNonEmpty({cleanTitle(options.titleHint), cleanTitle(options.fileName),
                                             cleanTitle(projectName), nextDefaultWorkspaceTitle(state_.workspaces)});
    const std::string projectFileName =
        firstNonEmpty({options.fileName, projectName, projectFileNameFromSource(title)});

    // Imported labels are shared: the snapshot's own win over the current ones.
    boost::json::object csvLabels;
    for (const auto& [key, label] : state_.csvLabels) csvLabels[key] = label;
    // csvLabels that are not an object are ignored, and the current labels alone are written into
    // the snapshot.
    if (const auto* own = snapshot.if_contains("csvLabels"); own != nullptr && own->is_object()) {
        for (const auto& member : own->get_object()) csvLabels[member.key()] = member.value();
    }
    snapshot["csvLabels"] = std::move(csvLabels);

    if (context_.screen != nullptr) context_.screen->endTextEdit();
    // Everything up to here can throw without touching the list; the change itself waits for the
    // pending autosave flush.
    persistence_.flushPendingProjectAutosave([this, migrated, mergedLedger, title, projectFileName, options,
                                              done = std::move(done)] {
        // The outgoing live state is stored in its record before the new workspace replaces it.
        if (activeWorkspaceRecord(state_) != nullptr) syncActiveWorkspaceRecord();
        std::optional<AttributionEvidenceLedger> previousLedger;
        if (mergedLedger) {
            // The merged ledger is installed before loading; the previous one is kept to put back
            // if the load fails.
            previousLedger = std::move(state_.attributionEvidence);
            state_.attributionEvidence = *mergedLedger;
        }
        NewWorkspaceRecord fields;
        fields.title = title;
        fields.projectFileName = projectFileName;
        // The record's text is written from the adjusted snapshot, so it carries the merged
        // attribution state and labels and no package.
        fields.snapshot = writeJsonCompact(*migrated);
        // A full copy of the list is kept, so a failing load also removes the new record and
        // restores nextId.
        const WorkspacesState before = state_.workspaces;
        WorkspaceRecord record = createWorkspaceRecord(state_.workspaces, fields);
        const WorkspaceId id = record.id;
        state_.workspaces.items.push_back(std::move(record));
        try {
            // The parsed snapshot is loaded directly instead of reparsing the text just written.
            activateWorkspace(id, projectOpeningLoadOptions(), migrated.get());
        } catch (...) {
            state_.workspaces = before;
            if (previousLedger) state_.attributionEvidence = std::move(*previousLedger);
            throw;
        }
        WorkspacePresentation presentation;
        presentation.title = title;
        presentation.projectFileName = projectFileName;
        presentation.projectFileHandle = std::string();
        updateActiveWorkspacePresentation(presentation);
        resetHistoryAndSync();
        persistList();
        refreshAll();
        if (!options.silent) report("Imported workspace: " + quoteProjectName(title) + ".");
        if (done) done(true);
    });
}

// --- Restoring ---------------------------------------------------------------------------------

RestoreAppStateResult WorkspaceSession::restoreAppStateFromStorage(const boost::json::value& raw,
                                                                   const RestoreAppStateOptions& options) {
    EnvelopeReadOptions read;
    read.evidence = context_.evidence;
    read.attribution = context_.project.attribution;
    // A payload that does not normalise falls back to one empty Workspace 1, active, with nextId
    // 2, keeping the current appearance and general settings.
    if (auto normalized = normalizePersistedAppStatePayload(raw, read)) {
        return restoreAppStateFromStorage(*normalized, options);
    }
    NormalizedAppState fallback;
    fallback.parsed.activeWorkspaceId = 1;
    fallback.parsed.nextWorkspaceId = 2;
    fallback.parsed.shared.appearance = static_cast<const AppearanceSettings&>(state_.settings);
    fallback.parsed.shared.general = getGeneralSettingsSnapshot(static_cast<const WorkspaceSettings&>(state_.settings));
    fallback.parsed.workspaces.push_back(
        PersistedWorkspace{1, "Workspace 1", createEmptyPersistedWorkspaceProjectSnapshot()});
    return restoreAppStateFromStorage(fallback, options);
}

RestoreAppStateResult WorkspaceSession::restoreAppStateFromStorage(const NormalizedAppState& envelope,
                                                                   const RestoreAppStateOptions& options) {
    RestoreAppStateResult result;
    result.warnings = envelope.warnings;
    const PersistedAppState& stored = envelope.parsed;

    // The shared parts of the envelope replace the live labels, imported labels and evidence
    // ledger in full, whichever branch follows.
    state_.labels = stored.shared.labels;
    state_.csvLabels = stored.shared.csvLabels;
    state_.attributionEvidence = stored.shared.attributionEvidence;

    // The device's own preferences win over what the envelope remembers.
    AppearanceSettings appearance = stored.shared.appearance;
    GeneralSettings general = stored.shared.general;
    if (context_.devicePreferences != nullptr) {
        if (auto device = context_.devicePreferences->storedDevicePreferences()) {
            appearance = device->appearance;
            general = device->general;
        }
    }
    Settings& settings = state_.settings;
    static_cast<AppearanceSettings&>(settings) = appearance;
    // The general settings are copied field by field into the live settings.
    settings.confirmBeforeDeleteNodes = general.confirmBeforeDeleteNodes;
    settings.defaultWorkspaceOnLaunch = general.defaultWorkspaceOnLaunch;
    settings.defaultGraphLayout = general.defaultGraphLayout;
    settings.autoLayoutMode = general.autoLayoutMode;
    settings.autoHideGraphTextOnZoomOut = general.autoHideGraphTextOnZoomOut;
    settings.autoSaveWorkspace = general.autoSaveWorkspace;
    settings.restorePreviousWorkspace = general.restorePreviousWorkspace;

    // The records are replaced as a whole: nothing set aside or cached for
    // the old ones may survive.
    savedHistories_.clear();
    contentMemo_.clear();
    activeContentMemo_ = ActiveContentMemo{};
    persistence_.invalidateSnapshotCaches();

    WorkspacesState& workspaces = state_.workspaces;
    // At startup with restore turned off, the stored workspaces are discarded for a single empty
    // Workspace 1 with the default file name and no handle. The shared labels, ledger and settings
    // set above still apply.
    if (options.startup && !settings.restorePreviousWorkspace) {
        workspaces = WorkspacesState{};
        NewWorkspaceRecord first;
        first.id = 1;
        first.title = "Workspace 1";
        workspaces.items.push_back(createWorkspaceRecord(workspaces, first));
        workspaces.activeId = 1;
        state_.io.projectFileName = std::string(PROJECT_DEFAULT_FILE_NAME);
        state_.io.projectFileHandle.clear();
        applyAppearance();
        syncActiveWorkspaceRecord();
        renderTabs();
        result.restoredWorkspaces = false;
        return result;
    }

    // The text a checked tree stands for is copied only when the tree is not
    // loaded: once loaded, the live workspace is written into its record anyway.
    const PersistedWorkspace* deferred = checkedWorkspaceTreeSource(envelope);
    // A text left to its tree is written out only where it is needed.
    const auto deferredText = [deferred](const CheckedWorkspaceTree& tree) -> SnapshotText {
        // A deferred entry that kept its text uses it; otherwise the text is written from the
        // checked tree.
        if (!deferred->snapshot.empty()) return deferred->snapshot;
        return writeCheckedWorkspaceTree(tree);
    };
    // Kept only when the envelope left an entry's text to its checked tree; the check inside the
    // loop depends on it.
    const CheckedWorkspaceTree* leftTree = envelope.activeTree.get();
    if (leftTree != nullptr && !leftTree->textLeftToTree) leftTree = nullptr;
    workspaces = WorkspacesState{};
    for (const auto& entry : stored.workspaces) {
        WorkspaceRecord record;
        record.id = entry.id;
        record.title = entry.title;
        if (&entry != deferred && leftTree != nullptr && entry.snapshot.empty() && entry.id == leftTree->id) {
            // Its tree was taken by an earlier restore: the text is gone.
            throw std::logic_error("A workspace whose text was left to its checked tree can be restored only once.");
        }
        if (&entry != deferred) {
            // Entries without text get an empty snapshot named after their title. The deferred
            // entry stays empty here and is filled below when its tree is not loaded.
            record.snapshot = !entry.snapshot.empty()
                                  ? entry.snapshot
                                  : createEmptyPersistedWorkspaceProjectSnapshot(projectFileNameFromSource(entry.title));
        }
        workspaces.items.push_back(std::move(record));
    }
    // Records come out in id order, whatever order the envelope stored them in.
    std::stable_sort(workspaces.items.begin(), workspaces.items.end(),
                     [](const WorkspaceRecord& a, const WorkspaceRecord& b) { return a.id < b.id; });
    // nextId is the largest of 1, the stored value and one above the highest id. Example: stored
    // nextId 2 with ids 1 and 5 gives 6.
    workspaces.nextId = std::max<WorkspaceId>(1, stored.nextWorkspaceId);
    for (const auto& record : workspaces.items) workspaces.nextId = std::max(workspaces.nextId, record.id + 1);

    WorkspaceId active = 0;
    // Launch choice: "new", or an empty list, appends a fresh default workspace; "first" takes the
    // lowest id; anything else takes the stored active id when it still exists, else the lowest
    // id.
    if (settings.defaultWorkspaceOnLaunch == "new" || workspaces.items.empty()) {
        NewWorkspaceRecord fresh;
        fresh.title = nextDefaultWorkspaceTitle(workspaces);
        workspaces.items.push_back(createWorkspaceRecord(workspaces, fresh));
        active = workspaces.items.back().id;
    } else if (settings.defaultWorkspaceOnLaunch == "first") {
        active = workspaces.items.front().id;
    } else {
        active = stored.activeWorkspaceId && findWorkspaceRecord(workspaces, *stored.activeWorkspaceId) != nullptr
                     ? *stored.activeWorkspaceId
                     : workspaces.items.front().id;
    }

    // The tree checked while the envelope was read is the parse of exactly
    // that snapshot text: loading it spares parsing the text again.
    std::unique_ptr<CheckedWorkspaceTree> checked =
        deferred != nullptr && deferred->id == active ? takeCheckedWorkspaceTree(envelope, active) : nullptr;
    // When the deferred workspace is not the one being loaded, its text is written now, so its
    // record holds a snapshot.
    WorkspaceRecord* deferredRecord = deferred != nullptr ? findWorkspaceRecord(workspaces, deferred->id) : nullptr;
    if (deferredRecord != nullptr && !checked) deferredRecord->snapshot = deferredText(*envelope.activeTree);

    applyAppearance();
    workspaces.activeId = active;
    if (checked) {
        // A failing load writes the tree's text into the deferred record before rethrowing, so
        // that record keeps its snapshot.
        try {
            loadCheckedProjectTree(state_, checked->tree, workspaceSwitchLoadOptions(), context_.project);
        } catch (...) {
            deferredRecord->snapshot = deferredText(*checked);
            throw;
        }
        checked.reset();  // the tree is large: dropped before the live workspace is written out
    } else {
        // Without a checked tree, the active record's stored text is parsed and loaded.
        loadProjectFromJson(state_, std::string_view(findWorkspaceRecord(workspaces, active)->snapshot),
                            workspaceSwitchLoadOptions(), context_.project);
    }
    // Restored workspaces open with no project file handle.
    state_.io.projectFileHandle.clear();
    // The undo baseline is reset to the loaded state, and any set-aside histories were cleared
    // above, so undo never crosses a restore.
    resetHistoryAndSync();
    renderTabs();
    return result;
}

void WorkspaceSession::loadFromLocalStorage() {
    StandaloneStorage* storage = context_.storage;
    // Without standalone storage nothing is restored, and the empty start stays.
    if (storage == nullptr) return;
    try {
        // Lookup order: the database, then the legacy database, copied forward when found, then
        // the preference under STORAGE_KEY, then the two legacy preference keys.
        std::optional<std::string> text = storage->readDatabaseSnapshot();
        if (!text) {
            text = storage->readLegacyDatabaseSnapshot();
            if (text) storage->copyLegacyDatabaseSnapshot(*text);  // a failing copy is ignored
        }
        if (!text) text = storage->readPreference(STORAGE_KEY);
        if (!text) {
            for (const std::string_view key : {LEGACY_STORAGE_KEY, LEGACY_LOCAL_PROJECT_KEY}) {
                text = storage->readPreference(key);
                if (!text) continue;
                // The first legacy preference found is copied to STORAGE_KEY; the write's result
                // is not checked, and the legacy key is left in place.
                storage->writePreference(STORAGE_KEY, *text);
                break;
            }
        }
        if (!text) return;  // nothing stored: the empty start stays

        boost::json::error_code ec;
        boost::json::parse_options parse;
        parse.max_depth = 512;
        const boost::json::value parsed = boost::json::parse(*text, ec, {}, parse);
        std::optional<NormalizedAppState> normalized;
        // Text that fails to parse, or parses but does not normalise as an envelope, is tried
        // below as a single project snapshot.
        if (!ec) {
            EnvelopeReadOptions read;
            read.evidence = context_.evidence;
            read.attribution = context_.project.attribution;
            normalized = normalizePersistedAppStatePayload(parsed, read);
        }
        if (normalized) {
            RestoreAppStateOptions startup;
            startup.startup = true;
            const RestoreAppStateResult result = restoreAppStateFromStorage(*normalized, startup);
            // The restored state is remembered as the last persisted app snapshot for the current
            // persistence generation.
            persistence_.rememberPersistedAppSnapshot(persistence_.buildAppStorageSnapshot(),
                                                      persistence_.getPersistenceGeneration());
            // The message reflects the restore: a fresh start when restore is off, a repair count
            // when the envelope needed repairs, plain success otherwise.
            if (!result.restoredWorkspaces) {
                report("Started a new workspace. Previous workspace restore is disabled.");
            } else if (!result.warnings.empty()) {
                report("Restored previous workspaces with repairs (" + std::to_string(result.warnings.size()) + ").");
            } else {
                report("Restored previous workspaces.");
            }
            return;
        }
        // A single project snapshot kept by an older version.
        loadProjectFromJson(state_, std::string_view(*text), LoadProjectOptions{}, context_.project);
        state_.io.projectFileHandle.clear();
        ensureWorkspaceState();
        WorkspacePresentation presentation;
        // The workspace is titled after the loaded project's file name, keeping the current title
        // when that name cleans to nothing.
        presentation.title = state_.io.projectFileName;
        presentation.projectFileHandle = std::string();
        updateActiveWorkspacePresentation(presentation);
        // The loaded project is stored in the active record before the app snapshot is remembered,
        // so both hold the same state.
        syncActiveWorkspaceRecord();
        persistence_.rememberPersistedAppSnapshot(persistence_.buildAppStorageSnapshot(),
                                                  persistence_.getPersistenceGeneration());
        report("Restored previous local project.");
    } catch (const std::exception& error) {
        report(std::string("Could not restore local project: ") + error.what());
    }
}

}  // namespace zarev::wb
