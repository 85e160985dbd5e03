// The two window modes: the exact order of window operations, and what they do
// to the real window.
#include "host/app/app_config.h"
#include "host/app/main_window.h"
#include "host/commands/window_ops.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <string>
#include <vector>

namespace zarev::host {
namespace {

// Records every operation and keeps the little window state that matters.
class RecordingWindow : public WindowOps {
public:
    // Records each call as a string; w and h are written as "WxH". It tracks maximized through
    // maximize and unmaximize, and center records whether the window was maximized and which size
    // it had at that moment.
    void resetZoom() override { calls.push_back("resetZoom"); }
    void leaveFullScreen() override { calls.push_back("leaveFullScreen"); }
    void unmaximize() override {
        calls.push_back("unmaximize");
        maximized = false;
    }
    // The flag is recorded as "resizable" or "fixed", so the expected lists show where it is set.
    void setResizable(bool resizable) override { calls.push_back(resizable ? "resizable" : "fixed"); }
    void removeMaximumSize() override { calls.push_back("removeMaximumSize"); }
    void setMinimumSize(int w, int h) override { calls.push_back("minimum " + size(w, h)); }
    void setSize(int w, int h) override {
        calls.push_back("size " + size(w, h));
        normalSize = size(w, h);
    }
    void center() override {
        calls.push_back("center");
        centeredWhileMaximized = maximized;
        centeredSize = normalSize;
    }
    void maximize() override {
        calls.push_back("maximize");
        maximized = true;
    }
    std::optional<std::string> destroy() override {
        calls.push_back("destroy");
        return std::nullopt;
    }

    static std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

    std::vector<std::string> calls;
    bool maximized = false;
    bool centeredWhileMaximized = false;
    std::string normalSize;
    std::string centeredSize;
};

struct ModeCase {
    const char* name;
    void (*enter)(WindowOps&);
    std::vector<std::string> calls;
    bool endsMaximized;
};

TEST(WindowModes, ApplyTheirOperationsInOrder) {
    // The modes differ in order, not only in sizes. The launcher sets resizable before removing
    // the maximum size and ends centered at 1024x720. The workspace sets resizable after the
    // minimum, sizes to 1280x860, centers, and then maximizes.
    const ModeCase cases[] = {
        {"launcher", &enterInvestigationLauncherWindow,
         {"resetZoom", "leaveFullScreen", "unmaximize", "resizable", "removeMaximumSize", "minimum 1024x680",
          "size 1024x720", "center"},
         false},
        {"workspace", &enterWorkspaceWindow,
         {"resetZoom", "leaveFullScreen", "unmaximize", "removeMaximumSize", "minimum 1024x680", "resizable",
          "size 1280x860", "center", "maximize"},
         true},
    };
    for (const ModeCase& mode : cases) {
        SCOPED_TRACE(mode.name);
        RecordingWindow window;
        // Starting maximized shows that unmaximize takes effect: the launcher ends not maximized,
        // while the workspace maximizes again.
        window.maximized = true;
        mode.enter(window);
        EXPECT_EQ(window.calls, mode.calls);
        EXPECT_EQ(window.maximized, mode.endsMaximized);
    }
}

TEST(WindowModes, WorkspaceFromAMaximizedLauncherRestoresTo1280x860Centered) {
    RecordingWindow window;
    enterInvestigationLauncherWindow(window);
    // This call is recorded like any other and then cleared, so only the workspace sequence is
    // checked.
    window.maximize();  // the user maximized the launcher
    window.calls.clear();

    enterWorkspaceWindow(window);

    // center runs after unmaximize and setSize, so it sees a 1280x860 window that is not
    // maximized; maximize comes last.
    EXPECT_FALSE(window.centeredWhileMaximized);
    EXPECT_EQ(window.centeredSize, "1280x860");
    EXPECT_TRUE(window.maximized);
    EXPECT_EQ(window.calls.back(), "maximize");
}

// The same sequences on window "main" itself.
class MainWindowModes : public ::testing::Test {
protected:
    void SetUp() override { QGuiApplication::setQuitOnLastWindowClosed(false); }
    MainWindow window{buildAppConfig()};
};

TEST_F(MainWindowModes, WorkspaceModeMaximizesAndLauncherModeRestoresACenteredWindow) {
    window.show();
    window.showMaximized();

    enterWorkspaceWindow(window);
    EXPECT_TRUE(window.isMaximized());
    // The workspace mode keeps the window maximized and sets the minimum to 1024x680.
    EXPECT_EQ(window.minimumSize(), QSize(1024, 680));

    enterInvestigationLauncherWindow(window);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.size(), QSize(1024, 720));
    EXPECT_EQ(window.minimumSize(), QSize(1024, 680));
    EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    const QRect available = window.screen()->availableGeometry();
    // A tolerance of 1 pixel allows for rounding when the screen and window sizes differ by an odd
    // number.
    EXPECT_NEAR(window.geometry().center().x(), available.center().x(), 1);
    EXPECT_NEAR(window.geometry().center().y(), available.center().y(), 1);
}

}  // namespace
}  // namespace zarev::host
