// The shell around the graph: title bar menus and their keys, the workspace
// tab strip, the tool rail, dialogs and the window's global keys.
#include "shell_events.h"
#include "workbench/io/investigation_session.h"
#include "workbench/ui/clipboard.h"
#include "workbench/ui/confirm_dialog.h"
#include "workbench/ui/modal_stack.h"
#include "workbench/ui/popup_list.h"
#include "workbench/ui/theme.h"
#include "workbench/ui/title_menus.h"
#include "workbench/ui/workbench_view.h"
#include "workbench/workspaces/workspace_session.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

// Same QString printer for gtest failure output, quoting the converted text.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

using namespace testing;

// Host bridge that drops every command and reports each URL as opened.
class QuietHost : public bridge::HostBridge {
public:
    void invoke(const std::string&, boost::json::object, bridge::CommandCallback) override {}
    bool openUrl(const std::string&) override { return true; }
};

// A full WorkbenchView at 1400x900, shown, initialised and moved past the launcher; the helpers
// find widgets by object name and read workspace state.
struct Shell {
    // init runs after show, so the view is already visible when it is initialised.
    Shell() : view(host, events, {}) {
        view.resize(1400, 900);
        view.show();
        view.init();
        // The shell around an open workspace: past the launcher.
        view.investigation().setInvestigationLaunchVisible(false);
        settle();
    }
    template <class T = QWidget>
    T* find(const char* id) {
        // Looks up a descendant by object name and returns null when no child of type T has that
        // name.
        return view.findChild<T*>(QLatin1String(id));
    }
    // Tabs share the object name workspaceTab and are told apart by their workspaceId property;
    // only visible matches count.
    QWidget* tab(WorkspaceId id) {
        for (QWidget* candidate : view.findChildren<QWidget*>(QStringLiteral("workspaceTab"))) {
            if (candidate->isVisible() && candidate->property("workspaceId").toLongLong() == id) return candidate;
        }
        return nullptr;
    }
    // Titles come from the state's workspace list in its stored order, which the tests compare
    // with the tab order.
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const WorkspaceRecord& record : view.state().workspaces.items) out.push_back(record.title);
        return out;
    }
    // A committed change with an undo step that gives the workspace content.
    void edit(const std::string& label) {
        // The label is written straight into state, then committed with recordHistory so the
        // change gets an undo step; tests that need undo or a non-empty workspace call this.
        view.state().clusterLabels.insert_or_assign(std::string("cluster:1"), label);
        CommitOptions options;
        options.recordHistory = true;
        view.workspaces().commitStateChange(options);
    }
    static void settle() { testing::settle(); }
    static void key(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        keyClick(target, key, mods);
    }

    QuietHost host;
    bridge::WorkbenchEvents events;
    WorkbenchView view;
};

