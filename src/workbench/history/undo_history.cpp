/*
 * Keeps undo and redo stacks of StoredSnapshot entries for the workspace the history is bound to,
 * while state_.history holds the live checkpoint text. recordHistorySnapshot stores the previous
 * checkpoint through store_ and pushes it onto undo_. step pops an entry of the active workspace,
 * loads it through host_, and pushes the replaced checkpoint onto the opposite stack.
 * captureHistoryState and restoreHistoryState move the stacks into and out of a SavedHistory
 * around a workspace switch. Recording and stepping both call ensureActiveWorkspaceHistoryScope
 * first, and most state-changing paths end with updateHistoryControls.
 */
#include "workbench/history/undo_history.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace zarev::wb {

namespace {

// Only raises the limit: 5 gives 10, a negative value gives 10, and 80 stays 80.
std::int64_t entryLimitOf(std::int64_t maxEntries) { return std::max(HISTORY_MIN_ENTRIES, maxEntries); }

// The entries of `stack` that belong to `id` and hold a snapshot.
std::vector<UndoEntry> entriesOf(const std::vector<UndoEntry>& stack, WorkspaceId id) {
    std::vector<UndoEntry> kept;
    kept.reserve(stack.size());
    for (const auto& entry : stack) {
        // A non-positive id never matches, so asking for id 0 yields an empty list; entries with
        // an empty snapshot are discarded as well.
        if (entry.workspaceId == id && entry.workspaceId > 0 && !entry.snapshot.empty()) kept.push_back(entry);
    }
    return kept;
}

}  // namespace

UndoHistory::UndoHistory(State& state, HistoryHost& host) : state_(state), host_(host) {}

std::size_t UndoHistory::entryLimit() const {
    return static_cast<std::size_t>(entryLimitOf(state_.history.maxEntries));
}

void UndoHistory::report(std::string_view message) { host_.setStatus(message); }

void UndoHistory::trim(std::vector<UndoEntry>& stack) const {
    const std::size_t limit = entryLimit();
    // Drops the oldest entries at the front: with a limit of 10 and 13 entries, the first 3 go.
    if (stack.size() > limit) stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(stack.size() - limit));
}

void UndoHistory::dropOtherWorkspaces(WorkspaceId id) {
    undo_ = entriesOf(undo_, id);
    redo_ = entriesOf(redo_, id);
}

bool UndoHistory::ensureActiveWorkspaceHistoryScope(bool reset) {
    const auto active = state_.workspaces.activeId;
    // With no active workspace there is nothing to bind to, so the history counts as in scope and
    // stays unbound.
    if (!active) return true;
    HistoryState& history = state_.history;
    // Bound to a different workspace: by default the stacks are cleared and the history is rebound
    // to the active one, but the caller is still told it was out of scope.
    if (history.workspaceId && *history.workspaceId != *active) {
        if (reset) resetHistoryToCurrentState();
        return false;
    }
    if (!history.workspaceId) {
        history.workspaceId = active;
        dropOtherWorkspaces(*active);
        // Adopting a workspace needs a checkpoint, so one is captured from the live state when
        // none exists yet.
        if (history.currentSnapshot.empty()) history.currentSnapshot = host_.captureWorkspaceSnapshot();
        return true;
    }
    dropOtherWorkspaces(*active);
    return true;
}

