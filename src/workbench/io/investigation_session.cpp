/*
 * Runs the lifecycle of one open investigation folder: opening, creating, saving and closing
 * through Host commands, keeping a recovery journal in step with unsaved edits, and the recovery
 * decision when a journal is found on open. Edits raise a dirty revision in state_.ui; a save
 * covers the edits only when that revision is unchanged when the save returns. Journal writes and
 * saves each run one at a time: a flag in state_.ui marks the one in flight, and waiter queues run
 * once it ends. Before the file is replaced, a save writes the journal, and it clears the journal
 * afterwards. Every asynchronous callback checks alive_ first. Recovery modes "pending" and
 * "protected" block editing, saving and switching, and "recovered" permits explicit saves only.
 */
#include "workbench/io/investigation_session.h"

#include "common/quick_json_events.h"
#include "common/text.h"
#include "workbench/core/app_error.h"
#include "workbench/core/constants.h"
#include "workbench/core/scheduler.h"
#include "workbench/domain/text_rules.h"
#include "workbench/io/stored_files.h"
#include "workbench/project/snapshot_reads.h"
#include "workbench/workspaces/app_envelope.h"
#include "workbench/workspaces/persistence_metrics.h"
#include "workbench/workspaces/shared_evidence.h"
#include "workbench/workspaces/workbench_context.h"
#include "workbench/workspaces/workspace_session.h"
#include "workbench/workspaces/workspace_snapshots.h"
#include "workbench/workspaces/workspace_titles.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace zarev::wb {

namespace {

constexpr std::string_view kModePending = "pending";
constexpr std::string_view kModeProtected = "protected";
constexpr std::string_view kModeRecovered = "recovered";
// 2^53 - 1, the largest integer a JSON number keeps exactly; revisions outside [0, this] are
// treated as 0.
constexpr std::int64_t kSafeIntegerMax = 9007199254740991;

constexpr std::string_view kDesktopOnly = "Investigation folders require the Zarev Viewer desktop app.";
constexpr std::string_view kBlockedEditing = "Recover or discard the preserved recovery data before editing.";
constexpr std::string_view kBlockedSaving = "Recover or discard the preserved recovery data before saving.";
constexpr std::string_view kRecoveredExplicit = "Recovered changes must be saved explicitly.";
constexpr std::string_view kBlockedSwitching = "Resolve the available recovery data before changing investigations.";
constexpr std::string_view kCurrentNotSaved = "Current investigation could not be saved.";

std::string messageOf(const std::exception& error) { return error.what(); }

// Falls back to `fallback` when the cleaned name is empty.
std::string displayName(std::string_view name, std::string_view fallback = "Investigation") {
    std::string cleaned(cleanLabel(name));
    return cleaned.empty() ? std::string(fallback) : cleaned;
}

}  // namespace

InvestigationSession::InvestigationSession(WorkbenchContext& context, WorkspaceSession& workspaces,
                                           bridge::HostBridge* host, PreferenceStore* preferences, Log log)
    : context_(context),
      state_(context.state),
      workspaces_(workspaces),
      host_(host),
      preferences_(preferences),
      log_(std::move(log)),
      alive_(std::make_shared<bool>(true)) {
    // The recent list is read once, here; afterwards it is kept in recents_ and written back on
    // each change.
    if (preferences_ != nullptr) recents_ = readRecentInvestigations(*preferences_);
}

InvestigationSession::~InvestigationSession() {
    *alive_ = false;
    cancelBothSchedules();
    if (workspaceModeRepeat_ != 0) context_.scheduler.cancel(workspaceModeRepeat_);
}

// --- Plumbing ------------------------------------------------------------------------------------

