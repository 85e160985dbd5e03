// Workspace operations: switch, reorder, rename, new, close and delete (inside
// and outside the Host), opening a project or a workspace snapshot, and the
// undo history's binding to its workspace across switches.
#include "workbench/workspaces/workspace_session.h"

#include "workbench/core/app_error.h"
#include "workbench/workspaces/workspace_records.h"
#include "workspace_support.h"

#include <gtest/gtest.h>

namespace zarev::wb {
namespace {

using namespace testing;

// Dereferences without a check, so callers may only pass ids that exist in state.workspaces.
const WorkspaceRecord& record(const State& state, WorkspaceId id) { return *findWorkspaceRecord(state.workspaces, id); }

// A committed edit of the live workspace with an undo step.
void editLabel(SessionFixture& f, const std::string& label) {
    // An empty label erases the key instead of storing "", so liveLabel reads "" for an empty
    // workspace.
    if (label.empty()) {
        f.state.clusterLabels.erase("cluster:1");
    } else {
        f.state.clusterLabels["cluster:1"] = label;
    }
    // Committing with recordHistory pushes one undo step onto the live workspace's history.
    CommitOptions options;
    options.recordHistory = true;
    f.session->commitStateChange(options);
}

// The switch writes the live state into record 1, then loads record 2. It counts one switch
// capture and renders. Shared labels, imported labels and settings carry across untouched.
TEST(WorkspaceSwitch, TheLiveStateMovesIntoItsRecordAndTheTargetIsLoaded) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}, {2, "B"}});
    f.state.labels["ethereum:0x1111111111111111111111111111111111111111"] = "Shared";
    f.state.csvLabels["ethereum:0x2222222222222222222222222222222222222222"] = "Imported";
    f.state.settings.theme = "dark";
    editLabel(f, "A edited");

    bool done = false;
    // The completion callback receives true only when the switch really happened.
    EXPECT_TRUE(f.session->switchWorkspace(2, {}, [&](bool switched) { done = switched; }));
    EXPECT_TRUE(done);
    EXPECT_EQ(f.state.workspaces.activeId, std::optional<WorkspaceId>(2));
    EXPECT_EQ(liveLabel(f.state), "B");
    EXPECT_EQ(storedLabel(record(f.state, 1).snapshot), "A edited");
    // Shared data stays as it was.
    EXPECT_EQ(f.state.labels.size(), 1u);
    EXPECT_EQ(f.state.csvLabels.size(), 1u);
    EXPECT_EQ(f.state.settings.theme, "dark");
    EXPECT_EQ(f.lastMessage(), "Switched to workspace \"Workspace 2\".");
    EXPECT_EQ(f.state.ui.persistenceMetrics.at("workspaceSwitchCaptures"), 1);
    EXPECT_GT(f.screen.fullRenders, 0);

    // Switching to the workspace that is already active, or to an unknown id, returns false.
    EXPECT_FALSE(f.session->switchWorkspace(2));
    EXPECT_FALSE(f.session->switchWorkspace(7));

    // silentStatus suppresses the status message and skipPersist leaves the persistence generation
    // where it was. Together they make a switch leave no trace apart from the loaded state.
    SwitchWorkspaceOptions quiet;
    quiet.silentStatus = true;
    quiet.skipPersist = true;
    const std::int64_t generation = f.session->persistence().getPersistenceGeneration();
    f.messages.clear();
    f.session->switchWorkspace(1, quiet);
    EXPECT_EQ(liveLabel(f.state), "A edited");
    EXPECT_TRUE(f.messages.empty());
    EXPECT_EQ(f.session->persistence().getPersistenceGeneration(), generation);
}

