// The shell's wiring from start-up to a graph: the launcher first, then
// Import CSV through the file chooser and the mapping dialog, and a dropped
// file taking the same path.
#include "workbench/io/investigation_session.h"
#include "workbench/ui/csv_import_flow.h"
#include "workbench/ui/launcher_screen.h"
#include "workbench/ui/workbench_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zarev::wb {
namespace {

// A host bridge that only records the names of invoked commands; it never calls the callback, so
// no command gets an answer.
class SilentHost : public bridge::HostBridge {
public:
    void invoke(const std::string& name, boost::json::object, bridge::CommandCallback) override {
        invoked.push_back(name);
    }
    bool openUrl(const std::string&) override { return true; }
    std::vector<std::string> invoked;
};

// Fixture CSV paths are resolved from this source file's directory, so the tests do not depend on
// the working directory.
QString fixture(const char* name) {
    return QString::fromStdString(
        (std::filesystem::path(__FILE__).parent_path() / "../../fixtures/csv" / name).lexically_normal().string());
}

class AppFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // Preferences go to an INI file inside the temporary directory, which QTemporaryDir
        // removes when the fixture ends.
        auto settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        view = std::make_unique<WorkbenchView>(host, events, WorkbenchOptions{}, nullptr,
                                               std::make_unique<QtPreferenceStore>(std::move(settings)));
        view->resize(1280, 800);
        // The window must be shown for the isVisible checks, since a child only reports visible
        // once its window is shown.
        view->show();
        view->init();
    }

    // Children are looked up by object name; findChild gives nullptr for a missing name.
    QPushButton* item(const char* id) { return view->findChild<QPushButton*>(QLatin1String(id)); }
    QWidget* widget(const char* id) { return view->findChild<QWidget*>(QLatin1String(id)); }

    // Leaves the launcher as an opened investigation does.
    void enterWorkspace() {
        // Hides the launcher through the investigation controller, the same switch an opened
        // investigation makes.
        view->investigation().setInvestigationLaunchVisible(false);
        ASSERT_FALSE(widget("investigationLaunchScreen")->isVisible());
    }

    // Members are destroyed in reverse order, so the view goes first and dir, host and events
    // outlive it.
    QTemporaryDir dir;
    SilentHost host;
    bridge::WorkbenchEvents events;
    std::unique_ptr<WorkbenchView> view;
};

// On start the launcher is shown, the graph, tabs and data buttons are out of reach, and only New
// and Load project are enabled.
TEST_F(AppFlow, StartsOnTheLauncherWithTheWorkspaceOutOfReach) {
    EXPECT_TRUE(widget("investigationLaunchScreen")->isVisible());
    EXPECT_FALSE(widget("graphHost")->isVisible());
    EXPECT_FALSE(widget("workspaceTabs")->isVisible());
    EXPECT_FALSE(item("importReplaceBtn")->isEnabled());
    EXPECT_FALSE(item("clearBtn")->isEnabled());
    EXPECT_FALSE(item("appendBtn")->isEnabled());
    EXPECT_TRUE(item("newProjectBtn")->isEnabled());
    EXPECT_TRUE(item("loadProjectBtn")->isEnabled());
    EXPECT_FALSE(item("closeInvestigationBtn")->isEnabled());
    EXPECT_EQ(view->windowTitle(), "Zarev Viewer");

    // After leaving the launcher, the graph and tabs show and import and clear become enabled.
    enterWorkspace();
    EXPECT_TRUE(widget("graphHost")->isVisible());
    EXPECT_TRUE(widget("workspaceTabs")->isVisible());
    EXPECT_TRUE(item("importReplaceBtn")->isEnabled());
    EXPECT_TRUE(item("clearBtn")->isEnabled());
}

TEST_F(AppFlow, ImportCsvGoesThroughTheMappingDialogToTheGraph) {
    enterWorkspace();
    QString asked;
    // The chooser is replaced by one that answers at once with a fixture path, so no native dialog
    // opens.
    view->csvImport().setFileChooser([&](std::function<void(const QString&)> chosen) {
        asked = "yes";
        chosen(fixture("etherscan_token_transfers.csv"));
    });

    item("importReplaceBtn")->click();
    EXPECT_EQ(asked, "yes");
    // The Replace button sets the import mode before the parse starts.
    EXPECT_EQ(view->state().ui.csvMode, "replace");
    // The parse runs on the worker: the buttons wait for it.
    EXPECT_FALSE(item("importReplaceBtn")->isEnabled());
    EXPECT_FALSE(item("appendBtn")->isEnabled());

    auto* dialog = view->findChild<QDialog*>("mappingModal");
    ASSERT_NE(dialog, nullptr);
    // QTRY_VERIFY runs the event loop until the worker's result opens the dialog, and fails after
    // its timeout.
    QTRY_VERIFY(dialog->isVisible());
    EXPECT_TRUE(item("importReplaceBtn")->isEnabled());
    ASSERT_TRUE(view->state().ui.pendingCsvImport);

    // Confirming the mapping clears the pending import and fills the transactions and nodes.
    QTest::mouseClick(dialog->findChild<QPushButton*>("mapImportBtn"), Qt::LeftButton);
    QTRY_VERIFY(!dialog->isVisible());
    EXPECT_FALSE(view->state().ui.pendingCsvImport);
    EXPECT_FALSE(view->state().transactions.empty());
    EXPECT_FALSE(view->state().graph.nodes.empty());
    // The import is one undo step.
    EXPECT_TRUE(view->findChild<QToolButton*>("railUndoBtn")->isEnabled());
}

TEST_F(AppFlow, ADroppedCsvFileOpensTheMappingDialogAndAppendsToAFilledWorkspace) {
    enterWorkspace();
    auto* dialog = view->findChild<QDialog*>("mappingModal");

    // Sends a drag-enter and then a drop carrying the file URL, aimed at the centre of the graph
    // host in the view's coordinates.
    const auto drop = [&](const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at = widget("graphHost")->mapTo(view.get(), widget("graphHost")->rect().center());
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &enter);
        // The view must accept a drag that carries a CSV file.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &dropped);
    };

    drop(fixture("etherscan_token_transfers.csv"));
    QTRY_VERIFY(dialog->isVisible());
    // The first drop, into a workspace with no transactions, replaces.
    EXPECT_EQ(view->state().ui.pendingCsvImport->mode, "replace");
    QTest::mouseClick(dialog->findChild<QPushButton*>("mapImportBtn"), Qt::LeftButton);
    QTRY_VERIFY(!dialog->isVisible());
    ASSERT_FALSE(view->state().transactions.empty());

    drop(fixture("multichain_network_column.csv"));
    QTRY_VERIFY(dialog->isVisible());
    // With transactions loaded, the next drop appends.
    EXPECT_EQ(view->state().ui.pendingCsvImport->mode, "append");
    QTest::mouseClick(dialog->findChild<QPushButton*>("mapCancelBtn"), Qt::LeftButton);
    // Cancel hides the dialog at once, so no polling is needed.
    EXPECT_FALSE(dialog->isVisible());
}

}  // namespace
}  // namespace zarev::wb
