// The investigation launcher and the recovery decision through their widgets
// (offscreen, by object name), driven by a real investigation session over a
// fake Host in virtual time; and a close request that arrived before the
// Workbench was ready.
#include "workbench/ui/launcher_screen.h"
#include "workbench/ui/recovery_dialog.h"

#include "workbench/io/session_support.h"
#include "workbench/platform/close_request.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>

#include <ostream>

// Lets gtest print QString values as quoted text in failure messages.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace zarev::wb {
namespace {

using testing::SessionHarness;

// Sends the press and the release straight to the target, without going through keyboard focus.
void pressKey(QWidget* target, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// Returns null when nothing has that object name; callers here dereference the result directly.
template <typename T = QWidget>
T* child(QObject* root, const char* name) {
    return root->findChild<T*>(QString::fromLatin1(name));
}

class LauncherScreenTest : public ::testing::Test {
protected:
    // The recent list is seeded as JSON under its preference key before the session is built, so
    // startup shows two entries. The launcher is created before initializeInvestigationStartup,
    // and runPosted then runs the work that startup queued.
    LauncherScreenTest() {
        h.preferences.values["zarev.investigations.recent.v1"] =
            R"([{"name":"Harbor","path":"/home/ana/cases/2024/Harbor"},{"name":"Kite","path":"/cases/Kite"}])";
        h.session = std::make_unique<InvestigationSession>(h.context, *h.workspaces, &h.host, &h.preferences);
        h.context.investigation = h.session.get();
        window.resize(900, 640);
        launcher = new LauncherScreen(*h.session, &window);
        window.show();
        h.session->initializeInvestigationStartup();
        h.scheduler.runPosted();
    }
    // The launcher is deleted in the destructor body, which runs before the window and the harness
    // are destroyed. The window would otherwise delete it as a child, and the session it was built
    // on lives in the harness.
    ~LauncherScreenTest() override {
        delete launcher;
        h.context.investigation = nullptr;
    }

    // Collects every widget named recentInvestigationRow below the launcher. The tests index into
    // this list and expect the first row to match the first recent entry.
    QList<QWidget*> rows() const {
        QList<QWidget*> found;
        for (auto* row : launcher->findChildren<QWidget*>(QStringLiteral("recentInvestigationRow"))) {
            found << row;
        }
        return found;
    }

    SessionHarness h;
    QWidget window;
    LauncherScreen* launcher = nullptr;
};

TEST_F(LauncherScreenTest, ShowsTheRecentInvestigationsAndForgetsOne) {
    EXPECT_TRUE(launcher->isVisible());
    EXPECT_EQ(launcher->objectName(), "investigationLaunchScreen");
    // At startup, keyboard focus goes to the name input.
    EXPECT_EQ(window.focusWidget(), child(launcher, "investigationNameInput"));
    ASSERT_EQ(rows().size(), 2);
    EXPECT_TRUE(child(launcher, "recentInvestigationsList")->isVisible());
    EXPECT_FALSE(child(launcher, "recentInvestigationsEmpty")->isVisible());

    QWidget* first = rows()[0];
    EXPECT_EQ(first->property("investigationPath").toString(), "/home/ana/cases/2024/Harbor");
    auto* open = child<QToolButton>(first, "recentInvestigationOpen");
    EXPECT_EQ(open->accessibleName(), "Open Harbor");
    EXPECT_EQ(open->toolTip(), "/home/ana/cases/2024/Harbor");
    // The open button shows the name over a shortened path that starts with an ellipsis, while the
    // tooltip keeps the full path.
    EXPECT_EQ(open->text(), QString::fromUtf8("Harbor\n\u2026/cases/2024/Harbor"));
    auto* remove = child<QToolButton>(first, "recentInvestigationRemove");
    EXPECT_EQ(remove->text(), QString::fromUtf8("\u00D7"));
    EXPECT_EQ(remove->accessibleName(), "Remove Harbor from recent investigations");
    EXPECT_EQ(remove->toolTip(), "Remove from recent investigations");

    // processEvents lets the launcher rebuild its rows before they are counted. The removed entry
    // is also gone from the stored preference.
    remove->click();
    QApplication::processEvents();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0]->property("investigationPath").toString(), "/cases/Kite");
    EXPECT_EQ(h.preferences.values.at("zarev.investigations.recent.v1").find("Harbor"), std::string::npos);