TEST(ShellMenus, CarryTheirItemsInOrderAndUnwiredItemsSaySo) {
    Shell shell;
    const struct {
        const char* button;
        const char* caption;
        std::vector<const char*> items;
    } menus[] = {
        {"fileMenuBtn", "File",
         {"newProjectBtn", "importWorkspaceBtn", "importReplaceBtn", "appendBtn", "saveProjectBtn", "loadProjectBtn",
          "closeInvestigationBtn", "clearBtn", "deleteWorkspaceMenuBtn"}},
        {"viewMenuBtn", "View", {"openViewToolBtn", "fitViewMenuBtn", "fullscreenMenuBtn"}},
        {"labelsMenuBtn", "Labels", {"openAddLabelBtn", "openLabelDbBtn"}},
        {"exportMenuBtn", "Export", {"exportInvestigationBtn", "exportWorkspaceBtn", "exportCsvBtn", "exportPngBtn"}},
    };
    // Each menu button must carry its caption, and its popup must hold exactly the listed items in
    // the order findChildren returns them.
    for (const auto& menu : menus) {
        auto* button = shell.find<QPushButton>(menu.button);
        ASSERT_NE(button, nullptr) << menu.button;
        EXPECT_EQ(button->text(), menu.caption);
        // menuOf maps a title menu button's object name to its popup list.
        PopupList* list = shell.view.titleMenus().menuOf(button->objectName());
        const auto items = list->findChildren<QPushButton*>();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(menu.items.size())) << menu.button;
        for (std::size_t i = 0; i < menu.items.size(); ++i) EXPECT_EQ(items[i]->objectName(), menu.items[i]);
    }
    EXPECT_EQ(shell.find<QPushButton>("importReplaceBtn")->text(), "Import CSV...");
    EXPECT_EQ(shell.find<QPushButton>("importWorkspaceBtn")->text(), "Import Workspace...");
    EXPECT_FALSE(shell.find<QPushButton>("importWorkspaceBtn")->isEnabled());
    EXPECT_EQ(shell.find<QPushButton>("importWorkspaceBtn")->toolTip(), "Not available yet.");
    EXPECT_EQ(shell.find<QLineEdit>("topSearchInput")->placeholderText(), "Search current workspace");
    EXPECT_EQ(shell.find<QToolButton>("settingsBtn")->accessibleName(), "Settings");

    // Saving is offered once the session provides it.
    int saves = 0;
    // The save action gets a completion callback; done(true) reports success. Once an action is
    // set, the Save item is enabled and its tooltip is empty.
    shell.view.setSaveAction([&](std::function<void(bool)> done) {
        ++saves;
        done(true);
    });
    EXPECT_TRUE(shell.find<QPushButton>("saveProjectBtn")->isEnabled());
    EXPECT_EQ(shell.find<QPushButton>("saveProjectBtn")->toolTip(), "");
}

TEST(ShellMenus, KeyboardMovesThroughButtonsAndEnabledItems) {
    Shell shell;
    shell.view.setSaveAction([](std::function<void(bool)> done) { done(true); });
    auto* file = shell.find<QPushButton>("fileMenuBtn");
    auto* exportButton = shell.find<QPushButton>("exportMenuBtn");
    auto* menu = shell.view.titleMenus().menuOf("fileMenuBtn");

    file->setFocus();
    // Left on the first menu button wraps to the last one (Export); Right on Export wraps back to
    // File.
    Shell::key(file, Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), exportButton) << "Left wraps to the last menu button";
    Shell::key(exportButton, Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), file);

    // New, Import CSV, Append CSV, Save, Open, Clear Workspace and Delete Workspace are the enabled File items.
    Shell::key(file, Qt::Key_Down);
    ASSERT_TRUE(menu->isVisible());
    const auto focusId = [] { return QApplication::focusWidget()->objectName(); };
    EXPECT_EQ(focusId(), "newProjectBtn");
    // Import Workspace and Close Investigation are skipped; Down on the last item wraps to the
    // first, Up on the first wraps to the last, and Home and End jump to the ends.
    const struct {
        Qt::Key key;
        const char* focused;
    } moves[] = {
        {Qt::Key_Down, "importReplaceBtn"},
        {Qt::Key_Down, "appendBtn"},
        {Qt::Key_Down, "saveProjectBtn"},
        {Qt::Key_Down, "loadProjectBtn"},
        {Qt::Key_Down, "clearBtn"},
        {Qt::Key_Down, "deleteWorkspaceMenuBtn"},
        {Qt::Key_Down, "newProjectBtn"},
        {Qt::Key_Up, "deleteWorkspaceMenuBtn"},
        {Qt::Key_Home, "newProjectBtn"},
        {Qt::Key_End, "deleteWorkspaceMenuBtn"},
    };
    for (const auto& move : moves) {
        Shell::key(QApplication::focusWidget(), move.key);
        EXPECT_EQ(focusId(), move.focused);
    }
    // Escape closes the menu and hands focus back to its button.
    Shell::key(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), file);

    // Up opens at the last item; opening another menu closes this one; a
    // click elsewhere closes all.
    Shell::key(file, Qt::Key_Up);
    EXPECT_EQ(focusId(), "deleteWorkspaceMenuBtn");
    click(exportButton);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(shell.view.titleMenus().menuOf("exportMenuBtn")->isVisible());
    // A press on the stage away from the menus closes the open one.
    click(shell.find("workbenchStage"), QPoint(700, 400));
    EXPECT_FALSE(shell.view.titleMenus().menuOf("exportMenuBtn")->isVisible());
}