std::size_t InvestigationSession::addListener(Listener listener) {
    // Handles count up from nextListener_ and are never handed out twice.
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void InvestigationSession::removeListener(std::size_t handle) {
    std::erase_if(listeners_, [handle](const auto& entry) { return entry.first == handle; });
}

void InvestigationSession::notify(InvestigationUiChange change) {
    // Iterates over a copy, so a listener may add or remove listeners while being notified.
    auto current = listeners_;
    for (auto& [handle, listener] : current) listener(change);
}

void InvestigationSession::status(std::string_view message) {
    if (context_.setStatus) context_.setStatus(message, StatusOptions{});
}

void InvestigationSession::logLine(std::string_view message) {
    if (log_) {
        log_(message);
    } else {
        // Without a log function, lines go to standard error.
        std::cerr << "[Zarev investigation] " << message << '\n';
    }
}

std::string InvestigationSession::nowIso() const { return reads::isoTimestamp(context_.scheduler.now()); }

void InvestigationSession::invokeInvestigationCommand(const std::string& name, boost::json::object args,
                                                      bridge::CommandCallback done) {
    if (host_ == nullptr) {
        // Posted rather than called, so `done` never runs inside the call that asked for the
        // command.
        context_.scheduler.post([done = std::move(done)] {
            done(bridge::CommandOutcome::failure(std::string(kDesktopOnly)));
        });
        return;
    }
    host_->invoke(name, std::move(args), std::move(done));
}

bool InvestigationSession::isInvestigationOpen() const { return !state_.io.investigationPath.empty(); }

// Only pending and protected block; recovered changes may still be edited and saved explicitly.
bool InvestigationSession::isInvestigationRecoveryDecisionBlocking() const {
    const std::string& mode = state_.ui.investigationRecoveryMode;
    return mode == kModePending || mode == kModeProtected;
}

// --- Launcher, recent list, context ------------------------------------------------------------------

bool InvestigationSession::initializeInvestigationStartup() {
    // Returns whether the launcher is shown; outside the desktop runtime it is hidden and false is
    // returned.
    syncInvestigationContextUi();
    notify(InvestigationUiChange::RecentList);
    if (!isDesktopRuntime()) {
        launcherVisible_ = false;
        notify(InvestigationUiChange::Launcher);
        return false;
    }
    setInvestigationLaunchVisible(true);
    return true;
}

void InvestigationSession::setInvestigationLaunchVisible(bool visible) {
    launcherVisible_ = visible;
    notify(InvestigationUiChange::Launcher);
    requestWindowMode(visible);
    syncInvestigationContextUi();
    notify(InvestigationUiChange::RecentList);
    if (visible) {
        // Focus is requested on a later turn, after the launcher is shown, and only if it is still
        // visible then.
        context_.scheduler.post([this, alive = alive_] {
            if (*alive && launcherVisible_) notify(InvestigationUiChange::FocusNameInput);
        });
    }
}

void InvestigationSession::requestWindowMode(bool launcher) {
    // Without a Host there is no window to switch, and the request is dropped.
    if (host_ == nullptr) return;
    windowModes_.push_back(launcher ? "zarev_enter_investigation_launcher_window" : "zarev_enter_workspace_window");
    // Requests go into a queue, so two window-mode commands never run at the same time and they
    // reach the Host in order.
    if (!windowModeRunning_) runNextWindowMode();
}

void InvestigationSession::runNextWindowMode() {
    if (windowModes_.empty()) {
        windowModeRunning_ = false;
        return;
    }
    windowModeRunning_ = true;
    // The command is copied before erase, because the callback needs it for its log line.
    const std::string command = windowModes_.front();
    windowModes_.erase(windowModes_.begin());
    host_->invoke(command, {}, [this, alive = alive_, command](bridge::CommandOutcome outcome) {
        if (!*alive) return;
        if (!outcome.ok) logLine("Window mode request " + command + " failed: " + outcome.error);
        // The next queued mode runs whether this one succeeded or failed; a failure is only
        // logged.
        runNextWindowMode();
    });
}

void InvestigationSession::rememberRecent(std::string_view name, std::string_view path) {
    // The list is updated in memory even if writing the preferences fails.
    recents_ = withRememberedInvestigation(std::move(recents_), name, path, nowIso());
    if (preferences_ != nullptr && !writeRecentInvestigations(*preferences_, recents_)) {
        logLine("Could not store the recent investigations.");
    }
    notify(InvestigationUiChange::RecentList);
}

void InvestigationSession::forgetRecentInvestigation(const std::string& path) {
    recents_ = withoutInvestigation(std::move(recents_), path);
    if (preferences_ != nullptr && !writeRecentInvestigations(*preferences_, recents_)) {
        logLine("Could not store the recent investigations.");
    }
    notify(InvestigationUiChange::RecentList);
}

InvestigationContextUi InvestigationSession::contextUi() const {
    InvestigationContextUi ui;
    const std::string name(cleanLabel(state_.io.investigationName));
    const std::string& path = state_.io.investigationPath;
    // The context is visible when a name or a path is known; the window title only gains the name.
    ui.visible = !name.empty() || !path.empty();
    ui.windowTitle = std::string(APP_WINDOW_TITLE);
    if (!name.empty()) ui.windowTitle += " - " + name;
    if (!ui.visible) return ui;
    ui.name = name.empty() ? std::string("Investigation") : name;
    ui.tooltip = path.empty() ? ui.name : ui.name + "\n" + path;
    ui.accessibleName = "Active investigation " + ui.name + (path.empty() ? "" : ". Path " + path);
    return ui;
}

void InvestigationSession::syncInvestigationContextUi() { notify(InvestigationUiChange::Context); }

// --- Revisions -------------------------------------------------------------------------------------------

std::int64_t InvestigationSession::getInvestigationDirtyRevision() const {
    const std::int64_t revision = state_.ui.investigationDirtyRevision;
    // A revision outside [0, 2^53 - 1] reads 0.
    return revision >= 0 && revision <= kSafeIntegerMax ? revision : 0;
}

void InvestigationSession::resetDirtyTracking(std::int64_t revision, bool preserveEvidenceCache) {
    // Equal dirty and saved revisions, together with the cleared flag, mark the state clean at
    // `revision`.
    state_.ui.investigationDirtyRevision = revision;
    state_.ui.investigationSavedRevision = revision;
    state_.io.investigationDirty = false;
    workspaces_.persistence().resetPersistenceCoordinatorGeneration(revision, preserveEvidenceCache);
}

void InvestigationSession::raiseRevision(std::int64_t proposed) {
    const std::int64_t current = getInvestigationDirtyRevision();
    // A caller's generation is used only if it moves the revision forward: with current 5,
    // proposed 7 gives 7, and proposed 5 or 0 makes the persistence coordinator issue a new
    // generation.
    if (proposed > current && proposed <= kSafeIntegerMax) {
        state_.ui.investigationDirtyRevision = proposed;
        state_.io.investigationDirty = true;
        return;
    }
    raiseRevisionToNewGeneration();
}

void InvestigationSession::raiseRevisionToNewGeneration() {
    state_.ui.investigationDirtyRevision = workspaces_.persistence().bumpPersistenceGeneration();
    state_.io.investigationDirty = true;
}

bool InvestigationSession::markInvestigationDirty(const InvestigationDirtyMark& mark) {
    // Outside the desktop runtime nothing is tracked and false is returned.
    if (!isDesktopRuntime()) return false;
    if (isInvestigationRecoveryDecisionBlocking()) {
        status(kBlockedEditing);
        return false;
    }
    // The revision is raised first, so the journal write and autosave scheduled next see the new
    // revision.
    raiseRevision(mark.generation);
    scheduleRecoveryWrite(mark.textEditing);
    if (!mark.skipInvestigationAutosave) scheduleAutosave(true);
    return true;
}

// --- Timers ---------------------------------------------------------------------------------------------------

bool InvestigationSession::recoveryWritable() const {
    // A journal write needs an open folder with unsaved edits and no recovery decision waiting.
    return isDesktopRuntime() && isInvestigationOpen() && state_.io.investigationDirty &&
           !isInvestigationRecoveryDecisionBlocking();
}

void InvestigationSession::cancelRecoverySchedule() {
    if (state_.ui.investigationRecoveryTimerId != 0) context_.scheduler.cancel(state_.ui.investigationRecoveryTimerId);
    state_.ui.investigationRecoveryTimerId = 0;
    recoveryTimerByTyping_ = false;
    recoveryTypingStartedAt_.reset();
}

void InvestigationSession::scheduleRecoveryWrite(bool textEditing) {
    // Once writing is not allowed, a pending timer is also cancelled, so it cannot fire later.
    if (!recoveryWritable()) {
        cancelRecoverySchedule();
        return;
    }
    UiState& ui = state_.ui;
    // A timer set by an ordinary change keeps its deadline; typing may
    // postpone only a timer that typing set.
    if (ui.investigationRecoveryTimerId != 0 && !recoveryTimerByTyping_) return;
    const std::int64_t now = context_.scheduler.now();
    std::int64_t start = now;
    if (ui.investigationRecoveryTimerId != 0) {
        // A typing timer being replaced keeps the start of the typing run, so continued typing
        // cannot push the write back indefinitely.
        start = recoveryTypingStartedAt_.value_or(now);
        context_.scheduler.cancel(ui.investigationRecoveryTimerId);
        ui.investigationRecoveryTimerId = 0;
    }
    recoveryTimerByTyping_ = textEditing;
    if (textEditing) {
        recoveryTypingStartedAt_ = start;
    } else {
        recoveryTypingStartedAt_.reset();
    }
    // For typing, the delay is the idle delay capped by what remains of the maximum wait. With an
    // idle delay of 800 and a maximum wait of 3000, a run that began 2500 ms ago gets min(800,
    // 500) = 500. Other changes use the fixed write delay.
    const std::int64_t delay =
        textEditing ? std::max<std::int64_t>(0, std::min(INVESTIGATION_TEXT_RECOVERY_IDLE_MS,
                                                         INVESTIGATION_TEXT_RECOVERY_MAX_WAIT_MS - (now - start)))
                    : INVESTIGATION_RECOVERY_WRITE_DELAY_MS;
    countPersistenceOperation(state_, "recoverySchedules");
    ui.investigationRecoveryTimerId = context_.scheduler.schedule(delay, [this, alive = alive_] {
        if (!*alive) return;
        // The timer clears its own id and typing state before writing, so writePendingRecovery's
        // cancel has nothing left to cancel.
        state_.ui.investigationRecoveryTimerId = 0;
        recoveryTimerByTyping_ = false;
        recoveryTypingStartedAt_.reset();
        writePendingRecovery({});
    });
}

void InvestigationSession::cancelAutosave() {
    if (state_.ui.investigationAutosaveTimerId != 0) context_.scheduler.cancel(state_.ui.investigationAutosaveTimerId);
    state_.ui.investigationAutosaveTimerId = 0;
}

void InvestigationSession::scheduleAutosave(bool restartDelay) {
    const std::string& mode = state_.ui.investigationRecoveryMode;
    // Unlike journal writes, autosave is also off in recovered mode and when the autoSaveWorkspace
    // setting is off.
    const bool allowed = isDesktopRuntime() && isInvestigationOpen() && state_.io.investigationDirty &&
                         mode != kModePending && mode != kModeProtected && mode != kModeRecovered &&
                         state_.settings.autoSaveWorkspace;
    if (!allowed) {
        cancelAutosave();
        return;
    }
    if (state_.ui.investigationAutosaveTimerId != 0) {
        // Without restartDelay, a timer already running keeps its deadline.
        if (!restartDelay) return;
        cancelAutosave();
    }
    countPersistenceOperation(state_, "canonicalAutosaveSchedules");
    state_.ui.investigationAutosaveTimerId =
        context_.scheduler.schedule(INVESTIGATION_AUTOSAVE_DELAY_MS, [this, alive = alive_] {
            if (!*alive) return;
            state_.ui.investigationAutosaveTimerId = 0;
            SaveInvestigationOptions options;
            options.silent = true;
            // requireOpen keeps an autosave from creating a new investigation if the folder was
            // closed meanwhile.
            options.requireOpen = true;
            saveCurrentInvestigation(options, {});
        });
}

void InvestigationSession::cancelBothSchedules() {
    cancelAutosave();
    cancelRecoverySchedule();
}

// --- One at a time ------------------------------------------------------------------------------------------------

void InvestigationSession::whenRecoveryIdle(Waiter waiter) {
    // When no journal write is in flight, the waiter runs at once, inside this call.
    if (!state_.ui.investigationRecoveryPromise) return waiter();
    recoveryWaiters_.push_back(std::move(waiter));
}

void InvestigationSession::whenSaveIdle(Waiter waiter) {
    if (!state_.ui.investigationSavePromise) return waiter();
    saveWaiters_.push_back(std::move(waiter));
}

// Each waiter runs once nothing is in progress; one that starts the next
// operation sends the rest back to waiting.
void InvestigationSession::drainRecoveryWaiters() {
    // Moved out and cleared, so waiters queued while these run go into a fresh list.
    auto waiters = std::move(recoveryWaiters_);
    recoveryWaiters_.clear();
    for (auto& waiter : waiters) whenRecoveryIdle(std::move(waiter));
}

void InvestigationSession::drainSaveWaiters() {
    auto waiters = std::move(saveWaiters_);
    saveWaiters_.clear();
    for (auto& waiter : waiters) whenSaveIdle(std::move(waiter));
}

void InvestigationSession::afterPendingInvestigationSave(std::function<void()> done) {
    // `done` runs once no save is in flight, at once if none is.
    whenSaveIdle(std::move(done));
}

void InvestigationSession::saveInvestigationNow(std::function<void(bool)> done) {
    SaveInvestigationOptions options;
    options.silent = true;
    options.requireOpen = true;
    saveCurrentInvestigation(options, std::move(done));
}

// --- Recovery writes ---------------------------------------------------------------------------------------------------

std::string InvestigationSession::buildCurrentInvestigationSnapshot() {
    // The snapshot is captured for the current dirty revision.
    return workspaces_.persistence().captureAppStorageSnapshotForGeneration(getInvestigationDirtyRevision());
}

void InvestigationSession::writePendingRecovery(Done done) {
    // Cancelling first keeps a scheduled write from running again right after this one.
    cancelRecoverySchedule();
    whenRecoveryIdle([this, alive = alive_, done = std::move(done)] {
        if (!*alive) return;
        // Checked again after waiting, since the folder may have closed or a decision become due
        // meanwhile.
        if (!recoveryWritable()) {
            if (done) done(false);
            return;
        }
        Envelope snapshot;
        try {
            // Held as one shared immutable string, so the text is handed on to the Host call
            // without a new copy.
            snapshot = std::make_shared<const std::string>(buildCurrentInvestigationSnapshot());
        } catch (const std::exception& error) {
            status("Investigation recovery error: " + messageOf(error));
            if (done) done(false);
            return;
        }
        writeRecovery(std::move(snapshot), getInvestigationDirtyRevision(), state_.io.investigationPath, done);
    });
}

void InvestigationSession::writeRecovery(Envelope snapshot, std::int64_t revision, std::string folder, Done done) {
    // These checks run before queueing; the decision check is repeated after the wait.
    if (!isDesktopRuntime() || folder.empty() || isInvestigationRecoveryDecisionBlocking()) {
        if (done) done(false);
        return;
    }
    whenRecoveryIdle([this, alive = alive_, snapshot = std::move(snapshot), revision, folder = std::move(folder),
                      done = std::move(done)]() mutable {
        if (!*alive) return;
        // A decision that became due meanwhile preserves the journal as it is.
        if (isInvestigationRecoveryDecisionBlocking()) {
            if (done) done(false);
            return;
        }
        // A negative revision is written as 0.
        const std::int64_t r = std::max<std::int64_t>(0, revision);
        UiState& ui = state_.ui;
        // If the journal of this folder already holds this revision or a newer one, the Host is
        // not called and the write counts as done.
        if (ui.investigationRecoveryWrittenPath == folder && ui.investigationRecoveryWrittenRevision >= r) {
            if (done) done(true);
            return;
        }
        // Set before the Host call and cleared in its callback, so later writes wait in
        // recoveryWaiters_.
        ui.investigationRecoveryPromise = true;
        countPersistenceOperation(state_, "recoveryWrites");
        boost::json::object args{{"path", folder}, {"dirtyRevision", r}};
        bridge::SharedArguments shared;
        shared.texts.emplace_back("snapshot", snapshot);
        host_->invokeShared("zarev_write_investigation_recovery", std::move(args), std::move(shared),
                      [this, alive, r, folder, done](bridge::CommandOutcome outcome) {
                          if (!*alive) return;
                          UiState& ui = state_.ui;
                          ui.investigationRecoveryPromise = false;
                          bool ok = outcome.ok;
                          if (ok) {
                              std::int64_t written = r;
                              if (auto stored = parseInvestigationRecoveryRevision(outcome.result)) {
                                  // The Host's reply may report a higher stored revision; the
                                  // larger of the two is recorded.
                                  written = std::max(written, revisionNumber(*stored));
                              }
                              // A newer write for the same folder that has already been recorded
                              // is not overwritten by this older reply.
                              const bool newerKept = ui.investigationRecoveryWrittenPath == folder &&
                                                     ui.investigationRecoveryWrittenRevision > written;
                              // Only the folder still open keeps track of its journal.
                              if (!newerKept && state_.io.investigationPath == folder) {
                                  ui.investigationRecoveryWrittenRevision = written;
                                  ui.investigationRecoveryWrittenPath = folder;
                              }
                          } else {
                              status("Investigation recovery error: " + outcome.error);
                          }
                          if (done) done(ok);
                          // `done` runs before queued waiters, with the write flag already clear.
                          drainRecoveryWaiters();
                      });
    });
}

// --- Saving ----------------------------------------------------------------------------------------------------------------

void InvestigationSession::saveCurrentInvestigation(const SaveInvestigationOptions& options, Done done) {
    if (!isDesktopRuntime()) {
        if (done) done(false);
        return;
    }
    // In recovered mode only an explicit save may replace the file; autosave and flush are refused
    // here.
    if (state_.ui.investigationRecoveryMode == kModeRecovered && !options.explicitSave) {
        if (!options.silent) status(kRecoveredExplicit);
        if (done) done(false);
        return;
    }
    if (isInvestigationRecoveryDecisionBlocking()) {
        if (!options.silent) status(kBlockedSaving);
        if (done) done(false);
        return;
    }
    if (!isInvestigationOpen()) {
        // With nothing open, a save either fails (requireOpen) or creates a new investigation from
        // the current state, named after the current workspace.
        if (options.requireOpen) {
            if (done) done(false);
            return;
        }
        CreateInvestigationOptions create;
        try {
            create.snapshot = workspaces_.persistence().buildAppStorageSnapshot();
        } catch (const std::exception& error) {
            status("Investigation create error: " + messageOf(error));
            if (done) done(false);
            return;
        }
        create.name = currentWorkspaceDisplayName(state_);
        createInvestigationFlow(create, std::move(done));
        return;
    }
    // Queued behind any save in flight; runSave checks its conditions again when its turn comes.
    whenSaveIdle([this, alive = alive_, options, done = std::move(done)] {
        if (*alive) runSave(options, done);
    });
}

void InvestigationSession::finishSave(bool ok, const Done& done) {
    // The flag is cleared before `done`, so `done` can start another save at once; queued saves
    // run after it.
    state_.ui.investigationSavePromise = false;
    if (done) done(ok);
    drainSaveWaiters();
}

void InvestigationSession::markFolderDirtyAgain(const std::string& folder, const SaveInvestigationOptions& options) {
    // A folder that is no longer open is left alone.
    if (state_.io.investigationPath != folder) return;
    state_.io.investigationDirty = true;
    // A flush sets rescheduleIfDirty to false, so its own loop decides what happens next instead
    // of the timers.
    if (options.rescheduleIfDirty) {
        scheduleRecoveryWrite(false);
        scheduleAutosave(true);
    }
}

void InvestigationSession::runSave(const SaveInvestigationOptions& options, Done done) {
    // The investigation may have closed, or a decision become due, while this
    // save waited for the previous one.
    if (!isInvestigationOpen() || isInvestigationRecoveryDecisionBlocking() ||
        (state_.ui.investigationRecoveryMode == kModeRecovered && !options.explicitSave)) {
        if (done) done(false);
        return;
    }
    // Set synchronously, so any save requested from now on waits in saveWaiters_.
    state_.ui.investigationSavePromise = true;
    // Folder and name are captured now; each later step compares the open path with `folder` to
    // see whether the investigation has changed meanwhile.
    const std::string folder = state_.io.investigationPath;
    const std::string targetName = state_.io.investigationName;
    // The timers are cancelled because this save covers what they would do.
    cancelBothSchedules();

    // Waits for any journal write in flight before capturing the snapshot.
    whenRecoveryIdle([this, alive = alive_, options, done, folder, targetName] {
        if (!*alive) return;
        externalizeInvestigationImageAssetsForCurrentState(
            host_, state_, [this](std::string_view message) { logLine(message); },
            [this, alive, options, done, folder, targetName](int stored) {
                if (!*alive) return;
                // When the image step reports stored files, the state has changed, so a new
                // revision is taken before the snapshot.
                if (stored > 0 && state_.io.investigationPath == folder) raiseRevisionToNewGeneration();
                // If another investigation is open by now, the save fails without writing
                // anything.
                if (state_.io.investigationPath != folder) return finishSave(false, done);
                const std::int64_t revision = getInvestigationDirtyRevision();
                Envelope snapshot;
                try {
                    snapshot = std::make_shared<const std::string>(
                        workspaces_.persistence().takeAppStorageSnapshotForGeneration(revision));
                } catch (const std::exception& error) {
                    // A failed snapshot leaves the edits unsaved, so the folder is marked dirty
                    // again.
                    markFolderDirtyAgain(folder, options);
                    if (!options.silent) status("Investigation save error: " + messageOf(error));
                    return finishSave(false, done);
                }
                // The journal holds this revision before the file is replaced.
                writeRecovery(snapshot, revision, folder,
                              [this, alive, options, done, folder, targetName, revision,
                               snapshot](bool written) mutable {
                                  if (!*alive) return;
                                  if (!written) {
                                      // Without a journal that holds this revision, the file is
                                      // not replaced.
                                      markFolderDirtyAgain(folder, options);
                                      return finishSave(false, done);
                                  }
                                  countPersistenceOperation(state_, "canonicalWrites");
                                  boost::json::object args{{"path", folder}};
                                  bridge::SharedArguments shared;
                                  shared.texts.emplace_back("snapshot", std::move(snapshot));
                                  host_->invokeShared(
                                      "zarev_save_investigation", std::move(args), std::move(shared),
                                      [this, alive, options, done, folder, targetName,
                                       revision](bridge::CommandOutcome outcome) {
                                          if (!*alive) return;
                                          if (!outcome.ok) {
                                              markFolderDirtyAgain(folder, options);
                                              if (!options.silent) status("Investigation save error: " + outcome.error);
                                              return finishSave(false, done);
                                          }
                                          const auto record = parseInvestigationRecord(outcome.result);
                                          // The Host's name is preferred, then the name at save
                                          // time, then the fixed word.
                                          std::string savedName(cleanLabel(record ? record->name : std::string()));
                                          if (savedName.empty()) savedName = std::string(cleanLabel(targetName));
                                          if (savedName.empty()) savedName = "Investigation";
                                          bool covered = false;
                                          if (state_.io.investigationPath == folder) {
                                              state_.io.investigationName = savedName;
                                              state_.io.investigationLastSavedAt =
                                                  record && !record->savedAt.empty() ? record->savedAt : nowIso();
                                              // The save covers the state only if no edit raised
                                              // the revision while it ran; otherwise the folder is
                                              // dirty again.
                                              if (getInvestigationDirtyRevision() == revision) {
                                                  resetDirtyTracking(revision, true);
                                                  covered = true;
                                              } else {
                                                  markFolderDirtyAgain(folder, options);
                                              }
                                              syncInvestigationContextUi();
                                          }
                                          // When not covered, the journal is kept, since it may
                                          // hold edits the file lacks, and the save still reports
                                          // success.
                                          if (!covered) {
                                              rememberRecent(savedName, folder);
                                              if (!options.silent) {
                                                  status("Saved investigation " + quoteProjectName(savedName) + ".");
                                              }
                                              return finishSave(true, done);
                                          }
                                          // A covered save goes on to delete the journal before it
                                          // finishes.
                                          afterCoveredSave(folder, revision, options, savedName, done);
                                      });
                              });
            });
    });
}

void InvestigationSession::afterCoveredSave(const std::string& folder, std::int64_t revision,
                                            const SaveInvestigationOptions& options, const std::string& savedName,
                                            const Done& done) {
    // Passes the saved revision as expectedDirtyRevision, together with the folder.
    boost::json::object args{{"path", folder}, {"expectedDirtyRevision", revision}};
    host_->invoke(
        "zarev_delete_investigation_recovery", std::move(args),
        [this, alive = alive_, folder, revision, options, savedName, done](bridge::CommandOutcome outcome) {
            if (!*alive) return;
            UiState& ui = state_.ui;
            if (!outcome.ok) {
                status("Investigation was saved, but recovery data could not be cleared: " + outcome.error);
            } else if (!(outcome.result.is_bool() && !outcome.result.as_bool())) {
                if (ui.investigationRecoveryWrittenPath == folder) {
                    ui.investigationRecoveryWrittenRevision = 0;
                    ui.investigationRecoveryWrittenPath.clear();
                }
            }
            if (state_.io.investigationPath == folder) {
                // Recovery mode ends only if the state is still clean at the saved revision;
                // otherwise the newer edits keep the mode and are marked dirty.
                if (getInvestigationDirtyRevision() == revision && !state_.io.investigationDirty) {
                    // The file now holds the recovered changes too.
                    ui.investigationRecoveryMode.clear();
                    ui.pendingInvestigationRecovery.reset();
                    ui.investigationProtectedCanonicalSnapshot.clear();
                } else {
                    markFolderDirtyAgain(folder, options);
                }
            }
            // The save itself succeeded, so it is recorded and reported even when the journal
            // could not be cleared.
            rememberRecent(savedName, folder);
            if (!options.silent) status("Saved investigation " + quoteProjectName(savedName) + ".");
            finishSave(true, done);
        });
}

void InvestigationSession::flushPendingInvestigationSave(std::function<void()> done) {
    // Timers are cancelled first, so neither starts during the flush.
    cancelBothSchedules();
    whenRecoveryIdle([this, alive = alive_, done = std::move(done)] {
        if (!*alive) return;
        whenSaveIdle([this, alive, done] {
            if (!*alive) return;
            // Runs only after both a journal write and a save in flight have ended.
            flushLoop(done);
        });
    });
}

void InvestigationSession::flushLoop(std::function<void()> done) {
    // Stops once nothing is open or the state is clean.
    if (!isDesktopRuntime() || !isInvestigationOpen() || !state_.io.investigationDirty) {
        if (done) done();
        return;
    }
    SaveInvestigationOptions options;
    options.silent = true;
    options.requireOpen = true;
    // A save that is overtaken or fails does not re-arm timers; the loop either saves again or
    // stops.
    options.rescheduleIfDirty = false;
    saveCurrentInvestigation(options, [this, alive = alive_, done](bool saved) {
        if (!*alive) return;
        if (!saved) {
            if (done) done();
            return;
        }
        // Edits made during a save leave the folder dirty, so the loop saves again. It also ends
        // when a save is refused, as in recovered mode, leaving the folder dirty.
        flushLoop(done);
    });
}

// --- Switching, opening, creating, closing ---------------------------------------------------------------------------------------

void InvestigationSession::checkCanSwitch(std::function<void(std::string error)> done) {
    // `done` receives an empty string when switching is allowed, otherwise the reason.
    if (isInvestigationRecoveryDecisionBlocking()) return done(std::string(kBlockedSwitching));
    if (isInvestigationOpen()) {
        flushPendingInvestigationSave([this, alive = alive_, done] {
            if (!*alive) return;
            // Still dirty after the flush means the current investigation could not be saved.
            done(state_.io.investigationDirty ? std::string(kCurrentNotSaved) : std::string());
        });
        return;
    }
    // With nothing open, only an autosave timer is stopped, and any save in flight is awaited.
    cancelAutosave();
    whenSaveIdle([done] { done({}); });
}

void InvestigationSession::openInvestigationFlow(Done done) {
    checkCanSwitch([this, alive = alive_, done](std::string error) {
        if (!*alive) return;
        if (!error.empty()) {
            status("Investigation open error: " + error);
            if (done) done(false);
            return;
        }
        invokeInvestigationCommand(
            "zarev_pick_investigation_folder", {}, [this, alive, done](bridge::CommandOutcome outcome) {
                if (!*alive) return;
                if (!outcome.ok) {
                    status("Investigation open error: " + outcome.error);
                    if (done) done(false);
                    return;
                }
                // A null result means the picker was cancelled: `done(false)` without a status
                // message.
                if (outcome.result.is_null()) {
                    if (done) done(false);
                    return;
                }
                try {
                    // The snapshot is not copied into the record; it is read in place from
                    // outcome.result, which lives for this callback.
                    const auto record = parseInvestigationRecord(outcome.result, false);
                    if (!record) throw PlainError("Investigation record is invalid.");
                    applyInvestigationRecord(*record, investigationRecordSnapshotText(outcome.result), false);
                } catch (const std::exception& error) {
                    status("Investigation open error: " + messageOf(error));
                    if (done) done(false);
                    return;
                }
                if (done) done(true);
            });
    });
}

void InvestigationSession::openRecentInvestigation(const std::string& path, Done done) {
    openInvestigationAt(path, {}, std::move(done));
}

void InvestigationSession::openInvestigationAt(const std::string& path, const OpenInvestigationOptions& options,
                                               Done done) {
    // Cleared up front so openOrCreateInvestigationAt reads the error of this attempt only.
    lastOpenError_.clear();
    checkCanSwitch([this, alive = alive_, path, options, done](std::string error) {
        if (!*alive) return;
        if (!error.empty()) {
            lastOpenError_ = error;
            if (!options.silent && !options.quietErrors) status("Investigation open error: " + error);
            if (done) done(false);
            return;
        }
        invokeInvestigationCommand(
            "zarev_open_investigation", {{"path", path}},
            [this, alive, options, done](bridge::CommandOutcome outcome) {
                if (!*alive) return;
                try {
                    // A Host failure is turned into an exception, so one handler reports every
                    // open error.
                    if (!outcome.ok) throw PlainError(outcome.error);
                    const auto record = parseInvestigationRecord(outcome.result, false);
                    if (!record) throw PlainError("Investigation record is invalid.");
                    applyInvestigationRecord(*record, investigationRecordSnapshotText(outcome.result), options.silent);
                } catch (const std::exception& error) {
                    lastOpenError_ = messageOf(error);
                    if (!options.silent && !options.quietErrors) {
                        status("Investigation open error: " + messageOf(error));
                    }
                    if (done) done(false);
                    return;
                }
                if (done) done(true);
            });
    });
}

void InvestigationSession::openOrCreateInvestigationAt(const std::string& folder, Done done) {
    OpenInvestigationOptions quiet;
    quiet.quietErrors = true;
    openInvestigationAt(folder, quiet, [this, alive = alive_, folder, done](bool opened) {
        if (!*alive) return;
        if (opened) {
            if (done) done(true);
            return;
        }
        // Only a folder without an investigation is created; one whose
        // investigation cannot be opened is left as it is.
        const bool missing = lastOpenError_ == "Selected folder is not a Zarev Viewer investigation." ||
                             lastOpenError_ == "Investigation folder does not exist.";
        if (!missing) {
            status("Investigation open error: " + lastOpenError_);
            if (done) done(false);
            return;
        }
        std::string trimmed(trimJsWhitespace(folder));
        while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
        const std::size_t cut = trimmed.find_last_of("/\\");
        CreateInvestigationOptions create;
        create.name = lastPathSegment(trimmed);
        // "a/b/c" gives the parent "a/b", "/c" gives "/" (cut 0), and a path without a separator
        // gives ".".
        create.parentPath = cut == std::string::npos ? std::string(".") : trimmed.substr(0, cut == 0 ? 1 : cut);
        // When nothing is open, the switch check has already passed inside openInvestigationAt and
        // is skipped.
        create.skipSwitchCheck = !isInvestigationOpen();
        createInvestigationFlow(create, done);
    });
}

void InvestigationSession::createInvestigationFlow(const CreateInvestigationOptions& options, Done done) {
    auto proceed = [this, alive = alive_, options, done](std::string error) {
        if (!*alive) return;
        if (!error.empty()) {
            status("Investigation create error: " + error);
            if (done) done(false);
            return;
        }
        std::string name(cleanLabel(options.name));
        // The name falls back to the launcher's name input, then to "Untitled Investigation".
        if (name.empty()) name = std::string(cleanLabel(launchNameInput_));
        if (name.empty()) name = "Untitled Investigation";
        std::string envelope;
        try {
            // A snapshot handed in (such as the current state) is used as is; otherwise a blank
            // envelope is built under `name`.
            envelope = options.snapshot ? *options.snapshot : buildBlankInvestigationSnapshot(name);
        } catch (const std::exception& failure) {
            status("Investigation create error: " + messageOf(failure));
            if (done) done(false);
            return;
        }
        auto create = [this, alive, options, done, name, envelope](const std::string& parent) {
            boost::json::object args{{"parentPath", parent}, {"name", name}, {"snapshot", envelope}};
            invokeInvestigationCommand(
                "zarev_create_investigation", std::move(args),
                [this, alive, options, done, name, envelope](bridge::CommandOutcome outcome) {
                    if (!*alive) return;
                    std::string createdName;
                    try {
                        if (!outcome.ok) throw PlainError(outcome.error);
                        auto record = parseInvestigationRecord(outcome.result);
                        if (!record) throw PlainError("Investigation record is invalid.");
                        // An empty name from the Host is replaced by the requested one.
                        if (std::string(cleanLabel(record->name)).empty()) record->name = name;
                        // A newly created investigation has no journal to decide about.
                        record->recovery.reset();
                        // Applied silently, because the report below gives the "Created" status.
                        applyInvestigationRecord(*record, envelope, true);
                        createdName = state_.io.investigationName;
                    } catch (const std::exception& error) {
                        status("Investigation create error: " + messageOf(error));
                        if (done) done(false);
                        return;
                    }
                    // The report ignores the save's result; creation already succeeded.
                    auto report = [this, alive, options, done, createdName](bool) {
                        if (!*alive) return;
                        if (!options.silent) status("Created investigation " + quoteProjectName(createdName) + ".");
                        if (done) done(true);
                    };
                    // Inline pictures of the new envelope move out to files.
                    const std::string folder = state_.io.investigationPath;
                    externalizeInvestigationImageAssetsForCurrentState(
                        host_, state_, [this](std::string_view message) { logLine(message); },
                        [this, alive, folder, report](int stored) {
                            if (!*alive) return;
                            // Nothing was stored, or another investigation is open: creation ends
                            // here without a save.
                            if (stored == 0 || state_.io.investigationPath != folder) return report(true);
                            // Stored images changed the state, so a new revision is taken and
                            // saved silently.
                            raiseRevisionToNewGeneration();
                            SaveInvestigationOptions save;
                            save.silent = true;
                            save.requireOpen = true;
                            saveCurrentInvestigation(save, report);
                        });
                });
        };
        // A given parent path skips the folder picker.
        if (!trimJsWhitespace(options.parentPath).empty()) {
            create(std::string(trimJsWhitespace(options.parentPath)));
            return;
        }
        invokeInvestigationCommand("zarev_pick_investigation_parent_folder", {},
                                   [alive, done, create, this](bridge::CommandOutcome outcome) {
                                       if (!*alive) return;
                                       if (!outcome.ok) {
                                           status("Investigation create error: " + outcome.error);
                                           if (done) done(false);
                                           return;
                                       }
                                       // A non-string result means the picker was cancelled.
                                       if (!outcome.result.is_string()) {
                                           if (done) done(false);  // cancelled
                                           return;
                                       }
                                       create(std::string(outcome.result.as_string()));
                                   });
    };
    if (options.skipSwitchCheck) {
        // Without a switch check, only an autosave timer is stopped and a save in flight is
        // awaited.
        cancelAutosave();
        whenSaveIdle([proceed] { proceed({}); });
        return;
    }
    checkCanSwitch(proceed);
}

void InvestigationSession::closeCurrentInvestigationFlow(Done done) {
    checkCanSwitch([this, alive = alive_, done](std::string error) {
        if (!*alive) return;
        try {
            if (!error.empty()) throw PlainError(error);
            // The path is cleared first, so the blank state restored below is no longer journaled
            // or saved into this folder.
            state_.io.investigationPath.clear();
            state_.io.investigationName.clear();
            state_.io.investigationLastSavedAt.clear();
            // This reset marks the closed investigation as clean before the blank envelope is
            // restored.
            resetDirtyTracking(getInvestigationDirtyRevision());
            cancelBothSchedules();
            clearRecoveryFields();
            restoreEnvelopeText(buildBlankInvestigationSnapshot("Workspace 1"));
            state_.io.projectFileHandle.clear();
            workspaces_.persistence().rememberCurrentAppSnapshotAsPersisted();
            // The second reset leaves the restored blank envelope clean at whatever revision is
            // current by then.
            resetDirtyTracking(getInvestigationDirtyRevision());
            if (context_.screen != nullptr) {
                context_.screen->refreshPanels();
                context_.screen->requestRender(true);
            }
            setInvestigationLaunchVisible(true);
        } catch (const std::exception& failure) {
            status("Investigation close error: " + messageOf(failure));
            if (done) done(false);
            return;
        }
        status("Closed investigation.");
        if (done) done(true);
    });
}

std::string InvestigationSession::buildBlankInvestigationSnapshot(std::string_view name) const {
    // Without evidence rules from the context, the pass-through rules are used.
    const SharedEvidenceRules& evidence = context_.evidence != nullptr ? *context_.evidence : passThroughSharedEvidence();
    const Settings& settings = state_.settings;
    const std::string shared =
        sharedStateJson({}, {}, static_cast<const AppearanceSettings&>(settings),
                        getGeneralSettingsSnapshot(static_cast<const WorkspaceSettings&>(settings)),
                        evidence.writeLedger(AttributionEvidenceLedger{}));
    // The name only shapes the project file name; the single workspace always has id 1 and title
    // "Workspace 1".
    std::string source(cleanLabel(name));
    if (source.empty()) source = "Workspace 1";
    WorkspaceRecord record;
    record.id = 1;
    record.title = "Workspace 1";
    record.snapshot = createEmptyPersistedWorkspaceProjectSnapshot(projectFileNameFromSource(source));
    return assembleAppStorageSnapshot(envelopeHeadJson(1, 2), shared, workspaceListJson({record}));
}

void InvestigationSession::restoreEnvelopeText(std::string_view text) {
    // Text that is empty after trimming is rejected before any parse.
    if (trimJsWhitespace(text).empty()) throw PlainError("Investigation file is empty.");
    std::optional<NormalizedAppState> normalized;
    {
        // The envelope's tree is read into one arena and dropped whole before
        // the workspaces are restored: nothing restored points into it. The
        // active workspace's snapshot is parsed while the text is read, into
        // an arena of its own, instead of being copied out of the text first.
        boost::json::error_code ec;
        boost::json::parse_options parse;
        parse.max_depth = 512;
        const boost::json::storage_ptr arena = boost::json::make_shared_resource<boost::json::monotonic_resource>();
        std::optional<EnvelopeTextTree> quick = readEnvelopeText(text, parse.max_depth, arena);
        // The quick reader is tried first; only when it declines is the full parser used, with the
        // same arena and depth limit, and only that path sets ec.
        const boost::json::value parsed = quick ? std::move(quick->root) : boost::json::parse(text, ec, arena, parse);
        if (ec) throw PlainError("Investigation file contains invalid JSON.");
        EnvelopeReadOptions read;
        read.strict = true;
        read.evidence = context_.evidence;
        read.attribution = context_.project.attribution;
        read.leaveActiveTextToTree = true;  // restored once, right below
        read.preparsed = quick ? quick->activeSnapshot.get() : nullptr;
        // Strict reading: an envelope that does not normalize gives nothing, which is reported
        // below.
        normalized = normalizePersistedAppStatePayload(parsed, read);
        if (read.preparsed != nullptr && !read.preparsed->consumed) {
            // The parse stood for a snapshot the reading did not reach: the
            // text is read again as it stands.
            std::optional<boost::json::value> plain = quickParseJson(text, parse.max_depth, arena);
            const boost::json::value again = plain ? std::move(*plain) : boost::json::parse(text, ec, arena, parse);
            read.preparsed = nullptr;
            normalized = normalizePersistedAppStatePayload(again, read);
        }
    }
    // All failures here throw before the current workspaces are touched.
    if (!normalized) throw PlainError("Investigation file is not compatible with this version.");
    // The list of closed workspaces belongs to the previous envelope and is emptied before
    // restoring.
    state_.ui.closedInvestigationWorkspaceIds.clear();
    workspaces_.restoreAppStateFromStorage(*normalized);
}

void InvestigationSession::clearRecoveryFields() {
    UiState& ui = state_.ui;
    ui.investigationRecoveryMode.clear();
    ui.pendingInvestigationRecovery.reset();
    ui.investigationProtectedCanonicalSnapshot.clear();
    ui.investigationRecoveryWrittenRevision = 0;
    ui.investigationRecoveryWrittenPath.clear();
    // The dialog is notified only if it or the discard confirmation was actually shown.
    const bool dialogShown = recoveryDialog_.has_value() || discardConfirmVisible_;
    recoveryDialog_.reset();
    discardConfirmVisible_ = false;
    discardRunning_ = false;
    if (dialogShown) notify(InvestigationUiChange::RecoveryDialog);
}

void InvestigationSession::refreshAfterLoad() {
    state_.io.projectFileHandle.clear();
    // A loaded investigation has no project file handle; the file name is set to the fixed
    // investigation display name.
    state_.io.projectFileName = std::string(INVESTIGATION_FILE_DISPLAY_NAME);
    workspaces_.persistence().rememberCurrentAppSnapshotAsPersisted();
    if (launcherVisible_) {
        setInvestigationLaunchVisible(false);
    } else {
        requestWindowMode(false);
        syncInvestigationContextUi();
    }
    if (workspaceModeRepeat_ != 0) context_.scheduler.cancel(workspaceModeRepeat_);
    // The workspace window mode is requested again after a delay, replacing any earlier repeat; it
    // is skipped if the launcher is visible by then.
    workspaceModeRepeat_ = context_.scheduler.schedule(INVESTIGATION_WORKSPACE_MODE_REPEAT_MS, [this, alive = alive_] {
        if (!*alive) return;
        workspaceModeRepeat_ = 0;
        if (!launcherVisible_) requestWindowMode(false);
    });
    // Image assets are resolved without a completion callback.
    resolveInvestigationImageAssetsForCurrentState(
        host_, state_, context_.screen, [this](std::string_view message) { logLine(message); }, {});
    if (context_.screen != nullptr) {
        context_.screen->refreshPanels();
        context_.screen->requestRender(true);
    }
}

void InvestigationSession::applyInvestigationRecord(const InvestigationRecord& record,
                                                    std::optional<std::string_view> snapshot, bool silent) {
    // The envelope is restored first, so a bad text throws before path, name or recovery state
    // change; callers report the exception.
    restoreEnvelopeText(snapshot.value_or(std::string_view()));
    state_.io.investigationPath = record.path;
    state_.io.investigationName = displayName(record.name);
    state_.io.investigationLastSavedAt = record.savedAt;
    cancelBothSchedules();
    resetDirtyTracking(getInvestigationDirtyRevision());

    UiState& ui = state_.ui;
    // A recovery record counts as pending only if it carries a journal snapshot.
    const bool pending = record.recovery.has_value() && !record.recovery->snapshot.empty();
    if (pending) {
        clearRecoveryFields();
        ui.investigationRecoveryMode = std::string(kModePending);
        ui.pendingInvestigationRecovery =
            std::make_shared<PendingInvestigationRecovery>(PendingInvestigationRecovery{record, *record.recovery});
        // The saved text is kept so that discarding the journal can restore it.
        ui.investigationProtectedCanonicalSnapshot = std::string(snapshot.value_or(std::string_view()));
        // The journal's revision is recorded as already written for this folder.
        ui.investigationRecoveryWrittenRevision = revisionNumber(record.recovery->dirtyRevision);
        ui.investigationRecoveryWrittenPath = record.path;
    } else {
        clearRecoveryFields();
    }

    rememberRecent(state_.io.investigationName, record.path);
    refreshAfterLoad();
    syncInvestigationContextUi();
    // The dialog is shown after the load has refreshed the screen.
    if (pending) showOrUpdateRecoveryDialog();
    if (!silent) {
        status(pending ? "Opened saved investigation " + quoteProjectName(state_.io.investigationName) +
                             ". Recovery data is available."
                       : "Opened investigation " + quoteProjectName(state_.io.investigationName) + ".");
    }
}

// --- Recovery decision ------------------------------------------------------------------------------------------------------------

void InvestigationSession::showOrUpdateRecoveryDialog() {
    const auto& pending = state_.ui.pendingInvestigationRecovery;
    if (!pending) return;
    recoveryDialog_ = buildRecoveryDialogModel(*pending, state_.ui.investigationRecoveryMode == kModeProtected);
    notify(InvestigationUiChange::RecoveryDialog);
}

void InvestigationSession::recoverInvestigation() {
    const auto pending = state_.ui.pendingInvestigationRecovery;
    // Recovery is only possible while a decision is pending or protected.
    if (!pending || !isInvestigationRecoveryDecisionBlocking()) return;
    const std::string name = recoveryInvestigationName(*pending);
    try {
        restoreEnvelopeText(pending->recovery.snapshot);
    } catch (const std::exception& error) {
        status("Investigation recovery error: " + messageOf(error));
        return;
    }
    std::int64_t revision = revisionNumber(pending->recovery.dirtyRevision);
    // At least revision 1, so it differs from the saved revision 0 below and the state reads as
    // dirty.
    if (revision <= 0) revision = 1;
    cancelBothSchedules();
    UiState& ui = state_.ui;
    ui.investigationSavedRevision = 0;
    ui.investigationDirtyRevision = revision;
    workspaces_.persistence().resetPersistenceCoordinatorGeneration(revision);
    state_.io.investigationDirty = true;
    // The journal already holds this revision, so no write happens until an edit raises it.
    ui.investigationRecoveryWrittenRevision = revision;
    ui.investigationRecoveryWrittenPath = state_.io.investigationPath;
    // Recovered mode lets only an explicit save replace the file.
    ui.investigationRecoveryMode = std::string(kModeRecovered);
    ui.pendingInvestigationRecovery.reset();
    ui.investigationProtectedCanonicalSnapshot.clear();
    recoveryDialog_.reset();
    discardConfirmVisible_ = false;
    notify(InvestigationUiChange::RecoveryDialog);
    refreshAfterLoad();
    syncInvestigationContextUi();
    status("Recovered unsaved changes for " + quoteProjectName(name) +
           ". Save explicitly to replace the saved version.");
}

void InvestigationSession::openSavedInvestigationVersion() {
    const auto pending = state_.ui.pendingInvestigationRecovery;
    // Only a pending decision moves to protected; the saved version is already loaded, so only the
    // mode and dirty state change.
    if (!pending || state_.ui.investigationRecoveryMode != kModePending) return;
    state_.ui.investigationRecoveryMode = std::string(kModeProtected);
    resetDirtyTracking(getInvestigationDirtyRevision());
    cancelBothSchedules();
    showOrUpdateRecoveryDialog();
    status("Opened the saved version of " + quoteProjectName(recoveryInvestigationName(*pending)) +
           " in protected mode. Recover or discard the preserved recovery data to continue.");
}

void InvestigationSession::requestDiscardInvestigationRecovery() {
    // Without a pending recovery there is nothing to confirm.
    if (!state_.ui.pendingInvestigationRecovery) return;
    discardConfirmVisible_ = true;
    notify(InvestigationUiChange::RecoveryDialog);
}

void InvestigationSession::cancelDiscardInvestigationRecovery() {
    // Once a discard is running, it cannot be cancelled.
    if (discardRunning_) return;
    discardConfirmVisible_ = false;
    notify(InvestigationUiChange::RecoveryDialog);
}

void InvestigationSession::confirmDiscardInvestigationRecovery(Done done) {
    const auto pending = state_.ui.pendingInvestigationRecovery;
    if (!pending || discardRunning_) {
        if (done) done(false);
        return;
    }
    const std::string name = recoveryInvestigationName(*pending);
    const std::string folder = state_.io.investigationPath;
    // Set before the Host call, so a second confirm or a cancel is ignored while this one runs.
    discardRunning_ = true;
    notify(InvestigationUiChange::RecoveryDialog);
    try {
        const std::string protectedText = state_.ui.investigationProtectedCanonicalSnapshot;
        // With no saved text kept, the current state is left as it is.
        if (!protectedText.empty()) {
            restoreEnvelopeText(protectedText);
            resetDirtyTracking(getInvestigationDirtyRevision());
            if (context_.screen != nullptr) {
                context_.screen->refreshPanels();
                context_.screen->requestRender(true);
            }
        }
    } catch (const std::exception& error) {
        discardRunning_ = false;
        notify(InvestigationUiChange::RecoveryDialog);
        status("Could not discard investigation recovery data: " + messageOf(error));
        if (done) done(false);
        return;
    }
    invokeInvestigationCommand(
        "zarev_delete_investigation_recovery", {{"path", folder}},
        [this, alive = alive_, name, folder, done](bridge::CommandOutcome outcome) {
            if (!*alive) return;
            discardRunning_ = false;
            if (!outcome.ok) {
                notify(InvestigationUiChange::RecoveryDialog);
                status("Could not discard investigation recovery data: " + outcome.error);
                if (done) done(false);
                return;
            }
            // Recovery fields are cleared only if the same folder is still open.
            if (state_.io.investigationPath == folder) clearRecoveryFields();
            notify(InvestigationUiChange::RecoveryDialog);
            status("Discarded recovery data for " + quoteProjectName(name) + ".");
            if (done) done(true);
        });
}

// --- Closing the window ----------------------------------------------------------------------------------------------------------------

void InvestigationSession::handleCloseRequest(Done done) {
    // Every request's callback is collected; a later request joins the close in progress and
    // receives the same result.
    if (done) closeWaiters_.push_back(std::move(done));
    if (state_.ui.investigationClosePromise) return;  // joins the close in progress
    state_.ui.investigationClosePromise = true;
    // Any text edit is ended before dirtiness is examined.
    if (context_.screen != nullptr) context_.screen->endTextEdit();

    // With nothing open, or outside the desktop runtime, the Host is asked to close at once.
    if (!isDesktopRuntime() || !isInvestigationOpen()) return finishClose();
    if (isInvestigationRecoveryDecisionBlocking()) {
        // The journal stays untouched for the next open.
        cancelBothSchedules();
        whenRecoveryIdle([this, alive = alive_] {
            if (*alive) finishClose();
        });
        return;
    }
    if (state_.ui.investigationRecoveryMode == kModeRecovered) {
        // Recovered changes go to the journal, never to the file.
        cancelBothSchedules();
        whenRecoveryIdle([this, alive = alive_] {
            if (!*alive) return;
            // Recovered changes that are already journaled and clean need no write.
            if (!state_.io.investigationDirty) return finishClose();
            writePendingRecovery([this, alive](bool written) {
                if (!*alive) return;
                if (!written) {
                    status("Zarev Viewer stayed open because recovered changes could not be written safely.");
                    return endClose(false);
                }
                finishClose();
            });
        });
        return;
    }
    if (state_.io.investigationDirty) {
        flushPendingInvestigationSave([this, alive = alive_] {
            if (!*alive) return;
            // Still dirty after the flush: the window stays open and every waiter receives false.
            if (state_.io.investigationDirty) {
                status("Zarev Viewer stayed open because the investigation could not be saved.");
                return endClose(false);
            }
            finishClose();
        });
        return;
    }
    // Nothing dirty, but a save may still be clearing the journal.
    whenSaveIdle([this, alive = alive_] {
        if (*alive) finishClose();
    });
}

void InvestigationSession::finishClose() {
    // Without a Host the close cannot finish, and the waiters receive false.
    if (host_ == nullptr) return endClose(false);
    host_->invoke("zarev_finish_close", {}, [this, alive = alive_](bridge::CommandOutcome outcome) {
        if (!*alive) return;
        if (!outcome.ok) {
            status("Could not close Zarev Viewer safely: " + outcome.error);
            return endClose(false);
        }
        endClose(true);
    });
}

void InvestigationSession::endClose(bool closed) {
    // Cleared before the waiters run, so a waiter may request another close.
    state_.ui.investigationClosePromise = false;
    auto waiters = std::move(closeWaiters_);
    closeWaiters_.clear();
    for (auto& waiter : waiters) waiter(closed);
}

void InvestigationSession::persistBeforeSuspend() {
    // Nothing happens when there are no unsaved edits or a decision is waiting.
    if (!isDesktopRuntime() || !isInvestigationOpen() || !state_.io.investigationDirty ||
        isInvestigationRecoveryDecisionBlocking()) {
        return;
    }
    cancelAutosave();
    // As on close, recovered changes go only to the journal; other edits are flushed into the
    // file.
    if (state_.ui.investigationRecoveryMode == kModeRecovered) {
        writePendingRecovery({});
    } else {
        flushPendingInvestigationSave({});
    }
}

}  // namespace zarev::wb
