/*
 * Makes a frameless window's own title bar and edge handles behave like system window chrome.
 * bindDesktopWindowChrome finds the named title bar, buttons and optional handle container under a
 * root widget and attaches one ChromeBinding, reused on later calls. The binding filters events of
 * the title bar, of each handle with a direction property, of the root and of its top-level
 * window. Drags ask the window system for a move or resize and fall back to setting the position
 * or geometry by hand, while window events keep the windowFocused and windowMaximized properties
 * current.
 */
#include "workbench/platform/window_chrome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtDebug>

#include <vector>

namespace zarev::wb {

namespace {

// Object name used to find an existing binding among the root's direct children, so repeated
// binding calls do not stack filters.
constexpr const char* kBindingName = "desktopWindowChromeBinding";

// Controls on the title bar that keep their own clicks and drags.
bool isInteractiveControl(const QWidget* widget) {
    // A widget of any of these types, or derived from one, is excluded from dragging. A label
    // counts only when its text or links can be interacted with. Any widget opts out by setting
    // windowDragRegion to false; true or an absent property changes nothing.
    static const char* const kInteractive[] = {
        "QAbstractButton", "QLineEdit",   "QComboBox", "QAbstractSpinBox", "QTextEdit",
        "QPlainTextEdit",  "QAbstractSlider", "QMenuBar", "QMenu",
    };
    for (const char* type : kInteractive) {
        if (widget->inherits(type)) return true;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->textInteractionFlags() != Qt::NoTextInteraction;
    }
    const QVariant marked = widget->property("windowDragRegion");
    return marked.isValid() && !marked.toBool();
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The binding is a child of the root, so Qt deletes it along with the root.
class ChromeBinding : public QObject {
public:
    ChromeBinding(QWidget* root, QWidget* titlebar, QAbstractButton* minimize, QAbstractButton* maximize,
                  QAbstractButton* close, QWidget* handles)
        : QObject(root), root_(root), titlebar_(titlebar), maximize_(maximize), handles_(handles) {
        setObjectName(QLatin1String(kBindingName));
        maximize_->setCheckable(true);

        connect(minimize, &QAbstractButton::clicked, this, [this] {
            QWidget* window = topLevel("minimize");
            if (window != nullptr) window->showMinimized();
        });
        connect(maximize, &QAbstractButton::clicked, this, [this] { toggleMaximized(); });
        connect(close, &QAbstractButton::clicked, this, [this] {
            // An ordinary close request: window "main" answers it with the close handshake.
            QWidget* window = topLevel("close");
            if (window != nullptr) window->close();
        });

        titlebar_->installEventFilter(this);
        // Only children carrying a direction property are filtered; others in the container keep
        // their normal behaviour.
        if (handles_ != nullptr) {
            for (QWidget* handle : handles_->findChildren<QWidget*>()) {
                if (!handle->property("direction").isValid()) continue;
                handle->installEventFilter(this);
                handleWidgets_.push_back(handle);
            }
        }
        root_->installEventFilter(this);
        attachWindow();
    }

    // Called on every bind. readMaximized runs last because it may hide the handles just shown.
    void refresh() {
        titlebar_->show();
        if (handles_ != nullptr) handles_->show();
        root_->setProperty("windowChromeState", QStringLiteral("ready"));
        QWidget* window = root_->window();
        setFocused(window != nullptr && window->isActiveWindow());
        readMaximized();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == root_ && event->type() == QEvent::ParentChange) attachWindow();
        // Window events are observed, never consumed; activation changes update the focus flag at
        // once, while resizes and state changes only schedule a read because several may arrive
        // together.
        if (watched == window_) {
            switch (event->type()) {
                case QEvent::WindowActivate: setFocused(true); break;
                case QEvent::WindowDeactivate: setFocused(false); break;
                case QEvent::Resize:
                case QEvent::WindowStateChange: scheduleRead(); break;
                default: break;
            }
            return false;
        }
        if (watched == titlebar_) return titlebarEvent(event);
        for (QWidget* handle : handleWidgets_) {
            if (watched == handle) return handleEvent(handle, event);
        }
        return false;
    }

private:
    enum class Drag { None, Armed, Moving, Resizing };

    // The root's top-level widget, or null after logging "Could not <action> the desktop window."
    // when it is not a window.
    QWidget* topLevel(const char* action) {
        QWidget* window = root_->window();
        if (window == nullptr || !window->isWindow()) {
            reportWindowChromeFailure(QLatin1String(action));
            return nullptr;
        }
        return window;
    }

    void attachWindow() {
        QWidget* window = root_->window();
        // window_ is a QPointer and reads null once the old window is deleted; the filter moves
        // from the old window to the new one.
        if (window == window_) return;
        if (window_ != nullptr) window_->removeEventFilter(this);
        window_ = window;
        if (window_ == nullptr) {
            reportWindowChromeFailure(QStringLiteral("listen for resize changes on"));
            reportWindowChromeFailure(QStringLiteral("listen for focus changes on"));
            return;
        }
        window_->installEventFilter(this);
    }

    void setFocused(bool focused) { root_->setProperty("windowFocused", flag(focused)); }

    void readMaximized() {
        QWidget* window = topLevel("read the state of");
        if (window == nullptr) return;
        // The windowMaximized property and the button's checked state, text, tooltip and
        // accessible name change together: "Restore" when maximised, "Maximize" otherwise.
        const bool maximized = window->isMaximized();
        root_->setProperty("windowMaximized", flag(maximized));
        const QString label = maximized ? QStringLiteral("Restore") : QStringLiteral("Maximize");
        maximize_->setChecked(maximized);
        maximize_->setText(label);
        maximize_->setToolTip(label);
        maximize_->setAccessibleName(label);
        // A maximized or full-screen window has no edges to drag.
        if (handles_ != nullptr) handles_->setVisible(!maximized && !window->isFullScreen());
    }

    // At most one read waits for the next turn of the event loop.
    void scheduleRead() {
        if (readPending_) return;
        readPending_ = true;
        QTimer::singleShot(0, this, [this] {
            readPending_ = false;
            readMaximized();
        });
    }

    void toggleMaximized() {
        QWidget* window = topLevel("resize");
        if (window == nullptr) return;
        if (window->isMaximized()) {
            window->showNormal();
        } else {
            window->showMaximized();
        }
        readMaximized();
    }

    // Walks from the deepest child under the point up to the title bar; any interactive widget on
    // that chain makes it a non-drag spot. Otherwise the point must lie inside the title bar's
    // rectangle.
    bool isDragRegion(const QPoint& pos) const {
        for (QWidget* widget = titlebar_->childAt(pos); widget != nullptr && widget != titlebar_;
             widget = widget->parentWidget()) {
            if (isInteractiveControl(widget)) return false;
        }
        return titlebar_->rect().contains(pos);
    }

    bool titlebarEvent(QEvent* event) {
        switch (event->type()) {
            // A left double click on a drag spot cancels any armed drag and toggles maximisation,
            // consuming the event.
            case QEvent::MouseButtonDblClick: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() != Qt::LeftButton || !isDragRegion(mouse->position().toPoint())) return false;
                drag_ = Drag::None;
                toggleMaximized();
                return true;
            }
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                // A left press on a drag spot only arms the drag and remembers the global press
                // point; nothing moves until the pointer travels far enough.
                if (mouse->button() != Qt::LeftButton || !isDragRegion(mouse->position().toPoint())) return false;
                drag_ = Drag::Armed;
                dragSource_ = titlebar_;
                pressGlobal_ = mouse->globalPosition().toPoint();
                return true;
            }
            case QEvent::MouseMove: {
                if (dragSource_ != titlebar_) return false;
                auto* mouse = static_cast<QMouseEvent*>(event);
                const QPoint global = mouse->globalPosition().toPoint();
                // Moving starts once the Manhattan distance from the press point reaches the
                // platform's start-drag distance with the left button still held: press at (100,
                // 10), pointer at (104, 13) gives 7.
                if (drag_ == Drag::Armed && (mouse->buttons() & Qt::LeftButton) &&
                    (global - pressGlobal_).manhattanLength() >= QApplication::startDragDistance()) {
                    startMove();
                }
                // A manual move keeps the pointer's offset fixed: new position = start position +
                // (pointer − press point).
                if (drag_ == Drag::Moving && window_ != nullptr) window_->move(startPos_ + global - pressGlobal_);
                return drag_ != Drag::None;
            }
            case QEvent::MouseButtonRelease:
                if (dragSource_ != titlebar_) return false;
                endDrag();
                return false;
            default:
                return false;
        }
    }

    void startMove() {
        // A maximised or full-screen window is not moved. When startSystemMove succeeds the state
        // stays None and the window system tracks the pointer; only a refused request switches to
        // following it here.
        drag_ = Drag::None;
        QWidget* window = window_;
        if (window == nullptr || window->isMaximized() || window->isFullScreen()) return;
        QWindow* native = window->windowHandle();
        if (native != nullptr && native->startSystemMove()) return;
        // The window manager offers no move drag: follow the pointer ourselves.
        drag_ = Drag::Moving;
        startPos_ = window->pos();
    }

    bool handleEvent(QWidget* handle, QEvent* event) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() != Qt::LeftButton) return false;
                // A press on a handle whose direction names no edges is not consumed.
                const Qt::Edges edges = resizeEdgesForDirection(handle->property("direction").toString());
                if (edges == Qt::Edges()) return false;
                startResize(handle, edges, mouse->globalPosition().toPoint());
                return true;
            }
            case QEvent::MouseMove: {
                if (drag_ != Drag::Resizing || dragSource_ != handle) return false;
                resizeTo(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
                return true;
            }
            case QEvent::MouseButtonRelease:
                if (dragSource_ != handle) return false;
                endDrag();
                return false;
            default:
                return false;
        }
    }

    void startResize(QWidget* handle, Qt::Edges edges, const QPoint& global) {
        drag_ = Drag::None;
        QWidget* window = window_;
        QWindow* native = window != nullptr ? window->windowHandle() : nullptr;
        if (native == nullptr) {
            reportWindowChromeFailure(QStringLiteral("resize"));
            return;
        }
        // Unlike moving, the system resize is asked for even on a maximised or full-screen window;
        // only the manual fallback checks those states.
        if (native->startSystemResize(edges)) return;
        if (window->isMaximized() || window->isFullScreen()) return;
        // The window manager offers no resize drag: follow the pointer ourselves.
        drag_ = Drag::Resizing;
        dragSource_ = handle;
        edges_ = edges;
        pressGlobal_ = global;
        // The start geometry and press point stay fixed for the whole drag, so each resizeTo
        // computes from the start rather than accumulating steps.
        startGeometry_ = window->geometry();
    }

    void resizeTo(const QPoint& global) {
        QWidget* window = window_;
        if (window == nullptr) return;
        const QPoint delta = global - pressGlobal_;
        const QSize minimum = window->minimumSize();
        const QSize maximum = window->maximumSize();
        QRect geometry = startGeometry_;
        // Left and top edges keep the opposite edge fixed, since QRect::right() is left + width −
        // 1. Example: left 100, width 800 (right 899), pointer 50 px to the left gives width 850
        // and left 899 + 1 − 850 = 50. Sizes are bounded by the window's minimum and maximum.
        if (edges_ & Qt::LeftEdge) {
            const int width = qBound(minimum.width(), startGeometry_.width() - delta.x(), maximum.width());
            geometry.setLeft(startGeometry_.right() + 1 - width);
        }
        if (edges_ & Qt::RightEdge) {
            geometry.setWidth(qBound(minimum.width(), startGeometry_.width() + delta.x(), maximum.width()));
        }
        if (edges_ & Qt::TopEdge) {
            const int height = qBound(minimum.height(), startGeometry_.height() - delta.y(), maximum.height());
            geometry.setTop(startGeometry_.bottom() + 1 - height);
        }
        if (edges_ & Qt::BottomEdge) {
            geometry.setHeight(qBound(minimum.height(), startGeometry_.height() + delta.y(), maximum.height()));
        }
        window->setGeometry(geometry);
    }

    void endDrag() {
        const bool resized = drag_ == Drag::Resizing;
        drag_ = Drag::None;
        dragSource_ = nullptr;
        // Only a manual resize schedules a read; a manual move leaves the maximised state
        // unchanged.
        if (resized) scheduleRead();
    }

    QWidget* root_;
    QWidget* titlebar_;
    QAbstractButton* maximize_;
    QWidget* handles_;
    std::vector<QWidget*> handleWidgets_;
    QPointer<QWidget> window_;
    bool readPending_ = false;

    Drag drag_ = Drag::None;
    QObject* dragSource_ = nullptr;
    QPoint pressGlobal_;
    QPoint startPos_;
    QRect startGeometry_;
    Qt::Edges edges_;
};

}  // namespace

