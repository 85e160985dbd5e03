/*
 * Builds and drives the Workbench's main widget: a custom title bar, the workspace tabs, and a
 * stage with the graph canvas, tool rail, floating docks, launcher and toasts, plus confirmation
 * dialogs and a trace panel managed by a modal stack. The constructor wraps the shared state_ and
 * scheduler in a WorkbenchContext used by WorkspaceSession and InvestigationSession. It hands
 * lambdas capturing this to the tabs, canvas, shortcuts, menus and CSV import flow; most of them
 * end in commitStateChange, rebuildGraph, refreshPanels or requestRender. init() must run once
 * after construction to load startup data and attach the close handler. Window appearance follows
 * the dynamic properties "windowFocused", "windowMaximized" and "theme", which event() turns into
 * chrome colours and frame margins.
 */
#include "workbench/ui/workbench_view.h"

#include "workbench/core/app_error.h"
#include "workbench/features/csv_import.h"
#include "workbench/io/investigation_session.h"
#include "workbench/graph/graph_layout.h"
#include "workbench/graph/trace_paths.h"
#include "workbench/platform/close_request.h"
#include "workbench/platform/external_links.h"
#include "workbench/platform/qt_scheduler.h"
#include "workbench/platform/window_chrome.h"
#include "workbench/render/graph_style.h"
#include "workbench/ui/confirm_dialog.h"
#include "workbench/ui/csv_import_flow.h"
#include "workbench/ui/graph_canvas.h"
#include "workbench/ui/keyboard_shortcuts.h"
#include "workbench/ui/launcher_screen.h"
#include "workbench/ui/modal_stack.h"
#include "workbench/ui/popup_list.h"
#include "workbench/ui/recovery_dialog.h"
#include "workbench/ui/shell_icons.h"
#include "workbench/ui/theme.h"
#include "workbench/ui/title_menus.h"
#include "workbench/ui/toast_stack.h"
#include "workbench/ui/tool_rail.h"
#include "workbench/ui/trace_panel.h"
#include "workbench/ui/window_controls.h"
#include "workbench/ui/workspace_tabs.h"
#include "workbench/workspaces/investigation_handoff.h"
#include "workbench/workspaces/workspace_records.h"
#include "workbench/workspaces/workspace_session.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace zarev::wb {

namespace {

// The window buttons are sized to this height, so they fill the bar top to bottom.
constexpr int kTitlebarHeight = 40;
// Applied on the left, right and bottom of the stage only; the graph area starts flush under the
// tabs.
constexpr int kStageMargin = 10;
// Distance of the rail and the docks from the corners of the graph area.
constexpr int kFloatInset = 12;

// The product's mark at the left of the title bar.
class AppMark : public QWidget {
public:
    // The mark passes mouse events through, so presses on it land on the title bar beneath.
    explicit AppMark(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("desktopAppMark"));
        setFixedSize(18, 18);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColours(const QColor& fill, const QColor& ink) {
        fill_ = fill;
        ink_ = ink;
        update();
    }

protected:
    // A rounded square, with a single stroke through (5.5, 5.5), (12.5, 5.5), (5.5, 12.5) and
    // (12.5, 12.5) in the fixed 18 x 18 box.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(QRectF(rect()), 4.5, 4.5);
        QPainterPath zig;
        zig.moveTo(5.5, 5.5);
        zig.lineTo(12.5, 5.5);
        zig.lineTo(5.5, 12.5);
        zig.lineTo(12.5, 12.5);
        QPen pen(ink_, 1.8);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(zig);
    }

private:
    QColor fill_ = QColor("#2f65e8");
    QColor ink_ = Qt::white;
};

// Error tone; force is passed through unchanged.
StatusOptions errorStatus(bool force = false) {
    StatusOptions options;
    options.tone = StatusTone::Error;
    options.force = force;
    return options;
}

// An AppError's userMessage wins when it is non-empty; anything else falls back to what().
std::string errorMessage(const std::exception& error) {
    if (const auto* app = dynamic_cast<const AppError*>(&error); app != nullptr && !app->userMessage.empty()) {
        return app->userMessage;
    }
    return error.what();
}

// A workspace title as the confirmations quote it.
QString quotedTitle(const std::string& title) {
    // Examples: "  Alpha " gives "Alpha" in quotes, and a blank title gives "Project" in quotes.
    const QString trimmed = QString::fromStdString(title).trimmed();
    return QLatin1Char('"') + (trimmed.isEmpty() ? QStringLiteral("Project") : trimmed) + QLatin1Char('"');
}

// Icon-only buttons become 34 x 34 squares. Text-beside buttons keep the 34 height and size their
// width to the text. Icons are set later by applyIcons, which finds the button by id.
QToolButton* dockButton(QWidget* dock, const char* id, const char* caption, bool textBeside) {
    auto* button = new QToolButton(dock);
    button->setObjectName(QLatin1String(id));
    button->setText(QLatin1String(caption));
    button->setToolTip(QLatin1String(caption));
    button->setAccessibleName(QLatin1String(caption));
    button->setIconSize(QSize(18, 18));
    button->setToolButtonStyle(textBeside ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    button->setFixedHeight(34);
    if (!textBeside) button->setFixedWidth(34);
    return button;
}

// Callers add their controls through dock->layout(), which is this row.
QFrame* newDock(QWidget* parent, const char* id) {
    auto* dock = new QFrame(parent);
    dock->setObjectName(QLatin1String(id));
    dock->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(dock);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(3);
    return dock;
}

}  // namespace

