#pragma once
// The Workbench's root widget and the owner of its model. Top to bottom: the
// window's own title bar with the menus, the workspace tab strip, and the
// graph stage with its tool rail, docks and status toasts; dialogs float over
// all of it. It holds the `State`, the context the model parts share and the
// workspace session, and is their screen: it draws the tabs, the undo and
// redo controls and the appearance.
//
// It boots in the order the Workbench needs: close requests are captured
// first, then the stored appearance is applied, then the window chrome is
// bound; init() later starts the Workbench proper.

#include "host/commands/bridge.h"
#include "workbench/core/state.h"
#include "workbench/core/status_messages.h"
#include "workbench/graph/graph_rebuild.h"
#include "workbench/io/recent_investigations.h"
#include "workbench/platform/boot_appearance.h"
#include "workbench/workspaces/workbench_context.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;

namespace zarev::wb {

class ConfirmDialog;
class CsvImportFlow;
class EarlyCloseCapture;
class ExternalLinkOpener;
class GraphCanvas;
class InvestigationSession;
class KeyboardShortcuts;
class LauncherScreen;
class ModalStack;
class PopupCoordinator;
class QtScheduler;
class RecoveryDialog;
class TitleMenus;
class ToastStack;
class ToolRail;
class TracePanel;
class WindowGlyphButton;
class WorkspaceSession;
class WorkspaceTabBar;

struct WorkbenchOptions {
    BootAppearance appearance;
    QString productName = QStringLiteral("Zarev Viewer");
    QString documentationUrl;
};

class WorkbenchView : public QWidget, public WorkbenchScreen {
    Q_OBJECT

public:
    // `preferences` holds the recent investigations; null: the app's own store.
    // Saves the investigation (or the project outside the Host); `done`
    // receives whether it succeeded.
    using SaveAction = std::function<void(std::function<void(bool)> done)>;

    WorkbenchView(bridge::HostBridge& host, bridge::WorkbenchEvents& events, WorkbenchOptions options,
                  QWidget* parent = nullptr, std::unique_ptr<PreferenceStore> preferences = {});
    ~WorkbenchView() override;

    // Binds the Workbench's close handler (a close request that arrived
    // earlier is handled at once), starts the investigation session (the
    // launcher, or the stored workspaces outside the desktop app), makes sure
    // a workspace exists, resets the undo history to it and draws the tabs.
    void init();
    bool isReady() const { return ready_; }

    bool pendingCloseRequest() const;

    // The model.
    State& state() { return state_; }
    WorkbenchContext& context() { return *context_; }
    WorkspaceSession& workspaces() { return *session_; }
    InvestigationSession& investigation() { return *investigation_; }
    // Import CSV, Append CSV and dropped files.
    CsvImportFlow& csvImport() { return *csvImport_; }

    // Reports a status message; it shows as a toast when it is one.
    void setStatus(const QString& message, const StatusOptions& options = {});
    StatusMessages& statusMessages() { return *status_; }
    Scheduler& scheduler();

    // Dialogs over the window (`showModal`, `hideModal`).
    ModalStack& modals() { return *modals_; }
    ConfirmDialog* confirmDialog(const QString& id) const;
    TitleMenus& titleMenus() { return *menus_; }
    GraphCanvas& canvas() { return *canvas_; }
    TracePanel& tracePanel() { return *trace_; }
    ToolRail& toolRail() { return *rail_; }

    // Save Investigation, Ctrl+S and "Save & Close". Until one is set, saving
    // is not available.
    void setSaveAction(SaveAction save);
    // `runProjectSaveAction`.
    void runProjectSaveAction(std::function<void(bool)> done = {});
    // Delete with the focus outside a text field; returns whether it did something.
    void setDeleteSelectionAction(std::function<bool()> deleteSelection);

    // Link activations of labels watched here open through the Host.
    ExternalLinkOpener& externalLinks() { return *links_; }
    bool openDocumentation();

    // `rebuildGraph` with the shell's hooks: positions restored or laid out by
    // the graph layer, panels refreshed, committed (with an undo step when
    // `recordHistory`).
    GraphRebuildHooks graphRebuildHooks();
    void rebuildGraph(bool preserveLayout, bool recordHistory);

    // The zoom dock's Auto Layout and layout lock.
    void runAutoLayout();
    void toggleLayoutLock();
    void syncLayoutLockControls();

    void toggleFullscreen();
    // `setGridEnabled`: stores the grid setting, shows it and commits.
    void setGridEnabled(bool enabled, bool persist = true);

    // WorkbenchScreen.
    void renderWorkspaceTabs() override;
    void refreshPanels() override;
    void requestRender(bool full) override;
    void applyAppearance() override;
    void updateHistoryControls(const HistoryControls& controls) override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* buildTitlebar();
    QWidget* buildStage();
    void buildDialogs();
    void wireActions();
    void layoutStage();
    void applyStyle();
    void applyIcons();
    void applyChromeColours();
    void applyWindowFrame();
    QColor token(const char* name) const;

    void onEscape();
    void applyZoomField(bool discard);
    void buildInvestigation();
    void buildCsvImport();
    void onInvestigationChange(int change);
    void showLauncher(bool visible);
    void applyInvestigationContext();
    void syncInvestigationActions();
    void activateWorkspace(WorkspaceId id);
    void requestCloseWorkspace(WorkspaceId id);
    void confirmCloseWorkspace();
    void requestDeleteWorkspace();
    void confirmDeleteWorkspace();
    void requestClearWorkspace();
    void confirmClearWorkspace();
    void closeWorkspace(WorkspaceId id, bool remove);
    bool hostPresent() const;

    bridge::HostBridge& host_;
    WorkbenchOptions options_;
    State state_;
    std::unique_ptr<QtScheduler> scheduler_;
    std::unique_ptr<StatusMessages> status_;
    std::unique_ptr<WorkbenchContext> context_;
    std::unique_ptr<WorkspaceSession> session_;
    ToastStack* toasts_ = nullptr;
    std::unique_ptr<EarlyCloseCapture> earlyClose_;
    // The investigation session outlives every widget: the view's children
    // go in the destructor's body, these members after it.
    std::unique_ptr<PreferenceStore> preferences_;
    std::unique_ptr<InvestigationSession> investigation_;
    LauncherScreen* launcher_ = nullptr;
    RecoveryDialog* recovery_ = nullptr;
    CsvImportFlow* csvImport_ = nullptr;
    ExternalLinkOpener* links_ = nullptr;
    QLabel* productName_ = nullptr;
    WindowGlyphButton* buttons_[3] = {};

    PopupCoordinator* popups_ = nullptr;
    TitleMenus* menus_ = nullptr;
    WorkspaceTabBar* tabs_ = nullptr;
    QWidget* stage_ = nullptr;
    QFrame* graphHost_ = nullptr;
    ToolRail* rail_ = nullptr;
    QFrame* viewDock_ = nullptr;
    QFrame* zoomDock_ = nullptr;
    QLineEdit* zoomValue_ = nullptr;
    GraphCanvas* canvas_ = nullptr;
    TracePanel* trace_ = nullptr;
    ModalStack* modals_ = nullptr;
    KeyboardShortcuts* keys_ = nullptr;
    std::map<QString, ConfirmDialog*> confirms_;

    SaveAction save_;
    bool saving_ = false;
    std::function<bool()> deleteSelection_;
    bool restoreMaximized_ = false;
    bool systemPrefersDark_ = false;
    bool ready_ = false;
};

}  // namespace zarev::wb
