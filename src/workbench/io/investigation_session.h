#pragma once
// The investigation session: the Workbench side of working inside one
// investigation folder. It keeps the launcher's model (recent list, window
// mode), creates, opens and closes investigations, numbers every change with a
// dirty revision, writes recovery data shortly after each change (100 ms; while
// typing 350 ms after the last keystroke and at most 1000 ms after the first),
// autosaves 450 ms after the last change, saves on request, lets the analyst
// decide about recovery data found on open, and runs the close flow that keeps
// the window open until the work is safe.
//
// The revision protocol: the journal receives revision R before the
// investigation file is written for R, and after a save that covered R the
// journal is deleted only if it still holds exactly R.
//
// Everything runs on the one interface thread; overlap comes only from
// waiting on host commands. At most one save, one recovery write and one close
// run at a time; later ones wait for the running one. Host answers for a
// folder that is no longer open change only the fields of the folder that is.
//
// The persistence coordinator hands every commit to markInvestigationDirty.
// Widgets (launcher screen, recovery dialog, shell chip and title) read the
// session's getters and listen for changes through addListener.

#include "host/commands/bridge.h"
#include "workbench/core/state.h"
#include "workbench/io/investigation_records.h"
#include "workbench/io/recent_investigations.h"
#include "workbench/workspaces/investigation_handoff.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

class WorkspaceSession;
struct WorkbenchContext;

inline constexpr std::string_view APP_WINDOW_TITLE = "Zarev Viewer";
inline constexpr std::int64_t INVESTIGATION_RECOVERY_WRITE_DELAY_MS = 100;
inline constexpr std::int64_t INVESTIGATION_TEXT_RECOVERY_IDLE_MS = 350;
inline constexpr std::int64_t INVESTIGATION_TEXT_RECOVERY_MAX_WAIT_MS = 1000;
inline constexpr std::int64_t INVESTIGATION_AUTOSAVE_DELAY_MS = 450;
// The second request for workspace window mode after an investigation opened.
inline constexpr std::int64_t INVESTIGATION_WORKSPACE_MODE_REPEAT_MS = 160;
inline constexpr std::string_view INVESTIGATION_FILE_DISPLAY_NAME = "investigation.json";

struct SaveInvestigationOptions {
    bool silent = false;             // no status texts
    bool explicitSave = false;       // the analyst asked: allowed for recovered changes
    bool requireOpen = false;        // without an open investigation do nothing (else create one)
    bool rescheduleIfDirty = true;   // changes that arrived meanwhile get new timers
};

struct CreateInvestigationOptions {
    std::string name;                     // else the launcher's name input, else "Untitled Investigation"
    std::optional<std::string> snapshot;  // the envelope; a blank investigation when absent
    bool skipSwitchCheck = false;         // only stop the autosave and wait for a running save
    // An investigation parent folder the Host already authorised: used instead
    // of asking with the folder picker (the headless import).
    std::string parentPath;
    bool silent = false;
};

struct OpenInvestigationOptions {
    bool silent = false;        // no status texts
    bool quietErrors = false;   // failures only reach the caller
};

// The chip naming the open investigation, and the window title.
struct InvestigationContextUi {
    bool visible = false;
    std::string name;
    std::string tooltip;
    std::string accessibleName;
    std::string windowTitle;
};

enum class InvestigationUiChange {
    Launcher,        // launcherVisible()
    RecentList,      // recentInvestigations()
    Context,         // contextUi()
    RecoveryDialog,  // recoveryDialog(), discardConfirmationVisible(), discardRunning()
    FocusNameInput,  // the launcher should focus its name input
};

class InvestigationSession final : public InvestigationHandoff {
public:
    using Done = std::function<void(bool)>;
    using Listener = std::function<void(InvestigationUiChange)>;
    using Log = std::function<void(std::string_view)>;