// While an investigation save is running, the switch captures the live state and then waits. The
// target is loaded and the callback fires only from finishSave.
TEST(WorkspaceSwitch, WaitsForARunningInvestigationSave) {
    FakeInvestigation investigation;
    SessionFixture f(&investigation);
    seedWorkspaces(f, {{1, "A"}, {2, "B"}});
    investigation.saveRunning = true;
    bool finished = false;
    f.session->switchWorkspace(2, {}, [&](bool) { finished = true; });
    // The live state was written into its record first; nothing is replaced
    // until the save is done.
    EXPECT_FALSE(finished);
    EXPECT_EQ(liveLabel(f.state), "A");
    EXPECT_EQ(f.state.workspaces.activeId, std::optional<WorkspaceId>(1));
    investigation.finishSave();
    EXPECT_TRUE(finished);
    EXPECT_EQ(liveLabel(f.state), "B");
}

// A version-9 snapshot throws AppError during the switch. Workspace 1 stays active and live, and
// record 2's text is left as it was. Later edits keep landing in record 1.
TEST(WorkspaceSwitch, ASnapshotThatCannotLoadLeavesTheCurrentWorkspaceActive) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}, {2, "B"}});
    findWorkspaceRecord(f.state.workspaces, 2)->snapshot = R"({"version":9})";
    EXPECT_THROW(f.session->switchWorkspace(2), AppError);
    EXPECT_EQ(f.state.workspaces.activeId, std::optional<WorkspaceId>(1));
    EXPECT_EQ(liveLabel(f.state), "A");
    editLabel(f, "A2");
    EXPECT_EQ(storedLabel(record(f.state, 1).snapshot), "A2");
    EXPECT_EQ(record(f.state, 2).snapshot, R"({"version":9})");
}

// A move removes the source, then inserts it before or after the target. For example, 3 after 1
// gives [1,2], and inserting 3 after 1 gives [1,3,2]. Moving onto itself or onto an unknown id
// returns false. Each real move raises the persistence generation by exactly one.
TEST(WorkspaceTabs, MovingATabBeforeOrAfterAnother) {
    const struct {
        WorkspaceId source;
        WorkspaceId target;
        const char* position;
        bool moved;
        std::vector<WorkspaceId> order;
    } cases[] = {
        {1, 3, "before", true, {2, 1, 3}},  // A at index 0 onto C at index 2 lands at index 1
        {1, 3, "after", true, {2, 3, 1}},
        {3, 1, "before", true, {3, 1, 2}},
        {3, 1, "after", true, {1, 3, 2}},
        {2, 3, "after", true, {1, 3, 2}},
        {2, 2, "before", false, {1, 2, 3}},
        {2, 9, "before", false, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " " + c.position + " " + std::to_string(c.target));
        SessionFixture f;
        seedWorkspaces(f, {{1, "A"}, {2, ""}, {3, ""}});
        const std::int64_t generation = f.session->persistence().getPersistenceGeneration();
        MoveWorkspaceTabOptions options;
        options.position = c.position;
        EXPECT_EQ(f.session->moveWorkspaceTab(c.source, c.target, options), c.moved);
        EXPECT_EQ(idsOf(f.state), c.order);
        EXPECT_EQ(f.session->persistence().getPersistenceGeneration(), generation + (c.moved ? 1 : 0));
    }
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}, {2, ""}});
    // skipPersist still reorders the tabs but leaves the generation unchanged.
    MoveWorkspaceTabOptions quietly;
    quietly.skipPersist = true;
    const std::int64_t generation = f.session->persistence().getPersistenceGeneration();
    f.session->moveWorkspaceTab(2, 1, quietly);
    EXPECT_EQ(idsOf(f.state), (std::vector<WorkspaceId>{2, 1}));
    EXPECT_EQ(f.session->persistence().getPersistenceGeneration(), generation);
}

