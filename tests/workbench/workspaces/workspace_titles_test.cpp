// Workspace titles, project file names and the quoted form of messages; the
// empty workspace snapshot and the content tests.
#include "workbench/workspaces/workspace_titles.h"

#include "workbench/project/project_load.h"
#include "workbench/workspaces/workspace_records.h"
#include "workbench/workspaces/workspace_snapshots.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace zarev::wb {
namespace {

// Ids run 1, 2, ... in the order of the titles, and nextId ends one past the last: {"A", "B"}
// gives ids 1 and 2 and nextId 3.
WorkspacesState withTitles(std::initializer_list<const char*> titles) {
    WorkspacesState workspaces;
    WorkspaceId id = 1;
    for (const char* title : titles) {
        WorkspaceRecord record;
        record.id = id++;
        record.title = title;
        workspaces.items.push_back(record);
    }
    workspaces.nextId = id;
    return workspaces;
}

// The cases show matching ignores case and extra whitespace, reads "01" as 1, skips every form
// that is not the word plus a number, and skips a number too large to hold.
TEST(WorkspaceTitles, NextDefaultTitleTakesTheSmallestFreeNumber) {
    const struct {
        std::initializer_list<const char*> titles;
        const char* next;
    } cases[] = {
        {{}, "Workspace 1"},
        {{"Workspace 1", "workspace 3"}, "Workspace 2"},
        {{"  WORKSPACE   1  ", "Workspace\t2"}, "Workspace 3"},
        {{"Workspace 01"}, "Workspace 2"},
        {{"Workspace 1a", "Workspace", "My workspace 1", "Workspace1"}, "Workspace 1"},
        {{"Workspace 2", "Workspace 99999999999999999999"}, "Workspace 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        EXPECT_EQ(nextDefaultWorkspaceTitle(withTitles(c.titles)), c.next);
    }
    EXPECT_EQ(defaultWorkspaceTitle(7), "Workspace 7");
    // Zero is not used as a number; it yields "Workspace 1".
    EXPECT_EQ(defaultWorkspaceTitle(0), "Workspace 1");
}

// Runs of underscores or dashes become one space, the text is trimmed, one ".json" is dropped in
// any case, and the default project name or nothing left yields the fallback; other extensions
// stay.
TEST(WorkspaceTitles, TitleFromName) {
    const struct {
        const char* name;
        const char* title;
    } cases[] = {
        {"case_file-01.csv", "case file 01"},
        {"  Wallet__A--export.JSON ", "Wallet A export"},
        {"report.csv.json", "report.csv"},
        {"zarev-project.json", "fallback"},
        {"ZAREV_PROJECT", "fallback"},
        {"   ", "fallback"},
        {".json", "fallback"},
        {"notes.txt", "notes.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(workspaceTitleFromName(c.name, "fallback"), c.title);
    }
}

// Output is lowercased, runs of other characters become one dash with none at the ends, and
// non-ASCII letters are dropped: "--Ünïcode & Co!--" gives "n-code-co.json".
TEST(WorkspaceTitles, ProjectFileNameFromSource) {
    const struct {
        const char* source;
        const char* name;
    } cases[] = {
        {"Wallet A", "wallet-a.json"},
        {"case_file-01.csv", "case-file-01.json"},
        {"--Ünïcode & Co!--", "n-code-co.json"},
        {"zarev-project.json", "fallback.json"},
        {"!!!", "fallback.json"},
        {"", "fallback.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(projectFileNameFromSource(c.source, "fallback.json"), c.name);
    }
    // Without a fallback argument the default project name is used.
    EXPECT_EQ(projectFileNameFromSource(""), "zarev-project.json");
}

TEST(WorkspaceTitles, QuotedNamesAndTheCurrentDisplayName) {
    // Names are trimmed before quoting; a blank one becomes "Project".
    EXPECT_EQ(quoteProjectName("  Case 7 "), "\"Case 7\"");
    EXPECT_EQ(quoteProjectName(" "), "\"Project\"");

    // With no records the name comes from the project file, and the default file name shows as
    // "Workspace"; once a record is active its title wins.
    State state;
    state.io.projectFileName = "wallet_trace.json";
    EXPECT_EQ(currentWorkspaceDisplayName(state), "wallet trace");
    state.io.projectFileName = "zarev-project.json";
    EXPECT_EQ(currentWorkspaceDisplayName(state), "Workspace");
    state.workspaces = withTitles({"First", "Second"});
    state.workspaces.activeId = 2;
    EXPECT_EQ(currentWorkspaceDisplayName(state), "Second");
}

TEST(WorkspaceRecords, CreatingARecordTakesTheNextIdAndNeverReusesOne) {
    WorkspacesState workspaces = withTitles({"Workspace 1", "Workspace 3"});
    // The id comes from nextId and the title from the smallest free number, so the two can differ:
    // id 5 with "Workspace 2".
    workspaces.nextId = 5;
    const WorkspaceRecord next = createWorkspaceRecord(workspaces, {});
    EXPECT_EQ(next.id, 5);
    EXPECT_EQ(next.title, "Workspace 2");
    EXPECT_EQ(workspaces.nextId, 6);
    EXPECT_FALSE(next.history.has_value());

    NewWorkspaceRecord given;
    given.id = 9;
    // An explicit id sets the title number and raises nextId to one past it.
    const WorkspaceRecord withId = createWorkspaceRecord(workspaces, given);
    EXPECT_EQ(withId.title, "Workspace 9");
    EXPECT_EQ(workspaces.nextId, 10);

    given.id = 2;  // an explicit lower id leaves nextId alone
    createWorkspaceRecord(workspaces, given);
    EXPECT_EQ(workspaces.nextId, 10);

    // A file-like title is cleaned for display and also gives the project name, unless
    // projectFileName is given.
    NewWorkspaceRecord named;
    named.title = "Exchange_inflows.csv";
    const WorkspaceRecord fromFile = createWorkspaceRecord(workspaces, named);
    EXPECT_EQ(fromFile.title, "Exchange inflows");
    EXPECT_EQ(boost::json::parse(fromFile.snapshot.str()).at("projectName"), "exchange-inflows.json");
    named.projectFileName = "given.json";
    EXPECT_EQ(boost::json::parse(createWorkspaceRecord(workspaces, named).snapshot.str()).at("projectName"), "given.json");
}

// Key order is compared literally; boost::json objects iterate in insertion order.
TEST(WorkspaceSnapshots, TheEmptySnapshotHasItsKeysInOrderAndLoads) {
    const std::string text = createEmptyPersistedWorkspaceProjectSnapshot("case.json");
    const auto root = boost::json::parse(text).as_object();
    std::vector<std::string> keys;
    for (const auto& member : root) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "version", "projectName", "settings", "datasets", "transactions", "csvLabels", "clusterLabels",
                        "nodeNotes", "reportDraft", "manualNodes", "nodeChains", "nodeNetworks", "attributionState",
                        "customElements", "nodePositions", "nodeStyleOverrides", "edgeStyleOverrides", "hiddenNodes",
                        "hiddenEdgeRules", "hiddenTransactions", "tokenPalette", "view", "meta"}));
    EXPECT_EQ(root.at("settings").as_object().size(), 14u);
    EXPECT_EQ(root.at("view"), boost::json::parse(R"({"scale":1,"panX":0,"panY":0})"));
    EXPECT_EQ(root.at("meta"),
              boost::json::parse(R"({"nextDatasetId":1,"nextCustomElementId":1,"totalRows":0,"timeMin":null,"timeMax":null})"));
    EXPECT_FALSE(workspaceSnapshotHasContent(text));

    State state;
    // A label set before loading must be gone after loading the empty snapshot.
    state.clusterLabels["c"] = "x";
    loadProjectFromJson(state, std::string_view(text));
    EXPECT_EQ(state.io.projectFileName, "case.json");
    EXPECT_FALSE(liveWorkspaceHasContent(state));
}

TEST(WorkspaceSnapshots, ContentTests) {
    const std::string empty = createEmptyPersistedWorkspaceProjectSnapshot();
    // Copies the empty snapshot with one member replaced.
    const auto with = [&](const char* key, boost::json::value value) {
        boost::json::value root = boost::json::parse(empty);
        root.as_object()[key] = std::move(value);
        return boost::json::serialize(root);
    };
    const struct {
        const char* name;
        std::string snapshot;
        bool hasContent;
    } cases[] = {
        {"empty", empty, false},
        {"a transaction", with("transactions", boost::json::array{boost::json::object{}}), true},
        {"a token colour", with("tokenPalette", boost::json::object{{"ETH", "#2f7dff"}}), true},
        {"an imported label", with("csvLabels", boost::json::object{{"a", "b"}}), true},
        {"a report finding", with("reportDraft", boost::json::object{{"findings", "Funds moved"}}), true},
        {"only a report title", with("reportDraft", boost::json::object{{"title", "Case"}}), false},
        {"unparseable", "{\"datasets\":[", true},
        {"not an object", "[]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(workspaceSnapshotHasContent(c.snapshot), c.hasContent);
    }

    State state;
    EXPECT_FALSE(liveWorkspaceHasContent(state));
    state.tokenPalette["ETH"] = "#2f7dff";  // only stored snapshots count the palette
    EXPECT_FALSE(liveWorkspaceHasContent(state));
    // An entry counts even when its value is empty.
    state.hiddenTransactions["k"] = {};
    EXPECT_TRUE(liveWorkspaceHasContent(state));
}

TEST(WorkspaceSnapshots, ReplacingTheProjectName) {
    // Only the project name changes; other members keep their values and order.
    const std::string renamed = *replaceSnapshotProjectName(R"({"version":5,"projectName":"a.json","view":{"scale":1.5}})",
                                                            "wallet-a.json");
    EXPECT_EQ(renamed, R"({"version":5,"projectName":"wallet-a.json","view":{"scale":1.5}})");
    EXPECT_FALSE(replaceSnapshotProjectName("not json", "x.json").has_value());
    EXPECT_EQ(snapshotProjectName(renamed), "wallet-a.json");
    // A snapshot that is not an object has no project name and yields an empty string.
    EXPECT_EQ(snapshotProjectName("[1]"), "");
}

}  // namespace
}  // namespace zarev::wb
