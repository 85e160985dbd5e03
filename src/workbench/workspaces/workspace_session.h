#pragma once
// The workspaces of a session. Exactly one workspace is active and lives in
// `state`; every other one is held only as its workspace snapshot text in its
// record (and its undo state, set aside). Switching writes the live state into
// the active record and loads the target's snapshot; the data all workspaces
// share (labels, imported labels, the evidence ledger, appearance and general
// settings) stays in `state` untouched.
//
// Operations that replace the live workspace (switch, close, open) first wait
// for a scheduled or running save of the workspace or investigation, so no
// save writes one workspace's data under another's record. They finish at
// once when nothing is pending (the usual case) and otherwise when the save
// is done; their `done` callback reports the outcome either way.
//
// WorkspaceSession also owns the undo history and the persistence
// coordinator of the session, and restores a session from an envelope.

#include "workbench/history/undo_history.h"
#include "workbench/workspaces/app_envelope.h"
#include "workbench/workspaces/persistence_coordinator.h"
#include "workbench/workspaces/workbench_context.h"

#include <boost/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarev::wb {

struct LoadProjectOptions;

struct SwitchWorkspaceOptions {
    bool skipSyncCurrent = false;  // the live state was written into its record already
    bool skipPersist = false;
    bool silentStatus = false;
};

struct MoveWorkspaceTabOptions {
    std::string position = "before";  // or "after"
    bool skipPersist = false;
};

struct CloseWorkspaceOptions {
    bool allowInvestigationWorkspaceRemoval = false;  // remove even a workspace with content inside the Host
    bool deleteWorkspace = false;                     // the wording of the report: "Deleted"
    bool persistInvestigationRemoval = true;          // inside the Host, save the investigation at once
};

struct WorkspacePresentation {
    std::string title;            // set when not empty
    std::string projectFileName;  // set when not empty
    std::optional<std::string> projectFileHandle;  // set when given, even empty
};

struct OpenProjectOptions {
    std::string fileName;
    std::string titleHint;
    std::string projectFileHandle;
    bool silent = false;
};

struct OpenWorkspaceSnapshotOptions {
    std::string titleHint;
    std::string fileName;
    bool silent = false;
};

// One tab of the workspace tab strip.
struct WorkspaceTab {
    WorkspaceId id = 0;
    std::string title;       // caption and tooltip; the rename field's text while renaming
    bool selected = false;   // the active workspace: selected and the only tab reachable by Tab
    bool renaming = false;   // shows the rename field instead of the caption
    bool closable = false;   // shows the close button "×"
    std::string closeLabel;  // its tooltip and accessible name: "Close " + title

    bool operator==(const WorkspaceTab&) const = default;
};

inline constexpr std::size_t WORKSPACE_TABS_COMPACT_FROM = 7;
inline constexpr std::size_t WORKSPACE_TABS_DENSE_FROM = 11;

// What the tab strip shows: the visible records in list order; the "New
// workspace" button follows the last tab.
struct WorkspaceTabStrip {
    std::vector<WorkspaceTab> tabs;
    bool compact = false;  // from 7 tabs
    bool dense = false;    // from 11 tabs
};

struct RestoreAppStateOptions {
    // The start-up restore from the Workbench's own storage. Only there does
    // `restorePreviousWorkspace` off start an empty workspace instead; an
    // investigation is always restored with its workspaces.
    bool startup = false;
};

struct RestoreAppStateResult {
    std::vector<std::string> warnings;
    bool restoredWorkspaces = true;
};

class WorkspaceSession final : private HistoryHost {
public:
    using Done = std::function<void(bool)>;

    explicit WorkspaceSession(WorkbenchContext& context);
    ~WorkspaceSession() override;
    WorkspaceSession(const WorkspaceSession&) = delete;
    WorkspaceSession& operator=(const WorkspaceSession&) = delete;

    UndoHistory& history() { return history_; }
    PersistenceCoordinator& persistence() { return persistence_; }

    // `commitStateChange` of the coordinator.
    std::optional<std::int64_t> commitStateChange(const CommitOptions& options = {});

    // --- The list -------------------------------------------------------------

    void ensureWorkspaceState();
    // Writes the live state into the active record (the given snapshot, else a
    // fresh one) with the project file handle. The only place where the live
    // state flows back into the list.
    void syncActiveWorkspaceRecord(std::optional<std::string> readySnapshot = std::nullopt);
    // Title (cleaned; the current one as fallback), project file name and
    // handle of the active workspace; redraws the tabs.
    void updateActiveWorkspacePresentation(const WorkspacePresentation& presentation);

    std::vector<const WorkspaceRecord*> visibleWorkspaceRecords();
    // Whether closing needs confirmation: the workspace has content (the
    // active one judged by its current snapshot).
    bool workspaceCloseRequiresConfirmation(WorkspaceId id);
    // Outside the Host, or with `allowInvestigationWorkspaceRemoval`, always;
    // a tab closed for the session, never; one with content only while more
    // than one tab is visible; an empty one only while more than one record
    // exists. Without options it tells whether the tab shows a close button.
    bool canCloseWorkspaceRecord(WorkspaceId id, bool allowInvestigationWorkspaceRemoval = false);
    // The tabs `renderWorkspaceTabs` draws.
    WorkspaceTabStrip workspaceTabStrip();

    // --- Operations -------------------------------------------------------------

    // Moves the source tab before (or after) the target tab. False when an id
    // is unknown or both are the same.
    bool moveWorkspaceTab(WorkspaceId sourceId, WorkspaceId targetId, const MoveWorkspaceTabOptions& options = {});