// status_ is built from *scheduler_, so scheduler_ must already exist when it is created.
// systemPrefersDark_ reuses the boot's answer when the preference is "system": a "dark" boot theme
// then means true. Any other preference queries the platform instead.
WorkbenchView::WorkbenchView(bridge::HostBridge& host, bridge::WorkbenchEvents& events, WorkbenchOptions options,
                             QWidget* parent, std::unique_ptr<PreferenceStore> preferences)
    : QWidget(parent),
      host_(host),
      options_(std::move(options)),
      scheduler_(std::make_unique<QtScheduler>()),
      status_(std::make_unique<StatusMessages>(*scheduler_, &state_.ui.toastCounter)) {
    setObjectName(QStringLiteral("workbenchRoot"));
    setAttribute(Qt::WA_StyledBackground);
    // The Host's bridge is there: the desktop-only parts (title bar, window
    // buttons, resize handles) are shown.
    setProperty("desktopRuntime", true);

    // A close request can come as soon as the window shows; remember it until
    // the Workbench is ready to answer.
    earlyClose_ = std::make_unique<EarlyCloseCapture>(events);

    // The stored appearance is the device's: it is in the settings from the start.
    state_.settings.theme = options_.appearance.themePreference.toStdString();
    // The boot resolved "system" already; later applications keep that answer.
    systemPrefersDark_ = options_.appearance.themePreference == QLatin1String("system")
                             ? options_.appearance.theme == QLatin1String("dark")
                             : systemPrefersDarkColorScheme();
    // The accent is copied only when the boot appearance carries one.
    if (options_.appearance.accent) state_.settings.accentColor = options_.appearance.accent->name.toStdString();
    applyBootAppearance(this, options_.appearance);

    // The context borrows state_ and the scheduler. Everything built on it (sessions, hooks)
    // assumes this view outlives them.
    context_ = std::make_unique<WorkbenchContext>(state_, *scheduler_);
    context_->setStatus = [this](std::string_view message, const StatusOptions& statusOptions) {
        status_->setStatus(message, statusOptions);
    };
    context_->project.scheduler = scheduler_.get();
    context_->project.setStatus = [this](std::string_view message) { status_->setStatus(message); };
    // The silent flag decides whether the rebuild records history.
    context_->project.afterLoad = [this](State&, bool silent) {
        refreshPanels();
        rebuildGraph(true, !silent);
    };
    // screen is cleared again in the destructor, so code that checks it skips a view that is going
    // away.
    context_->screen = this;
    session_ = std::make_unique<WorkspaceSession>(*context_);
    // Every commit from here on reaches the investigation session.
    preferences_ = preferences ? std::move(preferences) : std::make_unique<QtPreferenceStore>();
    investigation_ = std::make_unique<InvestigationSession>(*context_, *session_, &host_, preferences_.get());
    context_->investigation = investigation_.get();

    // Both are created before the title bar: TitleMenus takes *popups_, and buildDialogs registers
    // with modals_.
    modals_ = new ModalStack(this, state_);
    popups_ = new PopupCoordinator(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Title bar, tabs, then the stage, which alone takes the spare height (stretch 1).
    layout->addWidget(buildTitlebar());
    WorkspaceTabActions tabActions;
    tabActions.activate = [this](WorkspaceId id) { activateWorkspace(id); };
    tabActions.close = [this](WorkspaceId id) { requestCloseWorkspace(id); };
    tabActions.startRename = [this](WorkspaceId id) { session_->startWorkspaceRename(id); };
    tabActions.finishRename = [this](WorkspaceId id, const std::string& text, bool canceled) {
        session_->finishWorkspaceRename(id, text, canceled);
    };
    // The session's answer is returned to the tab bar.
    tabActions.move = [this](WorkspaceId source, WorkspaceId target, bool after) {
        MoveWorkspaceTabOptions moveOptions;
        moveOptions.position = after ? "after" : "before";
        return session_->moveWorkspaceTab(source, target, moveOptions);
    };
    // The status message is sent from the completion callback, using the title the session
    // reports.
    tabActions.add = [this] {
        session_->createAndOpenNewWorkspace({}, [this](const std::string& title) {
            setStatus(QStringLiteral("Opened new workspace ") + quotedTitle(title) + QLatin1Char('.'));
        });
    };
    tabs_ = new WorkspaceTabBar(std::move(tabActions), this);
    layout->addWidget(tabs_);
    layout->addWidget(buildStage(), 1);
    buildDialogs();
    // Added after the layout's widgets and kept outside the layout; the frame sizes itself to this
    // view and raises itself above its siblings.
    new ResizeHandleFrame(this);

    // applyStyle touches toasts_ and productName_, so buildStage and buildTitlebar must already
    // have run.
    applyStyle();
    // When binding fails, the view records "error" in windowChromeState.
    if (!bindDesktopWindowChrome(this)) setProperty("windowChromeState", QStringLiteral("error"));
    applyChromeColours();
    // Sets the initial margins from windowMaximized.
    applyWindowFrame();

    links_ = new ExternalLinkOpener(
        host_, [this](const QString& message) { setStatus(message, errorStatus()); }, this);

    ShortcutActions keys;
    keys.save = [this] { runProjectSaveAction(); };
    keys.undo = [this] { session_->history().performUndoAction(); };
    keys.redo = [this] { session_->history().performRedoAction(); };
    keys.isAnyModalOpen = [this] { return modals_->isAnyModalOpen(); };
    keys.escape = [this] { onEscape(); };
    // With no delete action installed the shortcut reports false.
    keys.deleteSelection = [this] { return deleteSelection_ ? deleteSelection_() : false; };
    keys_ = new KeyboardShortcuts(this, std::move(keys));

    // The launcher and the CSV flow must exist before wireActions, which reads launcher_ and
    // csvImport_ through syncInvestigationActions.
    buildInvestigation();
    buildCsvImport();
    wireActions();
    // Replaces the boot appearance with the one derived from the settings, now that the rail and
    // canvas exist.
    applyAppearance();
    // The rail starts with the history's current undo and redo state.
    updateHistoryControls(session_->history().historyControls());
}

WorkbenchView::~WorkbenchView() {
    // Cleared first, so callbacks that check screen stop using this view while it is torn down.
    context_->screen = nullptr;
    // The toast stack listens to the status model, the canvas uses the
    // scheduler and the shell's filters watch the whole window: every child
    // goes while the model is still there.
    delete toasts_;
    toasts_ = nullptr;
    // The list is copied because deleting children changes children().
    const QObjectList children = this->children();
    qDeleteAll(children);
    // The widgets that listened to the investigation session are gone; the
    // session goes before the workspaces it works on.
    context_->investigation = nullptr;
    investigation_.reset();
}

Scheduler& WorkbenchView::scheduler() { return *scheduler_; }

QWidget* WorkbenchView::buildTitlebar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("desktopTitlebar"));
    // Marks the bar as a drag region for the window chrome.
    bar->setProperty("windowDragRegion", true);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(kTitlebarHeight);

    auto* row = new QHBoxLayout(bar);
    // Left padding only; the window buttons reach the right edge.
    row->setContentsMargins(12, 0, 0, 0);
    row->setSpacing(0);

    row->addWidget(new AppMark(bar));
    row->addSpacing(9);

    productName_ = new QLabel(options_.productName, bar);
    productName_->setObjectName(QStringLiteral("desktopProductName"));
    productName_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(productName_);
    row->addSpacing(14);

    // TitleMenus appends its menu items to this same row, between the name and the window buttons.
    menus_ = new TitleMenus(bar, row, this, *popups_);

    const struct {
        WindowGlyphButton::Glyph glyph;
        const char* objectName;
        const char* label;
    } kButtons[] = {
        {WindowGlyphButton::Glyph::Minimize, "desktopWindowMinimize", "Minimize"},
        {WindowGlyphButton::Glyph::Maximize, "desktopWindowMaximize", "Maximize"},
        {WindowGlyphButton::Glyph::Close, "desktopWindowClose", "Close"},
    };
    // buttons_ holds minimize, maximize and close in that order.
    int index = 0;
    for (const auto& spec : kButtons) {
        auto* button = new WindowGlyphButton(spec.glyph, QLatin1String(spec.label), bar);
        button->setObjectName(QLatin1String(spec.objectName));
        // The fixed 46 x 40 overrides the button's 36-pixel height hint.
        button->setFixedSize(46, kTitlebarHeight);
        row->addWidget(button);
        buttons_[index++] = button;
    }
    // The title bar appears with the chrome.
    bar->hide();
    return bar;
}

