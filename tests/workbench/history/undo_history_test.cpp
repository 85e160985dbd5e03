// Undo and redo: which commits make a step, the stack limit, undo and redo
// through the stacks, the binding to one workspace, setting a workspace's
// history aside and bringing it back, and what a failed restore leaves.
#include "workbench/history/undo_history.h"

#include "workbench/core/app_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

// A workspace whose whole content is one text: its snapshot.
class TextWorkspace : public HistoryHost {
public:
    // Keeps a reference to the shared State so that a load can change its settings the way a real
    // restore would.
    explicit TextWorkspace(State& state) : state_(state) {}

    // Counted so that tests can tell whether the history asked for the live snapshot or used a
    // text it was given.
    std::string captureWorkspaceSnapshot() override {
        ++captures;
        return document;
    }
    void loadWorkspaceSnapshot(const std::string& snapshot) override {
        // rfind with position 0 only tests the prefix, so any snapshot starting with "broken"
        // throws before anything changes; tests use this to drive the failed-restore path.
        if (snapshot.rfind("broken", 0) == 0) throw PlainError("Project file is invalid JSON.");
        document = snapshot;
        // A load lays the snapshot's settings over the state's.
        state_.settings.showGrid = !state_.settings.showGrid;
        state_.settings.fontSize = "large";
        state_.settings.accentColor = "pink";
        state_.settings.theme = "dark";
    }
    void writeLiveStateIntoActiveRecord() override { ++recordWrites; }
    void applyAppearance() override { ++appearanceApplied; }
    void historyControlsChanged(const HistoryControls& c) override { controls = c; }
    void setStatus(std::string_view message) override { messages.emplace_back(message); }

    std::string document = "v0";
    int captures = 0;
    int recordWrites = 0;
    int appearanceApplied = 0;
    HistoryControls controls;
    std::vector<std::string> messages;

private:
    State& state_;
};

class UndoHistoryTest : public ::testing::Test {
protected:
    // Makes workspace 1 active and resets from the live document, so every test starts with "v0"
    // as the checkpoint and both stacks empty.
    UndoHistoryTest() : workspace(state), history(state, workspace) {
        state.workspaces.activeId = 1;
        history.resetHistoryToCurrentState();
    }

    // A committed change that asks for an undo step.
    void change(const std::string& document) {
        // The document is set first so that a capture made during recording sees the same text
        // that is recorded.
        workspace.document = document;
        history.recordHistorySnapshot(document);
    }

    std::string lastStatus() const { return workspace.messages.empty() ? "" : workspace.messages.back(); }
    const std::vector<std::string>& messages() const { return workspace.messages; }

    // Declaration order matters: state and workspace are constructed before history, which takes
    // references to both.
    State state;
    TextWorkspace workspace;
    UndoHistory history;
};

TEST_F(UndoHistoryTest, OnlyChangesThatAlterTheSnapshotMakeSteps) {
    const struct {
        const char* name;
        std::vector<std::string> commits;
        std::size_t undoEntries;
    } cases[] = {
        {"two commits that change nothing", {"v0", "v0"}, 0},
        {"one change, then the same state again", {"v1", "v1"}, 1},
        {"three changes", {"v1", "v2", "v3"}, 3},
        {"back to an earlier text is a change too", {"v1", "v0"}, 2},
    };
    // A step is pushed only when the recorded text differs from the current checkpoint:
    // {"v1","v0"} gives two because v0 differs from the checkpoint v1, even though it equals the
    // starting text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workspace.document = "v0";
        // Each case resets from "v0" so that no stack entries carry over from the previous case.
        history.resetHistoryToCurrentState();
        for (const auto& commit : c.commits) change(commit);
        EXPECT_EQ(history.undoStack().size(), c.undoEntries);
    }
}

TEST_F(UndoHistoryTest, TheFirstCheckpointOnlyBecomesCurrent) {
    // Resetting with an empty text leaves no checkpoint, so the first recorded change only becomes
    // current.
    history.resetHistoryToCurrentState(std::string());
    change("v1");
    EXPECT_TRUE(history.undoStack().empty());
    EXPECT_EQ(state.history.currentSnapshot, "v1");
    change("v2");
    ASSERT_EQ(history.undoStack().size(), 1u);
    EXPECT_EQ(history.undoStack().back().snapshot.text(), "v1");
}

TEST_F(UndoHistoryTest, EachStackKeepsItsLimitAndDropsTheOldest) {
    const struct {
        std::int64_t maxEntries;
        std::size_t kept;
    } cases[] = {{80, 80}, {20, 20}, {3, 10}, {0, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxEntries);
        state.history.maxEntries = c.maxEntries;
        workspace.document = "v0";
        history.resetHistoryToCurrentState();
        for (int i = 1; i <= 81; ++i) change("v" + std::to_string(i));
        ASSERT_EQ(history.undoStack().size(), c.kept);
        // The oldest change can no longer be undone.
        EXPECT_EQ(history.undoStack().front().snapshot.text(), "v" + std::to_string(81 - c.kept));
        while (!history.undoStack().empty()) history.performUndoAction();
        EXPECT_EQ(workspace.document, "v" + std::to_string(81 - c.kept));
        EXPECT_EQ(history.redoStack().size(), c.kept);
    }
}