void UndoHistory::recordHistorySnapshot(SnapshotText snapshot) {
    HistoryState& history = state_.history;
    // Checkpoints raised while applySnapshotFromHistory loads a snapshot are ignored, so an undo
    // or redo is never recorded as a new change.
    if (history.isApplying) return;
    if (!ensureActiveWorkspaceHistoryScope()) return;
    if (history.currentSnapshot.empty()) {
        history.currentSnapshot = std::move(snapshot);
        return;
    }
    // An unchanged state records nothing and, by returning here, also keeps the redo stack.
    if (snapshot == history.currentSnapshot) return;
    // Falls back to the bound id, then to 0; an entry owned by 0 is later removed by entriesOf.
    const WorkspaceId owner = state_.workspaces.activeId.value_or(history.workspaceId.value_or(0));
    // The entry before is the nearest earlier version: its pieces are reused.
    const StoredSnapshot* previous = undo_.empty() ? nullptr : &undo_.back().snapshot;
    // The entry pushed is the state before the change, not the new snapshot. Passing the stack top
    // as the similar text lets the store take over its unchanged pieces.
    undo_.push_back(UndoEntry{owner, store_.store(history.currentSnapshot, previous)});
    trim(undo_);
    history.currentSnapshot = std::move(snapshot);
    // A new change makes the redone future unreachable.
    redo_.clear();
    state_.ui.persistenceMetrics["historyCheckpoints"] += 1;
    updateHistoryControls();
}

void UndoHistory::performUndoAction() { step(Direction::Undo); }

void UndoHistory::performRedoAction() { step(Direction::Redo); }

void UndoHistory::step(Direction direction) {
    const bool undo = direction == Direction::Undo;
    const std::string unavailable = std::string(undo ? "Undo" : "Redo") + " unavailable for this workspace.";
    std::vector<UndoEntry>& from = undo ? undo_ : redo_;
    std::vector<UndoEntry>& to = undo ? redo_ : undo_;

    // With the default argument, the out-of-scope case has already reset both stacks to the
    // current state.
    if (!ensureActiveWorkspaceHistoryScope()) {
        report(unavailable);
        updateHistoryControls();
        return;
    }
    // An empty stack is silent: no status message and no control update.
    if (from.empty()) return;

    const auto active = state_.workspaces.activeId;
    // A copy taken before popping, so a failed load can put back every entry, including skipped
    // ones of other workspaces.
    std::vector<UndoEntry> before = from;
    std::optional<UndoEntry> target;
    // Pops from the top until it finds an entry of the active workspace. Entries of other
    // workspaces are discarded on the way; with no active workspace the top entry is taken.
    while (!from.empty()) {
        UndoEntry entry = std::move(from.back());
        from.pop_back();
        if (!active || entry.workspaceId == *active) {
            target = std::move(entry);
            break;
        }
    }
    // Every entry was skipped, so the stack has been emptied of them.
    if (!target) {
        updateHistoryControls();
        report(unavailable);
        return;
    }

    std::string snapshot = target->snapshot.text();
    if (!applySnapshotFromHistory(snapshot)) {
        // Nothing was loaded: the stacks and the checkpoint stay as they were,
        // so the live state, the current snapshot and the stacks keep agreeing.
        from = std::move(before);
        updateHistoryControls();
        return;
    }

    HistoryState& history = state_.history;
    if (!history.currentSnapshot.empty()) {
        const WorkspaceId owner = active.value_or(history.workspaceId.value_or(0));
        // The replaced checkpoint goes onto the opposite stack, and the restored entry serves as
        // the similar text because it is the nearest stored version.
        to.push_back(UndoEntry{owner, store_.store(history.currentSnapshot, &target->snapshot)});
        trim(to);
    }
    history.currentSnapshot = std::move(snapshot);
    host_.writeLiveStateIntoActiveRecord();
    updateHistoryControls();
    report(undo ? "Undo applied." : "Redo applied.");
}

// Returns false, after reporting the error, when loading or applying appearance throws. isApplying
// is set for the duration so checkpoints raised by the load are ignored.
bool UndoHistory::applySnapshotFromHistory(const std::string& snapshot) {
    HistoryState& history = state_.history;
    Settings& settings = state_.settings;
    history.isApplying = true;
    // Appearance belongs to the device and the grid follows the analyst's
    // latest choice: undo must not revert them.
    const std::string theme = settings.theme;
    const std::string fontSize = settings.fontSize;
    const std::string accentColor = settings.accentColor;
    const bool showGrid = settings.showGrid;
    bool applied = true;
    try {
        host_.loadWorkspaceSnapshot(snapshot);
        // Put back after the load because the loaded snapshot may carry other values for them.
        settings.theme = theme;
        settings.fontSize = fontSize;
        settings.accentColor = accentColor;
        settings.showGrid = showGrid;
        host_.applyAppearance();
    } catch (const std::exception& error) {
        report(std::string("History restore error: ") + error.what());
        applied = false;
    }
    // Cleared on both paths; a stale true would make recordHistorySnapshot ignore every later
    // checkpoint.
    history.isApplying = false;
    return applied;
}

