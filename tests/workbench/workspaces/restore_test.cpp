// Restoring a session from an envelope (order, active workspace by launch
// preference, device preferences first, restore switched off) and the start-up
// restore from the Workbench's own storage.
#include "workbench/workspaces/workspace_session.h"

#include "workbench/workspaces/workspace_records.h"
#include "workbench/project/snapshot_support.h"
#include "workbench/project/transaction_json.h"
#include "workspace_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

namespace zarev::wb {
namespace {

using namespace testing;

// Builds a version-4 envelope around the given records, kept in the order given. Each record gets
// the title "T" plus its id and the snapshot labelledSnapshot(label). The label "<corrupt>"
// instead gives the snapshot text "{oops", which is not JSON. The shared part always holds one
// label, a dark theme with a green accent, and autoSaveWorkspace false. nextWorkspaceId is always
// written as 1, so each restore has to work out the next id itself.
std::string envelopeText(const std::vector<std::pair<WorkspaceId, std::string>>& records, WorkspaceId active,
                         const std::string& extraShared = "") {
    std::string text = R"({"appVersion":4,"activeWorkspaceId":)" + std::to_string(active) +
                       R"(,"nextWorkspaceId":1,"shared":{"labels":{"ethereum:0x1111111111111111111111111111111111111111":"Hot"},)"
                       R"("appearance":{"theme":"dark","accentColor":"green"},"general":{"autoSaveWorkspace":false})" +
                       extraShared + R"(},"workspaces":[)";
    // A comma goes before every entry but the first. Records {3,1,2} are written as
    // [entry3,entry1,entry2], which leaves the sorting to the restore.
    bool first = true;
    for (const auto& [id, label] : records) {
        if (!first) text += ",";
        first = false;
        boost::json::object entry{{"id", id}, {"title", "T" + std::to_string(id)}};
        // The "<corrupt>" sentinel is the one way a caller asks for a workspace that the restore
        // has to repair rather than parse.
        entry["snapshot"] = label == "<corrupt>" ? std::string("{oops") : labelledSnapshot(label);
        text += boost::json::serialize(entry);
    }
    return text + "]}";
}

// The records are stored as 3,1,2, with 2 active. The restore sorts them by id and loads record 2
// as the live workspace. It derives nextId as the largest id plus one (3 + 1 = 4), ignoring the
// stored 1. It drops imported csv labels, applies the shared settings and the appearance exactly
// once, and starts an empty undo history bound to workspace 2.
TEST(RestoreAppState, RecordsComeBackInIdOrderWithTheActiveWorkspaceLoaded) {
    SessionFixture f;
    // This imported label is not in the envelope, so the restore has to clear csvLabels rather
    // than merge into it.
    f.state.csvLabels["stale"] = "gone";
    const auto result =
        f.session->restoreAppStateFromStorage(boost::json::parse(envelopeText({{3, "C"}, {1, "A"}, {2, "B"}}, 2)));
    EXPECT_TRUE(result.restoredWorkspaces);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(idsOf(f.state), (std::vector<WorkspaceId>{1, 2, 3}));
    EXPECT_EQ(f.state.workspaces.activeId, std::optional<WorkspaceId>(2));
    EXPECT_EQ(f.state.workspaces.nextId, 4);
    EXPECT_EQ(liveLabel(f.state), "B");
    // This is the single shared label that envelopeText always writes.
    EXPECT_EQ(f.state.labels.size(), 1u);
    EXPECT_TRUE(f.state.csvLabels.empty());
    EXPECT_EQ(f.state.settings.theme, "dark");
    EXPECT_EQ(f.state.settings.accentColor, "green");
    EXPECT_FALSE(f.state.settings.autoSaveWorkspace);
    EXPECT_TRUE(f.session->history().undoStack().empty());
    // The undo stack is empty, but the history is already bound to the restored active workspace.
    // A later commit therefore lands in workspace 2's history.
    EXPECT_EQ(f.state.history.workspaceId, std::optional<WorkspaceId>(2));
    EXPECT_EQ(f.screen.appearanceApplied, 1);
}

TEST(RestoreAppState, TheLaunchPreferenceChoosesTheActiveWorkspace) {
    // Each case stores records 3 and 1, in that order, together with an active id. It expects the
    // resulting ids, the active id, and the title of the active record.
    const struct {
        const char* preference;
        WorkspaceId storedActive;
        std::vector<WorkspaceId> ids;
        WorkspaceId active;
        std::string activeTitle;
    } cases[] = {
        {"last-opened", 3, {1, 3}, 3, "T3"},
        {"last-opened", 8, {1, 3}, 3, "T3"},  // unknown active id: the first one stored
        {"first", 3, {1, 3}, 1, "T1"},
        {"new", 3, {1, 3, 4}, 4, "Workspace 1"},
    };
    // Each case gets a fresh fixture, so no restore sees the state of an earlier one.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.preference) + " " + std::to_string(c.storedActive));
        SessionFixture f;
        boost::json::value envelope = boost::json::parse(envelopeText({{3, "C"}, {1, "A"}}, c.storedActive));
        // Replacing the whole general object also drops autoSaveWorkspace. The launch preference
        // is then the only general setting the envelope holds.
        envelope.at("shared").as_object()["general"] = boost::json::object{{"defaultWorkspaceOnLaunch", c.preference}};
        f.session->restoreAppStateFromStorage(envelope);
        // Under "new", a fresh workspace is appended with id 4, the largest stored id plus one. It
        // becomes active even though id 3 is stored as active.
        EXPECT_EQ(idsOf(f.state), c.ids);
        EXPECT_EQ(f.state.workspaces.activeId, std::optional<WorkspaceId>(c.active));
        // findWorkspaceRecord is dereferenced without a check, so every case must name an active
        // id that exists after the restore.
        EXPECT_EQ(findWorkspaceRecord(f.state.workspaces, c.active)->title, c.activeTitle);
    }
}

// A device record replaces the envelope's preferences instead of merging with them. The envelope's
// green accent and autoSaveWorkspace false are not kept, and the settings fall back to blue and
// true. The device's "first" also overrides the stored active id 2, so workspace 1 becomes active.
TEST(RestoreAppState, TheDevicePreferencesWinOverTheEnvelope) {
    SessionFixture f;
    DevicePreferenceRecord device;
    device.appearance.theme = "light";
    device.appearance.fontSize = "large";
    device.general.defaultWorkspaceOnLaunch = "first";
    f.device.record = device;
    f.session->restoreAppStateFromStorage(boost::json::parse(envelopeText({{1, "A"}, {2, "B"}}, 2)));
    EXPECT_EQ(f.state.settings.theme, "light");
    EXPECT_EQ(f.state.settings.fontSize, "large");
    EXPECT_EQ(f.state.settings.accentColor, "blue");
    EXPECT_TRUE(f.state.settings.autoSaveWorkspace);
    EXPECT_EQ(f.state.workspaces.activeId, std::optional<WorkspaceId>(1));
}

// With restorePreviousWorkspace false, only a restore flagged as startup discards the stored
// workspaces. It then creates one empty workspace with id 1 and nextId 2 and resets the project
// file name. The same envelope restored without the flag keeps workspaces 4 and 5.
TEST(RestoreAppState, RestoreSwitchedOffStartsEmptyOnlyAtStartUp) {
    boost::json::value envelope = boost::json::parse(envelopeText({{4, "D"}, {5, "E"}}, 5));
    envelope.at("shared").as_object()["general"] = boost::json::object{{"restorePreviousWorkspace", false}};

    SessionFixture atStartup;
    RestoreAppStateOptions startup;
    // Leaving startup false, as the second fixture does, is the path that ignores the preference.
    startup.startup = true;
    const auto result = atStartup.session->restoreAppStateFromStorage(envelope, startup);
    EXPECT_FALSE(result.restoredWorkspaces);
    EXPECT_EQ(idsOf(atStartup.state), std::vector<WorkspaceId>{1});
    EXPECT_EQ(titlesOf(atStartup.state), std::vector<std::string>{"Workspace 1"});
    EXPECT_EQ(atStartup.state.workspaces.nextId, 2);
    EXPECT_EQ(atStartup.state.io.projectFileName, "zarev-project.json");
    EXPECT_EQ(atStartup.state.labels.size(), 1u);  // shared labels still restored

    // An investigation never loses its workspaces to this preference.
    SessionFixture investigation;
    // These are the default options, with startup left false.
    EXPECT_TRUE(investigation.session->restoreAppStateFromStorage(envelope).restoredWorkspaces);
    EXPECT_EQ(idsOf(investigation.state), (std::vector<WorkspaceId>{4, 5}));
    EXPECT_EQ(liveLabel(investigation.state), "E");
}

// A JSON array is not an envelope. The restore still reports restoredWorkspaces and falls back to
// one empty "Workspace 1" with nextId 2. It leaves the settings as they were, so the theme set
// just before survives.
TEST(RestoreAppState, AValueThatIsNotAnEnvelopeGivesOneEmptyWorkspace) {
    SessionFixture f;
    f.state.settings.theme = "dark";
    const auto result = f.session->restoreAppStateFromStorage(boost::json::parse("[1,2]"));
    EXPECT_TRUE(result.restoredWorkspaces);
    EXPECT_EQ(titlesOf(f.state), std::vector<std::string>{"Workspace 1"});
    EXPECT_EQ(f.state.workspaces.nextId, 2);
    EXPECT_EQ(f.state.settings.theme, "dark");
}

// Workspace 1 gets one undo step, and switching to 2 sets that history aside. A restore that
// replaces the records must drop the set-aside history and start an empty stack.
TEST(RestoreAppState, ReplacingTheRecordsDropsSetAsideHistories) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}, {2, "B"}});
    f.state.clusterLabels["cluster:1"] = "A1";
    CommitOptions step;
    step.recordHistory = true;
    f.session->commitStateChange(step);
    f.session->switchWorkspace(2);
    ASSERT_NE(f.session->savedHistory(1), nullptr);
    f.session->restoreAppStateFromStorage(boost::json::parse(envelopeText({{1, "X"}, {2, "Y"}}, 1)));
    EXPECT_EQ(f.session->savedHistory(1), nullptr);
    EXPECT_TRUE(f.session->history().undoStack().empty());
    // With the stack empty, undo is a no-op, so the live label stays at the restored "X".
    f.session->history().performUndoAction();
    EXPECT_EQ(liveLabel(f.state), "X");
}

