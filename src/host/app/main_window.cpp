/*
 * Implements window "main" as a QWidget that shows the Workbench's root widget and carries out the
 * window operations. The minimum, maximum and resizable settings are kept in fields and reapplied
 * together by applySizeLimits whenever one changes. Closing goes through two flags: closeEvent
 * holds any close of window "main" and raises the close-requested event through the event loop,
 * and only destroy() sets the flags that let the next close pass. Once destroyed, every operation
 * returns at once.
 */
#include "host/app/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QVBoxLayout>

namespace zarev::host {

// Without decorations the window is frameless; the maximum starts unbounded.
MainWindow::MainWindow(const AppConfig& config, QWidget* parent)
    : QWidget(parent, config.decorations ? Qt::Window : (Qt::Window | Qt::FramelessWindowHint)),
      label_(QString::fromStdString(config.windowLabel)),
      minimum_(config.minimumWidth, config.minimumHeight),
      maximum_(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) {
    setObjectName(label_);
    setWindowTitle(QString::fromStdString(config.windowTitle));
    auto* layout = new QVBoxLayout(this);
    // No margins or spacing, so the single view fills the window.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Limits are applied before the initial resize, so Qt clamps the first size to them.
    applySizeLimits();
    resize(config.initialWidth, config.initialHeight);
}

// A replaced view is removed from the layout and hidden, not deleted; view_ is a QPointer, so a
// view deleted elsewhere reads as null.
void MainWindow::setWorkbenchView(QWidget* view, bridge::WorkbenchEvents* events) {
    if (view_ && view_ != view) {
        layout()->removeWidget(view_);
        view_->hide();
    }
    view_ = view;
    events_ = events;
    if (view != nullptr) {
        if (view->parentWidget() != this) view->setParent(this);
        layout()->addWidget(view);
        view->show();
    }
}

void MainWindow::resetZoom() {}

void MainWindow::leaveFullScreen() {
    if (destroyed_ || !isFullScreen()) return;
    setWindowState(windowState() & ~Qt::WindowFullScreen);
}

void MainWindow::unmaximize() {
    if (destroyed_ || !isMaximized()) return;
    // A hidden window only has its maximized state bit cleared, so unmaximizing does not show it.
    if (isVisible()) {
        showNormal();
    } else {
        setWindowState(windowState() & ~Qt::WindowMaximized);
    }
}

void MainWindow::setResizable(bool resizable) {
    if (destroyed_) return;
    resizable_ = resizable;
    applySizeLimits();
}

void MainWindow::removeMaximumSize() {
    if (destroyed_) return;
    maximum_ = QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    applySizeLimits();
}

void MainWindow::setMinimumSize(int width, int height) {
    if (destroyed_) return;
    minimum_ = QSize(width, height);
    applySizeLimits();
}

void MainWindow::setSize(int width, int height) {
    if (destroyed_) return;
    // The size is clamped to the limits: with a minimum of 800x600 and no maximum, setSize(640,
    // 900) gives 800x900.
    const QSize target = QSize(width, height).expandedTo(minimum_).boundedTo(maximum_);
    if (!resizable_) {
        // A window the user may not resize still takes the sizes the modes set.
        setFixedSize(target);
        return;
    }
    resize(target);
}

void MainWindow::center() {
    if (destroyed_) return;
    // Falls back to the primary screen, and does nothing when there is no screen at all.
    QScreen* target = screen();
    if (target == nullptr) target = QGuiApplication::primaryScreen();
    if (target == nullptr) return;
    const QRect available = target->availableGeometry();
    // The frame may still be unknown before the window is shown, so the client size is the lower
    // bound; on a 1920x1040 area at the origin, a 1000x700 window moves to (460, 170).
    const QSize outer = frameGeometry().size().expandedTo(size());
    move(available.x() + (available.width() - outer.width()) / 2,
         available.y() + (available.height() - outer.height()) / 2);
}

void MainWindow::maximize() {
    if (destroyed_) return;
    if (isVisible()) {
        showMaximized();
    } else {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

std::optional<std::string> MainWindow::destroy() {
    if (destroyed_) return std::nullopt;
    // Both flags are set before close() so closeEvent accepts; when close is refused they are
    // reset and the window stays usable.
    destroyed_ = true;
    closeAllowed_ = true;
    if (!close()) {
        destroyed_ = false;
        closeAllowed_ = false;
        return std::string("the window refused to close");
    }
    return std::nullopt;
}

void MainWindow::applySizeLimits() {
    if (resizable_) {
        QWidget::setMinimumSize(minimum_);
        QWidget::setMaximumSize(maximum_);
    } else {
        // A fixed window keeps its current size, clamped to the new limits.
        setFixedSize(size().expandedTo(minimum_).boundedTo(maximum_));
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Only the window labelled "main" holds close requests; any other window closes at once.
    if (closeAllowed_ || label_ != QLatin1String("main")) {
        event->accept();
        return;
    }
    // The Workbench decides whether the window may close: hold the request and
    // ask it, or keep the window open when there is no Workbench to ask.
    event->ignore();
    if (view_ && events_ != nullptr) raiseCloseRequest();
}

void MainWindow::raiseCloseRequest() {
    // Raised from the event loop, never from inside the close event itself.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again when the queued call runs, because the window may have been destroyed
            // or the view removed since.
            if (!destroyed_ && view_ && events_ != nullptr) events_->dispatch(bridge::kCloseRequestedEvent);
        },
        Qt::QueuedConnection);
}

}  // namespace zarev::host