    // Removing the last entry hides the list and shows the empty placeholder.
    child<QToolButton>(rows()[0], "recentInvestigationRemove")->click();
    QApplication::processEvents();
    EXPECT_FALSE(child(launcher, "recentInvestigationsList")->isVisible());
    EXPECT_TRUE(child(launcher, "recentInvestigationsEmpty")->isVisible());
}

TEST_F(LauncherScreenTest, EnterInTheNameInputCreatesTheInvestigation) {
    // The host answers the parent-folder pick with /cases and answers creation with a record whose
    // path is /cases/ plus the requested name.
    h.host.answerWith("zarev_pick_investigation_parent_folder", "/cases");
    h.host.respondWith("zarev_create_investigation", [](const boost::json::object& args) {
        return bridge::CommandOutcome::success(testing::investigationRecord(
            "/cases/" + std::string(args.at("name").as_string()), "", nullptr, nullptr, "1714521700"));
    });
    auto* input = child<QLineEdit>(launcher, "investigationNameInput");
    input->insert(QStringLiteral("Harbor sweep"));
    pressKey(input, Qt::Key_Return);
    // Return in the name input starts the creation; runPosted then runs the queued host commands.
    h.scheduler.runPosted();

    EXPECT_EQ(h.host.lastOf("zarev_create_investigation")->args.at("name"), "Harbor sweep");
    EXPECT_EQ(h.lastMessage(), "Created investigation \"Harbor sweep\".");
    // After creation the launcher hides, the window title names the investigation and the new path
    // heads the recent list, giving 3 rows.
    EXPECT_FALSE(launcher->isVisible());
    EXPECT_EQ(h.session->contextUi().windowTitle, "Zarev Viewer - Harbor sweep");
    ASSERT_EQ(rows().size(), 3);
    EXPECT_EQ(rows()[0]->property("investigationPath").toString(), "/cases/Harbor sweep");
}

TEST_F(LauncherScreenTest, OpenButtonPicksAFolder) {
    // A null answer from the folder picker counts as a cancelled pick: no message is posted and
    // the launcher stays.
    h.host.answerWith("zarev_pick_investigation_folder", nullptr);
    child<QPushButton>(launcher, "openInvestigationBtn")->click();
    h.scheduler.runPosted();
    EXPECT_EQ(h.host.countOf("zarev_pick_investigation_folder"), 1u);
    EXPECT_TRUE(launcher->isVisible()) << "a cancelled picker leaves the launcher";
    EXPECT_TRUE(h.messages.empty());
}

TEST_F(LauncherScreenTest, TheRecoveryDecisionIsMadeInItsDialog) {
    // The dialog is built before the open so it can react when the session reports recovery data.
    RecoveryDialog dialog(*h.session, &window);
    h.host.answerWith("zarev_open_investigation",
                      testing::investigationRecord(
                          "/cases/Kite", "Kite", boost::json::string(h.session->buildBlankInvestigationSnapshot("Kite")),
                          testing::recoveryRecord(12, h.session->buildBlankInvestigationSnapshot("Kite"), nullptr),
                          nullptr));
    child<QToolButton>(rows()[1], "recentInvestigationOpen")->click();
    h.scheduler.runPosted();

    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.objectName(), "investigationRecoveryModal");
    EXPECT_EQ(child<QLabel>(&dialog, "investigationRecoveryTitle")->text(), "Recovery data found");
    EXPECT_EQ(child<QLabel>(&dialog, "investigationRecoverySummary")->text(),
              "Zarev Viewer found unsaved investigation changes from an earlier session.");
    EXPECT_EQ(child<QLabel>(&dialog, "investigationRecoveryName")->text(), "Kite");
    EXPECT_EQ(child<QLabel>(&dialog, "investigationRecoveryCanonicalTime")->text(), "Unknown");
    EXPECT_EQ(child<QLabel>(&dialog, "investigationRecoveryJournalTime")->text(),
              QString::fromStdString(formatRecoveryDate(1714521650000)));
    EXPECT_EQ(child<QLabel>(&dialog, "investigationRecoveryContext")->text(),
              "1 workspace with unsaved changes captured after the saved version.");
    EXPECT_EQ(child<QPushButton>(&dialog, "recoverInvestigationBtn")->text(), "Recover");

    // Escape is ignored, so the decision cannot be skipped.
    pressKey(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible()) << "the decision cannot be dismissed";

    // Opening the saved version retitles the dialog for protected mode, hides that button and
    // relabels Recover.
    child<QPushButton>(&dialog, "openSavedInvestigationBtn")->click();
    EXPECT_EQ(child<QLabel>(&dialog, "investigationRecoveryTitle")->text(), "Saved version open in protected mode");
    EXPECT_FALSE(child(&dialog, "openSavedInvestigationBtn")->isVisible());
    EXPECT_EQ(child<QPushButton>(&dialog, "recoverInvestigationBtn")->text(), "Recover preserved changes");

    // Discard first asks for confirmation; cancelling hides the confirmation but leaves the
    // recovery dialog open.
    child<QPushButton>(&dialog, "discardInvestigationRecoveryBtn")->click();
    QDialog* confirm = dialog.discardConfirmation();
    EXPECT_EQ(confirm->objectName(), "discardInvestigationRecoveryModal");
    ASSERT_TRUE(confirm->isVisible());
    child<QPushButton>(confirm, "cancelDiscardInvestigationRecoveryBtn")->click();
    EXPECT_FALSE(confirm->isVisible());

    // The delete reply is held back so the confirm button can be seen disabled while the command
    // runs; respond then completes it and closes both dialogs.
    h.host.stopAnswering("zarev_delete_investigation_recovery");
    child<QPushButton>(&dialog, "discardInvestigationRecoveryBtn")->click();
    child<QPushButton>(confirm, "confirmDiscardInvestigationRecoveryBtn")->click();
    EXPECT_FALSE(child(confirm, "confirmDiscardInvestigationRecoveryBtn")->isEnabled()) << "disabled while running";
    h.host.respond("zarev_delete_investigation_recovery", true);
    EXPECT_FALSE(confirm->isVisible());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(h.lastMessage(), "Discarded recovery data for \"Kite\".");
}