TEST_F(UndoHistoryTest, UndoAndRedoWalkTheRecordedStatesExactly) {
    change("v1");
    change("v2");
    history.performUndoAction();
    EXPECT_EQ(workspace.document, "v1");
    // The checkpoint follows the applied step, so the next recorded change is compared against v1.
    EXPECT_EQ(state.history.currentSnapshot, "v1");
    EXPECT_EQ(lastStatus(), "Undo applied.");
    history.performUndoAction();
    EXPECT_EQ(workspace.document, "v0");
    history.performRedoAction();
    EXPECT_EQ(workspace.document, "v1");
    EXPECT_EQ(lastStatus(), "Redo applied.");
    // After two undos and one redo, each stack holds one entry.
    EXPECT_EQ(history.undoStack().size(), 1u);
    EXPECT_EQ(history.redoStack().size(), 1u);
    // Each applied step writes the live state back into the record.
    EXPECT_EQ(workspace.recordWrites, 3);
    // The labels carry the stack sizes; an empty redo stack gives a disabled plain "Redo", as
    // checked after the next change.
    EXPECT_EQ(workspace.controls, (HistoryControls{true, "Undo (1)", true, "Redo (1)"}));

    // A new change after an undo empties the redo stack.
    change("v5");
    EXPECT_TRUE(history.redoStack().empty());
    EXPECT_EQ(workspace.controls, (HistoryControls{true, "Undo (2)", false, "Redo"}));
}

TEST_F(UndoHistoryTest, AnEmptyStackDoesNothingAndSaysNothing) {
    history.performUndoAction();
    history.performRedoAction();
    // Nothing happens on empty stacks, so no status message is set and the document stays "v0".
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(workspace.document, "v0");
}

TEST_F(UndoHistoryTest, CheckpointsWhileASnapshotIsAppliedAreIgnored) {
    change("v1");
    // Setting isApplying by hand mimics a load in progress; the checkpoint that arrives then is
    // dropped, leaving the stack and the current checkpoint at v1.
    state.history.isApplying = true;
    change("v2");
    EXPECT_EQ(history.undoStack().size(), 1u);
    EXPECT_EQ(state.history.currentSnapshot, "v1");
}

TEST_F(UndoHistoryTest, UndoLeavesAppearanceAndGridAsTheAnalystLastSetThem) {
    // The settings are chosen before the change so they must survive the load, which TextWorkspace
    // makes overwrite them.
    state.settings.theme = "light";
    state.settings.fontSize = "small";
    state.settings.accentColor = "teal";
    state.settings.showGrid = true;
    change("v1");
    history.performUndoAction();
    EXPECT_EQ(workspace.document, "v0");
    EXPECT_EQ(state.settings.theme, "light");
    EXPECT_EQ(state.settings.fontSize, "small");
    EXPECT_EQ(state.settings.accentColor, "teal");
    EXPECT_TRUE(state.settings.showGrid);
    // Appearance is applied once, after the settings are put back.
    EXPECT_EQ(workspace.appearanceApplied, 1);
    // The flag is cleared after the step, so later checkpoints are recorded again.
    EXPECT_FALSE(state.history.isApplying);
}

TEST_F(UndoHistoryTest, AFailedRestoreReportsItAndKeepsStacksAndCheckpoint) {
    change("broken-v1");
    change("v2");
    // Undo tries to load "broken-v1", whose load throws; the test expects the entry to stay on the
    // undo stack, redo to stay empty, and document and checkpoint to remain v2.
    history.performUndoAction();
    // The status joins "History restore error: " with the thrown message.
    EXPECT_EQ(messages(), std::vector<std::string>{"History restore error: Project file is invalid JSON."});
    EXPECT_EQ(workspace.document, "v2");
    EXPECT_EQ(state.history.currentSnapshot, "v2");
    EXPECT_EQ(history.undoStack().size(), 2u);
    EXPECT_TRUE(history.redoStack().empty());
    // A failed load writes nothing back into the record.
    EXPECT_EQ(workspace.recordWrites, 0);
    EXPECT_FALSE(state.history.isApplying);
}

TEST_F(UndoHistoryTest, TheHistoryBelongsToOneWorkspace) {
    change("a1");
    change("a2");
    // Another workspace became active without its history being brought in:
    // the history is out of scope, is reset to that workspace's state, and
    // nothing of workspace 1 can be undone there.
    state.workspaces.activeId = 2;
    workspace.document = "b0";
    history.performUndoAction();
    EXPECT_EQ(lastStatus(), "Undo unavailable for this workspace.");
    EXPECT_EQ(workspace.document, "b0");
    EXPECT_TRUE(history.undoStack().empty());
    EXPECT_EQ(state.history.workspaceId, std::optional<WorkspaceId>(2));
    EXPECT_EQ(state.history.currentSnapshot, "b0");

    // After the reset b0 is the checkpoint, so undoing b1 returns to b0 and never to a state of
    // workspace 1.
    change("b1");
    history.performUndoAction();
    EXPECT_EQ(workspace.document, "b0");
}