// A title becomes the project file name in lowercase with hyphens, so "Wallet A" gives
// "wallet-a.json". The snapshot's content is kept.
TEST(WorkspaceTabs, RenamingActiveAndInactiveWorkspaces) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}, {2, "B"}});
    f.session->startWorkspaceRename(2);
    EXPECT_EQ(f.state.ui.renamingWorkspaceId, std::optional<WorkspaceId>(2));
    f.session->finishWorkspaceRename(2, "Wallet A");
    EXPECT_FALSE(f.state.ui.renamingWorkspaceId.has_value());
    EXPECT_EQ(record(f.state, 2).title, "Wallet A");
    EXPECT_EQ(snapshotProjectName(record(f.state, 2).snapshot), "wallet-a.json");
    EXPECT_EQ(storedLabel(record(f.state, 2).snapshot), "B");
    EXPECT_EQ(f.lastMessage(), "Renamed workspace to \"Wallet A\".");

    // An underscore becomes a space and the extension is dropped, so "exchange_flows.csv" gives
    // the title "exchange flows" and the file "exchange-flows.json". Renaming the active workspace
    // also sets io.projectFileName.
    f.session->renameWorkspace(1, "exchange_flows.csv");
    EXPECT_EQ(record(f.state, 1).title, "exchange flows");
    EXPECT_EQ(f.state.io.projectFileName, "exchange-flows.json");
    EXPECT_EQ(snapshotProjectName(record(f.state, 1).snapshot), "exchange-flows.json");

    // Nothing usable keeps the old title; a cancelled rename changes nothing.
    f.messages.clear();
    // A whitespace-only name keeps the old title but still reports it. The cancelled rename, with
    // third argument true, adds no message, so exactly one message remains.
    f.session->finishWorkspaceRename(1, "  ");
    EXPECT_EQ(record(f.state, 1).title, "exchange flows");
    f.session->startWorkspaceRename(1);
    f.session->finishWorkspaceRename(1, "Other", true);
    EXPECT_EQ(record(f.state, 1).title, "exchange flows");
    EXPECT_EQ(f.messages, std::vector<std::string>{"Renamed workspace to \"exchange flows\"."});

    // An inactive snapshot that cannot be parsed keeps its text.
    findWorkspaceRecord(f.state.workspaces, 2)->snapshot = "{broken";
    // The title still changes, but the unparseable snapshot cannot take the new project name, so
    // its text stays "{broken".
    f.session->renameWorkspace(2, "Wallet B");
    EXPECT_EQ(record(f.state, 2).title, "Wallet B");
    EXPECT_EQ(record(f.state, 2).snapshot, "{broken");
}

// The new workspace gets id 4 (nextId after ids 1 and 3) but the title "Workspace 2", since titles
// 1 and 3 are in use. It is empty and has no undo steps. The edit to workspace 1 is written into
// its record, and shared and imported labels stay.
TEST(WorkspaceTabs, ANewWorkspaceIsEmptyKeepsSharedLabelsAndStartsItsOwnHistory) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}, {3, ""}});
    findWorkspaceRecord(f.state.workspaces, 3)->title = "Workspace 3";
    f.state.labels["ethereum:0x1111111111111111111111111111111111111111"] = "Shared";
    f.state.csvLabels["ethereum:0x2222222222222222222222222222222222222222"] = "Imported";
    editLabel(f, "A2");
    std::string opened;
    // With no title given, the callback receives the generated title. No status message is posted.
    f.session->createAndOpenNewWorkspace({}, [&](const std::string& title) { opened = title; });
    EXPECT_EQ(opened, "Workspace 2");
    EXPECT_EQ(idsOf(f.state), (std::vector<WorkspaceId>{1, 3, 4}));
    EXPECT_EQ(f.state.workspaces.activeId, std::optional<WorkspaceId>(4));
    EXPECT_EQ(f.state.workspaces.nextId, 5);
    EXPECT_EQ(liveLabel(f.state), "");
    EXPECT_EQ(f.state.io.projectFileName, "workspace-2.json");
    EXPECT_EQ(f.state.labels.size(), 1u);
    EXPECT_EQ(f.state.csvLabels.size(), 1u);
    EXPECT_TRUE(f.session->history().undoStack().empty());
    EXPECT_EQ(storedLabel(record(f.state, 1).snapshot), "A2");
    EXPECT_TRUE(f.messages.empty());

    // Surrounding spaces are trimmed, the extension dropped, and the underscore turned into a
    // space. The file name is the lowercase, hyphenated title.
    f.session->createAndOpenNewWorkspace("  Wallet_trace.csv ");
    EXPECT_EQ(record(f.state, 5).title, "Wallet trace");
    EXPECT_EQ(f.state.io.projectFileName, "wallet-trace.json");
}