QWidget* WorkbenchView::buildStage() {
    stage_ = new QWidget(this);
    stage_->setObjectName(QStringLiteral("workbenchStage"));
    stage_->setAttribute(Qt::WA_StyledBackground);
    // The stage has no layout: its children are placed by hand in layoutStage each time this
    // filter sees a Resize.
    stage_->installEventFilter(this);

    graphHost_ = new QFrame(stage_);
    graphHost_->setObjectName(QStringLiteral("graphHost"));
    graphHost_->setAttribute(Qt::WA_StyledBackground);
    auto* hostLayout = new QVBoxLayout(graphHost_);
    // The 1-pixel margin leaves room for the frame's border around the canvas.
    hostLayout->setContentsMargins(1, 1, 1, 1);
    GraphCanvasHooks canvasHooks;
    // The canvas chooses per change whether a history entry is recorded.
    canvasHooks.commitStateChange = [this](bool recordUndo) {
        CommitOptions commit;
        commit.recordHistory = recordUndo;
        session_->commitStateChange(commit);
    };
    canvasHooks.rebuildGraph = [this] { rebuildGraph(true, true); };
    canvasHooks.selectionChanged = [this] { refreshPanels(); };
    canvasHooks.setStatus = [this](const QString& message) { setStatus(message); };
    // The canvas shares state_ and the scheduler with the sessions.
    canvas_ = new GraphCanvas(state_, *scheduler_, std::move(canvasHooks), graphHost_);
    hostLayout->addWidget(canvas_);

    rail_ = new ToolRail(stage_, *popups_);

    viewDock_ = newDock(stage_, "viewDock");
    viewDock_->layout()->addWidget(dockButton(viewDock_, "fullscreenBtn", "Fullscreen", false));
    viewDock_->layout()->addWidget(dockButton(viewDock_, "fitViewBtn", "Fit View", false));

    zoomDock_ = newDock(stage_, "zoomDock");
    zoomDock_->layout()->addWidget(dockButton(zoomDock_, "zoomOutBtn", "−", false));
    // Starts at 100%; afterwards the canvas's zoomTextChanged keeps it current.
    zoomValue_ = new QLineEdit(QStringLiteral("100%"), zoomDock_);
    zoomValue_->setObjectName(QStringLiteral("zoomValue"));
    zoomValue_->setAccessibleName(QStringLiteral("Zoom percentage"));
    zoomValue_->setAlignment(Qt::AlignCenter);
    // The filter handles focus changes and Enter or Escape in the field.
    zoomValue_->installEventFilter(this);
    zoomDock_->layout()->addWidget(zoomValue_);
    zoomDock_->layout()->addWidget(dockButton(zoomDock_, "zoomInBtn", "+", false));
    zoomDock_->layout()->addWidget(dockButton(zoomDock_, "layoutBtn", "Auto Layout", true));
    QToolButton* lock = dockButton(zoomDock_, "layoutLockBtn", "Lock layout", false);
    lock->setCheckable(true);
    zoomDock_->layout()->addWidget(lock);

    // Created last and listens to status_, so every status call can show a toast.
    toasts_ = new ToastStack(*status_, stage_);
    return stage_;
}

void WorkbenchView::layoutStage() {
    // Example: a 1200 x 700 stage gives area (10, 0, 1180, 690), with right() at 1189 and bottom()
    // at 689.
    const QRect area = stage_->rect().adjusted(kStageMargin, 0, -kStageMargin, -kStageMargin);
    graphHost_->setGeometry(area);
    rail_->adjustSize();
    rail_->move(area.left() + kFloatInset, area.top() + kFloatInset);
    viewDock_->adjustSize();
    // QRect right() is inclusive, hence the +1. In the example, an 80-wide dock sits at x 1098 and
    // ends at 1177, 12 pixels inside.
    viewDock_->move(area.right() - kFloatInset - viewDock_->width() + 1, area.top() + kFloatInset);
    zoomDock_->adjustSize();
    zoomDock_->move(area.left() + kFloatInset, area.bottom() - kFloatInset - zoomDock_->height() + 1);
    // The launcher covers the whole stage, margins included.
    if (launcher_ != nullptr) launcher_->setGeometry(stage_->rect());
    // Fixed stacking: rail, view dock, zoom dock, then toasts on top of the canvas.
    rail_->raise();
    viewDock_->raise();
    zoomDock_->raise();
    toasts_->raise();
    // Popups and modals follow the controls that just moved.
    popups_->reposition();
    modals_->reposition();
}

void WorkbenchView::buildDialogs() {
    // One ConfirmDialog per spec, stored under the spec's id for confirmDialog() and the confirm
    // handlers.
    for (const ConfirmDialogSpec& spec : confirmDialogSpecs()) {
        auto* dialog = new ConfirmDialog(spec, this);
        const QString id = QLatin1String(spec.id);
        confirms_[id] = dialog;
        // Closing a confirmation resets its pending field and its message.
        modals_->addDialog(dialog, DialogKind::Modal, [this, dialog, id] {
            dialog->resetMessage();
            auto& ui = state_.ui;
            if (id == QLatin1String("deleteNodeModal")) ui.pendingDeleteNodeId.clear();
            if (id == QLatin1String("deleteEdgeModal")) ui.pendingDeleteEdgeId.clear();
            if (id == QLatin1String("deleteTransactionModal")) {
                ui.pendingDeleteTransactionId.clear();
                ui.pendingDeleteTransactionIds.clear();
            }
            if (id == QLatin1String("clearWorkspaceModal")) ui.pendingClearWorkspace = false;
            if (id == QLatin1String("closeWorkspaceModal")) ui.pendingCloseWorkspaceId.reset();
            if (id == QLatin1String("deleteWorkspaceModal")) ui.pendingDeleteWorkspaceId.reset();
            if (id == QLatin1String("duplicateLabelModal")) ui.pendingDuplicateLabelData.reset();
            if (id == QLatin1String("clearLabelsModal")) {
                ui.pendingClearLabelsSource.clear();
                ui.pendingClearLabelsAddresses.clear();
            }
        });
        // Closing goes through modals_ so that the close hook runs.
        connect(dialog, &ConfirmDialog::closeRequested, this, [this, dialog] { modals_->closeDialog(dialog); });
    }
    // at() throws when the spec list lacks this id.
    connect(confirms_.at(QStringLiteral("closeWorkspaceModal")), &ConfirmDialog::confirmed, this,
            [this] { confirmCloseWorkspace(); });
    connect(confirms_.at(QStringLiteral("deleteWorkspaceModal")), &ConfirmDialog::confirmed, this,
            [this] { confirmDeleteWorkspace(); });
    connect(confirms_.at(QStringLiteral("clearWorkspaceModal")), &ConfirmDialog::confirmed, this,
            [this] { confirmClearWorkspace(); });

    TracePanelActions traceActions;
    traceActions.commit = [this] { session_->commitStateChange(); };
    traceActions.rebuild = [this] { rebuildGraph(true, false); };
    traceActions.requestRender = [this] { requestRender(false); };
    traceActions.close = [this] { modals_->closeDialog(trace_); };
    trace_ = new TracePanel(state_, std::move(traceActions), this);
    // The trace panel is registered as a docked dialog and has no close hook.
    modals_->addDialog(trace_, DialogKind::Docked);

    // Example: a rail at (22, 62) that is 44 wide has right() 65, so the panel is anchored at (86,
    // 62), 20 pixels to its right.
    modals_->setDockAnchor([this] {
        const QRect rail(rail_->mapTo(this, QPoint(0, 0)), rail_->size());
        return QPoint(rail.right() + 1 + 20, rail.top());
    });
}