// What a restore leaves behind: every record, the live workspace written out
// and the undo baseline.
struct RestoredSession {
    // Each tuple holds the id, title and stored snapshot text of a record, in the order the
    // restore left them.
    std::vector<std::tuple<WorkspaceId, std::string, std::string>> records;
    std::optional<WorkspaceId> active;
    // This is the live workspace serialised after the restore. Two restores can then be compared
    // even when the active record's stored text is written lazily.
    std::string live;
    std::string baseline;
    std::vector<std::string> warnings;

    // The defaulted equality compares every field, so one EXPECT_EQ checks the records, the active
    // id, the live text, the baseline and the warnings at once.
    bool operator==(const RestoredSession&) const = default;
};

// Every call restores into a new fixture, so comparing two calls compares two independent sessions
// built from the same normalised state.
RestoredSession restoreFrom(const NormalizedAppState& envelope) {
    SessionFixture f;
    RestoredSession out;
    out.warnings = f.session->restoreAppStateFromStorage(envelope).warnings;
    for (const auto& record : f.state.workspaces.items) out.records.emplace_back(record.id, record.title, record.snapshot);
    out.active = f.state.workspaces.activeId;
    out.live = serializeWorkspaceSnapshot(f.state);
    out.baseline = f.state.history.currentSnapshot;
    return out;
}

