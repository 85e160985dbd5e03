// The app-state envelope: migration of older versions, lenient normalisation
// (repairs with warnings) against strict normalisation (the first problem is
// the error), and the text built from its three pieces.
#include "workbench/workspaces/app_envelope.h"

#include "workbench/core/app_error.h"
#include "workbench/workspaces/shared_evidence.h"
#include "workbench/workspaces/workspace_snapshots.h"
#include "workspace_support.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace zarev::wb {
namespace {

using namespace testing;

// Builds a version 4 envelope whose nextWorkspaceId is always 1, whatever ids the workspaces
// carry, so any test that sees a higher value is seeing normalisation raise it; the active id
// defaults to 1 and may be given as null or as an id that matches no workspace.
boost::json::value envelopeWith(boost::json::array workspaces, boost::json::value active = 1) {
    return boost::json::value{{"appVersion", 4},
                              {"activeWorkspaceId", std::move(active)},
                              {"nextWorkspaceId", 1},
                              {"shared", boost::json::object{{"labels", boost::json::object()}}},
                              {"workspaces", std::move(workspaces)}};
}

// Takes the id and snapshot as arbitrary JSON values, so cases can pass null, text, fractional or
// unparseable snapshots and ids that are not positive integers.
boost::json::object workspace(boost::json::value id, boost::json::value snapshot, const char* title = "Case") {
    return boost::json::object{{"id", std::move(id)}, {"title", title}, {"snapshot", std::move(snapshot)}};
}

// Returns the message of the first std::exception that run throws, or an empty string when run
// returns normally, so tests compare against "" to assert that nothing was thrown; exceptions not
// derived from std::exception pass straight through.
std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// An array, a string, null and a bare project snapshot (which has "version" but no envelope
// fields) are all answered with nullopt by both migrate and normalise rather than with an error.
TEST(AppEnvelopeMigration, ValuesThatAreNotEnvelopes) {
    for (const char* text : {"[]", "\"x\"", "null", R"({"version":5,"projectName":"a.json"})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(migratePersistedAppStatePayload(boost::json::parse(text)).has_value());
        EXPECT_FALSE(normalizePersistedAppStatePayload(boost::json::parse(text)).has_value());
    }
}

// Version 9 is above the supported 4, so normalisation throws an AppError carrying a code, a
// message for the user and a detail; if nothing is thrown FAIL reports it, and any other exception
// type escapes the catch and fails the test.
TEST(AppEnvelopeMigration, ANewerVersionIsRefusedWithACodedError) {
    const auto payload = boost::json::parse(R"({"appVersion":9,"workspaces":[]})");
    try {
        normalizePersistedAppStatePayload(payload);
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_EQ(error.code, "PROJECT_VERSION_UNSUPPORTED");
        EXPECT_EQ(error.userMessage, "Unsupported persisted workspace version: 9");
        EXPECT_EQ(error.detail, "This app supports persisted workspace version 4 or earlier.");
    }
}

// An envelope without appVersion is migrated to version 4: nextWorkspaceId 0 is raised to 1, and
// the shared part gains empty labels, csvLabels and appearance plus a schemaVersion 2 ledger with
// empty versions, verification and subjects.
TEST(AppEnvelopeMigration, OlderVersionsGainTheirMissingParts) {
    const auto v1 = *migratePersistedAppStatePayload(boost::json::parse(
        R"({"workspaces":[{"id":1,"title":"Old"}],"nextWorkspaceId":0})"));
    EXPECT_EQ(v1.at("appVersion"), 4);
    EXPECT_EQ(v1.at("nextWorkspaceId"), 1);
    const auto& shared = v1.at("shared").as_object();
    EXPECT_EQ(shared.at("labels"), boost::json::object());
    EXPECT_EQ(shared.at("csvLabels"), boost::json::object());
    EXPECT_EQ(shared.at("appearance"), boost::json::object());
    EXPECT_EQ(shared.at("attributionEvidence"),
              boost::json::parse(R"({"schemaVersion":2,"versions":{},"verification":{},"subjects":{}})"));

    // Migration keeps the version 3 labels and fills the missing "versions" of the existing
    // ledger, but adds no workspaces array; only normalisation deals with workspaces.
    const auto v3 = *migratePersistedAppStatePayload(
        boost::json::parse(R"({"appVersion":3,"shared":{"labels":{"a":"b"},"attributionEvidence":{"x":1}}})"));
    EXPECT_EQ(v3.at("shared").at("labels"), boost::json::parse(R"({"a":"b"})"));
    EXPECT_EQ(v3.at("shared").at("attributionEvidence").at("versions"), boost::json::object());
    EXPECT_FALSE(v3.as_object().contains("workspaces"));

    // A version 1 envelope without `shared` normalises with empty shared
    // labels, an empty ledger and one workspace per stored one.
    const auto restored = normalizePersistedAppStatePayload(
        boost::json::parse(R"({"workspaces":[{"id":3,"title":"Old","snapshot":"{\"version\":2}"}]})"));
    // With no activeWorkspaceId stored, the only workspace (id 3) becomes active, and
    // nextWorkspaceId is 3 + 1 = 4; the version 2 snapshot is accepted without a warning.
    ASSERT_TRUE(restored.has_value());
    EXPECT_TRUE(restored->parsed.shared.labels.empty());
    EXPECT_TRUE(restored->parsed.shared.attributionEvidence.versions.empty());
    EXPECT_TRUE(restored->warnings.empty());
    EXPECT_EQ(restored->parsed.activeWorkspaceId, std::optional<WorkspaceId>(3));
    EXPECT_EQ(restored->parsed.nextWorkspaceId, 4);
}

TEST(AppEnvelopeValidation, Limits) {
    // A value that is not an object at all fails validation with the generic message.
    EXPECT_EQ(failureOf([] { validatePersistedAppStatePayload(boost::json::value(3), passThroughSharedEvidence()); }),
              "Invalid persisted workspace state.");
    boost::json::array many;
    // 101 workspaces with ids 1 to 101 are refused and the message carries the count; after
    // pop_back the same envelope with 100 is accepted, so 100 is allowed and 101 is not.
    for (int i = 1; i <= 101; ++i) many.push_back(workspace(i, boost::json::string(labelledSnapshot(""))));
    EXPECT_EQ(failureOf([&] { normalizePersistedAppStatePayload(envelopeWith(many)); }),
              "Too many persisted workspaces (101).");
    many.pop_back();
    EXPECT_EQ(normalizePersistedAppStatePayload(envelopeWith(many))->parsed.workspaces.size(), 100u);
}

// The same envelope read leniently (repaired, with warnings) and strictly
// (refused with the first problem).
TEST(AppEnvelopeNormalization, LenientRepairsWhatStrictRefuses) {
    // A valid snapshot, stored as a JSON string the way envelopes hold snapshots.
    const boost::json::value good = boost::json::string(labelledSnapshot("Mixers"));
    // Each case gives the ids and the active id that lenient reading must produce, its exact
    // warnings, and the message strict reading must throw; where there is a warning, the strict
    // error is the same text.
    const struct {
        const char* name;
        boost::json::value envelope;
        std::vector<WorkspaceId> lenientIds;
        WorkspaceId lenientActive;
        std::vector<std::string> warnings;
        std::string strictError;
    } cases[] = {
        {"second snapshot corrupt",
         envelopeWith({workspace(1, good, "First"), workspace(2, "{not json", "Second")}),
         {1, 2},
         1,
         {"Second: workspace snapshot was repaired because it could not be restored (Project file is invalid JSON.)."},
         "Second: workspace snapshot was repaired because it could not be restored (Project file is invalid JSON.)."},
        {"snapshot missing",
         envelopeWith({workspace(1, nullptr, "  ")}),
         {1},
         1,
         {"Workspace 1: workspace snapshot was missing and has been reset."},
         "Workspace 1: workspace snapshot was missing and has been reset."},
        {"snapshot of a newer version",
         envelopeWith({workspace(1, R"({"version":7})", "New")}),
         {1},
         1,
         {"New: workspace snapshot was repaired because it could not be restored (Unsupported project version: 7)."},
         "New: workspace snapshot was repaired because it could not be restored (Unsupported project version: 7)."},
        {"snapshot over a limit",
         envelopeWith({workspace(1, boost::json::string(R"({"version":5,"projectName":")" + std::string(241, 'n') + "\"}"), "Long")}),
         {1},
         1,
         {"Long: workspace snapshot was repaired because it could not be restored (Project name is too long.)."},
         "Long: workspace snapshot was repaired because it could not be restored (Project name is too long.)."},
        {"unknown active workspace",
         envelopeWith({workspace(4, good), workspace(2, good)}, 9),
         {4, 2},
         4,
         {},
         "Investigation file references an unknown active Workspace."},
        {"no active workspace",
         envelopeWith({workspace(4, good)}, nullptr),
         {4},
         4,
         {},
         "Investigation file references an unknown active Workspace."},
        {"no workspace at all", envelopeWith({}), {1}, 1, {}, "Investigation file does not contain a Workspace."},
        {"repeated id", envelopeWith({workspace(2, good), workspace(2, good)}, 2), {2, 3}, 2, {},
         "Investigation file contains duplicate or invalid Workspace identities."},
        {"id below 1", envelopeWith({workspace(0, good)}, 1), {1}, 1, {},
         "Investigation file contains duplicate or invalid Workspace identities."},
        {"id as text", envelopeWith({workspace("3", good)}, 3), {3}, 3, {},
         "Investigation file contains duplicate or invalid Workspace identities."},
        {"id missing", envelopeWith({boost::json::object{{"title", "T"}, {"snapshot", good}}}), {1}, 1, {},
         "Investigation file contains duplicate or invalid Workspace identities."},
        {"fractional id", envelopeWith({workspace(2.5, good)}, 2), {2}, 2, {},
         "Investigation file contains duplicate or invalid Workspace identities."},
    };
    // Walking the cases: a corrupt, missing, too-new or over-long snapshot is repaired, with a
    // warning that names the title or "Workspace <id>" when the title is blank. An unknown or null
    // active id falls back to the first workspace, 4, without a warning. An empty list gains
    // workspace 1. A repeated 2 becomes 2 and 3, ids 0 and a missing id become 1, "3" becomes 3
    // and 2.5 becomes 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<NormalizedAppState> lenient;
        // ASSERT stops the whole test at the first case whose lenient read throws, so the cases
        // after it are not run.
        ASSERT_EQ(failureOf([&] { lenient = normalizePersistedAppStatePayload(c.envelope); }), "");
        ASSERT_TRUE(lenient.has_value());
        std::vector<WorkspaceId> ids;
        for (const auto& w : lenient->parsed.workspaces) ids.push_back(w.id);
        EXPECT_EQ(ids, c.lenientIds);
        EXPECT_EQ(lenient->parsed.activeWorkspaceId, std::optional<WorkspaceId>(c.lenientActive));
        EXPECT_EQ(lenient->warnings, c.warnings);
        // Whatever was repaired, every id must stay below nextWorkspaceId, although envelopeWith
        // stored 1, and every snapshot must parse as JSON.
        for (const auto& w : lenient->parsed.workspaces) {
            EXPECT_GE(lenient->parsed.nextWorkspaceId, w.id + 1);
            EXPECT_NO_THROW(boost::json::parse(w.snapshot));
        }