struct CloseCase {
    const char* name;
    bool insideHost;
    // ids lists the records left after the close. hidden lists the
    // closedInvestigationWorkspaceIds. investigationSaves counts the saves made through the fake
    // investigation.
    std::vector<std::pair<WorkspaceId, std::string>> records;  // label "" = empty workspace
    WorkspaceId close;
    CloseWorkspaceOptions options;
    bool saveSucceeds;
    bool closed;
    std::vector<WorkspaceId> ids;
    std::vector<WorkspaceId> hidden;
    WorkspaceId active;
    int investigationSaves;
    std::string message;
};

// Delete with investigation removal allowed. Inside the Host, this removes even a workspace with
// content instead of hiding it.
CloseWorkspaceOptions deleting() {
    CloseWorkspaceOptions options;
    options.allowInvestigationWorkspaceRemoval = true;
    options.deleteWorkspace = true;
    return options;
}

TEST(WorkspaceClose, ClosingAndDeleting) {
    // Turning off persistInvestigationRemoval removes the record without saving the investigation,
    // so the save count in that case stays 0.
    CloseWorkspaceOptions noSave;
    noSave.persistInvestigationRemoval = false;
    const CloseCase cases[] = {
        {"outside: the active one goes, its neighbour takes over", false, {{1, "A"}, {2, "B"}, {3, "C"}}, 1, {}, true,
         true, {2, 3}, {}, 2, 0, "Closed workspace \"Workspace 1\"."},
        {"outside: an inactive tab goes, the active one stays", false, {{1, "A"}, {2, "B"}}, 2, {}, true, true, {1}, {},
         1, 0, "Closed workspace \"Workspace 2\"."},
        {"outside: deleting the last one leaves a new empty workspace", false, {{1, "A"}}, 1, deleting(), true, true,
         {2}, {}, 2, 0, "Deleted workspace \"Workspace 1\"."},
        {"inside: a tab with content is only hidden", true, {{1, "A"}, {2, ""}}, 1, {}, true, true, {1, 2}, {1}, 2, 0,
         "Closed workspace tab \"Workspace 1\". It will reopen next time this investigation is opened."},
        {"inside: an empty tab is removed and the investigation saved", true, {{1, "A"}, {2, ""}}, 2, {}, true, true,
         {1}, {}, 1, 1, "Closed workspace \"Workspace 2\"."},
        {"inside: the only visible tab with content stays", true, {{1, "A"}}, 1, {}, true, false, {1}, {}, 1, 0,
         "At least one workspace tab must stay open."},
        {"inside: the only empty record stays", true, {{1, ""}}, 1, {}, true, false, {1}, {}, 1, 0,
         "At least one workspace tab must stay open."},
        {"inside: deleting removes even a workspace with content", true, {{1, "A"}, {2, "B"}}, 1, deleting(), true,
         true, {2}, {}, 2, 1, "Deleted workspace \"Workspace 1\"."},
        {"inside: a failed save is reported", true, {{1, "A"}, {2, "B"}}, 2, deleting(), false, false, {1}, {}, 1, 1,
         "Workspace delete save warning: \"Workspace 2\" was removed locally but could not be saved to the investigation."},
        {"inside: removal without saving the investigation", true, {{1, "A"}, {2, ""}}, 2, noSave, true, true, {1}, {},
         1, 0, "Closed workspace \"Workspace 2\"."},
    };
    // insideHost sets the fake investigation's desktop flag. That flag decides whether a close
    // hides a tab or removes the record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInvestigation investigation;
        investigation.desktop = c.insideHost;
        investigation.saveSucceeds = c.saveSucceeds;
        SessionFixture f(&investigation);
        seedWorkspaces(f, c.records);
        std::optional<bool> closed;
        // closeWorkspaceById returns true for any known id, even when the close is refused. The
        // callback's argument says whether the close happened.
        EXPECT_TRUE(f.session->closeWorkspaceById(c.close, c.options, [&](bool result) { closed = result; }));
        EXPECT_EQ(closed, std::optional<bool>(c.closed));
        EXPECT_EQ(idsOf(f.state), c.ids);
        // The set of hidden ids is copied into a vector so it can be compared with the expected
        // list in order.
        EXPECT_EQ(std::vector<WorkspaceId>(f.state.ui.closedInvestigationWorkspaceIds.begin(),
                                           f.state.ui.closedInvestigationWorkspaceIds.end()),
                  c.hidden);
        EXPECT_EQ(f.state.workspaces.activeId, std::optional<WorkspaceId>(c.active));
        EXPECT_EQ(investigation.saves, c.investigationSaves);
        EXPECT_EQ(f.lastMessage(), c.message);
        // The live workspace is the active record's.
        EXPECT_EQ(liveLabel(f.state), storedLabel(record(f.state, c.active).snapshot));
    }
    // Only an unknown id makes closeWorkspaceById itself return false.
    EXPECT_FALSE(SessionFixture().session->closeWorkspaceById(5));
}