TEST_F(UndoHistoryTest, AHistoryOfNoWorkspaceAdoptsTheActiveOne) {
    // A history with no workspace id and no checkpoint is not bound to any workspace.
    state.history.workspaceId.reset();
    state.history.currentSnapshot.clear();
    state.workspaces.activeId = 4;
    workspace.document = "d0";
    // Binding succeeds and takes the active workspace's live document as checkpoint.
    EXPECT_TRUE(history.ensureActiveWorkspaceHistoryScope());
    EXPECT_EQ(state.history.currentSnapshot, "d0");
    change("d1");
    EXPECT_EQ(state.history.workspaceId, std::optional<WorkspaceId>(4));
    ASSERT_EQ(history.undoStack().size(), 1u);
    // Each undo entry carries the workspace it was recorded in.
    EXPECT_EQ(history.undoStack().back().workspaceId, 4);
    EXPECT_EQ(history.undoStack().back().snapshot.text(), "d0");
}

TEST_F(UndoHistoryTest, ASetAsideHistoryComesBackWithItsWorkspaceOnly) {
    change("a1");
    change("a2");
    history.performUndoAction();  // a1 current, a2 on the redo stack
    // The given text "a1" becomes the saved checkpoint without asking the workspace.
    const SavedHistory savedA = history.captureHistoryState("a1");
    EXPECT_EQ(savedA.workspaceId, 1);
    EXPECT_EQ(savedA.undoStack.size(), 1u);
    EXPECT_EQ(savedA.redoStack.size(), 1u);
    EXPECT_EQ(savedA.currentSnapshot.text(), "a1");

    // Workspace 2 becomes active with no history of its own.
    state.workspaces.activeId = 2;
    workspace.document = "b0";
    // nullptr means the newly active workspace has no saved history, so both stacks are emptied
    // and the checkpoint is taken from the live document.
    history.restoreHistoryState(nullptr);
    EXPECT_TRUE(history.undoStack().empty());
    EXPECT_EQ(state.history.currentSnapshot, "b0");
    change("b1");

    // Offering workspace 1's history to workspace 2 gives it nothing.
    history.restoreHistoryState(&savedA, std::string("b1"));
    EXPECT_TRUE(history.undoStack().empty());
    EXPECT_TRUE(history.redoStack().empty());

    // Back in workspace 1 its stacks and checkpoint return.
    state.workspaces.activeId = 1;
    workspace.document = "a1";
    history.restoreHistoryState(&savedA);
    EXPECT_EQ(state.history.currentSnapshot, "a1");
    // savedA holds v0 on its undo stack and a2 on its redo stack: redo gives a2, and the two undos
    // walk a2 to a1 to v0.
    history.performRedoAction();
    EXPECT_EQ(workspace.document, "a2");
    history.performUndoAction();
    history.performUndoAction();
    EXPECT_EQ(workspace.document, "v0");
}

TEST_F(UndoHistoryTest, CapturingAnotherWorkspacesHistoryGivesEmptyStacks) {
    change("a1");
    state.workspaces.activeId = 2;
    workspace.document = "b0";
    // Workspace 2 has no stacks in this history, so the capture carries only its id and the given
    // text.
    const SavedHistory given = history.captureHistoryState("b-given");
    EXPECT_EQ(given.workspaceId, 2);
    EXPECT_TRUE(given.undoStack.empty());
    EXPECT_EQ(given.currentSnapshot.text(), "b-given");
    const int before = workspace.captures;
    // Without a text the capture asks the workspace for the live snapshot, which the counter shows
    // as one more call.
    const SavedHistory fresh = history.captureHistoryState();
    EXPECT_EQ(fresh.currentSnapshot.text(), "b0");
    EXPECT_EQ(workspace.captures, before + 1);
}

TEST_F(UndoHistoryTest, LargeSnapshotsComeBackExactlyAfterManySteps) {
    // Three megabytes of spaces with a letter every seventh byte give the snapshot store large,
    // mostly unchanged snapshots to hold.
    std::string text(3 * 1024 * 1024, ' ');
    for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + (i / 7) % 26);
    history.resetHistoryToCurrentState(text);
    for (int step = 0; step < 40; ++step) {
        // Each step writes '#' at one position derived from the step number; the check for 40
        // entries below requires every write to change the text.
        text[(step * 997 * 1021) % text.size()] = '#';
        history.recordHistorySnapshot(text);
    }
    ASSERT_EQ(history.undoStack().size(), 40u);
    // The oldest entry is the text before the first '#', which forty undos must reproduce byte for
    // byte.
    std::string expected = history.undoStack().front().snapshot.text();
    // The document is set to the final text so that the workspace matches the history's checkpoint
    // before undoing.
    workspace.document = text;
    while (!history.undoStack().empty()) history.performUndoAction();
    EXPECT_EQ(workspace.document, expected);
}

}  // namespace
}  // namespace zarev::wb