TEST(ShellTabs, NewSwitchRenameAndReorder) {
    Shell shell;
    ASSERT_EQ(shell.titles(), std::vector<std::string>{"Workspace 1"});
    // Adding a workspace makes it active with id 2 and posts a "Workspace opened" toast.
    click(shell.find("addWorkspaceBtn"));
    Shell::settle();
    EXPECT_EQ(shell.titles(), (std::vector<std::string>{"Workspace 1", "Workspace 2"}));
    EXPECT_EQ(shell.view.state().workspaces.activeId, std::optional<WorkspaceId>(2));
    EXPECT_EQ(shell.view.statusMessages().toasts().back().title, "Workspace opened");

    click(shell.tab(1));
    Shell::settle();
    EXPECT_EQ(shell.view.state().workspaces.activeId, std::optional<WorkspaceId>(1));
    EXPECT_TRUE(shell.tab(1)->property("selected").toBool());

    // Arrow keys move the focus and switch, wrapping.
    shell.tab(1)->setFocus();
    // Left on the first tab wraps to the last; the arrow keys both move the focus and switch the
    // active workspace.
    Shell::key(shell.tab(1), Qt::Key_Left);
    EXPECT_EQ(shell.view.state().workspaces.activeId, std::optional<WorkspaceId>(2));
    EXPECT_EQ(QApplication::focusWidget(), shell.tab(2));
    Shell::key(shell.tab(2), Qt::Key_Home);
    EXPECT_EQ(shell.view.state().workspaces.activeId, std::optional<WorkspaceId>(1));

    // Double-click renames: Enter keeps the text, Escape drops it.
    doubleClick(shell.tab(1));
    Shell::settle();
    auto* field = shell.tab(1)->findChild<QLineEdit*>("workspaceTabRename");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), field);
    // The text is selected first so the typed name replaces it; Return commits the new title.
    field->selectAll();
    typeText(field, "Mixer");
    Shell::key(field, Qt::Key_Return);
    EXPECT_EQ(shell.titles()[0], "Mixer");
    doubleClick(shell.tab(1));
    Shell::settle();
    field = shell.tab(1)->findChild<QLineEdit*>("workspaceTabRename");
    // Without a selection the typed text is appended; Escape drops the edit, keeps the old title
    // and removes the field.
    typeText(field, " dropped");
    Shell::key(field, Qt::Key_Escape);
    EXPECT_EQ(shell.titles()[0], "Mixer");
    EXPECT_EQ(shell.tab(1)->findChild<QLineEdit*>("workspaceTabRename"), nullptr);

    // Dragging tab 1 onto the right half of tab 2 puts it after tab 2; the
    // drop does not count as a click.
    QWidget* source = shell.tab(1);
    QWidget* target = shell.tab(2);
    QWidget* strip = source->parentWidget();
    // The drop point is 4 px inside tab 2's right edge, mapped through the shared strip into tab
    // 1's coordinates, because all the events are sent to tab 1.
    const QPoint dropPoint =
        source->mapFrom(strip, target->mapTo(strip, QPoint(target->width() - 4, target->height() / 2)));
    mouseEvent(source, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    mouseEvent(source, QEvent::MouseMove, dropPoint, Qt::NoButton, Qt::LeftButton);
    auto* mark = shell.find("workspaceTabDropMark");
    EXPECT_TRUE(mark->isVisible());
    // The drop mark sits past tab 2's centre, showing that the drop goes after it.
    EXPECT_GT(mark->x(), target->geometry().center().x());
    mouseEvent(source, QEvent::MouseButtonRelease, dropPoint, Qt::LeftButton, Qt::NoButton);
    Shell::settle();
    EXPECT_EQ(shell.titles(), (std::vector<std::string>{"Workspace 2", "Mixer"}));
    EXPECT_EQ(shell.view.state().workspaces.activeId, std::optional<WorkspaceId>(1));
}

