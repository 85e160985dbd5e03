// The Workbench's own window chrome, driven through its widgets by name.
#include "workbench/platform/window_chrome.h"
#include "workbench/ui/workbench_view.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace zarev::wb {
namespace {

// Host bridge that drops every command and reports that no URL could be opened, so a WorkbenchView
// can be built without a real host.
class SilentHost : public bridge::HostBridge {
public:
    void invoke(const std::string&, boost::json::object, bridge::CommandCallback) override {}
    bool openUrl(const std::string&) override { return false; }
};

// Builds one synthetic mouse event and delivers it synchronously with sendEvent; local and global
// positions are passed separately, so a handler that reads either one sees matching values.
void sendMouse(QWidget* target, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The Workbench as a top-level window of its own.
class WindowChrome : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the shared application running when a top-level Workbench window is closed or
        // destroyed during a test.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        view = std::make_unique<WorkbenchView>(host, events, WorkbenchOptions{});
        // The 400 px minimum width is what stops the West resize case at width 400.
        view->setMinimumSize(400, 300);
        // Every geometry expectation below starts from this 100,100 800x600 rectangle.
        view->setGeometry(100, 100, 800, 600);
        view->show();
        // Lets showing and layout finish before a test reads geometry or visibility.
        QApplication::processEvents();
    }

    QAbstractButton* button(const char* name) const { return view->findChild<QAbstractButton*>(name); }
    QWidget* widget(const char* name) const { return view->findChild<QWidget*>(name); }
    // Chrome state lives in dynamic properties stored as strings, so a flag reads as "true" or
    // "false" rather than a bool.
    QString prop(const char* name) const { return view->property(name).toString(); }

    // A point of the title bar with no control on it (between the menus and the search field).
    QPoint emptyTitlebarPoint() const {
        QWidget* titlebar = widget("desktopTitlebar");
        const QWidget* menus = widget("titleMenuBar");
        // Picks a point 8 px right of the menu bar, halfway down the title bar; the check below
        // fails the test if a control ever sits there, instead of quietly clicking it.
        const QPoint point(menus->geometry().right() + 8, titlebar->height() / 2);
        EXPECT_EQ(titlebar->childAt(point), nullptr);
        return point;
    }

    // A press, a move by `delta` and a release on `target` with `button`.
    void drag(QWidget* target, QPoint local, QPoint delta, Qt::MouseButton button) {
        // The global start is computed once; the move and the release add the same delta to the
        // local and the global position, as a real drag would.
        const QPoint global = target->mapToGlobal(local);
        sendMouse(target, QEvent::MouseButtonPress, local, global, button, button);
        // During a move Qt reports no triggering button, only the held buttons, so the button goes
        // in the buttons argument.
        sendMouse(target, QEvent::MouseMove, local + delta, global + delta, Qt::NoButton, button);
        sendMouse(target, QEvent::MouseButtonRelease, local + delta, global + delta, button, Qt::NoButton);
        QApplication::processEvents();
    }

    // host and events are declared before view, so they are built first and destroyed after it;
    // the view is constructed with both.
    SilentHost host;
    bridge::WorkbenchEvents events;
    std::unique_ptr<WorkbenchView> view;
};

