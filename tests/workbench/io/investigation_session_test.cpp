// The investigation session in virtual time against a fake Host: when
// recovery data and saves reach the Host, the revision protocol, the recovery
// decision and the close flow.
#include "session_support.h"

#include <gtest/gtest.h>

namespace zarev::wb {
namespace {

using namespace testing;

// Runs the investigation session in virtual time against a fake Host that logs each call with its
// name, arguments and the scheduler time. A change raises the dirty revision and arms two timers:
// one writes recovery data (the journal), the other runs an autosave. A save writes the file and
// then deletes only the journal of the revision it saved. Opening with recovery data puts the
// session into a pending, recovered or protected mode that limits editing and saving. The close
// and switch flows save or journal the work before they let go. Small helpers below turn the call
// log into time offsets, names without window requests, or sent revisions.
std::vector<std::int64_t> timesOf(const test::FakeHostBridge& host, const std::string& name, std::int64_t origin) {
    std::vector<std::int64_t> times;
    // Subtracting origin turns each call's virtual timestamp into milliseconds after t0, so the
    // expected vectors read as delays.
    for (const auto* call : host.callsOf(name)) times.push_back(call->at - origin);
    return times;
}

// The calls that touch the investigation, without the window-mode requests.
std::vector<std::string> storageCalls(const test::FakeHostBridge& host) {
    std::vector<std::string> names;
    for (const auto& name : host.names()) {
        // Drops the window-mode requests, whose timing is not part of the storage protocol.
        if (name.find("_window") == std::string::npos) names.push_back(name);
    }
    return names;
}

std::int64_t revisionSent(const test::FakeHostBridge::Call* call, const char* key = "dirtyRevision") {
    // Recovery writes send the revision under "dirtyRevision", and deletes under
    // "expectedDirtyRevision"; both are read as 64-bit integers.
    return call->args.at(key).to_number<std::int64_t>();
}

TEST(InvestigationSession, TwoQuickChangesGiveOneRecoveryWriteAndOneAutosaveAfterTheLast) {
    SessionHarness h;
    h.openCase();
    // t0 is taken after opening, so calls made while opening do not count in the offsets.
    const std::int64_t t0 = h.scheduler.now();
    h.change();
    h.scheduler.advance(30);
    h.change();
    h.scheduler.advance(1000);

    // Changes at 0 and 30 ms give one recovery write at 100 ms, so the second change did not push
    // the write back. The autosave at 480 ms is 450 ms after the last change at 30 ms, so each
    // change restarts the autosave timer.
    EXPECT_EQ(timesOf(h.host, "zarev_write_investigation_recovery", t0), (std::vector<std::int64_t>{100}));
    EXPECT_EQ(timesOf(h.host, "zarev_save_investigation", t0), (std::vector<std::int64_t>{480}));
    // The journal already held the saved revision, so the save wrote no more
    // recovery data, and the journal of exactly that revision was deleted.
    const std::int64_t revision = revisionSent(h.host.lastOf("zarev_write_investigation_recovery"));
    EXPECT_EQ(revision, h.session->getInvestigationDirtyRevision());
    EXPECT_EQ(revisionSent(h.host.lastOf("zarev_delete_investigation_recovery"), "expectedDirtyRevision"), revision);
    EXPECT_EQ(h.host.lastOf("zarev_save_investigation")->args.at("snapshot"),
              h.host.lastOf("zarev_write_investigation_recovery")->args.at("snapshot"));
    EXPECT_FALSE(h.state.io.investigationDirty);
    EXPECT_EQ(h.state.ui.investigationSavedRevision, revision);
    EXPECT_TRUE(h.state.ui.investigationRecoveryWrittenPath.empty());
    EXPECT_TRUE(h.messages.empty()) << "autosave is silent";
}

TEST(InvestigationSession, TypingWritesRecoveryEverySecondAndOnceAfterItStops) {
    SessionHarness h;
    // Autosave is off, so only recovery writes appear. change(true) marks each change as typing.
    h.state.settings.autoSaveWorkspace = false;
    h.openCase();
    const std::int64_t t0 = h.scheduler.now();
    for (int ms = 0; ms < 3000; ms += 50) {
        h.change(true);
        h.scheduler.advance(50);
    }
    h.change(true);  // the last keystroke, at 3000 ms
    h.scheduler.advance(2000);
    // While typing goes on, recovery is written every 1000 ms. After the last keystroke at 3000
    // ms, one more write follows 350 ms later, at 3350.
    EXPECT_EQ(timesOf(h.host, "zarev_write_investigation_recovery", t0),
              (std::vector<std::int64_t>{1000, 2000, 3000, 3350}));
    EXPECT_EQ(h.host.countOf("zarev_save_investigation"), 0u);
}

TEST(InvestigationSession, ASaveOvertakenByAChangeStaysDirtyAndKeepsTheJournal) {
    SessionHarness h;
    h.openCase();
    // Holds the save reply back so a change can arrive while the save is in flight.
    h.host.stopAnswering("zarev_save_investigation");
    h.change();
    // 450 ms is long enough for the autosave to fire, and its reply is now pending.
    h.scheduler.advance(450);
    ASSERT_TRUE(h.host.waiting("zarev_save_investigation"));
    const std::int64_t saved = revisionSent(h.host.lastOf("zarev_write_investigation_recovery"));

    // Raises the dirty revision past the one the pending save carries.
    h.change();  // arrives while the Host writes the file
    h.host.respond("zarev_save_investigation",
                   investigationRecord("/cases/Case", "Case", nullptr, nullptr, "1714521700"));
    EXPECT_TRUE(h.state.io.investigationDirty);
    // The saved revision stays below the revision this save carried, so the journal is not
    // deleted.
    EXPECT_LT(h.state.ui.investigationSavedRevision, saved) << "the save did not cover the current content";
    EXPECT_EQ(h.host.countOf("zarev_delete_investigation_recovery"), 0u);
    // Both timers stay armed, so the newer content is journaled and autosaved again without
    // another change.
    EXPECT_NE(h.state.ui.investigationRecoveryTimerId, 0u);
    EXPECT_NE(h.state.ui.investigationAutosaveTimerId, 0u);

    h.host.respondWith("zarev_save_investigation", [](const boost::json::object&) {
        return bridge::CommandOutcome::success(investigationRecord("/cases/Case", "Case", nullptr));
    });
    // In this second second, the recovery write and the autosave both run, and the matching
    // journal is then deleted.
    h.scheduler.advance(1000);
    EXPECT_FALSE(h.state.io.investigationDirty);
    EXPECT_EQ(h.host.countOf("zarev_delete_investigation_recovery"), 1u);
}

TEST(InvestigationSession, AJournalNewerThanTheSaveIsKept) {
    SessionHarness h;
    h.openCase();
    // A false reply means the Host kept the journal because it did not match. The session records
    // that the journal still exists for the current revision.
    h.host.answerWith("zarev_delete_investigation_recovery", false);
    h.change();
    h.scheduler.advance(1000);
    EXPECT_FALSE(h.state.io.investigationDirty);
    EXPECT_EQ(h.state.ui.investigationRecoveryWrittenPath, "/cases/Case");
    EXPECT_EQ(h.state.ui.investigationRecoveryWrittenRevision, h.session->getInvestigationDirtyRevision());
}

TEST(InvestigationSession, FailuresLeaveTheInvestigationDirtyWithTheHostsSentence) {
    struct Case {
        const char* failing;
        const char* message;
        bool saveCalled;
    } cases[] = {
        {"zarev_write_investigation_recovery", "Investigation recovery error: Disk full.", false},
        {"zarev_save_investigation", "Investigation save error: Disk full.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        SessionHarness h;
        h.openCase();
        h.host.failWith(c.failing, "Disk full.");
        h.change();
        // 50 ms is less than the 100 ms recovery delay, so the explicit save must write the
        // journal itself before it writes the file.
        h.scheduler.advance(50);
        bool result = true;
        SaveInvestigationOptions options;
        options.explicitSave = true;
        h.session->saveCurrentInvestigation(options, [&](bool ok) { result = ok; });
        h.scheduler.advance(50);
        EXPECT_FALSE(result);
        EXPECT_EQ(h.lastMessage(), c.message);
        // In the recovery-failure case no save is sent, which shows that the journal write is a
        // precondition of the file write.
        EXPECT_EQ(h.host.countOf("zarev_save_investigation") > 0, c.saveCalled)
            << "the file is never written before the journal holds the revision";
        EXPECT_TRUE(h.state.io.investigationDirty);
        // A failed save or recovery write never deletes the journal.
        EXPECT_EQ(h.host.countOf("zarev_delete_investigation_recovery"), 0u);
    }
}

TEST(InvestigationSession, OpenErrorsCarryTheHostsSentence) {
    SessionHarness h;
    h.host.failWith("zarev_open_investigation", "Selected folder is not a Zarev Viewer investigation.");
    bool opened = true;
    h.session->openRecentInvestigation("/cases/Nothing", [&](bool ok) { opened = ok; });
    h.scheduler.runPosted();
    EXPECT_FALSE(opened);
    EXPECT_EQ(h.lastMessage(), "Investigation open error: Selected folder is not a Zarev Viewer investigation.");
    EXPECT_FALSE(h.session->isInvestigationOpen());
}

TEST(InvestigationSession, OpeningShowsTheInvestigationAndRemembersIt) {
    SessionHarness h;
    // Start-up with nothing open shows the launcher.
    h.session->initializeInvestigationStartup();
    h.scheduler.runPosted();
    EXPECT_TRUE(h.session->launcherVisible());
    h.host.answerWith("zarev_open_investigation",
                      investigationRecord("/cases/Case", "Case", boost::json::string(h.session->buildBlankInvestigationSnapshot("Case"))));
    h.session->openRecentInvestigation("/cases/Case");
    // 200 ms covers the second workspace-window request, which is sent 160 ms after the first.
    h.scheduler.advance(200);

    EXPECT_EQ(h.lastMessage(), "Opened investigation \"Case\".");
    EXPECT_FALSE(h.session->launcherVisible());
    EXPECT_EQ(h.state.io.investigationName, "Case");
    EXPECT_EQ(h.state.io.projectFileName, "investigation.json");
    EXPECT_EQ(h.session->contextUi().windowTitle, "Zarev Viewer - Case");
    EXPECT_EQ(h.session->contextUi().accessibleName, "Active investigation Case. Path /cases/Case");
    // Launcher mode at start-up, then workspace mode at once and 160 ms later,
    // each request after the previous one was answered.
    std::vector<std::string> modes;
    for (const auto& call : h.host.calls) {
        if (call.name.find("_window") != std::string::npos) modes.push_back(call.name);
    }
    EXPECT_EQ(modes, (std::vector<std::string>{"zarev_enter_investigation_launcher_window",
                                               "zarev_enter_workspace_window", "zarev_enter_workspace_window"}));
    ASSERT_EQ(h.session->recentInvestigations().size(), 1u);
    EXPECT_EQ(h.session->recentInvestigations()[0].path, "/cases/Case");
    // The recent list is persisted under this preferences key.
    EXPECT_NE(h.preferences.values.at("zarev.investigations.recent.v1").find("/cases/Case"), std::string::npos);
    // Inside the Host no envelope is kept outside it, so opening builds none;
    // the live workspace's text is ready for the first recovery write.
    EXPECT_EQ(h.state.ui.persistenceMetrics["appSnapshotBuilds"], 0);
    EXPECT_EQ(h.state.ui.persistenceWorkspaceSnapshotGeneration, h.state.ui.persistenceGeneration);
}

TEST(InvestigationSession, CreatePicksAParentAndOpensTheNewInvestigation) {
    SessionHarness h;
    // A null answer is a cancelled folder picker.
    h.host.answerWith("zarev_pick_investigation_parent_folder", nullptr);
    bool created = true;
    // Surrounding spaces are trimmed, so "  Case 7 " is sent as "Case 7", as the checks below
    // confirm.
    h.session->createInvestigationFlow({.name = "  Case 7 "}, [&](bool ok) { created = ok; });
    h.scheduler.runPosted();
    EXPECT_FALSE(created) << "a cancelled picker stops quietly";
    EXPECT_TRUE(h.messages.empty());

    h.host.answerWith("zarev_pick_investigation_parent_folder", "/cases");
    h.host.respondWith("zarev_create_investigation", [](const boost::json::object& args) {
        return bridge::CommandOutcome::success(investigationRecord(
            "/cases/" + std::string(args.at("name").as_string()), "Case 7", nullptr, nullptr, "1714521700"));
    });
    h.session->createInvestigationFlow({.name = "  Case 7 "}, [&](bool ok) { created = ok; });
    h.scheduler.runPosted();
    EXPECT_TRUE(created);
    const auto* call = h.host.lastOf("zarev_create_investigation");
    EXPECT_EQ(call->args.at("parentPath"), "/cases");
    EXPECT_EQ(call->args.at("name"), "Case 7");
    EXPECT_EQ(h.state.io.investigationPath, "/cases/Case 7");
    EXPECT_EQ(h.lastMessage(), "Created investigation \"Case 7\".");
    // A new investigation starts with one workspace titled "Workspace 1".
    ASSERT_EQ(h.state.workspaces.items.size(), 1u);
    EXPECT_EQ(h.state.workspaces.items[0].title, "Workspace 1");
}

TEST(InvestigationSession, PendingRecoveryBlocksUntilRecoveredThenOnlyExplicitSavesWrite) {
    SessionHarness h;
    // A second harness builds the journal text, so h's own state and Host log stay untouched.
    SessionHarness source;
    const std::string journal = source.session->buildBlankInvestigationSnapshot("Recovered");
    // The recovery data carries revision 57, which is later adopted as the dirty revision.
    h.openCase(recoveryRecord(57, journal));
    ASSERT_EQ(h.state.ui.investigationRecoveryMode, "pending");
    ASSERT_TRUE(h.session->recoveryDialog().has_value());
    const RecoveryDialogModel& dialog = *h.session->recoveryDialog();
    EXPECT_EQ(dialog.title, "Recovery data found");
    EXPECT_EQ(dialog.context, "1 workspace with unsaved changes captured after the saved version.");
    EXPECT_TRUE(h.session->isInvestigationRecoveryDecisionBlocking());

    // While the decision is pending, edits and saves are refused with a message. Time passing
    // causes no storage call, so the journal stays exactly as found.
    h.change();
    EXPECT_EQ(h.lastMessage(), "Recover or discard the preserved recovery data before editing.");
    h.session->saveCurrentInvestigation({.explicitSave = true});
    EXPECT_EQ(h.lastMessage(), "Recover or discard the preserved recovery data before saving.");
    h.scheduler.advance(1000);
    EXPECT_TRUE(storageCalls(h.host).empty()) << "the journal is preserved exactly";

    h.session->recoverInvestigation();
    EXPECT_EQ(h.lastMessage(),
              "Recovered unsaved changes for \"Case\". Save explicitly to replace the saved version.");
    EXPECT_EQ(h.state.ui.investigationRecoveryMode, "recovered");
    EXPECT_EQ(h.session->getInvestigationDirtyRevision(), 57);
    EXPECT_TRUE(h.state.io.investigationDirty);
    EXPECT_FALSE(h.session->recoveryDialog().has_value());

    // In recovered mode, changes still reach the journal, but the autosave never writes the file.
    h.change();
    h.scheduler.advance(1000);
    EXPECT_EQ(h.host.countOf("zarev_write_investigation_recovery"), 1u) << "recovery keeps being written";
    EXPECT_EQ(h.host.countOf("zarev_save_investigation"), 0u) << "no autosave of recovered changes";
    // Default options are not an explicit save, so they are refused in recovered mode.
    h.session->saveCurrentInvestigation();
    EXPECT_EQ(h.lastMessage(), "Recovered changes must be saved explicitly.");

    // Only an explicit save replaces the saved version and leaves recovered mode.
    h.session->saveCurrentInvestigation({.explicitSave = true});
    h.scheduler.runPosted();
    EXPECT_EQ(h.lastMessage(), "Saved investigation \"Case\".");
    EXPECT_EQ(h.state.ui.investigationRecoveryMode, "");
    EXPECT_FALSE(h.state.io.investigationDirty);
}

TEST(InvestigationSession, ProtectedModeThenDiscardDeletesTheJournalUnconditionally) {
    SessionHarness h;
    // With this third argument, the dialog reports that the saved investigation changed after the
    // recovery data was captured.
    h.openCase(recoveryRecord(9, h.session->buildBlankInvestigationSnapshot("Old"), "1714520000"));
    EXPECT_EQ(h.session->recoveryDialog()->context,
              "1 workspace recovered. The saved investigation changed after this recovery data was captured.");
    // Opening the saved version keeps the dialog but switches it to protected mode, with no "open
    // saved" button.
    h.session->openSavedInvestigationVersion();
    EXPECT_EQ(h.state.ui.investigationRecoveryMode, "protected");
    EXPECT_EQ(h.session->recoveryDialog()->title, "Saved version open in protected mode");
    EXPECT_FALSE(h.session->recoveryDialog()->showOpenSaved);
    EXPECT_EQ(h.session->recoveryDialog()->recoverCaption, "Recover preserved changes");

    h.session->requestDiscardInvestigationRecovery();
    EXPECT_TRUE(h.session->discardConfirmationVisible());
    // The held-back delete keeps discardRunning true until fail() answers it. The failure leaves
    // protected mode in place so the user can retry.
    h.host.stopAnswering("zarev_delete_investigation_recovery");
    h.session->confirmDiscardInvestigationRecovery();
    EXPECT_TRUE(h.session->discardRunning());
    h.host.fail("zarev_delete_investigation_recovery", "Could not delete investigation recovery data: busy");
    EXPECT_EQ(h.lastMessage(),
              "Could not discard investigation recovery data: Could not delete investigation recovery data: busy");
    EXPECT_EQ(h.state.ui.investigationRecoveryMode, "protected");

    h.session->confirmDiscardInvestigationRecovery();
    h.host.respond("zarev_delete_investigation_recovery", true);
    const auto* call = h.host.lastOf("zarev_delete_investigation_recovery");
    // Only the path is sent, with no expected revision, so this delete is unconditional, unlike
    // the delete that follows a save.
    EXPECT_EQ(call->args, (boost::json::object{{"path", "/cases/Case"}}));
    EXPECT_EQ(h.lastMessage(), "Discarded recovery data for \"Case\".");
    EXPECT_EQ(h.state.ui.investigationRecoveryMode, "");
    EXPECT_FALSE(h.session->recoveryDialog().has_value());
    EXPECT_FALSE(h.session->discardConfirmationVisible());
}

TEST(InvestigationSession, CloseFlowKeepsTheWorkSafeBeforeTheWindowCloses) {
    {
        SCOPED_TRACE("pending decision: closes at once, journal untouched");
        SessionHarness h;
        h.openCase(recoveryRecord(5, h.session->buildBlankInvestigationSnapshot("Case")));
        bool closed = false;
        h.session->handleCloseRequest([&](bool ok) { closed = ok; });
        h.scheduler.runPosted();
        EXPECT_TRUE(closed);
        // With a decision pending, closing sends nothing but finish_close, so the journal is left
        // for the next start.
        EXPECT_EQ(storageCalls(h.host), (std::vector<std::string>{"zarev_finish_close"}));
    }
    {
        SCOPED_TRACE("recovered changes: journal written, file not");
        SessionHarness h;
        h.openCase(recoveryRecord(5, h.session->buildBlankInvestigationSnapshot("Case")));
        h.session->recoverInvestigation();
        h.change();
        h.session->handleCloseRequest();
        h.scheduler.runPosted();
        // Recovered changes go to the journal before closing, never to the saved file.
        EXPECT_EQ(storageCalls(h.host),
                  (std::vector<std::string>{"zarev_write_investigation_recovery", "zarev_finish_close"}));
    }
    {
        SCOPED_TRACE("dirty: saved first; a second request joins the first");
        SessionHarness h;
        h.openCase();
        h.change();
        int answers = 0;
        // Both requests share one close operation: each callback gets true, and the storage
        // sequence runs once.
        h.session->handleCloseRequest([&](bool ok) { answers += ok; });
        h.session->handleCloseRequest([&](bool ok) { answers += ok; });
        h.scheduler.runPosted();
        EXPECT_EQ(answers, 2);
        EXPECT_EQ(storageCalls(h.host),
                  (std::vector<std::string>{"zarev_write_investigation_recovery", "zarev_save_investigation",
                                            "zarev_delete_investigation_recovery", "zarev_finish_close"}));
    }
    {
        SCOPED_TRACE("a save that fails keeps the window open");
        SessionHarness h;
        h.openCase();
        h.host.failWith("zarev_save_investigation", "Disk full.");
        h.change();
        bool closed = true;
        h.session->handleCloseRequest([&](bool ok) { closed = ok; });
        h.scheduler.runPosted();
        EXPECT_FALSE(closed);
        EXPECT_EQ(h.lastMessage(), "Zarev Viewer stayed open because the investigation could not be saved.");
        EXPECT_EQ(h.host.countOf("zarev_finish_close"), 0u);
        // The shared close state is cleared on failure, so a new request starts over instead of
        // joining the failed one.
        EXPECT_FALSE(h.state.ui.investigationClosePromise) << "a later request tries again";
    }
    {
        SCOPED_TRACE("recovered changes that cannot be written keep the window open");
        SessionHarness h;
        h.openCase(recoveryRecord(5, h.session->buildBlankInvestigationSnapshot("Case")));
        h.session->recoverInvestigation();
        h.change();
        h.host.failWith("zarev_write_investigation_recovery", "Disk full.");
        h.session->handleCloseRequest();
        h.scheduler.runPosted();
        EXPECT_EQ(h.lastMessage(), "Zarev Viewer stayed open because recovered changes could not be written safely.");
        EXPECT_EQ(h.host.countOf("zarev_finish_close"), 0u);
    }
    {
        SCOPED_TRACE("the Host refuses to close");
        SessionHarness h;
        // No investigation is open here, so only finish_close is sent, and its error is shown.
        h.host.failWith("zarev_finish_close", "Window is gone.");
        h.session->handleCloseRequest();
        h.scheduler.runPosted();
        EXPECT_EQ(h.lastMessage(), "Could not close Zarev Viewer safely: Window is gone.");
    }
}

TEST(InvestigationSession, SwitchingNeedsTheCurrentWorkSavedAndNoPendingDecision) {
    SessionHarness h;
    h.openCase(recoveryRecord(5, h.session->buildBlankInvestigationSnapshot("Case")));
    // A pending recovery decision blocks opening another investigation.
    h.session->openRecentInvestigation("/cases/Other");
    h.scheduler.runPosted();
    EXPECT_EQ(h.lastMessage(),
              "Investigation open error: Resolve the available recovery data before changing investigations.");

    SessionHarness g;
    g.openCase();
    g.host.failWith("zarev_save_investigation", "Disk full.");
    g.change();
    // Closing saves first; when the save fails, the investigation stays open.
    g.session->closeCurrentInvestigationFlow();
    g.scheduler.runPosted();
    EXPECT_EQ(g.lastMessage(), "Investigation close error: Current investigation could not be saved.");
    EXPECT_TRUE(g.session->isInvestigationOpen());

    g.host.answerWith("zarev_save_investigation", investigationRecord("/cases/Case", "Case", nullptr));
    g.session->closeCurrentInvestigationFlow();
    g.scheduler.runPosted();
    EXPECT_EQ(g.lastMessage(), "Closed investigation.");
    EXPECT_FALSE(g.session->isInvestigationOpen());
    EXPECT_TRUE(g.session->launcherVisible());
    EXPECT_EQ(g.session->contextUi().windowTitle, "Zarev Viewer");
}

TEST(InvestigationSession, WindowModeRequestsWaitForEachOtherAndFailuresAreOnlyLogged) {
    SessionHarness h;
    h.host.stopAnswering("zarev_enter_investigation_launcher_window");
    h.host.stopAnswering("zarev_enter_workspace_window");
    // Launcher on, off, on: only the first request goes out, and each later one waits for the
    // previous reply.
    h.session->setInvestigationLaunchVisible(true);
    h.session->setInvestigationLaunchVisible(false);
    h.session->setInvestigationLaunchVisible(true);
    EXPECT_EQ(h.host.names(), (std::vector<std::string>{"zarev_enter_investigation_launcher_window"}));
    // A failed reply still releases the next request. The failure is logged, not shown to the
    // user.
    h.host.fail("zarev_enter_investigation_launcher_window", "No window.");
    EXPECT_EQ(h.host.names().back(), "zarev_enter_workspace_window");
    h.host.respond("zarev_enter_workspace_window");
    EXPECT_EQ(h.host.names().size(), 3u);
    EXPECT_EQ(h.host.names().back(), "zarev_enter_investigation_launcher_window");
    EXPECT_TRUE(h.messages.empty());
    ASSERT_EQ(h.logs.size(), 1u);
    EXPECT_NE(h.logs[0].find("No window."), std::string::npos);
}

TEST(InvestigationSession, OutsideTheDesktopAppNothingIsHandled) {
    // The harness built with false gives a session that refuses every investigation call.
    SessionHarness h(false);
    EXPECT_FALSE(h.session->initializeInvestigationStartup());
    EXPECT_FALSE(h.session->launcherVisible());
    EXPECT_FALSE(h.session->markInvestigationDirty({}));
    std::string error;
    // Even a direct command is answered with an error outcome, not sent to the Host.
    h.session->invokeInvestigationCommand("zarev_open_investigation", {{"path", "/x"}},
                                          [&](bridge::CommandOutcome outcome) { error = outcome.error; });
    h.scheduler.runPosted();
    EXPECT_EQ(error, "Investigation folders require the Zarev Viewer desktop app.");
}

}  // namespace
}  // namespace zarev::wb
