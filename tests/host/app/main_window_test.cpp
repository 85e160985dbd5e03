// Window "main": its configured geometry, the window operations, and the Host
// side of the close handshake.
#include "host/app/app_config.h"
#include "host/app/main_window.h"
#include "host/app/qt_executor.h"
#include "host/commands/command_dispatcher.h"
#include "host/commands/scripted_dialog_provider.h"
#include "host/storage/authorized_roots.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>

namespace zarev::host {
namespace {

// Runs "main" tasks when the test says so.
class ManualExecutor : public Executor {
public:
    // Same queueing executor as in the handshake test: GUI-thread tasks wait for runAll, worker
    // tasks run at once.
    void postToMain(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void runOnWorker(std::function<void()> task) override { task(); }
    void runAll() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    std::deque<std::function<void()>> tasks;
};

// Tests the Host side alone: the view is a bare QWidget, and a listener on the close event counts
// requests the way the Workbench would.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { QGuiApplication::setQuitOnLastWindowClosed(false); }

    // Listens for close requests the way the Workbench does.
    void attachView() {
        view = new QWidget;
        events.addListener(bridge::kCloseRequestedEvent, [this] { ++closeRequests; });
        window.setWorkbenchView(view, &events);
    }

    MainWindow window{buildAppConfig()};
    bridge::WorkbenchEvents events;
    QWidget* view = nullptr;
    int closeRequests = 0;
};

TEST_F(MainWindowTest, OpensWithTheConfiguredGeometryAndNoNativeDecorations) {
    EXPECT_EQ(window.label(), "main");
    EXPECT_EQ(window.windowTitle(), "Zarev Viewer");
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    // At construction, both the size and the minimum are 1024x720; the window modes later lower
    // the minimum to 1024x680.
    EXPECT_EQ(window.size(), QSize(1024, 720));
    EXPECT_EQ(window.minimumSize(), QSize(1024, 720));
}

TEST_F(MainWindowTest, EveryCloseRequestIsHeldAndRaisedOnceToTheWorkbench) {
    attachView();
    window.show();

    // Each refused close raises one request; without processEvents the count would still be 0,
    // because the request is delivered on the event loop.
    EXPECT_FALSE(window.close());
    QApplication::processEvents();
    EXPECT_EQ(closeRequests, 1);
    EXPECT_TRUE(window.isVisible());

    EXPECT_FALSE(window.close());
    QApplication::processEvents();
    EXPECT_EQ(closeRequests, 2);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, WithoutAWorkbenchViewACloseRequestKeepsTheWindowOpen) {
    events.addListener(bridge::kCloseRequestedEvent, [this] { ++closeRequests; });
    window.show();

    // Without a bound view, the close is still refused, but no request is raised.
    EXPECT_FALSE(window.close());
    QApplication::processEvents();

    EXPECT_EQ(closeRequests, 0);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, DestroyClosesOnceWithoutAnotherCloseRequest) {
    attachView();
    window.show();

    // nullopt means success; the window hides without raising a close request of its own.
    EXPECT_EQ(window.destroy(), std::nullopt);
    QApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.isDestroyed());
    EXPECT_EQ(closeRequests, 0);

    // A second destroy and later window operations leave the closed window alone.
    EXPECT_EQ(window.destroy(), std::nullopt);
    window.maximize();
    window.setSize(1280, 860);
    QApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closeRequests, 0);
}

TEST_F(MainWindowTest, SizeOperationsKeepTheMinimumAndTheResizableFlag) {
    window.show();
    // Asking for 900x600 below the 1024x680 minimum yields the minimum.
    window.setMinimumSize(1024, 680);
    window.setSize(900, 600);
    EXPECT_EQ(window.size(), QSize(1024, 680));

    // While fixed, setSize pins both the minimum and the maximum to the new size (1100x700).
    window.setResizable(false);
    window.setSize(1100, 700);
    EXPECT_EQ(window.minimumSize(), QSize(1100, 700));
    EXPECT_EQ(window.maximumSize(), QSize(1100, 700));

    // Making the window resizable again restores the earlier 1024x680 minimum and removes the
    // maximum, but keeps the current 1100x700 size.
    window.setResizable(true);
    EXPECT_EQ(window.minimumSize(), QSize(1024, 680));
    EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(window.size(), QSize(1100, 700));
}

TEST_F(MainWindowTest, FinishCloseThroughTheDispatcherClosesTheWindow) {
    attachView();
    window.show();
    AuthorizedInvestigationRoots roots;
    ScriptedDialogProvider dialogs;
    ManualExecutor executor;
    // Here the real window is the WindowOps, so the command acts on "main" directly.
    CommandDispatcher dispatcher(buildHostCommandTable(),
                                 HostServices{roots, dialogs, window, [] { return std::filesystem::path("/tmp"); }},
                                 executor);

    std::optional<bridge::CommandOutcome> outcome;
    dispatcher.invoke("zarev_finish_close", {}, [&](bridge::CommandOutcome done) { outcome = std::move(done); });
    EXPECT_TRUE(window.isVisible()) << "the command runs later on the GUI thread";
    executor.runAll();

    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->ok);
    EXPECT_TRUE(outcome->result.is_null());
    EXPECT_FALSE(window.isVisible());
    // Events are processed after the destroy to show that it raised no close request.
    QApplication::processEvents();
    EXPECT_EQ(closeRequests, 0);
}

TEST_F(MainWindowTest, TheEventLoopEndsWhenFinishCloseDestroysTheLastWindow) {
    // With quitting enabled, destroying the only window should end exec with code 0.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    attachView();
    window.show();
    AuthorizedInvestigationRoots roots;
    ScriptedDialogProvider dialogs;
    QtExecutor executor;
    CommandDispatcher dispatcher(buildHostCommandTable(),
                                 HostServices{roots, dialogs, window, [] { return std::filesystem::path("/tmp"); }},
                                 executor);
    QTimer finish;
    finish.setSingleShot(true);
    // The command is invoked from a zero-delay timer, so it runs inside exec and the real
    // QtExecutor posts the close onto the running loop.
    QObject::connect(&finish, &QTimer::timeout, [&] { dispatcher.invoke("zarev_finish_close", {}, [](auto) {}); });
    finish.start(0);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // If the loop never ends, the timer exits with 7 after five seconds, so a hang shows as a
    // mismatch rather than a stuck test.
    QObject::connect(&giveUp, &QTimer::timeout, [] { QApplication::exit(7); });
    giveUp.start(5000);

    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
    // Restored so that later tests do not quit when they hide windows.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace
}  // namespace zarev::host
