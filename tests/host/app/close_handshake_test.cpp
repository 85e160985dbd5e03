// The close handshake end to end: window "main", the Workbench inside it and
// the real command dispatcher, with the GUI-thread queue run by hand.
#include "host/app/app_config.h"
#include "host/app/main_window.h"
#include "host/commands/command_dispatcher.h"
#include "host/commands/scripted_dialog_provider.h"
#include "host/storage/authorized_roots.h"
#include "workbench/ui/workbench_view.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>

#include <deque>
#include <filesystem>
#include <functional>

namespace zarev::host {
namespace {

// Queues every task posted to the GUI thread until runAll, but runs worker tasks at once inside
// the call. A command's work therefore finishes within invoke, and only what it posts back to
// "main" waits, so a test can check the window between the user's request and the finish.
class ManualExecutor : public Executor {
public:
    void postToMain(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void runOnWorker(std::function<void()> task) override { task(); }
    void runAll() {
        // Loops until the queue is empty, so tasks that other tasks post run in the same call,
        // first in first out.
        while (!tasks.empty()) {
            // The task is moved out and popped before it runs, so it is no longer in the queue if
            // it posts new tasks while running.
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    std::deque<std::function<void()>> tasks;
};

// Window "main" as the commands see it, counting how often it is destroyed and
// optionally failing to.
class CountingWindow : public WindowOps {
public:
    explicit CountingWindow(MainWindow& window) : window_(window) {}
    void resetZoom() override { window_.resetZoom(); }
    void leaveFullScreen() override { window_.leaveFullScreen(); }
    void unmaximize() override { window_.unmaximize(); }
    void setResizable(bool resizable) override { window_.setResizable(resizable); }
    void removeMaximumSize() override { window_.removeMaximumSize(); }
    void setMinimumSize(int w, int h) override { window_.setMinimumSize(w, h); }
    void setSize(int w, int h) override { window_.setSize(w, h); }
    void center() override { window_.center(); }
    void maximize() override { window_.maximize(); }
    // Counts each attempt before checking the failure, so a failed attempt counts too; with a
    // failure set the real window is never touched and stays visible.
    std::optional<std::string> destroy() override {
        ++destroys;
        if (failure) return failure;
        return window_.destroy();
    }

    int destroys = 0;
    std::optional<std::string> failure;

private:
    MainWindow& window_;
};

class CloseHandshake : public ::testing::Test {
protected:
    void SetUp() override {
        // Destroying the window must not end the application between tests.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        // The view is a child of the window and sends commands through the real dispatcher;
        // setWorkbenchView routes the window's close requests to it through events.
        view = new wb::WorkbenchView(dispatcher, events, {}, &window);
        window.setWorkbenchView(view, &events);
        window.show();
    }

    // The user asks to close the window; the Host raises the request on the event loop.
    void userCloses() {
        // close() returns false because the Host refuses the close and raises a request instead;
        // processEvents delivers that request, since it is raised on the event loop.
        EXPECT_FALSE(window.close());
        QApplication::processEvents();
    }

    // The newest status toast: its tone, title and detail.
    QWidget* newestToast() const {
        auto* stack = view->findChild<QWidget*>("toastStack");
        return stack->layout()->count() > 0 ? stack->layout()->itemAt(0)->widget() : nullptr;
    }

    // Members are built in declaration order, and each one here takes references only to members
    // declared above it, so window comes before counted and the services and executor come before
    // dispatcher.
    MainWindow window{buildAppConfig()};
    CountingWindow counted{window};
    AuthorizedInvestigationRoots roots;
    ScriptedDialogProvider dialogs;
    ManualExecutor executor;
    // The dispatcher gets counted rather than the window itself, so zarev_finish_close's destroy
    // is counted and can be made to fail.
    CommandDispatcher dispatcher{buildHostCommandTable(),
                                 HostServices{roots, dialogs, counted, [] { return std::filesystem::path("/tmp"); }},
                                 executor};
    bridge::WorkbenchEvents events;
    wb::WorkbenchView* view = nullptr;
};

TEST_F(CloseHandshake, AReadyWorkbenchClosesTheWindow) {
    view->init();
    userCloses();
    EXPECT_TRUE(window.isVisible());

    executor.runAll();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(counted.destroys, 1);
}

TEST_F(CloseHandshake, ARequestBeforeTheWorkbenchIsReadyIsHandledOnceItBinds) {
    // The view is not yet initialized, so the request is held; runAll finds nothing to run.
    userCloses();
    executor.runAll();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(view->pendingCloseRequest());
    EXPECT_EQ(counted.destroys, 0);

    // Binding takes the held request and posts the finish, which the next runAll carries out.
    view->init();
    EXPECT_FALSE(view->pendingCloseRequest());
    executor.runAll();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(counted.destroys, 1);
}

TEST_F(CloseHandshake, RequestsWhileACloseIsPendingJoinItAndTheWindowIsDestroyedOnce) {
    view->init();
    userCloses();
    userCloses();
    userCloses();
    // The three requests join one close, so destroy runs only once.
    executor.runAll();

    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(counted.destroys, 1);
}

TEST_F(CloseHandshake, TheTitleBarCloseButtonGoesThroughTheHandshake) {
    view->init();
    // The window has no native frame, so the view's own close button must also go through the
    // handshake.
    view->findChild<QAbstractButton*>("desktopWindowClose")->click();
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible()) << "held until the Workbench finishes";

    executor.runAll();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(counted.destroys, 1);
}

TEST_F(CloseHandshake, AFailedCloseKeepsTheWindowOpenAndSaysWhy) {
    counted.failure = "the window is busy";
    view->init();
    userCloses();
    executor.runAll();

    EXPECT_TRUE(window.isVisible());
    QWidget* toast = newestToast();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->findChild<QLabel*>("toastTitle")->text(), "Could not close Zarev Viewer safely");
    EXPECT_EQ(toast->findChild<QLabel*>("toastDetail")->text(), "Could not close Zarev Viewer: the window is busy");
    EXPECT_EQ(toast->property("tone").toString(), "error");

    // The next request starts a new attempt.
    counted.failure.reset();
    userCloses();
    executor.runAll();
    EXPECT_FALSE(window.isVisible());
    // Two attempts: the failed one and this one.
    EXPECT_EQ(counted.destroys, 2);
}

}  // namespace
}  // namespace zarev::host