// The active workspace is loaded from the tree its repair checked; loading
// its snapshot text instead must give the very same session.
TEST(RestoreAppState, TheCheckedTreeRestoresWhatTheSnapshotTextRestores) {
    // The numbers are spelled as 2.0, -0.0, 1e2 and other exponent forms, which re-serialising
    // could write differently. Restoring from the parsed tree must still match restoring from this
    // exact text.
    const std::string odd =
        R"({"version":5,"projectName":"odd.json","view":{"scale":2.0,"panX":-0.0,"panY":1e2},)"
        R"("meta":{"nextDatasetId":3.0,"nextCustomElementId":1e0,"timeMin":1.5e3,"timeMax":1e400},)"
        R"("nodePositions":{"ethereum:0x1111111111111111111111111111111111111111":{"x":1e20,"y":-5.0}},)"
        R"("clusterLabels":{"cluster:1":"Odd"}})";
    // This version-1 snapshot carries dataControl. Normalising migrates it and trims it, so its
    // stored text changes before any restore.
    const std::string old = R"({"version":1,"projectName":"old.json","dataControl":{"x":1},"clusterLabels":{"cluster:1":"Old"}})";
    const auto entry = [](WorkspaceId id, const std::string& snapshot) {
        return boost::json::object{{"id", id}, {"title", "T" + std::to_string(id)}, {"snapshot", snapshot}};
    };
    // The envelope is written with autoSaveWorkspace false, nextWorkspaceId 1 and the given launch
    // preference, which defaults to last-opened.
    const auto envelope = [](int version, WorkspaceId active, boost::json::array workspaces,
                             const char* launch = "last-opened") {
        const boost::json::object general{{"autoSaveWorkspace", false}, {"defaultWorkspaceOnLaunch", launch}};
        return boost::json::value{{"appVersion", version},
                                  {"activeWorkspaceId", active},
                                  {"nextWorkspaceId", 1},
                                  {"shared", boost::json::object{{"general", general}}},
                                  {"workspaces", std::move(workspaces)}};
    };
    // treeKept is whether normalising keeps the checked tree of the active snapshot. The table
    // expects no tree in three cases: when the active snapshot needed repair, when a repaired
    // record with the active id comes first, and when the active id matches no record. Two valid
    // records sharing the active id still keep one.
    const struct {
        const char* name;
        boost::json::value envelope;
        bool treeKept;
    } cases[] = {
        {"plain", envelope(4, 2, {entry(1, labelledSnapshot("A")), entry(2, labelledSnapshot("B"))}), true},
        {"numbers written unusually", envelope(4, 1, {entry(1, odd)}), true},
        {"snapshot migrated and trimmed", envelope(4, 3, {entry(2, labelledSnapshot("B")), entry(3, old)}), true},
        {"older envelope", envelope(1, 1, {entry(1, labelledSnapshot("A"))}), true},
        {"active snapshot repaired", envelope(4, 2, {entry(1, labelledSnapshot("A")), entry(2, "{oops")}), false},
        {"active id repeated after a repaired one", envelope(4, 2, {entry(2, "{oops"), entry(2, labelledSnapshot("B"))}),
         false},
        {"repeated active id", envelope(4, 2, {entry(2, labelledSnapshot("A")), entry(2, labelledSnapshot("B"))}), true},
        {"unknown active id", envelope(4, 9, {entry(1, labelledSnapshot("A"))}), false},
        {"first workspace launched", envelope(4, 2, {entry(1, labelledSnapshot("A")), entry(2, old)}, "first"), true},
        {"new workspace launched", envelope(4, 2, {entry(1, labelledSnapshot("A")), entry(2, old)}, "new"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<NormalizedAppState> normalized = normalizePersistedAppStatePayload(c.envelope);
        ASSERT_TRUE(normalized.has_value());
        EXPECT_EQ(normalized->activeTree != nullptr, c.treeKept);
        // Resetting activeTree on a copy forces that restore to parse the snapshot text. It gives
        // the reference result for the tree path to match.
        NormalizedAppState textOnly = *normalized;
        textOnly.activeTree.reset();
        const RestoredSession fromText = restoreFrom(textOnly);
        // This restore takes the tree out of normalized. That is why the restore below, from the
        // same value, goes through the text.
        const RestoredSession fromTree = restoreFrom(*normalized);
        EXPECT_EQ(fromTree, fromText);
        // Taken by the restore: a second one reads the text.
        EXPECT_EQ(restoreFrom(*normalized), fromText);
        // The active text left to the tree is written only where the restore needs it.
        EnvelopeReadOptions leave;
        // With this option the active record's snapshot text may be left empty, to be written from
        // the checked tree only when it is needed.
        leave.leaveActiveTextToTree = true;
        const std::optional<NormalizedAppState> left = normalizePersistedAppStatePayload(c.envelope, leave);
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(left->activeTree != nullptr, c.treeKept);
        for (std::size_t i = 0; i < left->parsed.workspaces.size(); ++i) {
            const PersistedWorkspace& workspace = left->parsed.workspaces[i];
            // The full text is rebuilt from the tree only for the record that
            // checkedWorkspaceTreeSource points at, and only if its text was left empty. Every
            // other record keeps its stored text. Either way, the result must equal what a plain
            // normalisation stored.
            const std::string text = &workspace == checkedWorkspaceTreeSource(*left) && workspace.snapshot.empty()
                                         ? writeCheckedWorkspaceTree(*left->activeTree)
                                         : workspace.snapshot;
            EXPECT_EQ(text, normalized->parsed.workspaces[i].snapshot);
        }
        // A restore from the text-light normalisation must give the same session as the others.
        EXPECT_EQ(restoreFrom(*left), fromText);
    }
    // A copy holds other characters than the tree was checked for: it is not used.
    const auto normalized = normalizePersistedAppStatePayload(envelope(4, 1, {entry(1, labelledSnapshot("A"))}));
    // This is a value copy of the normalised state. Only the original hands out its tree, and only
    // the first time, so the copy is asked first.
    const NormalizedAppState copy = *normalized;
    EXPECT_EQ(takeCheckedWorkspaceTree(copy, 1), nullptr);
    EXPECT_NE(takeCheckedWorkspaceTree(*normalized, 1), nullptr);
}

// Without undo a restore starts no baseline and leaves the live workspace's
// text to be written when first asked for: everything written afterwards,
// also around a workspace switch, is what a session with undo writes.
TEST(RestoreAppState, WithoutUndoTheLiveTextIsWrittenWhenFirstAskedFor) {
    // Unusual number spellings in the inactive snapshot check that lazy writing does not re-spell
    // them differently from an eager write.
    const std::string odd = R"({"version":5,"projectName":"odd.json","view":{"scale":2.0,"panX":-0.0},)"
                            R"("clusterLabels":{"cluster:1":"Odd"}})";
    const struct {
        const char* name;
        std::string envelope;
    } cases[] = {
        {"checked tree", envelopeText({{1, "A"}, {2, "B"}}, 2)},
        {"active snapshot repaired", envelopeText({{1, "A"}, {2, "<corrupt>"}}, 2)},
        {"numbers written unusually",
         R"({"appVersion":4,"activeWorkspaceId":2,"nextWorkspaceId":1,"shared":{},"workspaces":[)"
         R"({"id":1,"title":"T1","snapshot":)" + boost::json::serialize(boost::json::value(labelledSnapshot("A"))) +
             R"(},{"id":2,"title":"T2","snapshot":)" + boost::json::serialize(boost::json::value(odd)) + "}]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fixtures receive the same envelope; undo is switched off only in the second one.
        SessionFixture withUndo;
        SessionFixture without;
        without.context.undoHistory = false;
        // Each session normalises, restores, and marks its current app snapshot as persisted, in
        // that order. After that, the persisted generation and the built storage snapshot can be
        // compared across the two.
        for (SessionFixture* f : {&withUndo, &without}) {
            const auto normalized = normalizePersistedAppStatePayload(boost::json::parse(c.envelope));
            ASSERT_TRUE(normalized.has_value());
            f->session->restoreAppStateFromStorage(*normalized);
            f->session->persistence().rememberCurrentAppSnapshotAsPersisted();
        }
        EXPECT_FALSE(withUndo.state.history.currentSnapshot.empty());
        // Without undo no baseline snapshot is kept, so the live text has to be produced on
        // demand. The storage snapshot below is the first request for it.
        EXPECT_TRUE(without.state.history.currentSnapshot.empty());
        EXPECT_EQ(without.state.ui.lastPersistedAppSnapshotGeneration,
                  withUndo.state.ui.lastPersistedAppSnapshotGeneration);
        EXPECT_EQ(without.session->persistence().buildAppStorageSnapshot(),
                  withUndo.session->persistence().buildAppStorageSnapshot());
        // The switch writes the live workspace back into its record. The records then have to
        // match text for text, converted to std::string so the comparison is on the text itself.
        for (SessionFixture* f : {&withUndo, &without}) EXPECT_TRUE(f->session->switchWorkspace(1));
        for (std::size_t i = 0; i < withUndo.state.workspaces.items.size(); ++i) {
            EXPECT_EQ(std::string(without.state.workspaces.items[i].snapshot),
                      std::string(withUndo.state.workspaces.items[i].snapshot));
        }
        EXPECT_EQ(without.session->persistence().buildAppStorageSnapshot(),
                  withUndo.session->persistence().buildAppStorageSnapshot());
    }
}

// The active workspace's snapshot parsed while the envelope's text is read
// gives the normalisation and the session that its text gives.
TEST(RestoreAppState, TheSnapshotParsedWhileReadingRestoresWhatItsTextRestores) {
    // Returns the message of any std::exception that run throws, or an empty string. Two paths can
    // then be required to fail in the same way, or both to succeed.
    const auto failureOf = [](const std::function<void()>& run) -> std::string {
        try {
            run();
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    };
    // Long enough, with its quotes escaped in the envelope, to be read in parts.
    boost::json::value bigRoot = boost::json::parse(labelledSnapshot("Big"));
    // There are 6000 labels, each with escaped quotes. The ASSERT below checks that the snapshot
    // passes 1 << 17 = 131072 bytes, so the envelope reader cannot take the active snapshot in one
    // piece.
    boost::json::object labels;
    for (int i = 0; i < 6000; ++i) labels["cluster:" + std::to_string(i)] = "Label \"" + std::to_string(i) + "\"";
    bigRoot.as_object()["clusterLabels"] = std::move(labels);
    const std::string big = boost::json::serialize(bigRoot);
    ASSERT_GT(big.size(), std::size_t(1) << 17);
    // boost::json::object keeps insertion order. With idFirst false, the serialised entry puts
    // "id" after "snapshot", so the reader meets the snapshot before it knows whose it is.
    const auto entryWith = [](auto id, const auto& snapshot, bool idFirst) {
        boost::json::object out;
        if (idFirst) out["id"] = id;
        out["title"] = "T";
        out["snapshot"] = snapshot;
        if (!idFirst) out["id"] = id;
        return boost::json::value(std::move(out));
    };
    const auto entry = [&](auto id, const auto& snapshot) { return entryWith(id, snapshot, true); };
    const auto envelope = [](int version, WorkspaceId active, boost::json::array workspaces) {
        return boost::json::serialize(boost::json::value{{"appVersion", version},
                                                         {"activeWorkspaceId", active},
                                                         {"nextWorkspaceId", 1},
                                                         {"shared", boost::json::object{}},
                                                         {"workspaces", std::move(workspaces)}});
    };
    // Long enough for its transaction list to be read in halves on two threads.
    boost::json::value longRoot = boost::json::parse(labelledSnapshot("Long"));
    // These 7000 transfers have distinct hashes. Every third memo (i = 0, 3, 6, ...) holds the
    // text },{"id":, which looks like a record boundary. Splitting the transaction list in halves
    // must not cut at such text inside a string.
    std::vector<TransactionRecord> records;
    for (int i = 0; i < 7000; ++i) {
        records.push_back(testing::transfer("1:" + std::to_string(i), testing::kA, testing::kB));
        records.back().txHash = records.back().operation->txHash = "0x" + std::to_string(1000000 + i);
        records.back().memo = i % 3 == 0 ? "},{\"id\":" : "";
    }
    std::string list;
    // The list is written in its stored form and then parsed into the snapshot root, so the long
    // snapshot holds exactly that list.
    appendStoredTransactionList(list, records);
    longRoot.as_object()["transactions"] = boost::json::parse(list);
    const std::string longText = boost::json::serialize(longRoot);
    // The serialised envelope ends with }]}, so size() - 3 is the closing brace of the last entry.
    // rfind from there finds it, and the replace inserts a second "snapshot" key into that entry.
    std::string twice = envelope(4, 2, {entry(1, labelledSnapshot("A")), entry(2, big)});
    twice.replace(twice.rfind('}', twice.size() - 3), 1, R"(,"snapshot":"{}"})");
    // parsedWhileRead is whether readEnvelopeText parses the active snapshot during reading. The
    // table expects this for a snapshot written as a string in a version-4 envelope whose id comes
    // before it. It expects it even for invalid JSON or a non-object. It does not expect it for an
    // empty string, a nested object, version 3, an id written after the snapshot, or a repeated
    // snapshot key.
    const struct {
        const char* name;
        std::string text;
        bool parsedWhileRead;
    } cases[] = {
        {"active second, read in parts", envelope(4, 2, {entry(1, labelledSnapshot("A")), entry(2, big)}), true},
        {"active short", envelope(4, 1, {entry(1, labelledSnapshot("A")), entry(2, big)}), true},
        {"active long, read in halves", envelope(4, 2, {entry(1, labelledSnapshot("A")), entry(2, longText)}), true},
        {"active not JSON", envelope(4, 2, {entry(1, labelledSnapshot("A")), entry(2, "{oops")}), true},
        {"active not an object", envelope(4, 1, {entry(1, "[1,2]")}), true},
        {"active empty", envelope(4, 1, {entry(1, "")}), false},
        {"active as a nested object", envelope(4, 1, {entry(1, bigRoot)}), false},
        {"older envelope", envelope(3, 2, {entry(1, labelledSnapshot("A")), entry(2, big)}), false},
        {"id after the snapshot", envelope(4, 2, {entry(1, labelledSnapshot("A")), entryWith(2, big, false)}), false},
        {"snapshot written twice", twice, false},
        {"read one is not the kept one", envelope(4, 2, {entry(2.5, labelledSnapshot("A")), entry(2, big)}), true},
        {"active id repeated", envelope(4, 2, {entry(2, big), entry(2, labelledSnapshot("B"))}), true},
    };
    for (const auto& c : cases) {
        // Every case runs in both non-strict and strict mode, since strict reading may fail where
        // non-strict repairs.
        for (const bool strict : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (strict ? " (strict)" : ""));
            EnvelopeReadOptions options;
            options.strict = strict;
            options.leaveActiveTextToTree = true;
            std::optional<NormalizedAppState> fromText;
            // The reference path parses the whole text, then normalises it, capturing any failure
            // message.
            const std::string textError =
                failureOf([&] { fromText = normalizePersistedAppStatePayload(boost::json::parse(c.text), options); });

            // This second path reads the raw text itself and, where it can, hands over the active
            // snapshot already parsed.
            const std::optional<EnvelopeTextTree> read = readEnvelopeText(c.text, 512, {});
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->activeSnapshot != nullptr, c.parsedWhileRead);
            options.preparsed = read->activeSnapshot.get();
            std::optional<NormalizedAppState> whileRead;
            // The preparsed path must fail with exactly the message the plain path fails with.
            // When both fail there is nothing more to compare, so the loop skips the rest.
            EXPECT_EQ(failureOf([&] { whileRead = normalizePersistedAppStatePayload(read->root, options); }), textError);
            if (!textError.empty()) continue;
            if (read->activeSnapshot) {
                // A preparsed snapshot that was offered must have been used by normalising and not
                // parsed a second time.
                EXPECT_TRUE(read->activeSnapshot->consumed);
            }
            ASSERT_TRUE(fromText && whileRead);
            EXPECT_EQ(whileRead->warnings, fromText->warnings);
            EXPECT_EQ(whileRead->activeTree != nullptr, fromText->activeTree != nullptr);
            if (whileRead->activeTree) {
                EXPECT_EQ(whileRead->activeTree->tree, fromText->activeTree->tree);
            }
            EXPECT_EQ(restoreFrom(*whileRead), restoreFrom(*fromText));
        }
    }
}

// Each case fills the fake storage, then gives the status message expected after loading, the
// restored titles, and the live label.
struct StartupCase {
    const char* name;
    std::function<void(FakeStorage&)> store;
    std::string message;
    std::vector<std::string> titles;
    std::string activeLabel;
};

TEST(LoadFromLocalStorage, StartUpRestoreOutsideTheHost) {
    const std::string envelope = envelopeText({{1, "A"}, {2, "B"}}, 2);
    // Workspace 2 cannot be parsed, so workspace 1 is made active. The message then counts one
    // repair.
    const std::string repaired = envelopeText({{1, "A"}, {2, "<corrupt>"}}, 1);
    // This is a single project, not an envelope. Its file name old_case.json becomes the title
    // "old case".
    const std::string project = labelledSnapshot("Single", "old_case.json");
    const StartupCase cases[] = {
        {"latest envelope in the database", [&](FakeStorage& s) { s.latest = envelope; },
         "Restored previous workspaces.", {"T1", "T2"}, "B"},
        {"backup when latest is missing", [&](FakeStorage& s) { s.backup = envelope; },
         "Restored previous workspaces.", {"T1", "T2"}, "B"},
        {"one corrupt workspace", [&](FakeStorage& s) { s.latest = repaired; },
         "Restored previous workspaces with repairs (1).", {"T1", "T2"}, "A"},
        {"the preference-store fallback", [&](FakeStorage& s) { s.preferences["zarev.project.v2"] = envelope; },
         "Restored previous workspaces.", {"T1", "T2"}, "B"},
        {"a single project snapshot", [&](FakeStorage& s) { s.preferences["vantrel.local-project.v1"] = project; },
         "Restored previous local project.", {"old case"}, "Single"},
        {"a newer version", [&](FakeStorage& s) { s.latest = R"({"appVersion":9})"; },
         "Could not restore local project: Unsupported persisted workspace version: 9", {}, ""},
        {"text that is not JSON", [&](FakeStorage& s) { s.latest = "{{"; },
         "Could not restore local project: Project file is invalid JSON.", {}, ""},
        {"nothing stored", [](FakeStorage&) {}, "", {}, ""},
    };
    // Each case gets fresh storage and a fixture with no investigation, so loading goes through
    // the Workbench's own storage places in turn.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStorage storage;
        c.store(storage);
        // nullptr means no investigation. The restore then runs as a startup outside the Host.
        SessionFixture f(nullptr, &storage);
        f.session->loadFromLocalStorage();
        EXPECT_EQ(f.lastMessage(), c.message);
        EXPECT_EQ(titlesOf(f.state), c.titles);
        if (!c.titles.empty()) {
            EXPECT_EQ(liveLabel(f.state), c.activeLabel);
            // The rebuilt envelope counts as written: no change, no write.
            EXPECT_EQ(f.state.ui.lastPersistedAppSnapshot, f.session->persistence().buildAppStorageSnapshot());
            // No change was made after loading, so a scheduled write, after advancing the fake
            // clock by 1000, must make no storage attempt.
            f.session->persistence().schedulePersistedAppSnapshotWrite();
            f.scheduler.advance(1000);
            EXPECT_TRUE(storage.attempts.empty());
        }
    }
}

// Each block covers one legacy place. A hit there is restored, then copied forward to the current
// place, unless that copy fails.
TEST(LoadFromLocalStorage, LegacyPlacesAreReadOnceAndCopiedForward) {
    const std::string envelope = envelopeText({{1, "A"}}, 1);
    {
        FakeStorage storage;
        storage.legacyDatabase = envelope;
        SessionFixture f(nullptr, &storage);
        f.session->loadFromLocalStorage();
        // The envelope found in the legacy database is copied into the current latest slot.
        EXPECT_EQ(storage.latest, envelope);
        EXPECT_EQ(f.lastMessage(), "Restored previous workspaces.");
    }
    {
        FakeStorage storage;
        // Here the database write fails. The restore still completes and reports success.
        storage.databaseFails = true;
        storage.legacyDatabase = envelope;  // a failing copy is ignored
        SessionFixture f(nullptr, &storage);
        f.session->loadFromLocalStorage();
        EXPECT_EQ(f.lastMessage(), "Restored previous workspaces.");
    }
    {
        FakeStorage storage;
        // The older envelope key wins over the single-project key stored beside it. It is also
        // copied forward under the current preference key.
        storage.preferences["vantrel.project.v2"] = envelope;
        storage.preferences["vantrel.local-project.v1"] = labelledSnapshot("ignored");
        SessionFixture f(nullptr, &storage);
        f.session->loadFromLocalStorage();
        EXPECT_EQ(storage.preferences["zarev.project.v2"], envelope);
        EXPECT_EQ(liveLabel(f.state), "A");
    }
    {
        FakeStorage storage;
        // The extra ,"x":1 in shared checks that an unknown shared field does not stop the
        // restore-off path from starting a new workspace.
        storage.latest = envelopeText({{1, "A"}}, 1, R"(,"x":1)");
        boost::json::value off = boost::json::parse(*storage.latest);
        off.at("shared").as_object()["general"] = boost::json::object{{"restorePreviousWorkspace", false}};
        storage.latest = boost::json::serialize(off);
        SessionFixture f(nullptr, &storage);
        f.session->loadFromLocalStorage();
        EXPECT_EQ(f.lastMessage(), "Started a new workspace. Previous workspace restore is disabled.");
        EXPECT_EQ(titlesOf(f.state), std::vector<std::string>{"Workspace 1"});
    }
}

}  // namespace
}  // namespace zarev::wb