    void startWorkspaceRename(WorkspaceId id);
    void cancelWorkspaceRename();
    // Reports "Renamed workspace to "<title>"." unless cancelled.
    void finishWorkspaceRename(WorkspaceId id, std::string_view text, bool canceled = false);
    // The active workspace's project file name follows the new title; an
    // inactive one has the project name inside its snapshot replaced.
    bool renameWorkspace(WorkspaceId id, std::string_view text);

    // False for an unknown or the active id. Reports "Switched to workspace
    // "<title>"." unless `silentStatus`.
    bool switchWorkspace(WorkspaceId id, const SwitchWorkspaceOptions& options = {}, Done done = {});

    // A new empty workspace (title cleaned, else the next default title),
    // appended and made active; the analyst's and imported labels stay.
    // `done` receives the title; callers report "Opened new workspace ...".
    void createAndOpenNewWorkspace(std::string_view title = {}, std::function<void(const std::string&)> done = {});

    // Closes or deletes a workspace; false for an unknown id, else `done`
    // tells whether it was closed.
    bool closeWorkspaceById(WorkspaceId id, const CloseWorkspaceOptions& options = {}, Done done = {});

    // Reuses the live workspace when it has no content (`done(false)`), else
    // appends a new one and switches to it silently (`done(true)`).
    void prepareWorkspaceForIncomingProject(std::string_view title, std::string_view projectFileName,
                                            std::string_view projectFileHandle, Done done);

    // Opens a project file (text or parsed). Migration and validation
    // failures are thrown before anything changes.
    void openProjectInWorkspace(std::string_view text, const OpenProjectOptions& options = {}, Done done = {});
    void openProjectInWorkspace(const boost::json::value& parsed, const OpenProjectOptions& options = {},
                                Done done = {}, std::optional<std::string_view> rawText = std::nullopt);
    void openProjectInWorkspace(const char* text, const OpenProjectOptions& options = {}, Done done = {}) {
        openProjectInWorkspace(std::string_view(text), options, std::move(done));
    }

    // Opens a workspace snapshot (a package's workspace file) as a new
    // workspace; its evidence package merges into the shared ledger.
    void openWorkspaceSnapshotAsNewWorkspace(std::string_view text, const OpenWorkspaceSnapshotOptions& options = {},
                                             Done done = {});
    void openWorkspaceSnapshotAsNewWorkspace(const boost::json::value& parsed,
                                             const OpenWorkspaceSnapshotOptions& options = {}, Done done = {});
    void openWorkspaceSnapshotAsNewWorkspace(const char* text, const OpenWorkspaceSnapshotOptions& options = {},
                                             Done done = {}) {
        openWorkspaceSnapshotAsNewWorkspace(std::string_view(text), options, std::move(done));
    }

    // --- Restoring ----------------------------------------------------------------

    RestoreAppStateResult restoreAppStateFromStorage(const NormalizedAppState& envelope,
                                                     const RestoreAppStateOptions& options = {});
    // Normalises leniently first; a value that is not an envelope restores one
    // empty "Workspace 1".
    RestoreAppStateResult restoreAppStateFromStorage(const boost::json::value& raw,
                                                     const RestoreAppStateOptions& options = {});

    // The start-up restore outside the Host, from the snapshot database, else
    // the preference store (legacy places are read once and copied forward).
    void loadFromLocalStorage();

    // The undo state set aside for an inactive workspace, if any.
    const SavedHistory* savedHistory(WorkspaceId id) const;

private:
    // HistoryHost.
    std::string captureWorkspaceSnapshot() override;
    void loadWorkspaceSnapshot(const std::string& snapshot) override;
    void applyAppearance() override;
    void historyControlsChanged(const HistoryControls& controls) override;
    void setStatus(std::string_view message) override;
    void writeLiveStateIntoActiveRecord() override { syncActiveWorkspaceRecord(std::nullopt); }

    bool insideHost() const;
    void report(std::string_view message);
    void warn(std::string_view message);
    void renderTabs();
    void refreshAll();
    void persistList();

    // Makes `id` active and loads `snapshot` (its record's when null) with
    // `options`; the outgoing workspace's undo state is set aside and the
    // incoming one's brought back. A load that fails leaves the previous
    // workspace active and throws.
    void activateWorkspace(WorkspaceId id, const LoadProjectOptions& options, const boost::json::value* snapshot = nullptr);
    void finishSwitch(WorkspaceId id, const SwitchWorkspaceOptions& options);
    void finishClose(WorkspaceId id, const CloseWorkspaceOptions& options, const Done& done);
    void finishRemoval(const std::string& title, const CloseWorkspaceOptions& options, const Done& done);
    void resetHistoryAndSync();
    bool storedSnapshotHasContent(const WorkspaceRecord& record);

    WorkbenchContext& context_;
    State& state_;
    UndoHistory history_;
    PersistenceCoordinator persistence_;
    std::unordered_map<WorkspaceId, SavedHistory> savedHistories_;
    // Whether an inactive record's snapshot has content, with the size it was
    // judged at; dropped whenever the record becomes active.
    struct ContentMemo {
        std::size_t size = 0;
        bool hasContent = true;
    };
    std::unordered_map<WorkspaceId, ContentMemo> contentMemo_;
    struct ActiveContentMemo {
        std::int64_t generation = -1;
        std::optional<WorkspaceId> workspaceId;
        bool hasContent = true;
    } activeContentMemo_;
};

}  // namespace zarev::wb