    // `host` null: outside the desktop app, where none of this runs.
    // `preferences` holds the recent list (none: nothing is remembered).
    InvestigationSession(WorkbenchContext& context, WorkspaceSession& workspaces, bridge::HostBridge* host,
                         PreferenceStore* preferences, Log log = {});
    ~InvestigationSession() override;
    InvestigationSession(const InvestigationSession&) = delete;
    InvestigationSession& operator=(const InvestigationSession&) = delete;

    // --- Start-up and the launcher ---------------------------------------------------

    // Draws the context and the recent list. Outside the desktop app hides the
    // launcher and returns false (the caller restores from its own storage);
    // inside it shows the launcher and returns true. The device preferences are
    // the caller's to load first.
    bool initializeInvestigationStartup();
    void setInvestigationLaunchVisible(bool visible);
    bool launcherVisible() const { return launcherVisible_; }
    // What the launcher's name input holds; the create flow falls back to it.
    void setLaunchNameInput(std::string text) { launchNameInput_ = std::move(text); }
    const std::vector<RecentInvestigation>& recentInvestigations() const { return recents_; }
    void forgetRecentInvestigation(const std::string& path);
    InvestigationContextUi contextUi() const;
    void syncInvestigationContextUi();

    // --- Investigations -----------------------------------------------------------------

    // `done(true)` once an investigation was created or opened (or closed).
    void createInvestigationFlow(const CreateInvestigationOptions& options = {}, Done done = {});
    void openInvestigationFlow(Done done = {});
    void openRecentInvestigation(const std::string& path, Done done = {});
    // Opens the folder at `path` without a dialog (the recent list; the
    // headless import). Open failures are reported as "Investigation open
    // error: ..." unless `silent`; `done` tells whether it opened.
    void openInvestigationAt(const std::string& path, const OpenInvestigationOptions& options, Done done);
    void closeCurrentInvestigationFlow(Done done = {});
    // Without a window (the headless import): opens the investigation in
    // `folder`; when the folder does not exist or holds no investigation,
    // creates it there instead, named after the folder, inside its parent,
    // which the Host must already have authorised as an investigation parent.
    // Any other open failure is reported and nothing is created. The caller must check
    // isInvestigationRecoveryDecisionBlocking() afterwards: an investigation
    // with recovery data waits for the analyst's decision.
    void openOrCreateInvestigationAt(const std::string& folder, Done done);

    void saveCurrentInvestigation(const SaveInvestigationOptions& options = {}, Done done = {});
    // Saves until nothing is dirty, or until a save fails.
    void flushPendingInvestigationSave(std::function<void()> done = {});

    bool isInvestigationRecoveryDecisionBlocking() const;
    std::int64_t getInvestigationDirtyRevision() const;
    // The envelope for the current revision (built once per revision).
    std::string buildCurrentInvestigationSnapshot();
    std::string buildBlankInvestigationSnapshot(std::string_view name) const;

    // --- Recovery decision ----------------------------------------------------------------

    const std::optional<RecoveryDialogModel>& recoveryDialog() const { return recoveryDialog_; }
    bool discardConfirmationVisible() const { return discardConfirmVisible_; }
    bool discardRunning() const { return discardRunning_; }
    void recoverInvestigation();
    void openSavedInvestigationVersion();
    void requestDiscardInvestigationRecovery();
    void cancelDiscardInvestigationRecovery();
    void confirmDiscardInvestigationRecovery(Done done = {});

    // --- Closing the window ------------------------------------------------------------------

    // The handler of "zarev-close-requested". Finishes the work and asks the
    // Host to close; when the work cannot be made safe the window stays open
    // with a status. A request during a close joins it. `done(true)` once
    // zarev_finish_close succeeded.
    void handleCloseRequest(Done done = {});
    // The application is going away without a close request (session end):
    // start, without waiting, a recovery write (recovered changes) or a flush.
    void persistBeforeSuspend();

    // --- InvestigationHandoff ----------------------------------------------------------------