void UndoHistory::resetHistoryToCurrentState(std::optional<std::string> currentSnapshot) {
    HistoryState& history = state_.history;
    undo_.clear();
    redo_.clear();
    history.currentSnapshot = currentSnapshot ? std::move(*currentSnapshot) : host_.captureWorkspaceSnapshot();
    history.workspaceId = state_.workspaces.activeId;
    updateHistoryControls();
}

SavedHistory UndoHistory::captureHistoryState(std::optional<std::string_view> currentSnapshot) {
    const HistoryState& history = state_.history;
    const auto active = state_.workspaces.activeId;
    SavedHistory saved;
    saved.workspaceId = active.value_or(0);
    saved.maxEntries = entryLimitOf(history.maxEntries);
    // Stacks are saved only when the history is bound to the active workspace; otherwise they stay
    // empty.
    if (active && history.workspaceId == active) {
        saved.undoStack = entriesOf(undo_, *active);
        saved.redoStack = entriesOf(redo_, *active);
        const std::string_view current =
            !history.currentSnapshot.empty() ? std::string_view(history.currentSnapshot) : currentSnapshot.value_or("");
        // Stored with the undo top as the similar text so its unchanged pieces are shared.
        saved.currentSnapshot = store_.store(current, undo_.empty() ? nullptr : &undo_.back().snapshot);
    } else if (currentSnapshot) {
        saved.currentSnapshot = store_.store(*currentSnapshot);
    } else {
        saved.currentSnapshot = store_.store(host_.captureWorkspaceSnapshot());
    }
    return saved;
}

void UndoHistory::restoreHistoryState(const SavedHistory* saved, std::optional<std::string> freshSnapshot) {
    HistoryState& history = state_.history;
    const auto active = state_.workspaces.activeId;
    undo_.clear();
    redo_.clear();
    // Saved stacks are used only when they carry the active workspace's id; otherwise the limit
    // falls back to HISTORY_MAX_ENTRIES.
    const bool own = saved != nullptr && active && saved->workspaceId == *active;
    history.maxEntries = own ? entryLimitOf(saved->maxEntries) : HISTORY_MAX_ENTRIES;
    if (own) {
        undo_ = entriesOf(saved->undoStack, *active);
        redo_ = entriesOf(saved->redoStack, *active);
        // Runs after maxEntries is assigned, so entryLimit trims to the restored limit.
        trim(undo_);
        trim(redo_);
    }
    if (own && !saved->currentSnapshot.empty()) {
        history.currentSnapshot = saved->currentSnapshot.text();
    } else {
        history.currentSnapshot = freshSnapshot ? std::move(*freshSnapshot) : host_.captureWorkspaceSnapshot();
    }
    history.workspaceId = active;
    history.isApplying = false;
    updateHistoryControls();
}

HistoryControls UndoHistory::historyControls() const {
    HistoryControls controls;
    controls.undoEnabled = !undo_.empty();
    // Three entries give "Undo (3)".
    controls.undoTooltip = undo_.empty() ? "Undo" : "Undo (" + std::to_string(undo_.size()) + ")";
    controls.redoEnabled = !redo_.empty();
    controls.redoTooltip = redo_.empty() ? "Redo" : "Redo (" + std::to_string(redo_.size()) + ")";
    return controls;
}

void UndoHistory::updateHistoryControls() { host_.historyControlsChanged(historyControls()); }

}  // namespace zarev::wb