TEST(ShellTabs, ManyTabsScrollAndTheActiveOneStaysInView) {
    Shell shell;
    // Fourteen more workspaces make fifteen, with ids 1 to 15; the last one added, id 15, is
    // active.
    for (int i = 0; i < 14; ++i) click(shell.find("addWorkspaceBtn"));
    Shell::settle();
    EXPECT_TRUE(shell.find("workspaceTabs")->property("dense").toBool());
    QWidget* scroller = shell.find("workspaceTabScroller");
    QWidget* active = shell.tab(15);
    ASSERT_NE(active, nullptr);
    // The active tab's rectangle, mapped into the scroller, must lie wholly inside the scroller,
    // and so must the add button's.
    const QRect shown(active->mapTo(scroller, QPoint(0, 0)), active->size());
    EXPECT_TRUE(scroller->rect().contains(shown)) << "the active tab is scrolled into view";
    EXPECT_TRUE(scroller->rect().contains(
        QRect(shell.find("addWorkspaceBtn")->mapTo(scroller, QPoint(0, 0)), shell.find("addWorkspaceBtn")->size())));
}

TEST(ShellTabs, ClosingAWorkspaceWithContentAsksFirst) {
    Shell shell;
    click(shell.find("addWorkspaceBtn"));
    Shell::settle();
    // The edit goes to the active workspace 2 and gives it content, so closing it asks for
    // confirmation.
    shell.edit("Kept");
    auto* modal = shell.view.confirmDialog("closeWorkspaceModal");
    auto* close = shell.tab(2)->findChild<QToolButton*>("workspaceTabClose");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), "Close Workspace 2");

    click(close);
    Shell::settle();
    ASSERT_TRUE(modal->isVisible());
    // In the desktop app a closed tab comes back when the investigation is opened again.
    EXPECT_EQ(modal->messageText(),
              "Save and close \"Workspace 2\". It will reopen next time this investigation is opened.");
    EXPECT_EQ(shell.view.state().ui.openDialogs, std::vector<std::string>{"closeWorkspaceModal"});
    EXPECT_EQ(QApplication::focusWidget(), modal->cancelButton()) << "Cancel takes the first focus";

    // Escape leaves it open; Tab stays inside it.
    Shell::key(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(modal->isVisible());
    for (int i = 0; i < 4; ++i) {
        Shell::key(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(modal->isAncestorOf(QApplication::focusWidget()));
    }

    click(modal->cancelButton());
    Shell::settle();
    EXPECT_FALSE(modal->isVisible());
    EXPECT_FALSE(shell.view.state().ui.pendingCloseWorkspaceId.has_value());
    // Cancel clears the pending id and resets the message to its generic text, so no workspace
    // name is left behind.
    EXPECT_EQ(modal->messageText(), "Save and close this workspace.");
    EXPECT_EQ(shell.titles().size(), 2u);

    // Confirmed: the active workspace is saved first, then closed.
    int saves = 0;
    // With a save action set, confirming saves exactly once, closes tab 2, makes workspace 1
    // active and empties the dialog list.
    shell.view.setSaveAction([&](std::function<void(bool)> done) {
        ++saves;
        done(true);
    });
    click(shell.tab(2)->findChild<QToolButton*>("workspaceTabClose"));
    Shell::settle();
    click(modal->confirmButton());
    Shell::settle();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(shell.tab(2), nullptr) << "the tab is closed for the session";
    EXPECT_EQ(shell.view.state().workspaces.activeId, std::optional<WorkspaceId>(1));
    EXPECT_TRUE(shell.view.state().ui.openDialogs.empty());
}

TEST(ShellMenus, ClearWorkspaceAsksThenEmptiesTheDataKeepingLabelsWithAnUndoStep) {
    Shell shell;
    // The analyst's label is keyed by an address string; clearing must leave it in place.
    shell.view.state().labels.insert_or_assign(std::string("bitcoin:1abc"), std::string("Exchange"));
    shell.edit("Cleared soon");
    auto* clear = shell.find<QPushButton>("clearBtn");
    ASSERT_TRUE(clear->isEnabled());
    auto* modal = shell.view.confirmDialog("clearWorkspaceModal");

    clear->click();
    Shell::settle();
    ASSERT_TRUE(modal->isVisible());
    // The message names the workspace while the dialog is open and falls back to generic text
    // after cancel.
    EXPECT_EQ(modal->messageText(), "This will remove all nodes and transactions from \"Workspace 1\".");
    click(modal->cancelButton());
    Shell::settle();
    EXPECT_EQ(shell.view.state().clusterLabels.size(), 1u) << "cancel leaves the data";
    EXPECT_EQ(modal->messageText(), "This will remove all nodes and transactions from this workspace view.");

    clear->click();
    Shell::settle();
    click(modal->confirmButton());
    Shell::settle();
    EXPECT_FALSE(modal->isVisible());
    EXPECT_EQ(shell.view.state().clusterLabels.size(), 0u);
    EXPECT_EQ(*shell.view.state().labels.get("bitcoin:1abc"), "Exchange") << "the analyst's labels stay";
    EXPECT_EQ(shell.view.statusMessages().toasts().back().title, "Project \"Workspace 1\" cleared");

    // A single undo brings the cleared cluster label back.
    click(shell.find<QToolButton>("railUndoBtn"));
    EXPECT_EQ(*shell.view.state().clusterLabels.get("cluster:1"), "Cleared soon") << "one undo step brings it back";
}

TEST(ShellDialogs, StackInOrderAndHandTheFocusBack) {
    Shell shell;
    auto* search = shell.find<QLineEdit>("topSearchInput");
    search->setFocus();
    auto* lower = shell.view.confirmDialog("deleteWorkspaceModal");
    auto* upper = shell.view.confirmDialog("duplicateLabelModal");
    shell.view.modals().showModal(lower);
    shell.view.modals().showModal(upper);
    EXPECT_EQ(shell.view.state().ui.openDialogs,
              (std::vector<std::string>{"deleteWorkspaceModal", "duplicateLabelModal"}));
    // The upper dialog gets a higher zOrder (72) than the lower one (70), and one scrim is shown
    // behind the stack.
    EXPECT_EQ(lower->property("zOrder").toInt(), 70);
    EXPECT_EQ(upper->property("zOrder").toInt(), 72);
    EXPECT_TRUE(shell.find("modalScrim")->isVisible());

    // Hiding the upper dialog focuses the lower one's Cancel; hiding the last returns the focus to
    // the search field that had it before any dialog opened.
    shell.view.modals().hideModal(upper);
    EXPECT_EQ(QApplication::focusWidget(), lower->cancelButton());
    shell.view.modals().hideModal(lower);
    EXPECT_EQ(QApplication::focusWidget(), search);
    EXPECT_FALSE(shell.find("modalScrim")->isVisible());
}

TEST(ShellDialogs, ADockedPanelSitsBesideTheRailAndClosesOnAPressOutside) {
    Shell shell;
    int cleanups = 0;
    auto* first = new QFrame(&shell.view);
    first->setObjectName("firstPanel");
    auto* second = new QFrame(&shell.view);
    // Only the first panel gets a cleanup callback; it runs once, when showing the second panel
    // hides the first.
    shell.view.modals().addDialog(first, DialogKind::Docked, [&] { ++cleanups; });
    shell.view.modals().addDialog(second, DialogKind::Docked);

    shell.view.modals().showModal(first);
    auto* rail = shell.find("graphToolRail");
    const QPoint railTopLeft = rail->mapTo(&shell.view, QPoint(0, 0));
    // A docked panel is placed 20 px right of the rail's right edge and level with the rail's top,
    // in view coordinates.
    EXPECT_EQ(first->pos(), QPoint(railTopLeft.x() + rail->width() + 20, railTopLeft.y()));
    EXPECT_TRUE(shell.view.state().ui.openDialogs.empty()) << "docked panels are not stacked";

    shell.view.modals().showModal(second);
    EXPECT_FALSE(first->isVisible()) << "one panel of the group at a time";
    EXPECT_EQ(cleanups, 1);

    // A press inside the panel keeps it open; a press on the graph host closes it.
    click(second, QPoint(5, 5));
    EXPECT_TRUE(second->isVisible());
    click(shell.find("graphHost"), QPoint(600, 400));
    EXPECT_FALSE(second->isVisible());
}

TEST(ShellRail, UndoRedoFollowTheHistoryAndTheGridSwitches) {
    Shell shell;
    auto* undo = shell.find<QToolButton>("railUndoBtn");
    auto* redo = shell.find<QToolButton>("railRedoBtn");
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    shell.edit("first");
    EXPECT_TRUE(undo->isEnabled());
    click(undo);
    EXPECT_EQ(shell.view.state().clusterLabels.size(), 0u);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(redo->isEnabled());
    click(redo);
    EXPECT_EQ(*shell.view.state().clusterLabels.get("cluster:1"), "first");

    auto* grid = shell.find<QToolButton>("railGridBtn");
    EXPECT_EQ(grid->toolTip(), "Show grid");
    click(grid);
    EXPECT_TRUE(shell.view.state().settings.showGrid);
    EXPECT_TRUE(grid->isChecked());
    EXPECT_EQ(grid->toolTip(), "Hide grid");
    // Toggling the grid adds no undo step, so the next undo still removes the cluster label.
    EXPECT_TRUE(undo->isEnabled()) << "the grid records no undo step of its own";
    click(undo);
    EXPECT_EQ(shell.view.state().clusterLabels.size(), 0u);
}

TEST(ShellRail, PalettesOpenBesideTheirButtonsOneAtATime) {
    Shell shell;
    auto* data = shell.find<QToolButton>("railCsvBtn");
    auto* element = shell.find<QToolButton>("railAddElementBtn");
    click(data);
    // The two palettes come in no known order, so the visible one is picked as the data palette.
    auto palettes = shell.find("workbenchStage")->findChildren<QWidget*>("railPalette");
    ASSERT_EQ(palettes.size(), 2);
    QWidget* dataPalette = palettes[0]->isVisible() ? palettes[0] : palettes[1];
    ASSERT_TRUE(dataPalette->isVisible());
    auto* rail = shell.find("graphToolRail");
    // QRect::right() is inclusive, so +1 is the first pixel past the rail, followed by a 12 px
    // gap; the palette's top sits 1 px above the button's top in stage coordinates.
    EXPECT_EQ(dataPalette->x(), rail->geometry().right() + 1 + 12);
    EXPECT_EQ(dataPalette->y(), data->mapTo(shell.find("workbenchStage"), QPoint()).y() - 1);

    // Opening a second palette hides the first; Escape closes whichever is open.
    click(element);
    EXPECT_FALSE(dataPalette->isVisible());
    Shell::key(element, Qt::Key_Escape);
    EXPECT_FALSE(palettes[0]->isVisible() || palettes[1]->isVisible());
}

TEST(ShellKeys, SaveAlwaysUndoAndDeleteOnlyOutsideFields) {
    Shell shell;
    int saves = 0;
    int deletes = 0;
    shell.view.setSaveAction([&](std::function<void(bool)> done) {
        ++saves;
        done(true);
    });
    shell.view.setDeleteSelectionAction([&] {
        ++deletes;
        return true;
    });
    shell.edit("before");
    auto* search = shell.find<QLineEdit>("topSearchInput");
    search->setFocus();
    typeText(search, "0xab");

    Shell::key(search, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves, 1) << "Ctrl+S saves also while typing";
    // Inside a text field Ctrl+Z undoes the field's typing, emptying it, and leaves the workspace
    // label untouched.
    Shell::key(search, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(*shell.view.state().clusterLabels.get("cluster:1"), "before") << "the field's own undo";
    EXPECT_EQ(search->text(), "");
    // Delete in a text field never reaches the delete action.
    Shell::key(search, Qt::Key_Delete);
    EXPECT_EQ(deletes, 0);

    QWidget* graph = shell.find("graphHost");
    // The graph host is made focusable so the key events below go to it and not to a field.
    graph->setFocusPolicy(Qt::StrongFocus);
    graph->setFocus();
    Shell::key(graph, Qt::Key_Delete);
    EXPECT_EQ(deletes, 1);
    Shell::key(graph, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(shell.view.state().clusterLabels.size(), 0u);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } redoKeys[] = {{Qt::Key_Y, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}};
    // Ctrl+Y and Ctrl+Shift+Z both redo the label; each is followed by Ctrl+Z so the next case
    // starts with no labels.
    for (const auto& redoKey : redoKeys) {
        Shell::key(graph, redoKey.key, redoKey.mods);
        EXPECT_EQ(shell.view.state().clusterLabels.size(), 1u);
        Shell::key(graph, Qt::Key_Z, Qt::ControlModifier);
    }

    // Escape cancels a running rename; with a modal dialog open, Delete does nothing.
    shell.view.workspaces().startWorkspaceRename(1);
    Shell::settle();
    Shell::key(graph, Qt::Key_Escape);
    EXPECT_FALSE(shell.view.state().ui.renamingWorkspaceId.has_value());
    // With a modal dialog open, Delete leaves the delete count at 1.
    shell.view.modals().showModal(shell.view.confirmDialog("deleteNodeModal"));
    Shell::key(QApplication::focusWidget(), Qt::Key_Delete);
    EXPECT_EQ(deletes, 1);
}

// Theme names match without regard to case, "system" follows the systemDark flag, and an unknown
// theme resolves to light; each row fixes the accent's base and text colours expected.
TEST(ShellTheme, SettingsResolveToTheThemeAndAccentPair) {
    const struct {
        const char* theme;
        const char* accent;
        bool systemDark;
        const char* resolved;
        const char* base;
        const char* text;
    } cases[] = {
        {"DARK", "black", false, "dark", "#e5e7eb", "#111827"},
        {"light", "black", true, "light", "#111827", "#ffffff"},
        {"system", "Teal", true, "dark", "#0891b2", "#ffffff"},
        {"sepia", "chartreuse", true, "light", "#2f65e8", "#ffffff"},
    };
    for (const auto& c : cases) {
        AppearanceSettings settings;
        settings.theme = c.theme;
        settings.accentColor = c.accent;
        // appearanceForSettings takes the settings and the system's dark flag and returns the
        // resolved theme plus an accent pair, which is present in every row.
        const BootAppearance appearance = appearanceForSettings(settings, c.systemDark);
        EXPECT_EQ(appearance.theme, c.resolved) << c.theme;
        ASSERT_TRUE(appearance.accent.has_value());
        EXPECT_EQ(appearance.accent->base.name(), c.base) << c.accent;
        EXPECT_EQ(appearance.accent->text.name(), c.text) << c.accent;
    }
}

TEST(ShellTheme, ApplyingTheAppearanceRestylesTheWholeShell) {
    Shell shell;
    EXPECT_EQ(shell.view.palette().color(QPalette::Window).name(), "#f4f7fb");
    shell.view.state().settings.theme = "dark";
    shell.view.state().settings.accentColor = "green";
    // applyAppearance reads the state's settings and sets the theme and --accent properties, the
    // palette and the stylesheet of the whole view.
    shell.view.applyAppearance();
    EXPECT_EQ(shell.view.property("theme").toString(), "dark");
    EXPECT_EQ(shell.view.property("--accent").toString(), "#16a34a");
    EXPECT_EQ(shell.view.palette().color(QPalette::Window).name(), "#121821");
    EXPECT_TRUE(shell.view.styleSheet().contains("#1a2535")) << "dark panels";
    EXPECT_TRUE(shell.view.styleSheet().contains("#16a34a")) << "the accent";
    // No '@' character may remain in the final stylesheet.
    EXPECT_FALSE(shell.view.styleSheet().contains("@"));
}

TEST(ShellDocks, ZoomFieldAndLayoutLock) {
    Shell shell;
    auto* zoom = shell.find<QLineEdit>("zoomValue");
    zoom->setFocus();
    // "150 %" with a space is accepted: Return sets the scale to 1.5, writes "150%" back and takes
    // the focus off the field.
    zoom->setText("150 %");
    Shell::key(zoom, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(shell.view.state().view.scale, 1.5);
    EXPECT_EQ(zoom->text(), "150%");
    EXPECT_FALSE(zoom->hasFocus());
    zoom->setFocus();
    zoom->setText("abc");
    // Escape throws away unparsed text and restores the last accepted value.
    Shell::key(zoom, Qt::Key_Escape);
    EXPECT_EQ(zoom->text(), "150%");

    auto* lock = shell.find<QToolButton>("layoutLockBtn");
    auto* layout = shell.find<QToolButton>("layoutBtn");
    EXPECT_EQ(lock->toolTip(), "Lock layout");
    EXPECT_TRUE(layout->isEnabled());
    // The lock toggles the setting, disables Auto Layout with an explaining tooltip and adds no
    // undo step, so Undo stays disabled in this shell with no edits.
    click(lock);
    EXPECT_TRUE(shell.view.state().settings.layoutLocked);
    EXPECT_TRUE(lock->isChecked());
    EXPECT_EQ(lock->toolTip(), "Unlock layout");
    EXPECT_FALSE(layout->isEnabled());
    EXPECT_EQ(layout->toolTip(), "Layout is locked. Unlock layout before using Auto Layout.");
    EXPECT_FALSE(shell.find<QToolButton>("railUndoBtn")->isEnabled()) << "the lock records no undo step";
    click(lock);
    EXPECT_FALSE(shell.view.state().settings.layoutLocked);
    EXPECT_TRUE(layout->isEnabled());
}

TEST(ShellTrace, ThePanelOpensBesideTheRailRunsAndClosesOnAClickOnTheGraph) {
    Shell shell;
    click(shell.find("railTraceBtn"));
    auto* panel = shell.find("traceModal");
    ASSERT_TRUE(panel->isVisible());
    // With From empty, opening the panel focuses From, and results stay hidden until a trace runs.
    EXPECT_EQ(QApplication::focusWidget(), shell.find("traceFromInput"));
    EXPECT_FALSE(shell.find("traceResultsSection")->isVisible());

    auto* limit = shell.find<QSpinBox>("tracePathLimitInput");
    // The spin box writes straight into the settings and updates the options toggle's caption.
    limit->setValue(3);
    EXPECT_EQ(shell.view.state().settings.tracePathLimit, 3);
    EXPECT_EQ(shell.find<QToolButton>("traceOptionsToggle")->text(), "Path limit: 3");

    auto* from = shell.find<QLineEdit>("traceFromInput");
    from->setText("0xabc");
    shell.find<QLineEdit>("traceToInput")->setText("0xdef");
    // Return in From runs the trace; in this shell with no graph data the results list one "No
    // paths found." label.
    Shell::key(from, Qt::Key_Return);
    EXPECT_TRUE(shell.find("traceResultsSection")->isVisible());
    EXPECT_EQ(shell.find<QLabel>("traceResultsTitle")->text(), "Trace results");
    EXPECT_TRUE(shell.find("traceResults")->findChild<QLabel*>()->text() == "No paths found.");

    // Clearing empties the inputs and hides the results.
    click(shell.find("clearTraceBtn"));
    EXPECT_EQ(from->text(), "");
    EXPECT_FALSE(shell.find("traceResultsSection")->isVisible());

    // A second opening with "From" filled focuses "To"; a click on the graph closes it.
    from->setText("0xabc");
    // With From already filled, reopening the panel focuses To; a click on the graph canvas closes
    // it.
    click(shell.find("railTraceBtn"));
    EXPECT_EQ(QApplication::focusWidget(), shell.find("traceToInput"));
    click(shell.find("graphCanvas"), QPoint(500, 300));
    EXPECT_FALSE(panel->isVisible());
}

TEST(ShellClipboard, CopiesTextAndRefusesNothing) {
    // Empty text is refused with false; non-empty text is copied to the system clipboard as is.
    EXPECT_FALSE(copyTextToClipboard(""));
    EXPECT_TRUE(copyTextToClipboard("bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh");
}

}  // namespace
}  // namespace zarev::wb