TEST_F(WindowChrome, IsReadyWithTheTitleBarAndHandlesShown) {
    EXPECT_EQ(prop("windowChromeState"), "ready");
    EXPECT_EQ(prop("windowMaximized"), "false");
    EXPECT_TRUE(widget("desktopTitlebar")->isVisible());
    EXPECT_TRUE(widget("desktopWindowResizeHandles")->isVisible());
    for (const char* name : {"desktopWindowMinimize", "desktopWindowMaximize", "desktopWindowClose"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(button(name)->accessibleName().isEmpty());
        // The Tab focus bit must be set on each window button, so all three can be reached from
        // the keyboard.
        EXPECT_NE(button(name)->focusPolicy() & Qt::TabFocus, 0);
    }
}

TEST_F(WindowChrome, MaximizeButtonTogglesAndShowsTheState) {
    QAbstractButton* maximize = button("desktopWindowMaximize");
    EXPECT_EQ(maximize->text(), "Maximize");
    EXPECT_EQ(maximize->toolTip(), "Maximize");
    EXPECT_FALSE(maximize->isChecked());

    // The toggle takes effect at once: the state, the checked flag, the caption and the tooltip
    // are read with no event processing in between.
    maximize->click();
    EXPECT_TRUE(view->isMaximized());
    EXPECT_EQ(prop("windowMaximized"), "true");
    EXPECT_TRUE(maximize->isChecked());
    EXPECT_EQ(maximize->text(), "Restore");
    EXPECT_EQ(maximize->toolTip(), "Restore");
    // Resize handles are hidden while the window is maximized.
    EXPECT_FALSE(widget("desktopWindowResizeHandles")->isVisible());

    maximize->click();
    EXPECT_FALSE(view->isMaximized());
    EXPECT_EQ(prop("windowMaximized"), "false");
    EXPECT_FALSE(maximize->isChecked());
    EXPECT_EQ(maximize->text(), "Maximize");
}

// Maximizing and restoring through the Qt API instead of the button must still update the property
// and the button caption.
TEST_F(WindowChrome, AStateChangeFromOutsideIsReadBack) {
    view->showMaximized();
    QApplication::processEvents();
    EXPECT_EQ(prop("windowMaximized"), "true");
    EXPECT_EQ(button("desktopWindowMaximize")->text(), "Restore");
    view->showNormal();
    QApplication::processEvents();
    EXPECT_EQ(prop("windowMaximized"), "false");
}

TEST_F(WindowChrome, DoubleClickOnTheTitleBarTogglesButNotOnAButton) {
    QWidget* titlebar = widget("desktopTitlebar");
    const QPoint empty = emptyTitlebarPoint();
    sendMouse(titlebar, QEvent::MouseButtonDblClick, empty, titlebar->mapToGlobal(empty), Qt::LeftButton,
              Qt::LeftButton);
    // A left-button double-click on empty title bar space toggles the maximized state.
    EXPECT_TRUE(view->isMaximized());

    QAbstractButton* minimize = button("desktopWindowMinimize");
    // The minimize button's centre is taken from its geometry, which is in its parent's
    // coordinates; it is sent to the title bar as a local point.
    const QPoint onButton = minimize->geometry().center();
    sendMouse(titlebar, QEvent::MouseButtonDblClick, onButton, titlebar->mapToGlobal(onButton), Qt::LeftButton,
              Qt::LeftButton);
    // A double-click over a control must not toggle, so the window stays maximized instead of
    // being restored.
    EXPECT_TRUE(view->isMaximized());

    sendMouse(titlebar, QEvent::MouseButtonDblClick, empty, titlebar->mapToGlobal(empty), Qt::RightButton,
              Qt::RightButton);
    // A right-button double-click is ignored as well.
    EXPECT_TRUE(view->isMaximized());
}

TEST_F(WindowChrome, DraggingTheTitleBarMovesTheWindow) {
    QWidget* titlebar = widget("desktopTitlebar");
    const QRect before = view->geometry();
    drag(titlebar, emptyTitlebarPoint(), QPoint(40, 25), Qt::LeftButton);
    // The drag delta moves the window by exactly 40,25 and leaves its size unchanged.
    EXPECT_EQ(view->geometry(), before.translated(40, 25));
    EXPECT_EQ(view->size(), before.size());
}

TEST_F(WindowChrome, ResizeHandlesFollowThePrimaryButtonOnly) {
    // Each case names a handle, the pressed button, the drag delta and the rectangle expected
    // afterwards.
    const struct {
        const char* handle;
        Qt::MouseButton button;
        QPoint delta;
        QRect expected;  // from 100,100 800x600
    } cases[] = {
        {"desktopWindowResizeEast", Qt::RightButton, {50, 0}, {100, 100, 800, 600}},
        {"desktopWindowResizeSouthEast", Qt::MiddleButton, {50, 50}, {100, 100, 800, 600}},
        {"desktopWindowResizeEast", Qt::LeftButton, {50, 30}, {100, 100, 850, 600}},
        {"desktopWindowResizeSouth", Qt::LeftButton, {50, 30}, {100, 100, 800, 630}},
        {"desktopWindowResizeNorthWest", Qt::LeftButton, {-20, -10}, {80, 90, 820, 610}},
        {"desktopWindowResizeWest", Qt::LeftButton, {600, 0}, {500, 100, 400, 600}},  // held at the minimum width
    };
    // NorthWest by -20,-10 moves the top-left to 80,90 and grows the window to 820x610; West by
    // +600 would leave width 200, but the 400 px minimum holds it, so the left edge stops at 100 +
    // 800 - 400 = 500.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.handle) + " button " + std::to_string(int(c.button)));
        // Geometry is reset before each case so the cases do not build on one another.
        view->setGeometry(100, 100, 800, 600);
        QApplication::processEvents();
        QWidget* handle = widget(c.handle);
        ASSERT_NE(handle, nullptr);
        // The drag starts at the handle's centre; right and middle buttons leave the geometry
        // unchanged.
        drag(handle, QPoint(handle->width() / 2, handle->height() / 2), c.delta, c.button);
        EXPECT_EQ(view->geometry(), c.expected);
    }
}

