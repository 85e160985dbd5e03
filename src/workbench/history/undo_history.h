#pragma once
// Undo and redo on whole workspace snapshots. A committed change that asks for
// an undo step stores the workspace snapshot as it was before the change;
// undoing loads that snapshot back. The history belongs to one workspace: it
// is bound to the workspace's id, set aside while another workspace is active
// and brought back when the analyst returns. Workspace snapshots leave out the
// shared labels, the evidence ledger and the device settings, so undo never
// touches those.
//
// `state.history` holds the live fields (`currentSnapshot`, `workspaceId`,
// `isApplying`, `maxEntries`). The stacks live here instead of in its string
// lists: each entry is a StoredSnapshot whose unchanged pieces are shared with
// the other entries, so 80 steps on a 100 MB workspace cost a few megabytes
// rather than 8 GB, and each restores exactly the text that was recorded.

#include "workbench/core/state.h"
#include "workbench/history/snapshot_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

inline constexpr std::int64_t HISTORY_MIN_ENTRIES = 10;

struct UndoEntry {
    WorkspaceId workspaceId = 0;  // positive
    StoredSnapshot snapshot;      // workspace snapshot text
};

// A workspace's undo state while another workspace is active.
struct SavedHistory {
    WorkspaceId workspaceId = 0;
    std::vector<UndoEntry> undoStack;  // oldest first
    std::vector<UndoEntry> redoStack;  // oldest first
    StoredSnapshot currentSnapshot;
    std::int64_t maxEntries = HISTORY_MAX_ENTRIES;
};

// The undo and redo buttons of the tool rail.
struct HistoryControls {
    bool undoEnabled = false;
    std::string undoTooltip = "Undo";  // "Undo (N)" with N entries
    bool redoEnabled = false;
    std::string redoTooltip = "Redo";

    bool operator==(const HistoryControls&) const = default;
};

// What the history needs from the workspace it belongs to.
class HistoryHost {
public:
    virtual ~HistoryHost() = default;
    // A fresh workspace snapshot of the live state.
    virtual std::string captureWorkspaceSnapshot() = 0;
    // Loads a workspace snapshot into the state with the options of a
    // workspace switch; throws when it cannot, leaving the state as it was.
    virtual void loadWorkspaceSnapshot(const std::string& snapshot) = 0;
    // Writes the live state into the active workspace record.
    virtual void writeLiveStateIntoActiveRecord() = 0;
    // Puts theme, font size and accent colour on screen without storing them.
    virtual void applyAppearance() {}
    // The undo and redo buttons changed.
    virtual void historyControlsChanged(const HistoryControls& controls) {}
    // A status message for the analyst.
    virtual void setStatus(std::string_view message) {}
};

class UndoHistory {
public:
    UndoHistory(State& state, HistoryHost& host);
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    // Run before every checkpoint, undo and redo. False when the history
    // belongs to another workspace than the active one; it is then reset to
    // the current state unless `reset` is false. A history that belongs to no
    // workspace yet adopts the active one. Entries of other workspaces are
    // dropped.
    bool ensureActiveWorkspaceHistoryScope(bool reset = true);

    // The checkpoint after a committed change; `snapshot` is the state after
    // it. Ignored while a snapshot is being applied or out of scope; the first
    // one only becomes the current snapshot; one equal to the current snapshot
    // records nothing. Otherwise the current snapshot goes onto the undo stack
    // (the oldest entries beyond the limit are dropped), `snapshot` becomes
    // current and the redo stack is emptied.
    void recordHistorySnapshot(SnapshotText snapshot);

    // Ctrl+Z and Ctrl+Y: "Undo applied." / "Redo applied.", or "Undo
    // unavailable for this workspace." when nothing of the active workspace is
    // left; an empty stack does nothing and says nothing.
    void performUndoAction();
    void performRedoAction();

    // Empties both stacks and takes the current workspace snapshot (the given
    // one, else a fresh one) as checkpoint, bound to the active workspace.
    void resetHistoryToCurrentState(std::optional<std::string> currentSnapshot = std::nullopt);

    // The undo state to set aside when the active workspace is left: its
    // stacks and current snapshot (the given one when there is none) when the
    // history belongs to it, else empty stacks and the given snapshot (else a
    // fresh one).
    SavedHistory captureHistoryState(std::optional<std::string_view> currentSnapshot = std::nullopt);

    // Brings back a set-aside undo state for the now active workspace; one of
    // another workspace (or none) gives empty stacks. The current snapshot is
    // the saved one, else `freshSnapshot`, else a fresh one.
    void restoreHistoryState(const SavedHistory* saved, std::optional<std::string> freshSnapshot = std::nullopt);

    HistoryControls historyControls() const;
    void updateHistoryControls();

    // Most entries per stack: max(10, maxEntries).
    std::size_t entryLimit() const;

    const std::vector<UndoEntry>& undoStack() const { return undo_; }
    const std::vector<UndoEntry>& redoStack() const { return redo_; }
    SnapshotStore& store() { return store_; }

private:
    enum class Direction { Undo, Redo };
    void step(Direction direction);
    bool applySnapshotFromHistory(const std::string& snapshot);
    void dropOtherWorkspaces(WorkspaceId id);
    void trim(std::vector<UndoEntry>& stack) const;
    void report(std::string_view message);

    State& state_;
    HistoryHost& host_;
    SnapshotStore store_;
    std::vector<UndoEntry> undo_;
    std::vector<UndoEntry> redo_;
};

}  // namespace zarev::wb
