// What runs without a window: opening or creating an investigation by its
// folder and saving it; and the package commands of the File menu.
#include "workbench/io/package_commands.h"

#include "session_support.h"

#include <gtest/gtest.h>

namespace zarev::wb {
namespace {

using namespace testing;

// Drives an investigation session and the package commands against a scripted fake Host, with no
// window, inside a SessionHarness. Each Host command is set to fail, answer or compute its reply
// before the flow starts. scheduler.runPosted then runs the posted asynchronous steps so their
// callbacks finish before the checks. The checks read back which commands were sent, their
// arguments and order, the last status message and the dirty flag.
TEST(HeadlessInvestigation, CreatesAMissingInvestigationInItsAuthorisedParentThenSaves) {
    SessionHarness h;
    // Open fails with the missing-folder sentence, which steers the session to create instead. The
    // create reply builds its path from the parentPath and name the session sent.
    h.host.failWith("zarev_open_investigation", "Investigation folder does not exist.");
    h.host.respondWith("zarev_create_investigation", [](const boost::json::object& args) {
        return bridge::CommandOutcome::success(investigationRecord(
            std::string(args.at("parentPath").as_string()) + "/" + std::string(args.at("name").as_string()),
            std::string(args.at("name").as_string()), nullptr, nullptr, "1714521700"));
    });
    bool ready = false;
    // The trailing slash is dropped before splitting, as the checks below show:
    // "/data/cases/Harbor/" becomes parent "/data/cases" and name "Harbor".
    h.session->openOrCreateInvestigationAt("/data/cases/Harbor/", [&](bool ok) { ready = ok; });
    h.scheduler.runPosted();
    ASSERT_TRUE(ready);
    EXPECT_EQ(h.host.countOf("zarev_pick_investigation_parent_folder"), 0u) << "no dialog without a window";
    const auto* create = h.host.lastOf("zarev_create_investigation");
    EXPECT_EQ(create->args.at("parentPath"), "/data/cases");
    EXPECT_EQ(create->args.at("name"), "Harbor");
    EXPECT_EQ(h.lastMessage(), "Created investigation \"Harbor\".");

    // Marks the investigation dirty so the explicit save has content to write.
    h.change();
    bool saved = false;
    h.session->saveCurrentInvestigation({.explicitSave = true}, [&](bool ok) { saved = ok; });
    h.scheduler.runPosted();
    EXPECT_TRUE(saved);
    EXPECT_EQ(h.host.lastOf("zarev_save_investigation")->args.at("path"), "/data/cases/Harbor");
    EXPECT_FALSE(h.state.io.investigationDirty);
}

TEST(HeadlessInvestigation, AnInvestigationThatCannotBeOpenedIsNotReplaced) {
    SessionHarness h;
    // Any other open failure must not fall through to creating a new investigation over the
    // existing folder.
    h.host.failWith("zarev_open_investigation", "Investigation recovery data is not a regular file.");
    bool ready = true;
    h.session->openOrCreateInvestigationAt("/data/cases/Harbor", [&](bool ok) { ready = ok; });
    h.scheduler.runPosted();
    EXPECT_FALSE(ready);
    EXPECT_EQ(h.host.countOf("zarev_create_investigation"), 0u);
    EXPECT_EQ(h.lastMessage(), "Investigation open error: Investigation recovery data is not a regular file.");
}

TEST(PackageCommands, ExportTheInvestigationAfterSavingIt) {
    SessionHarness h;
    PackageCommands packages(h.context, *h.workspaces, *h.session, &h.host);
    h.openCase();
    h.change();
    // Stands in for the path chosen in the Host's save dialog.
    h.host.answerWith("zarev_export_investigation_archive", "/exports/case.zip");
    packages.exportCurrentInvestigationPackage();
    h.scheduler.runPosted();
    EXPECT_EQ(h.messages.front(), "Preparing investigation export...");
    EXPECT_EQ(h.lastMessage(), "Investigation exported to /exports/case.zip.");
    const auto names = h.host.names();
    // Positions in the call log: the save must come before the archive export.
    const auto save = std::find(names.begin(), names.end(), "zarev_save_investigation");
    const auto archive = std::find(names.begin(), names.end(), "zarev_export_investigation_archive");
    EXPECT_LT(save, archive) << "the archive holds the saved investigation";
    const std::string name(h.host.lastOf("zarev_export_investigation_archive")->args.at("defaultFileName").as_string());
    // The default file name is built from the investigation name plus a time stamp, with ".zip"
    // added.
    EXPECT_EQ(name, "case-20240501-000000.zip");

    // A failing save makes the whole export stop, so no archive of unsaved content is made.
    h.host.failWith("zarev_save_investigation", "Disk full.");
    h.change();
    packages.exportCurrentInvestigationPackage();
    h.scheduler.runPosted();
    EXPECT_EQ(h.lastMessage(), "Investigation export canceled.");
}

TEST(PackageCommands, WorkspacePackagesNeedAnOpenInvestigation) {
    SessionHarness h;
    PackageCommands packages(h.context, *h.workspaces, *h.session, &h.host);
    // With no investigation open, both commands refuse at once with a message, so no runPosted is
    // needed before the check.
    packages.importWorkspacePackage();
    EXPECT_EQ(h.lastMessage(), "Open or create an investigation before importing a workspace.");
    packages.exportCurrentWorkspacePackage();
    EXPECT_EQ(h.lastMessage(), "Open or create an investigation before exporting a workspace.");

    h.openCase();
    // A null answer is what a cancelled file picker returns.
    h.host.answerWith("zarev_import_workspace_archive", nullptr);
    packages.importWorkspacePackage();
    h.scheduler.runPosted();
    EXPECT_EQ(h.lastMessage(), "Workspace import canceled.");

    h.host.answerWith("zarev_export_workspace_archive", "/exports/w.zarev-workspace.zip");
    packages.exportCurrentWorkspacePackage();
    h.scheduler.runPosted();
    EXPECT_EQ(h.lastMessage(), "Workspace exported to /exports/w.zarev-workspace.zip.");
    const auto* call = h.host.lastOf("zarev_export_workspace_archive");
    EXPECT_EQ(call->args.at("title"), "Workspace 1");
    // The title "Workspace 1" becomes the prefix "workspace-1-", followed by a time stamp and
    // ".zarev-workspace.zip".
    EXPECT_EQ(call->args.at("defaultFileName"), "workspace-1-20240501-000000.zarev-workspace.zip");
}

}  // namespace
}  // namespace zarev::wb
