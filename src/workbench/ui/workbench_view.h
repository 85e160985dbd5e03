#pragma once
// The Workbench's root widget: the window's own title bar and the stage, with
// the status toasts in the stage's bottom-right corner. It boots in the order
// the Workbench needs: close requests are captured first, then the stored
// appearance is applied, then the window chrome is bound; init() later starts
// the Workbench proper.

#include "host/commands/bridge.h"
#include "workbench/core/status_messages.h"
#include "workbench/platform/boot_appearance.h"

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;

namespace zarev::wb {

class CloseFlow;
class EarlyCloseCapture;
class ExternalLinkOpener;
class QtScheduler;
class ToastStack;
class WindowGlyphButton;

struct WorkbenchOptions {
    BootAppearance appearance;
    QString productName = QStringLiteral("Zarev Viewer");
    QString documentationUrl;
};

class WorkbenchView : public QWidget {
    Q_OBJECT

public:
    WorkbenchView(bridge::HostBridge& host, bridge::WorkbenchEvents& events, WorkbenchOptions options,
                  QWidget* parent = nullptr);
    ~WorkbenchView() override;

    // Binds the Workbench's close handler; a close request that arrived
    // earlier is handled at once.
    void init();
    bool isReady() const { return ready_; }

    bool pendingCloseRequest() const;

    // Reports a status message; it shows as a toast when it is one.
    void setStatus(const QString& message, const StatusOptions& options = {});
    StatusMessages& statusMessages() { return *status_; }
    Scheduler& scheduler();

    // Link activations of labels watched here open through the Host.
    ExternalLinkOpener& externalLinks() { return *links_; }
    bool openDocumentation();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildTitlebar();
    QWidget* buildStage();
    void applyStyle();
    void applyChromeColours();
    void applyWindowFrame();
    QColor token(const char* name) const;

    bridge::HostBridge& host_;
    WorkbenchOptions options_;
    std::unique_ptr<QtScheduler> scheduler_;
    std::unique_ptr<StatusMessages> status_;
    ToastStack* toasts_ = nullptr;
    std::unique_ptr<EarlyCloseCapture> earlyClose_;
    std::unique_ptr<CloseFlow> closeFlow_;
    ExternalLinkOpener* links_ = nullptr;
    QLabel* productName_ = nullptr;
    WindowGlyphButton* buttons_[3] = {};
    bool ready_ = false;
};

}  // namespace zarev::wb