TEST_F(WindowChrome, MinimizeButtonMinimizes) {
    button("desktopWindowMinimize")->click();
    EXPECT_TRUE(view->isMinimized());
}

TEST_F(WindowChrome, FocusIsTracked) {
    // Synthetic activation events are enough for the windowFocused property to follow the window's
    // focus.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(view.get(), &deactivate);
    EXPECT_EQ(prop("windowFocused"), "false");
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(view.get(), &activate);
    EXPECT_EQ(prop("windowFocused"), "true");
}

// Builds a tree that lacks exactly one required name per round; binding must fail and must not set
// windowChromeState.
TEST(BindDesktopWindowChrome, NeedsTheTitleBarAndTheThreeButtons) {
    const char* required[] = {"desktopTitlebar", "desktopWindowMinimize", "desktopWindowMaximize",
                              "desktopWindowClose"};
    for (const char* missing : required) {
        SCOPED_TRACE(missing);
        QWidget root;
        // The title bar widget is always created, because the buttons need a parent; when its name
        // is the one left out, it just stays unnamed.
        auto* titlebar = new QWidget(&root);
        auto* layout = new QVBoxLayout(titlebar);
        for (const char* name : required) {
            if (std::string(name) == missing) continue;
            if (std::string(name) == "desktopTitlebar") {
                titlebar->setObjectName(name);
            } else {
                auto* button = new QPushButton(titlebar);
                button->setObjectName(name);
                layout->addWidget(button);
            }
        }
        EXPECT_FALSE(bindDesktopWindowChrome(&root));
        EXPECT_FALSE(root.property("windowChromeState").isValid());
    }
}

// Binding succeeds with only the title bar and the three buttons, and it sets the maximize caption
// to its starting text.
TEST(BindDesktopWindowChrome, WorksWithoutResizeHandles) {
    QWidget root;
    auto* titlebar = new QWidget(&root);
    titlebar->setObjectName("desktopTitlebar");
    for (const char* name : {"desktopWindowMinimize", "desktopWindowMaximize", "desktopWindowClose"}) {
        (new QPushButton(titlebar))->setObjectName(name);
    }
    EXPECT_TRUE(bindDesktopWindowChrome(&root));
    EXPECT_EQ(root.property("windowChromeState").toString(), "ready");
    EXPECT_EQ(root.findChild<QPushButton*>("desktopWindowMaximize")->text(), "Maximize");
}

// The direction names are matched exactly: lower case, other words and the empty string map to no
// edges.
TEST(ResizeEdgesForDirection, KnowsTheEightDirections) {
    const struct {
        const char* direction;
        Qt::Edges edges;
    } cases[] = {
        {"North", Qt::TopEdge},
        {"NorthEast", Qt::TopEdge | Qt::RightEdge},
        {"East", Qt::RightEdge},
        {"SouthEast", Qt::BottomEdge | Qt::RightEdge},
        {"South", Qt::BottomEdge},
        {"SouthWest", Qt::BottomEdge | Qt::LeftEdge},
        {"West", Qt::LeftEdge},
        {"NorthWest", Qt::TopEdge | Qt::LeftEdge},
        {"north", Qt::Edges()},
        {"Up", Qt::Edges()},
        {"", Qt::Edges()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        EXPECT_EQ(resizeEdgesForDirection(QString::fromLatin1(c.direction)), c.edges);
    }
}

}  // namespace
}  // namespace zarev::wb