        EnvelopeReadOptions strict;
        strict.strict = true;
        // The same envelope read strictly must fail with exactly the first problem instead of a
        // repair.
        EXPECT_EQ(failureOf([&] { normalizePersistedAppStatePayload(c.envelope, strict); }), c.strictError);
    }
}

// A credential-like key under shared.general makes strict reading fail with its dotted path, while
// the lenient read of the same envelope throws nothing.
TEST(AppEnvelopeNormalization, StrictRunsTheImportedStateChecksFirst) {
    boost::json::value envelope = envelopeWith({workspace(1, boost::json::string(labelledSnapshot("")))});
    envelope.as_object()["shared"].as_object()["general"] = boost::json::object{{"Tronscan-API-Key", "k"}};
    EnvelopeReadOptions strict;
    strict.strict = true;
    EXPECT_EQ(failureOf([&] { normalizePersistedAppStatePayload(envelope, strict); }),
              "Investigation file contains a protected credential or account field: shared.general.Tronscan-API-Key.");
    EXPECT_EQ(failureOf([&] { normalizePersistedAppStatePayload(envelope); }), "");
}

// Shared values and the snapshot are normalised on read: nextWorkspaceId 1 is raised to 2 + 1 = 3,
// the label and the title are trimmed, the unknown fontSize "huge" becomes "medium", the missing
// accentColor becomes "blue", "FIRST" becomes "first", the stored false for autoSave is kept and
// the missing restorePreviousWorkspace becomes true.
TEST(AppEnvelopeNormalization, SharedPartAndSnapshotsAreNormalised) {
    const boost::json::value envelope = boost::json::parse(R"({
        "appVersion": 4, "activeWorkspaceId": 2, "nextWorkspaceId": 1,
        "shared": {"labels": {"ethereum:0x1111111111111111111111111111111111111111": "  Hot  "},
                   "appearance": {"theme": "dark", "fontSize": "huge"},
                   "general": {"defaultWorkspaceOnLaunch": "FIRST", "autoSaveWorkspace": false}},
        "workspaces": [{"id": 2, "title": "  Traced  ",
                        "snapshot": "{\"version\":4,\"projectName\":\"t.json\",\"dataControl\":{\"x\":1}}"}]})");
    const auto normalized = *normalizePersistedAppStatePayload(envelope);
    const PersistedAppState& state = normalized.parsed;
    EXPECT_EQ(state.nextWorkspaceId, 3);
    EXPECT_EQ(state.shared.labels.size(), 1u);
    EXPECT_EQ(state.shared.labels.begin()->second, "Hot");
    EXPECT_EQ(state.shared.appearance.theme, "dark");
    EXPECT_EQ(state.shared.appearance.fontSize, "medium");
    EXPECT_EQ(state.shared.appearance.accentColor, "blue");
    EXPECT_EQ(state.shared.general.defaultWorkspaceOnLaunch, "first");
    EXPECT_FALSE(state.shared.general.autoSaveWorkspace);
    EXPECT_TRUE(state.shared.general.restorePreviousWorkspace);
    ASSERT_EQ(state.workspaces.size(), 1u);
    EXPECT_EQ(state.workspaces[0].title, "Traced");
    // The version 4 snapshot comes back at version 5 without dataControl, written compactly with
    // no newline.
    const auto snapshot = boost::json::parse(state.workspaces[0].snapshot).as_object();
    EXPECT_EQ(snapshot.at("version"), 5);
    EXPECT_FALSE(snapshot.contains("dataControl"));
    EXPECT_EQ(state.workspaces[0].snapshot.find('\n'), std::string::npos);
}