// Unlike the at() lookups, an unknown id gives nullptr.
ConfirmDialog* WorkbenchView::confirmDialog(const QString& id) const {
    const auto it = confirms_.find(id);
    return it == confirms_.end() ? nullptr : it->second;
}

void WorkbenchView::wireActions() {
    // All three helpers look controls up by object name.
    const auto item = [this](const char* id) { return menus_->item(QLatin1String(id)); };
    const auto railButton = [this](const char* id) { return rail_->button(QLatin1String(id)); };
    const auto stageButton = [this](const char* id) { return stage_->findChild<QToolButton*>(QLatin1String(id)); };

    connect(item("helpBtn"), &QPushButton::clicked, this, [this] {
        if (!openDocumentation()) setStatus(QStringLiteral("Could not open Zarev Viewer documentation."), errorStatus(true));
    });
    // The settings dialog comes with the appearance settings.
    setShellActionAvailable(menus_->settingsButton(), false);

    connect(item("saveProjectBtn"), &QPushButton::clicked, this, [this] { runProjectSaveAction(); });
    connect(item("newProjectBtn"), &QPushButton::clicked, this, [this] { investigation_->createInvestigationFlow(); });
    connect(item("loadProjectBtn"), &QPushButton::clicked, this, [this] { investigation_->openInvestigationFlow(); });
    connect(item("closeInvestigationBtn"), &QPushButton::clicked, this,
            [this] { investigation_->closeCurrentInvestigationFlow(); });
    connect(item("importReplaceBtn"), &QPushButton::clicked, this,
            [this] { csvImport_->chooseAndImport(CSV_IMPORT_MODE_REPLACE); });
    connect(item("appendBtn"), &QPushButton::clicked, this,
            [this] { csvImport_->chooseAndImport(CSV_IMPORT_MODE_APPEND); });
    // The palette options are wired only when the rail provides them.
    if (auto* palette = rail_->dataPalette()) {
        if (auto* option = palette->findChild<QPushButton*>(QStringLiteral("railCsvImportOption"))) {
            connect(option, &QPushButton::clicked, this, [this] { csvImport_->chooseAndImport(CSV_IMPORT_MODE_REPLACE); });
        }
        if (auto* option = palette->findChild<QPushButton*>(QStringLiteral("railCsvAppendOption"))) {
            connect(option, &QPushButton::clicked, this, [this] { csvImport_->chooseAndImport(CSV_IMPORT_MODE_APPEND); });
        }
    }
    // Runs here because it needs the menu items, the launcher and the CSV flow.
    syncInvestigationActions();
    connect(item("deleteWorkspaceMenuBtn"), &QPushButton::clicked, this, [this] { requestDeleteWorkspace(); });
    connect(item("clearBtn"), &QPushButton::clicked, this, [this] { requestClearWorkspace(); });
    setShellActionAvailable(item("fullscreenMenuBtn"), true);
    connect(item("fullscreenMenuBtn"), &QPushButton::clicked, this, [this] { toggleFullscreen(); });
    connect(stageButton("fullscreenBtn"), &QToolButton::clicked, this, [this] { toggleFullscreen(); });

    connect(railButton("railGridBtn"), &QToolButton::clicked, this, [this] {
        setGridEnabled(!state_.settings.showGrid);
        setStatus(state_.settings.showGrid ? QStringLiteral("Grid enabled.") : QStringLiteral("Grid hidden."));
    });
    connect(railButton("railUndoBtn"), &QToolButton::clicked, this, [this] { session_->history().performUndoAction(); });
    connect(railButton("railRedoBtn"), &QToolButton::clicked, this, [this] { session_->history().performRedoAction(); });

    // Until the graph canvas, search and trace are on the stage, their controls stay off.
    setShellActionAvailable(railButton("railSearchBtn"), false);
    // The panel is shown first, then told to prepare its contents.
    connect(railButton("railTraceBtn"), &QToolButton::clicked, this, [this] {
        modals_->showModal(trace_);
        trace_->prepareToOpen();
    });
    setShellActionAvailable(item("openViewToolBtn"), false);
    connect(item("fitViewMenuBtn"), &QPushButton::clicked, this, [this] { canvas_->fitView(); });
    setShellActionAvailable(item("fitViewMenuBtn"), true);
    connect(stageButton("fitViewBtn"), &QToolButton::clicked, this, [this] { canvas_->fitView(); });
    connect(stageButton("zoomInBtn"), &QToolButton::clicked, this, [this] { canvas_->zoomIn(); });
    connect(stageButton("zoomOutBtn"), &QToolButton::clicked, this, [this] { canvas_->zoomOut(); });
    // While the user is typing, the canvas's updates do not overwrite the field.
    connect(canvas_, &GraphCanvas::zoomTextChanged, this, [this](const QString& text) {
        if (!zoomValue_->hasFocus()) zoomValue_->setText(text);
    });
    connect(stageButton("layoutBtn"), &QToolButton::clicked, this, [this] { runAutoLayout(); });
    connect(stageButton("layoutLockBtn"), &QToolButton::clicked, this, [this] { toggleLayoutLock(); });
}

void WorkbenchView::applyStyle() {
    // The style sheet is set before the colours that are read back through token().
    setStyleSheet(shellStyleSheet(this));
    toasts_->setColours({token("--panel"), token("--line"), token("--text"), token("--muted"), token("--accent"),
                         token("--success"), token("--warning"), token("--danger")});
    // Bold 13-pixel Lato for the product name.
    QFont bold(QStringLiteral("Lato"));
    bold.setWeight(QFont::Bold);
    bold.setPixelSize(13);
    productName_->setFont(bold);
    applyIcons();
}

void WorkbenchView::applyIcons() {
    const QColor ink = token("--text");
    const QColor off = token("--disabled");
    const struct {
        const char* id;
        ShellIcon icon;
        bool onAccent;
    } icons[] = {
        {"railCsvBtn", ShellIcon::AddData, true},     {"railAddElementBtn", ShellIcon::AddElement, false},
        {"railSearchBtn", ShellIcon::Search, false},  {"railTraceBtn", ShellIcon::Trace, false},
        {"railGridBtn", ShellIcon::Grid, false},      {"railUndoBtn", ShellIcon::Undo, false},
        {"railRedoBtn", ShellIcon::Redo, false},      {"settingsBtn", ShellIcon::Settings, false},
        {"fullscreenBtn", ShellIcon::Fullscreen, false}, {"fitViewBtn", ShellIcon::FitView, false},
        {"zoomInBtn", ShellIcon::ZoomIn, false},      {"zoomOutBtn", ShellIcon::ZoomOut, false},
    };
    for (const auto& entry : icons) {
        if (auto* button = findChild<QToolButton*>(QLatin1String(entry.id))) {
            // The data button sits on the accent, so it uses the chrome's active text colour; the
            // rest use the text colour, and --disabled covers the disabled state.
            button->setIcon(shellIcon(entry.icon, entry.onAccent ? token("--chrome-active-text") : ink, off));
        }
    }
    // A checked lock shows the Lock icon in the accent colour; otherwise Unlock in the text
    // colour.
    if (auto* lock = findChild<QToolButton*>(QStringLiteral("layoutLockBtn"))) {
        lock->setIcon(shellIcon(lock->isChecked() ? ShellIcon::Lock : ShellIcon::Unlock,
                                lock->isChecked() ? token("--accent") : ink, off));
    }
}