// Inside the Host, closing tab 2, which has content, hides it for the session. Switching to a
// hidden tab shows it again. If every tab would be hidden, the hidden set is cleared instead.
TEST(WorkspaceClose, AHiddenTabCannotBeClosedAgainAndSwitchingShowsItAgain) {
    FakeInvestigation investigation;
    SessionFixture f(&investigation);
    seedWorkspaces(f, {{1, "A"}, {2, "B"}, {3, ""}});
    f.session->closeWorkspaceById(2);
    EXPECT_FALSE(f.session->canCloseWorkspaceRecord(2));
    EXPECT_EQ(f.session->visibleWorkspaceRecords().size(), 2u);
    // Tabs with content may close while another tab is visible; an empty one
    // while another record exists.
    EXPECT_TRUE(f.session->canCloseWorkspaceRecord(1));
    EXPECT_TRUE(f.session->canCloseWorkspaceRecord(3));
    // With the second argument true, hidden tab 2 still counts as closable.
    EXPECT_TRUE(f.session->canCloseWorkspaceRecord(2, true));
    // Only a tab with content asks for confirmation; the empty tab 3 does not.
    EXPECT_TRUE(f.session->workspaceCloseRequiresConfirmation(1));
    EXPECT_FALSE(f.session->workspaceCloseRequiresConfirmation(3));

    f.session->switchWorkspace(2);
    EXPECT_TRUE(f.state.ui.closedInvestigationWorkspaceIds.empty());

    // When every tab would be hidden, all are shown again.
    f.state.ui.closedInvestigationWorkspaceIds = {1, 2, 3};
    EXPECT_EQ(f.session->visibleWorkspaceRecords().size(), 3u);
    EXPECT_TRUE(f.state.ui.closedInvestigationWorkspaceIds.empty());

    // Outside the Host nothing is hidden and anything may close.
    investigation.desktop = false;
    f.state.ui.closedInvestigationWorkspaceIds = {1};
    EXPECT_EQ(f.session->visibleWorkspaceRecords().size(), 3u);
    EXPECT_TRUE(f.session->canCloseWorkspaceRecord(1));
}