// A close request dispatched before any handler is bound is held by EarlyCloseCapture and runs as
// soon as a handler is bound.
TEST(InvestigationCloseRequest, ARequestBeforeTheWorkbenchWasReadyWaitsForTheSave) {
    SessionHarness h;
    bridge::WorkbenchEvents events;
    EarlyCloseCapture capture(events);
    h.host.answerWith("zarev_open_investigation",
                      testing::investigationRecord("/cases/Kite", "Kite",
                                                   boost::json::string(h.session->buildBlankInvestigationSnapshot("Kite"))));
    h.session->openInvestigationAt("/cases/Kite", {}, {});
    h.scheduler.runPosted();
    // The change makes the investigation unsaved; recorded calls are cleared so only the calls
    // caused by the close remain.
    h.change();
    h.host.calls.clear();

    events.dispatch(bridge::kCloseRequestedEvent);  // the Workbench is not bound yet
    EXPECT_TRUE(capture.pendingCloseRequest());
    capture.bindHandler([&] { h.session->handleCloseRequest(); });
    EXPECT_FALSE(capture.pendingCloseRequest());
    h.scheduler.runPosted();
    std::vector<std::string> names;
    // Window commands are filtered out. What remains must be written, saved, deleted and finished
    // in exactly this order.
    for (const auto& name : h.host.names()) {
        if (name.find("_window") == std::string::npos) names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"zarev_write_investigation_recovery", "zarev_save_investigation",
                                               "zarev_delete_investigation_recovery", "zarev_finish_close"}));
}

// A list written under the dotted key is read back, and a new entry is written in front of it.
// After reopening, that key holds no value, yet both entries are still read with the new one
// first.
TEST(QtPreferenceStore, KeepsTheRecentListUnderItsDottedKey) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("preferences.ini"));
    {
        QtPreferenceStore store(std::make_unique<QSettings>(file, QSettings::IniFormat));
        store.write("vantrel.investigations.recent.v1", R"([{"name":"Old","path":"/cases/Old"}])");
        auto entries = readRecentInvestigations(store);
        ASSERT_EQ(entries.size(), 1u);
        writeRecentInvestigations(store, withRememberedInvestigation(entries, "New", "/cases/New", "now"));
    }
    QtPreferenceStore reopened(std::make_unique<QSettings>(file, QSettings::IniFormat));
    EXPECT_FALSE(reopened.read("vantrel.investigations.recent.v1").has_value());
    const auto entries = readRecentInvestigations(reopened);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "/cases/New");
}

}  // namespace
}  // namespace zarev::wb