// Ids 3 and 1 are out of order and the first title contains quotes; the raw string holds a
// backslash-n escape, so the snapshot is itself valid JSON that must be copied as it is.
TEST(AppEnvelopeText, AssembledFromItsPiecesWithSnapshotsCopiedAsTheyAre) {
    std::vector<WorkspaceRecord> items(2);
    items[0].id = 3;
    items[0].title = "Wallet \"A\"";
    items[0].snapshot = R"({"version":5,"projectName":"a.json","note":"line\nbreak"})";
    items[1].id = 1;
    items[1].title = "B";
    items[1].snapshot = "{\"version\":5}";
    AppearanceSettings appearance;
    appearance.theme = "dark";
    GeneralSettings general;
    OrderedMap<std::string, std::string> labels{{"k", "v"}};
    // envelopeHeadJson gives an object that is left open (no closing brace) and the two other
    // pieces follow it; assemble joins them into one JSON text.
    const std::string text = assembleAppStorageSnapshot(
        envelopeHeadJson(3, 4), sharedStateJson(labels, {}, appearance, general, R"({"schemaVersion":2})"),
        workspaceListJson(items));
    // rfind with position 0 is a starts-with test: the head fields and then the labels open the
    // text.
    EXPECT_EQ(text.rfind(R"({"appVersion":4,"activeWorkspaceId":3,"nextWorkspaceId":4,"shared":{"labels":{"k":"v"})", 0), 0u);
    const auto root = boost::json::parse(text).as_object();
    // boost::json::object keeps keys in insertion order, so iterating it checks the order in which
    // the text wrote them.
    std::vector<std::string> keys;
    for (const auto& member : root) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "activeWorkspaceId", "nextWorkspaceId", "shared",
                                              "workspaces"}));
    std::vector<std::string> sharedKeys;
    for (const auto& member : root.at("shared").as_object()) sharedKeys.emplace_back(member.key());
    EXPECT_EQ(sharedKeys,
              (std::vector<std::string>{"labels", "csvLabels", "appearance", "general", "attributionEvidence"}));
    // A default AppearanceSettings with only the theme changed writes all five fields, with the
    // defaults filled in.
    EXPECT_EQ(root.at("shared").at("appearance"),
              boost::json::parse(
                  R"({"theme":"dark","fontSize":"medium","accentColor":"blue","defaultNodeShape":"circle","defaultNodeSize":10})"));
    EXPECT_EQ(root.at("shared").at("general").as_object().size(), 7u);
    // The snapshot is embedded as a JSON string whose decoded value equals the original text,
    // escapes and all.
    EXPECT_EQ(root.at("workspaces").at(0).at("snapshot").as_string(), items[0].snapshot);
    EXPECT_EQ(root.at("workspaces").at(0).at("title").as_string(), "Wallet \"A\"");
    EXPECT_EQ(root.at("workspaces").at(1).at("id"), 1);
    // Without an active workspace the head writes JSON null, and it still ends without a closing
    // brace.
    EXPECT_EQ(envelopeHeadJson(std::nullopt, 1), R"({"appVersion":4,"activeWorkspaceId":null,"nextWorkspaceId":1)");

    // Read back, the envelope gives the same workspaces.
    const auto normalized = *normalizePersistedAppStatePayload(boost::json::parse(text));
    // Reading the assembled text back keeps the list order, so index 1 is the workspace with id 1
    // and its snapshot is unchanged.
    EXPECT_EQ(normalized.parsed.workspaces[1].snapshot, R"({"version":5})");
}

}  // namespace
}  // namespace zarev::wb