// Tab 3 is hidden, so the strip has two tabs. Tab 1 is the active one and tab 2 the one being
// renamed, so their two flags swap. Both have a close button, labelled with their title.
TEST(WorkspaceTabs, TheTabStripShowsVisibleTabsWithTheirState) {
    FakeInvestigation investigation;
    SessionFixture f(&investigation);
    seedWorkspaces(f, {{1, "A"}, {2, ""}, {3, "C"}});
    f.session->closeWorkspaceById(3);  // hidden for this session
    f.session->startWorkspaceRename(2);
    const WorkspaceTabStrip strip = f.session->workspaceTabStrip();
    ASSERT_EQ(strip.tabs.size(), 2u);
    EXPECT_EQ(strip.tabs[0], (WorkspaceTab{1, "Workspace 1", true, false, true, "Close Workspace 1"}));
    EXPECT_EQ(strip.tabs[1], (WorkspaceTab{2, "Workspace 2", false, true, true, "Close Workspace 2"}));
    EXPECT_FALSE(strip.compact);

    // With content and alone, a tab offers no close button.
    f.session->closeWorkspaceById(2);
    // Only tab 1 is left visible, and it has content, so its close button and label are empty.
    EXPECT_EQ(f.session->workspaceTabStrip().tabs,
              (std::vector<WorkspaceTab>{{1, "Workspace 1", true, false, false, ""}}));

    // Empty tabs are counted. Six keep the strip normal, seven to ten make it compact, and eleven
    // make it compact and dense.
    const struct {
        int tabs;
        bool compact;
        bool dense;
    } sizes[] = {{6, false, false}, {7, true, false}, {10, true, false}, {11, true, true}};
    for (const auto& size : sizes) {
        SessionFixture many;
        std::vector<std::pair<WorkspaceId, std::string>> records;
        for (int id = 1; id <= size.tabs; ++id) records.push_back({id, ""});
        seedWorkspaces(many, records);
        const WorkspaceTabStrip wide = many.session->workspaceTabStrip();
        EXPECT_EQ(wide.compact, size.compact) << size.tabs;
        EXPECT_EQ(wide.dense, size.dense) << size.tabs;
    }
}

// A delete of the active tab waits for a running save. The record is removed and workspace 2
// becomes live only after finishSave, and the callback then gets true.
TEST(WorkspaceClose, ClosingTheActiveTabWaitsForPendingSaves) {
    FakeInvestigation investigation;
    SessionFixture f(&investigation);
    seedWorkspaces(f, {{1, "A"}, {2, "B"}});
    investigation.saveRunning = true;
    std::optional<bool> closed;
    f.session->closeWorkspaceById(1, deleting(), [&](bool result) { closed = result; });
    EXPECT_FALSE(closed.has_value());
    EXPECT_EQ(idsOf(f.state), (std::vector<WorkspaceId>{1, 2}));
    investigation.finishSave();
    EXPECT_EQ(closed, std::optional<bool>(true));
    EXPECT_EQ(idsOf(f.state), (std::vector<WorkspaceId>{2}));
    EXPECT_EQ(liveLabel(f.state), "B");
}