QColor WorkbenchView::token(const char* name) const { return themeToken(this, name); }

void WorkbenchView::applyChromeColours() {
    // Any value but "false" counts as focused, including an unset property.
    const bool focused = property("windowFocused").toString() != QLatin1String("false");
    const QColor ink = focused ? token("--text") : token("--muted");
    if (productName_ != nullptr) {
        productName_->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
    }
    // The cast holds because the only widget with this name is the AppMark from buildTitlebar.
    if (auto* mark = static_cast<AppMark*>(findChild<QWidget*>(QStringLiteral("desktopAppMark")))) {
        mark->setColours(focused ? token("--accent") : token("--disabled"),
                         focused ? token("--chrome-active-text") : token("--panel"));
    }
    const bool dark = property("theme").toString() == QLatin1String("dark");
    const QColor surface = token("--surface-2");
    // Field order: glyph, hover, pressed, focus, dangerHover, dangerGlyph. Dark themes lighten
    // surface-2 by 1.18 for hover and 1.35 for pressed; light themes darken it slightly for hover
    // and use --line for pressed.
    const WindowGlyphButton::Colours colours{
        ink,
        dark ? surface.lighter(118) : surface.darker(103),
        dark ? surface.lighter(135) : token("--line"),
        token("--focus"),
        QColor("#d92d2d"),
        QColor("#ffffff"),
    };
    // Entries can be null before buildTitlebar fills them.
    for (WindowGlyphButton* button : buttons_) {
        if (button != nullptr) button->setColours(colours);
    }
}

bool WorkbenchView::event(QEvent* event) {
    // The window chrome reports its state through dynamic properties, and these two are turned
    // into repaints here. Every event still reaches QWidget::event.
    if (event->type() == QEvent::DynamicPropertyChange) {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
        if (name == "windowFocused") applyChromeColours();
        if (name == "windowMaximized") applyWindowFrame();
    }
    return QWidget::event(event);
}

// Without native decorations a restored window gets a hairline edge of its own;
// maximized it meets the screen edges directly.
void WorkbenchView::applyWindowFrame() {
    // Only "true" counts as maximized. Otherwise the 1-pixel margin leaves room for the border
    // drawn in paintEvent.
    const int edge = property("windowMaximized").toString() == QLatin1String("true") ? 0 : 1;
    layout()->setContentsMargins(edge, edge, edge, edge);
    update();
}