    bool isDesktopRuntime() const override { return host_ != nullptr; }
    bool isInvestigationOpen() const override;
    bool markInvestigationDirty(const InvestigationDirtyMark& mark) override;
    void scheduleInvestigationAutosave() override { scheduleAutosave(false); }
    void clearScheduledInvestigationAutosave() override { cancelAutosave(); }
    void afterPendingInvestigationSave(std::function<void()> done) override;
    void saveInvestigationNow(std::function<void(bool saved)> done) override;

    std::size_t addListener(Listener listener);
    void removeListener(std::size_t handle);

    // Runs a host command; outside the desktop app it fails with
    // "Investigation folders require the Zarev Viewer desktop app.".
    void invokeInvestigationCommand(const std::string& name, boost::json::object args, bridge::CommandCallback done);

private:
    using Waiter = std::function<void()>;

    void notify(InvestigationUiChange change);
    void status(std::string_view message);
    void logLine(std::string_view message);
    std::string nowIso() const;

    // Revisions.
    void resetDirtyTracking(std::int64_t revision, bool preserveEvidenceCache = false);
    void raiseRevision(std::int64_t proposed);
    void raiseRevisionToNewGeneration();

    // Timers.
    void scheduleRecoveryWrite(bool textEditing);
    void cancelRecoverySchedule();
    void scheduleAutosave(bool restartDelay);
    void cancelAutosave();
    void cancelBothSchedules();
    bool recoveryWritable() const;

    // Recovery writes and saves, one at a time each.
    void whenRecoveryIdle(Waiter waiter);
    void whenSaveIdle(Waiter waiter);
    void drainRecoveryWaiters();
    void drainSaveWaiters();
    void writePendingRecovery(Done done);
    // The envelope is shared by the recovery write and the save of one
    // revision; it may be large, so it is held once.
    using Envelope = std::shared_ptr<const std::string>;
    void writeRecovery(Envelope snapshot, std::int64_t revision, std::string folder, Done done);
    void runSave(const SaveInvestigationOptions& options, Done done);
    void finishSave(bool ok, const Done& done);
    void afterCoveredSave(const std::string& folder, std::int64_t revision, const SaveInvestigationOptions& options,
                          const std::string& savedName, const Done& done);
    void markFolderDirtyAgain(const std::string& folder, const SaveInvestigationOptions& options);
    void flushLoop(std::function<void()> done);

    // Investigations.
    void checkCanSwitch(std::function<void(std::string error)> done);
    void applyInvestigationRecord(const InvestigationRecord& record, std::optional<std::string_view> snapshot,
                                  bool silent);
    void restoreEnvelopeText(std::string_view text);
    void refreshAfterLoad();
    void clearRecoveryFields();
    void rememberRecent(std::string_view name, std::string_view path);
    void showOrUpdateRecoveryDialog();
    void requestWindowMode(bool launcher);
    void runNextWindowMode();

    // Closing.
    void finishClose();
    void endClose(bool closed);

    WorkbenchContext& context_;
    State& state_;
    WorkspaceSession& workspaces_;
    bridge::HostBridge* host_;
    PreferenceStore* preferences_;
    Log log_;
    std::shared_ptr<bool> alive_;

    std::vector<RecentInvestigation> recents_;
    bool launcherVisible_ = false;
    std::string launchNameInput_;
    std::vector<const char*> windowModes_;
    bool windowModeRunning_ = false;
    TimerId workspaceModeRepeat_ = 0;

    bool recoveryTimerByTyping_ = false;
    std::optional<std::int64_t> recoveryTypingStartedAt_;
    std::vector<Waiter> recoveryWaiters_;
    std::vector<Waiter> saveWaiters_;

    std::optional<RecoveryDialogModel> recoveryDialog_;
    bool discardConfirmVisible_ = false;
    bool discardRunning_ = false;

    std::vector<Done> closeWaiters_;
    std::string lastOpenError_;

    std::vector<std::pair<std::size_t, Listener>> listeners_;
    std::size_t nextListener_ = 1;
};

}  // namespace zarev::wb
