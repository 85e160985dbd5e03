#pragma once
// Window "main": the one frameless top-level window. It hosts the Workbench's
// root widget, performs the window operations of the window modes and holds
// every close request until the Workbench agrees to close (zarev_finish_close).

#include "host/app/app_config.h"
#include "host/commands/bridge.h"
#include "host/commands/window_ops.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

class QCloseEvent;

namespace zarev::host {

class MainWindow : public QWidget, public WindowOps {
    Q_OBJECT

public:
    explicit MainWindow(const AppConfig& config, QWidget* parent = nullptr);

    const QString& label() const { return label_; }

    // Puts `view` (may be null) into the window; close requests are raised
    // through `events` while a view is there. `events` must outlive the window.
    void setWorkbenchView(QWidget* view, bridge::WorkbenchEvents* events);
    QWidget* workbenchView() const { return view_; }

    // True once destroy() closed the window for good.
    bool isDestroyed() const { return destroyed_; }

    // WindowOps. The Workbench is drawn by native widgets at scale 1, so there
    // is no zoom factor to reset. After destroy() every operation does nothing.
    void resetZoom() override;
    void leaveFullScreen() override;
    void unmaximize() override;
    void setResizable(bool resizable) override;
    void removeMaximumSize() override;
    void setMinimumSize(int width, int height) override;
    void setSize(int width, int height) override;
    void center() override;
    void maximize() override;
    std::optional<std::string> destroy() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void applySizeLimits();
    void raiseCloseRequest();

    QString label_;
    QPointer<QWidget> view_;
    bridge::WorkbenchEvents* events_ = nullptr;
    QSize minimum_;
    QSize maximum_;
    bool resizable_ = true;
    bool closeAllowed_ = false;
    bool destroyed_ = false;
};

}  // namespace zarev::host