// An empty active workspace takes the project. One with content keeps its own and the project
// opens in a new workspace. "case_file-01.csv" becomes the title "case file 01", while
// io.projectFileName keeps the name exactly as given. In every case the undo history starts empty.
TEST(WorkspaceOpen, AProjectGoesIntoAnEmptyWorkspaceOrANewOne) {
    const std::string project = labelledSnapshot("Imported graph", "case.json");
    const struct {
        const char* name;
        std::string activeLabel;
        bool silent;
        std::vector<WorkspaceId> ids;
        std::string message;
    } cases[] = {
        {"empty active workspace is reused", "", false, {1}, "Loaded project: \"case file 01\""},
        {"active workspace with content", "A", false, {1, 2}, "Loaded project in new workspace: \"case file 01\""},
        {"silent, nothing drawn", "", true, {1}, "Loaded empty project: \"case file 01\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        seedWorkspaces(f, {{1, c.activeLabel}});
        // editLabel with "" erases the label, making the active workspace empty so that it can be
        // reused.
        editLabel(f, c.activeLabel);
        OpenProjectOptions options;
        options.fileName = "case_file-01.csv";
        options.projectFileHandle = "handle-1";
        options.silent = c.silent;
        f.session->openProjectInWorkspace(project, options);
        EXPECT_EQ(idsOf(f.state), c.ids);
        EXPECT_EQ(f.state.workspaces.activeId, std::optional<WorkspaceId>(c.ids.back()));
        EXPECT_EQ(liveLabel(f.state), "Imported graph");
        EXPECT_EQ(record(f.state, c.ids.back()).title, "case file 01");
        EXPECT_EQ(f.state.io.projectFileName, "case_file-01.csv");
        EXPECT_EQ(f.state.io.projectFileHandle, "handle-1");
        EXPECT_EQ(storedLabel(record(f.state, c.ids.back()).snapshot), "Imported graph");
        EXPECT_TRUE(f.session->history().undoStack().empty());
        EXPECT_EQ(f.lastMessage(), c.message);
        if (c.ids.size() > 1) {
            EXPECT_EQ(storedLabel(record(f.state, 1).snapshot), c.activeLabel);
        }
    }
}

// The title comes from the file name if there is one, then the hint, then the project name's stem.
// The default project name gives "Workspace 1". io.projectFileName is the file name if given, else
// the project name.
TEST(WorkspaceOpen, TitlesComeFromFileNameHintOrProjectName) {
    const struct {
        const char* fileName;
        const char* titleHint;
        const char* projectName;
        const char* title;
        const char* projectFileName;
    } cases[] = {
        {"flows.json", "Hint", "named.json", "flows", "flows.json"},
        {"", "Hint", "named.json", "Hint", "named.json"},
        {"", "", "named_case.json", "named case", "named_case.json"},
        {"", "", "zarev-project.json", "Workspace 1", "zarev-project.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SessionFixture f;
        seedWorkspaces(f, {{1, ""}});
        findWorkspaceRecord(f.state.workspaces, 1)->title = "Empty";
        OpenProjectOptions options;
        options.fileName = c.fileName;
        options.titleHint = c.titleHint;
        f.session->openProjectInWorkspace(labelledSnapshot("", c.projectName), options);
        EXPECT_EQ(record(f.state, 1).title, c.title);
        EXPECT_EQ(f.state.io.projectFileName, c.projectFileName);
    }
}

// The version-7 project throws AppError, broken JSON throws PlainError, and a credential field is
// refused with its path in the message. In every case the workspaces and the live label stay as
// they were.
TEST(WorkspaceOpen, AnInvalidProjectChangesNothing) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}});
    EXPECT_THROW(f.session->openProjectInWorkspace(R"({"version":7})"), AppError);
    EXPECT_THROW(f.session->openProjectInWorkspace("{"), PlainError);
    try {
        f.session->openProjectInWorkspace(R"({"version":5,"settings":{"a":{"Etherscan_API_Key":"x"}}})");
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(),
                     "Project file contains a protected credential or account field: settings.a.Etherscan_API_Key.");
    }
    EXPECT_EQ(idsOf(f.state), std::vector<WorkspaceId>{1});
    EXPECT_EQ(liveLabel(f.state), "A");
}