void WorkbenchView::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // PE_Widget paints the style-sheet background, which a widget with its own paintEvent has to
    // request.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // The border follows the margin, so it is drawn only while the window is not maximized.
    if (layout()->contentsMargins().left() > 0) {
        painter.setPen(QPen(token("--line-strong"), 1));
        // Shrinking by one keeps the inclusive right and bottom edges inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

bool WorkbenchView::eventFilter(QObject* watched, QEvent* event) {
    // Any Resize of the stage relayouts its hand-placed children.
    if (watched == stage_ && event->type() == QEvent::Resize) layoutStage();
    if (watched == zoomValue_) {
        switch (event->type()) {
            case QEvent::FocusIn:
                // The selection is deferred to the next event-loop pass so it runs after the focus
                // change has finished.
                QTimer::singleShot(0, zoomValue_, [field = zoomValue_] { field->selectAll(); });
                break;
            case QEvent::FocusOut:
                applyZoomField(false);
                break;
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                // Enter applies the typed zoom and Escape discards it; either way the key is
                // consumed and focus returns to the canvas.
                if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                    applyZoomField(key == Qt::Key_Escape);
                    // Leaving the field: the graph takes the keys again.
                    canvas_->setFocus(Qt::OtherFocusReason);
                    return true;
                }
                break;
            }
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Enter or leaving the field applies the typed zoom; Escape discards it. The
// frame that follows writes the actual zoom back.
void WorkbenchView::applyZoomField(bool discard) {
    // Whatever applyZoomText made of the text, the field ends up showing the canvas's own value.
    if (discard) {
        zoomValue_->setText(canvas_->zoomPercentText());
        return;
    }
    canvas_->applyZoomText(zoomValue_->text());
    zoomValue_->setText(canvas_->zoomPercentText());
}

void WorkbenchView::init() {
    // A second call returns at once.
    if (ready_) return;
    ready_ = true;

    // In the desktop app the launcher comes first; elsewhere the stored
    // workspaces are loaded.
    if (!investigation_->initializeInvestigationStartup()) session_->loadFromLocalStorage();

    // The close handshake belongs to the investigation session: it keeps the
    // window open until the work is safe. A request that came early runs now.
    QPointer<WorkbenchView> self(this);
    // The QPointer guard covers a handler that fires after this view is gone. Any text edit is
    // ended before the session handles the close.
    earlyClose_->bindHandler([self] {
        if (!self) return;
        if (self->context_->screen != nullptr) self->context_->screen->endTextEdit();
        self->investigation_->handleCloseRequest();
    });

    // The history is reset after the workspace state is settled, so startup loading leaves no undo
    // entries.
    session_->ensureWorkspaceState();
    session_->history().resetHistoryToCurrentState();
    session_->syncActiveWorkspaceRecord();
    renderWorkspaceTabs();
    refreshPanels();
    // The launcher's visibility is set before the full render.
    showLauncher(investigation_->launcherVisible());
    requestRender(true);
    // The canvas takes focus only when the launcher is not covering it.
    if (!investigation_->launcherVisible()) canvas_->setFocus(Qt::OtherFocusReason);
}

// --- Investigation -------------------------------------------------------------------

void WorkbenchView::buildInvestigation() {
    // The launcher lives on the stage and stays hidden until showLauncher.
    launcher_ = new LauncherScreen(*investigation_, stage_);
    launcher_->hide();
    recovery_ = new RecoveryDialog(*investigation_, this);
    // The change travels as an int and is cast back in onInvestigationChange.
    investigation_->addListener([this](InvestigationUiChange change) { onInvestigationChange(static_cast<int>(change)); });

    // The view's save action is an explicit save of the current investigation.
    setSaveAction([this](std::function<void(bool)> done) {
        investigation_->saveCurrentInvestigation({.explicitSave = true}, std::move(done));
    });

    // The application going away without a close request (session end).
    if (auto* app = QCoreApplication::instance()) {
        // aboutToQuit covers the application ending without a close request.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { investigation_->persistBeforeSuspend(); });
    }
}

void WorkbenchView::onInvestigationChange(int change) {
    // Changes other than Launcher and Context need nothing here.
    switch (static_cast<InvestigationUiChange>(change)) {
        case InvestigationUiChange::Launcher:
            showLauncher(investigation_->launcherVisible());
            break;
        case InvestigationUiChange::Context:
            applyInvestigationContext();
            syncInvestigationActions();
            break;
        default:
            break;
    }
}

// While the launcher shows, the workspace tabs and the graph with its rail and
// docks are out of sight, and nothing can be imported into or cleared from the
// workspace.
void WorkbenchView::showLauncher(bool visible) {
    // Does nothing before buildInvestigation has run.
    if (launcher_ == nullptr) return;
    popups_->closeAll();
    // The same five parts are hidden while the launcher shows and shown again when it hides.
    for (QWidget* part : {static_cast<QWidget*>(graphHost_), static_cast<QWidget*>(rail_),
                          static_cast<QWidget*>(viewDock_), static_cast<QWidget*>(zoomDock_),
                          static_cast<QWidget*>(tabs_)}) {
        part->setVisible(!visible);
    }
    // The trace panel is closed when the launcher comes up.
    if (visible) modals_->closeDialog(trace_);
    launcher_->setGeometry(stage_->rect());
    launcher_->setVisible(visible);
    if (visible) {
        launcher_->raise();
    } else {
        // Back from the launcher, the stage is laid out again and fully rendered, because its
        // parts were hidden.
        layoutStage();
        requestRender(true);
    }
    // Toasts stay above the launcher as well.
    toasts_->raise();
    syncInvestigationActions();
}

void WorkbenchView::applyInvestigationContext() {
    const InvestigationContextUi ui = investigation_->contextUi();
    // The chip is found by object name in the tab bar. Without it, only the window title is
    // updated.
    if (auto* chip = tabs_->findChild<QLabel*>(QStringLiteral("investigationContextChip"))) {
        chip->setText(QString::fromStdString(ui.name));
        chip->setToolTip(QString::fromStdString(ui.tooltip));
        chip->setAccessibleName(QString::fromStdString(ui.accessibleName));
        chip->setVisible(ui.visible);
    }
    const QString title = QString::fromStdString(ui.windowTitle);
    setWindowTitle(title);
    // When this view is embedded, the top-level window gets the same title.
    if (window() != this) window()->setWindowTitle(title);
}

void WorkbenchView::syncInvestigationActions() {
    // CSV availability follows the session's launcher flag, while clear and delete follow whether
    // the launcher widget is actually shown.
    const bool launcher = investigation_->launcherVisible();
    setShellActionAvailable(menus_->item(QStringLiteral("newProjectBtn")), true);
    setShellActionAvailable(menus_->item(QStringLiteral("loadProjectBtn")), true);
    setShellActionAvailable(menus_->item(QStringLiteral("closeInvestigationBtn")),
                            investigation_->isInvestigationOpen());
    // csvImport_ is null while the constructor runs, before buildCsvImport.
    if (csvImport_ != nullptr) csvImport_->setAvailable(!launcher);
    // The workspace items follow what is on screen.
    const bool launcherShown = launcher_ != nullptr && !launcher_->isHidden();
    setShellActionAvailable(menus_->item(QStringLiteral("clearBtn")), !launcherShown);
    setShellActionAvailable(menus_->item(QStringLiteral("deleteWorkspaceMenuBtn")), !launcherShown);
}

// --- CSV import ----------------------------------------------------------------------

void WorkbenchView::buildCsvImport() {
    CsvImportFlowHooks hooks;
    hooks.setStatus = [this](std::string_view message, const StatusOptions& options) {
        status_->setStatus(message, options);
    };
    // A factory: each call builds a fresh CsvImportHooks.
    hooks.importHooks = [this] {
        CsvImportHooks importHooks;
        importHooks.scheduler = scheduler_.get();
        importHooks.prepareWorkspace = [this](const std::string& title, const std::string& projectFileName,
                                              std::function<void(bool)> done) {
            // The third argument is passed as an empty string.
            session_->prepareWorkspaceForIncomingProject(title, projectFileName, "", std::move(done));
        };
        importHooks.graph = graphRebuildHooks();
        importHooks.fitViewToGraph = [this](State&) { canvas_->fitViewToGraph(1.0); };
        return importHooks;
    };
    // After an import the tabs and panels refresh, the view fits the graph at scale 1.0 and
    // renders, and the canvas takes focus.
    hooks.imported = [this](const CsvImportResult&) {
        renderWorkspaceTabs();
        refreshPanels();
        canvas_->fitViewToGraph(1.0);
        requestRender(true);
        canvas_->setFocus(Qt::OtherFocusReason);
    };
    csvImport_ = new CsvImportFlow(&host_, state_, std::move(hooks), this);

    // QPointer entries become null if a control is deleted.
    std::vector<QPointer<QWidget>> controls{menus_->item(QStringLiteral("importReplaceBtn")),
                                            menus_->item(QStringLiteral("appendBtn"))};
    if (auto* palette = rail_->dataPalette()) {
        controls.emplace_back(palette->findChild<QPushButton*>(QStringLiteral("railCsvImportOption")));
        controls.emplace_back(palette->findChild<QPushButton*>(QStringLiteral("railCsvAppendOption")));
    }
    csvImport_->setImportControls(std::move(controls));
    // Drops are accepted only for CSV files, checked in dragEnterEvent.
    setAcceptDrops(true);
}

namespace {

// The first local .csv file among dragged URLs.
QString droppedCsvFile(const QMimeData* data) {
    // Example: dropping "notes.txt" and "DATA.CSV" picks DATA.CSV, since the suffix check ignores
    // case. Non-local URLs are skipped.
    if (data == nullptr || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0) return path;
    }
    return {};
}

}  // namespace

void WorkbenchView::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is refused while imports are unavailable or busy, an import is pending, or a recovery
    // decision blocks.
    const bool ready = csvImport_->available() && !csvImport_->busy() && !state_.ui.pendingCsvImport &&
                       !investigation_->isInvestigationRecoveryDecisionBlocking();
    if (ready && !droppedCsvFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void WorkbenchView::dropEvent(QDropEvent* event) {
    const QString path = droppedCsvFile(event->mimeData());
    // The checks are repeated at drop time, except for the recovery decision.
    if (path.isEmpty() || !csvImport_->available() || csvImport_->busy() || state_.ui.pendingCsvImport) {
        event->ignore();
        return;
    }
    // Example: an empty transaction list imports in replace mode; a workspace with transactions
    // appends.
    event->acceptProposedAction();
    // A workspace that holds transactions gets the file appended; an empty one takes it.
    const std::string_view mode = state_.transactions.empty() ? CSV_IMPORT_MODE_REPLACE : CSV_IMPORT_MODE_APPEND;
    // The drag's own event loop ends first.
    QPointer<WorkbenchView> self(this);
    // The QPointer guard covers the view being destroyed before the deferred call runs.
    QTimer::singleShot(0, this, [self, path, mode] {
        if (self) self->csvImport_->importFile(path, mode);
    });
}

// A close request that arrived before init is still answered by the capture.
bool WorkbenchView::pendingCloseRequest() const { return earlyClose_->pendingCloseRequest(); }

void WorkbenchView::setStatus(const QString& message, const StatusOptions& options) {
    status_->setStatus(message.toStdString(), options);
}

bool WorkbenchView::openDocumentation() { return openZarevDocumentation(host_, options_.documentationUrl); }

// --- WorkbenchScreen ---------------------------------------------------------------

void WorkbenchView::renderWorkspaceTabs() {
    // The tab strip and the investigation name are redrawn together, then the context chip and
    // title are refreshed.
    tabs_->render(session_->workspaceTabStrip(), QString::fromStdString(state_.io.investigationName));
    // Skipped while no investigation session exists.
    if (investigation_) applyInvestigationContext();
}

void WorkbenchView::refreshPanels() {
    rail_->showGrid(state_.settings.showGrid);
    canvas_->setGridVisible(state_.settings.showGrid);
    syncLayoutLockControls();
    // The trace panel is refreshed only when it is open or holds paths.
    if (modals_->isOpen(trace_) || !state_.view.tracePaths.empty()) trace_->refreshResults();
}

// --- Graph -----------------------------------------------------------------------------

GraphRebuildHooks WorkbenchView::graphRebuildHooks() {
    GraphRebuildHooks hooks;
    hooks.refreshAllPanels = [this](State&) { refreshPanels(); };
    hooks.enforceValidSelection = [this](State&) { canvas_->enforceValidSelection(); };
    // Trace paths are recomputed from the panel's current from and to text.
    hooks.computeTracePaths = [this](State& state) {
        recomputeTracePaths(state, trace_->fromText(), trace_->toText());
    };
    // Graph rebuild commits always reset the progressive state; the caller decides about history.
    hooks.commitStateChange = [this](State&, bool recordHistory) {
        CommitOptions commit;
        commit.recordHistory = recordHistory;
        commit.resetProgressive = true;
        session_->commitStateChange(commit);
    };
    // withDefaultLayoutHooks completes the hook set with its layout hooks.
    return withDefaultLayoutHooks(std::move(hooks));
}

// Each rebuild gets freshly built hooks.
void WorkbenchView::rebuildGraph(bool preserveLayout, bool recordHistory) {
    GraphRebuildOptions rebuild;
    rebuild.preserveLayout = preserveLayout;
    rebuild.recordHistory = recordHistory;
    wb::rebuildGraph(state_, rebuild, graphRebuildHooks());
}

void WorkbenchView::syncLayoutLockControls() {
    const LayoutLockControls controls = layoutLockControls(state_);
    auto* lock = stage_->findChild<QToolButton*>(QStringLiteral("layoutLockBtn"));
    auto* layoutButton = stage_->findChild<QToolButton*>(QStringLiteral("layoutBtn"));
    // lockLabel is a view with no null terminator, so its size is passed explicitly.
    const QString lockLabel = QString::fromUtf8(controls.lockLabel.data(), static_cast<qsizetype>(controls.lockLabel.size()));
    // Both buttons are looked up by name and used without a null check; buildStage creates them.
    lock->setChecked(controls.lockPressed);
    lock->setToolTip(lockLabel);
    lock->setAccessibleName(lockLabel);
    layoutButton->setEnabled(controls.autoLayoutEnabled);
    layoutButton->setToolTip(QString::fromUtf8(controls.autoLayoutTooltip.data(),
                                               static_cast<qsizetype>(controls.autoLayoutTooltip.size())));
    // The lock icon depends on the checked state just set.
    applyIcons();
}

void WorkbenchView::toggleLayoutLock() {
    // The message comes from setLayoutLocked after flipping the current lock state.
    const std::string_view message = setLayoutLocked(state_, !isLayoutLocked(state_));
    syncLayoutLockControls();
    // Committed without options, after the controls are in sync.
    session_->commitStateChange();
    setStatus(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

void WorkbenchView::runAutoLayout() {
    // A refused auto layout only refreshes the controls and forces the locked message.
    if (!autoLayoutGraph(state_)) {
        syncLayoutLockControls();
        StatusOptions always;
        always.force = true;
        setStatus(QString::fromUtf8(LAYOUT_LOCKED_MESSAGE.data(), static_cast<qsizetype>(LAYOUT_LOCKED_MESSAGE.size())),
                  always);
        return;
    }
    canvas_->fitViewToGraph();
    requestRender(true);
    canvas_->fitViewToGraph();
    // A successful layout is committed with a history entry.
    CommitOptions commit;
    commit.recordHistory = true;
    session_->commitStateChange(commit);
    setStatus(QString::fromUtf8(LAYOUT_REFRESHED_MESSAGE.data(),
                                static_cast<qsizetype>(LAYOUT_REFRESHED_MESSAGE.size())));
}

void WorkbenchView::requestRender(bool full) { canvas_->requestRender(full); }

void WorkbenchView::applyAppearance() {
    // The appearance comes from the settings, with the stored system preference.
    const BootAppearance appearance = appearanceForSettings(state_.settings, systemPrefersDark_);
    applyWorkbenchTheme(this, appearance);
    applyStyle();
    applyChromeColours();
    rail_->showGrid(state_.settings.showGrid);
    // Example: "small" gives 0.88, "large" gives 1.18, and any other value gives 1.0.
    const double fontScale = state_.settings.fontSize == "small" ? 0.88 : state_.settings.fontSize == "large" ? 1.18 : 1.0;
    // Without an accent, the render theme gets an empty colour string.
    canvas_->setTheme(makeRenderTheme(appearance.theme == QLatin1String("dark"),
                                      appearance.accent ? appearance.accent->base.name().toStdString() : std::string(),
                                      fontScale));
    update();
}

void WorkbenchView::updateHistoryControls(const HistoryControls& controls) { rail_->showHistoryControls(controls); }

// --- Actions -----------------------------------------------------------------------

void WorkbenchView::setSaveAction(SaveAction save) {
    save_ = std::move(save);
    // The save item is available only with an action installed and no save running.
    setShellActionAvailable(menus_->item(QStringLiteral("saveProjectBtn")), save_ != nullptr && !saving_);
}

void WorkbenchView::runProjectSaveAction(std::function<void(bool)> done) {
    // With no action, or a save already running, done reports false at once.
    if (!save_ || saving_) {
        if (done) done(false);
        return;
    }
    // saving_ and the disabled item block a second save until the callback returns.
    saving_ = true;
    setShellActionAvailable(menus_->item(QStringLiteral("saveProjectBtn")), false);
    QPointer<WorkbenchView> self(this);
    // The guard protects the view's fields; done is still called after the view is gone.
    save_([self, done = std::move(done)](bool saved) {
        if (self) {
            self->saving_ = false;
            // The item comes back as long as a save action is installed.
            setShellActionAvailable(self->menus_->item(QStringLiteral("saveProjectBtn")), self->save_ != nullptr);
        }
        if (done) done(saved);
    });
}

// Read by the delete shortcut; an empty function makes it report false.
void WorkbenchView::setDeleteSelectionAction(std::function<bool()> deleteSelection) {
    deleteSelection_ = std::move(deleteSelection);
}

void WorkbenchView::toggleFullscreen() {
    QWidget* frame = window();
    if (frame->isFullScreen()) {
        // Leaving fullscreen returns to whatever state was recorded when entering it.
        if (restoreMaximized_) {
            frame->showMaximized();
        } else {
            frame->showNormal();
        }
    } else {
        // Recorded before switching, since isMaximized would no longer reflect it once fullscreen.
        restoreMaximized_ = frame->isMaximized();
        frame->showFullScreen();
    }
}

void WorkbenchView::setGridEnabled(bool enabled, bool persist) {
    state_.settings.showGrid = enabled;
    rail_->showGrid(enabled);
    canvas_->setGridVisible(enabled);
    CommitOptions commit;
    // The caller decides whether the grid setting is persisted; the commit always renders.
    commit.persist = persist;
    commit.render = true;
    session_->commitStateChange(commit);
}

void WorkbenchView::onEscape() {
    popups_->closeAll();
    // Escape closes popups, then cancels a rename in progress, or otherwise leaves element-insert
    // mode.
    if (state_.ui.renamingWorkspaceId) {
        session_->cancelWorkspaceRename();
    } else if (!state_.ui.elementInsertType.empty()) {
        state_.ui.elementInsertType.clear();
        requestRender(false);
    }
}

// True only when an investigation session exists and reports the desktop runtime.
bool WorkbenchView::hostPresent() const {
    return context_->investigation != nullptr && context_->investigation->isDesktopRuntime();
}

void WorkbenchView::activateWorkspace(WorkspaceId id) {
    // Activating the active workspace does nothing.
    if (state_.workspaces.activeId == id) return;
    // A failed switch becomes a status message instead of propagating.
    try {
        session_->switchWorkspace(id);
    } catch (const std::exception& error) {
        setStatus(QStringLiteral("Could not switch workspace tab: ") + QString::fromStdString(errorMessage(error)));
    }
}

void WorkbenchView::closeWorkspace(WorkspaceId id, bool remove) {
    CloseWorkspaceOptions closeOptions;
    // remove sets both flags, so deleting also allows removal from the investigation.
    closeOptions.allowInvestigationWorkspaceRemoval = remove;
    closeOptions.deleteWorkspace = remove;
    try {
        session_->closeWorkspaceById(id, closeOptions);
    } catch (const std::exception& error) {
        setStatus(QStringLiteral("Could not close workspace: ") + QString::fromStdString(errorMessage(error)));
    }
}

void WorkbenchView::requestCloseWorkspace(WorkspaceId id) {
    const WorkspaceRecord* record = findWorkspaceRecord(state_.workspaces, id);
    // Unknown ids are ignored.
    if (record == nullptr) return;
    // Workspaces that need no confirmation close straight away, without removal.
    if (!session_->workspaceCloseRequiresConfirmation(id)) {
        closeWorkspace(id, false);
        return;
    }
    // The pending id is stored before the dialog opens; its close hook clears it.
    state_.ui.pendingCloseWorkspaceId = id;
    ConfirmDialog* dialog = confirms_.at(QStringLiteral("closeWorkspaceModal"));
    // With a host present, the message adds that the workspace reopens with the investigation.
    dialog->setMessage(QStringLiteral("Save and close "), quotedTitle(record->title),
                       hostPresent() ? QStringLiteral(". It will reopen next time this investigation is opened.")
                                     : QStringLiteral("."));
    modals_->showModal(dialog);
}

void WorkbenchView::confirmCloseWorkspace() {
    ConfirmDialog* dialog = confirms_.at(QStringLiteral("closeWorkspaceModal"));
    // Read before closeDialog, whose hook resets the pending id.
    const std::optional<WorkspaceId> id = state_.ui.pendingCloseWorkspaceId;
    modals_->closeDialog(dialog);
    if (!id) return;
    const WorkspaceId target = *id;
    // The active workspace is saved first, and a failed save keeps it open. Other workspaces, or a
    // view without a save action, close directly.
    if (state_.workspaces.activeId == target && save_) {
        // The active workspace is saved first; a failed save keeps it open.
        QPointer<WorkbenchView> self(this);
        runProjectSaveAction([self, target](bool saved) {
            if (self && saved) self->closeWorkspace(target, false);
        });
        return;
    }
    closeWorkspace(target, false);
}

void WorkbenchView::requestDeleteWorkspace() {
    const std::optional<WorkspaceId> id = state_.workspaces.activeId;
    const WorkspaceRecord* record = id ? findWorkspaceRecord(state_.workspaces, *id) : nullptr;
    // Deleting requires an active workspace with a record.
    if (record == nullptr) {
        setStatus(QStringLiteral("No workspace is open."));
        return;
    }
    state_.ui.pendingDeleteWorkspaceId = *id;
    ConfirmDialog* dialog = confirms_.at(QStringLiteral("deleteWorkspaceModal"));
    dialog->setMessage(QStringLiteral("Delete "), quotedTitle(record->title),
                       hostPresent() ? QStringLiteral(" from this investigation. It will not reopen with the investigation.")
                                     : QStringLiteral(" from the workspace list."));
    modals_->showModal(dialog);
}

void WorkbenchView::confirmDeleteWorkspace() {
    ConfirmDialog* dialog = confirms_.at(QStringLiteral("deleteWorkspaceModal"));
    const std::optional<WorkspaceId> id = state_.ui.pendingDeleteWorkspaceId;
    modals_->closeDialog(dialog);
    // Confirmed deletion removes the workspace.
    if (id) closeWorkspace(*id, true);
}

void WorkbenchView::requestClearWorkspace() {
    const std::optional<WorkspaceId> id = state_.workspaces.activeId;
    const WorkspaceRecord* record = id ? findWorkspaceRecord(state_.workspaces, *id) : nullptr;
    // Clearing is offered even without a record; the message then names "this workspace".
    state_.ui.pendingClearWorkspace = true;
    ConfirmDialog* dialog = confirms_.at(QStringLiteral("clearWorkspaceModal"));
    // Example: a title of spaces only gives "this workspace" rather than the quoted "Project"
    // fallback.
    const QString title = record != nullptr && !QString::fromStdString(record->title).trimmed().isEmpty()
                              ? quotedTitle(record->title)
                              : QStringLiteral("this workspace");
    dialog->setMessage(QStringLiteral("This will remove all nodes and transactions from "), title, QStringLiteral("."));
    modals_->showModal(dialog);
}

void WorkbenchView::confirmClearWorkspace() {
    ConfirmDialog* dialog = confirms_.at(QStringLiteral("clearWorkspaceModal"));
    // Read before closeDialog, whose hook resets the flag.
    const bool pending = state_.ui.pendingClearWorkspace;
    modals_->closeDialog(dialog);
    if (!pending) return;
    const std::optional<WorkspaceId> id = state_.workspaces.activeId;
    const WorkspaceRecord* record = id ? findWorkspaceRecord(state_.workspaces, *id) : nullptr;
    // The title is captured before the data is cleared; an empty title is quoted as "Project".
    const QString title = quotedTitle(record != nullptr ? record->title : std::string());
    clearProjectData(state_, ClearProjectDataOptions{true}, scheduler_.get());
    refreshPanels();
    requestRender(true);
    CommitOptions commit;
    commit.recordHistory = true;
    // The clear is committed with a history entry.
    session_->commitStateChange(commit);
    setStatus(QStringLiteral("Project ") + title + QStringLiteral(" cleared."));
}

}  // namespace zarev::wb