bool bindDesktopWindowChrome(QWidget* root) {
    if (root == nullptr) return false;
    auto* titlebar = root->findChild<QWidget*>(QStringLiteral("desktopTitlebar"));
    auto* minimize = root->findChild<QAbstractButton*>(QStringLiteral("desktopWindowMinimize"));
    auto* maximize = root->findChild<QAbstractButton*>(QStringLiteral("desktopWindowMaximize"));
    auto* close = root->findChild<QAbstractButton*>(QStringLiteral("desktopWindowClose"));
    if (titlebar == nullptr || minimize == nullptr || maximize == nullptr || close == nullptr) return false;
    auto* handles = root->findChild<QWidget*>(QStringLiteral("desktopWindowResizeHandles"));

    // A binding already attached as a direct child is reused, so calling this again only refreshes
    // its state.
    auto* binding = static_cast<ChromeBinding*>(
        root->findChild<QObject*>(QLatin1String(kBindingName), Qt::FindDirectChildrenOnly));
    if (binding == nullptr) binding = new ChromeBinding(root, titlebar, minimize, maximize, close, handles);
    binding->refresh();
    return true;
}

// Names match exactly and case-sensitively; any other text gives no edges. Example: "NorthEast"
// gives the top and right edges.
Qt::Edges resizeEdgesForDirection(const QString& direction) {
    struct Entry {
        const char* name;
        Qt::Edges edges;
    };
    static const Entry kDirections[] = {
        {"North", Qt::TopEdge},
        {"NorthEast", Qt::TopEdge | Qt::RightEdge},
        {"East", Qt::RightEdge},
        {"SouthEast", Qt::BottomEdge | Qt::RightEdge},
        {"South", Qt::BottomEdge},
        {"SouthWest", Qt::BottomEdge | Qt::LeftEdge},
        {"West", Qt::LeftEdge},
        {"NorthWest", Qt::TopEdge | Qt::LeftEdge},
    };
    for (const Entry& entry : kDirections) {
        if (direction == QLatin1String(entry.name)) return entry.edges;
    }
    return {};
}

void reportWindowChromeFailure(const QString& action) {
    // Example: action "resize" logs "Could not resize the desktop window."
    qWarning().noquote() << QStringLiteral("Could not %1 the desktop window.").arg(action);
}

}  // namespace zarev::wb