TEST(WorkspaceOpen, AWorkspaceSnapshotBecomesANewWorkspaceWithMergedImportedLabels) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}});
    const std::string kept = "ethereum:0x1111111111111111111111111111111111111111";
    const std::string both = "ethereum:0x2222222222222222222222222222222222222222";
    const std::string incoming = "ethereum:0x3333333333333333333333333333333333333333";
    f.state.csvLabels[kept] = "Kept";
    f.state.csvLabels[both] = "Old";
    // The packaged snapshot carries its own imported labels and an evidence package. Neither may
    // stay inside the stored workspace snapshot.
    boost::json::value package = boost::json::parse(labelledSnapshot("Packaged", "pkg.json"));
    package.as_object()["csvLabels"] = boost::json::object{{both, "New"}, {incoming, "Incoming"}};
    package.as_object()["attributionEvidencePackage"] = boost::json::parse(
        R"({"schemaVersion":2,"versions":{},"verification":{},"subjects":{}})");

    OpenWorkspaceSnapshotOptions options;
    options.titleHint = "Package_import";
    f.session->openWorkspaceSnapshotAsNewWorkspace(boost::json::serialize(package), options);
    EXPECT_EQ(idsOf(f.state), (std::vector<WorkspaceId>{1, 2}));
    EXPECT_EQ(f.state.workspaces.activeId, std::optional<WorkspaceId>(2));
    EXPECT_EQ(record(f.state, 2).title, "Package import");
    EXPECT_EQ(f.state.io.projectFileName, "pkg.json");
    EXPECT_EQ(liveLabel(f.state), "Packaged");
    EXPECT_EQ(storedLabel(record(f.state, 1).snapshot), "A");
    // Imported labels are merged, with the incoming value winning on a shared key, so "Old"
    // becomes "New". Keys only in the session are kept, and new keys are added.
    EXPECT_EQ(*f.state.csvLabels.get(kept), "Kept");
    EXPECT_EQ(*f.state.csvLabels.get(both), "New");
    EXPECT_EQ(*f.state.csvLabels.get(incoming), "Incoming");
    const auto stored = boost::json::parse(record(f.state, 2).snapshot.str()).as_object();
    EXPECT_FALSE(stored.contains("attributionEvidencePackage"));
    EXPECT_FALSE(stored.contains("csvLabels"));
    EXPECT_EQ(f.lastMessage(), "Imported workspace: \"Package import\".");

    // A silent import posts no message. Reusing the same hint gives workspace 3 the same title as
    // workspace 2.
    options.silent = true;
    f.messages.clear();
    f.session->openWorkspaceSnapshotAsNewWorkspace(labelledSnapshot("Second"), options);
    EXPECT_TRUE(f.messages.empty());
    EXPECT_EQ(record(f.state, 3).title, "Package import");
}

// Each workspace has its own undo and redo stacks. Switching sets the current one aside and brings
// back the target's, so undo in workspace 2 never reaches workspace 1's edits.
TEST(WorkspaceHistory, EachWorkspaceUndoesOnlyItsOwnChanges) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}, {2, "B"}});
    editLabel(f, "A1");
    editLabel(f, "A2");
    f.session->switchWorkspace(2);
    EXPECT_TRUE(f.session->history().undoStack().empty());
    editLabel(f, "B1");
    f.session->history().performUndoAction();
    EXPECT_EQ(liveLabel(f.state), "B");
    EXPECT_EQ(f.lastMessage(), "Undo applied.");
    EXPECT_EQ(storedLabel(record(f.state, 2).snapshot), "B");
    // Workspace 1's two edits are held aside under its id while workspace 2 is live.
    EXPECT_EQ(f.session->savedHistory(1)->undoStack.size(), 2u);

    f.session->switchWorkspace(1);
    EXPECT_EQ(f.session->history().undoStack().size(), 2u);
    // The undo in workspace 2 left one redo step, kept with workspace 2's set-aside history.
    EXPECT_EQ(f.session->savedHistory(2)->redoStack.size(), 1u);
    f.session->history().performUndoAction();
    EXPECT_EQ(liveLabel(f.state), "A1");
    f.session->history().performUndoAction();
    EXPECT_EQ(liveLabel(f.state), "A");
    // After both undos, nothing is left to undo and two steps can be redone. The screen's controls
    // show that, with the count in the redo label.
    EXPECT_EQ(f.screen.controls, (HistoryControls{false, "Undo", true, "Redo (2)"}));

    f.session->switchWorkspace(2);
    f.session->history().performRedoAction();
    EXPECT_EQ(liveLabel(f.state), "B1");

    // A deleted workspace's history goes with it.
    f.session->closeWorkspaceById(1, deleting());
    // Deleting workspace 1 also drops the history set aside for it.
    EXPECT_EQ(f.session->savedHistory(1), nullptr);
}

}  // namespace
}  // namespace zarev::wb
