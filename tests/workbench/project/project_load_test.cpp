// Loading snapshots into the state: the collection rules, the options, the
// evidence package seam and all-or-nothing failure.
#include "workbench/project/project_load.h"

#include "workbench/project/attribution_seam.h"
#include "workbench/project/project_collections.h"
#include "workbench/project/project_snapshot.h"
#include "workbench/project/snapshot_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarev::wb {
namespace {

using namespace testing;

// Every test built on this helper starts from a default State and loads silently unless options
// are passed.
State loaded(std::string_view text, LoadProjectOptions options = {.silent = true}) {
    State state;
    loadProjectFromJson(state, text, options);
    return state;
}

TEST(ProjectLoad, DatasetIdsAreRepairedWithTheLowestFreeId) {
    struct Case {
        const char* ids;
        std::vector<std::int64_t> expected;
    };
    // Ids are repaired in stored order and the first claim wins: [3, 3] keeps the first 3 and
    // gives the repeat the lowest free id, 1; [null, 1] hands 1 to the null, so the later 1
    // becomes 2; "7" as text is accepted as 7, while 0, -4, "x" and the fraction 1.5 or 2.9 are
    // replaced.
    const Case cases[] = {
        {R"([3, 3])", {3, 1}},
        {R"([0, 2])", {1, 2}},
        {R"([1, "1", -4, "x", null, 2.9])", {1, 2, 3, 4, 5, 6}},
        {R"([null, 1])", {1, 2}},
        {R"([5, "7", 1.5])", {5, 7, 1}},
    };
    for (const Case& c : cases) {
        const boost::json::value stored = boost::json::parse(c.ids);
        boost::json::value datasets = boost::json::array();
        // Each stored id is wrapped as the only member of a dataset object, so only the id rule is
        // exercised.
        for (const auto& id : stored.as_array()) datasets.as_array().push_back(boost::json::object{{"id", id}});
        std::vector<std::int64_t> ids;
        for (const auto& d : normalizeDatasetRecords(&datasets)) ids.push_back(d.id);
        EXPECT_EQ(ids, c.expected) << c.ids;
    }
}

TEST(ProjectLoad, DatasetFieldsAreNormalised) {
    ManualScheduler clock(Date::kMay2024);
    const auto raw = boost::json::parse(R"([
        {"id": 2, "name": "  ", "color": "#ABC", "rowsTotal": "12.9", "rowsValid": -3, "rowsSkipped": "x",
         "tokenCounts": {" USDT ": 4.7, "": 2, "DAI": 0}, "sourceType": " CSV ", "sourceProvider": "TronScan",
         "sourcePath": "sources\\csv\\a.csv", "networkKey": ""},
        {"id": 9, "name": "b.csv", "color": "blue", "importedAt": "2024-01-02T00:00:00.000Z",
         "sourceProvider": "etherscan", "networkKey": "Base", "sourcePath": "/abs.csv"}])");
    // The clock supplies the import time of the first record, which has none stored; the second
    // keeps its stored importedAt.
    const auto datasets = normalizeDatasetRecords(&raw, &clock);
    ASSERT_EQ(datasets.size(), 2u);
    // Worked values for record 2: a blank name becomes dataset-2.csv from the id, #ABC expands to
    // #aabbcc, text "12.9" truncates to 12, -3 and "x" fall to 0, token keys are trimmed, the
    // empty key becomes UNKNOWN, the zero count is dropped and 4.7 truncates to 4.
    EXPECT_EQ(datasets[0].name, "dataset-2.csv");
    EXPECT_EQ(datasets[0].color, "#aabbcc");
    EXPECT_EQ(datasets[0].importedAt, "2024-05-01T00:00:00.000Z");
    EXPECT_EQ(datasets[0].rowsTotal, 12);
    EXPECT_EQ(datasets[0].rowsValid, 0);
    EXPECT_EQ(datasets[0].rowsSkipped, 0);
    EXPECT_EQ(datasets[0].tokenCounts, (OrderedMap<std::string, std::int64_t>{{"USDT", 4}, {"UNKNOWN", 2}}));
    EXPECT_EQ(datasets[0].sourceType, "csv");
    EXPECT_EQ(datasets[0].sourceProvider, "tronscan");
    // Backslashes become forward slashes, while the absolute /abs.csv of the second record is
    // cleared to an empty path.
    EXPECT_EQ(datasets[0].sourcePath, "sources/csv/a.csv");
    // The empty networkKey of this record, whose provider is tronscan, comes back as tron; the
    // second record's Base is only lowercased.
    EXPECT_EQ(datasets[0].networkKey, "tron");
    EXPECT_EQ(datasets[1].color, "#f97316");  // DATASET_COLORS at position 1
    EXPECT_EQ(datasets[1].importedAt, "2024-01-02T00:00:00.000Z");
    EXPECT_EQ(datasets[1].networkKey, "base");
    EXPECT_EQ(datasets[1].sourcePath, "");
}

TEST(ProjectLoad, HiddenEdgeRulesAreRekeyed) {
    struct Case {
        std::string key;
        std::string value;
        std::string expectedKey;  // empty: dropped
        bool scoped;
        std::string tokenKey;
    };
    // Each case stores one rule under the given key and checks the single rule that survives, or
    // that none does.
    const std::string ab = kA + "->" + kB;
    // A false tokenScoped strips the ::USDT suffix; a truthy 1 with tokenKey " DAI " rekeys to
    // ::DAI; a key with no token part stays unscoped even when tokenScoped is true; from and to
    // rewrite an x->y key but cannot rescue a key with no arrow; blank endpoints or a value that
    // is not an object drop the rule.
    const Case cases[] = {
        {ab + "::USDT", R"({"tokenScoped":false})", ab, false, ""},
        {ab + "::USDT", R"({"tokenScoped":true})", ab + "::USDT", true, "USDT"},
        {ab + "::USDT", R"({"tokenScoped":1,"tokenKey":" DAI "})", ab + "::DAI", true, "DAI"},
        {ab, R"({"tokenScoped":true})", ab, false, ""},
        {"  " + ab + "  ", R"({})", ab, false, ""},
        {"x->y", R"({"from":")" + kC + R"(","to":")" + kA + R"("})", kC + "->" + kA, false, ""},
        {"no arrow", R"({"from":")" + kC + R"(","to":")" + kA + R"("})", "", false, ""},
        {"x->y", R"({})", "x->y", false, ""},
        {" -> ", R"({})", "", false, ""},
        {ab, R"("not an object")", "", false, ""},
    };
    for (const Case& c : cases) {
        boost::json::object raw;
        raw[c.key] = boost::json::parse(c.value);
        const boost::json::value value(raw);
        // Both node maps are empty, so no endpoint is renamed by a mapping.
        static const NodeKeyMap none;
        const auto rules = normalizeHiddenEdgeRules(&value, NodeMaps{&none, &none});
        if (c.expectedKey.empty()) {
            EXPECT_TRUE(rules.empty()) << c.key << " " << c.value;
            continue;
        }
        ASSERT_EQ(rules.size(), 1u) << c.key;
        const auto& [key, rule] = *rules.begin();
        EXPECT_EQ(key, c.expectedKey);
        EXPECT_EQ(rule.tokenScoped, c.scoped) << c.key << " " << c.value;
        EXPECT_EQ(rule.tokenKey, c.tokenKey);
    }
}

TEST(ProjectLoad, KeyedCollectionsKeepOnlyUsableEntries) {
    const std::string snapshot = R"({"version":5,
        "nodeStyleOverrides": {")" + kA + R"(": {"color": "#ABC"}, ")" + kB + R"(": {"size": 99, "shape": "rectangle"},
                               ")" + kC + R"(": {"size": "2.5", "shape": "blob", "color": "red"}, "bad": 1},
        "nodePositions": {")" + kA + R"(": {"x": "1", "y": 2}, ")" + kB + R"(": {"x": null, "y": "y"}, "": {"x":1,"y":1}},
        "edgeStyleOverrides": {" a->b ": {"color": "#000"}, "ab": {"color": "#fff"}, "c->d": {"color": "no"}},
        "tokenPalette": {" ": "#123456", "ETH": "#12345", "BTC": "#FfFfFf"},
        "clusterLabels": {" c1 ": " One ", "c2": "  ", ")" + std::string(513, 'k') + R"(": "long"},
        "nodeNotes": {")" + kA + R"(": "  note ", ")" + kB + R"(": "   "},
        "hiddenNodes": {")" + kC + R"(": {"reason": " spam ", "deletedAt": 5}},
        "hiddenTransactions": {" h1 ": {"primaryKey": " p ", "txHash": " 0xABC ", "deletedAt": "t"}, " ": {}},
        "manualNodes": [")" + kA + R"("],
        "meta": {"nextDatasetId": 2, "nextCustomElementId": 0, "timeMin": "5", "timeMax": 9},
        "datasets": [{"id": 7}],
        "settings": {"timeEndPct": 0, "showGrid": 1},
        "view": {"scale": 0, "panX": "12", "panY": null}})";
    ManualScheduler clock(Date::kMay2024);
    State state;
    ProjectEnvironment environment;
    environment.scheduler = &clock;
    loadProjectFromJson(state, snapshot, {.silent = true}, environment);

    // The non-object entry "bad" is dropped, leaving three style overrides.
    ASSERT_EQ(state.nodeStyleOverrides.size(), 3u);
    // kA stored only a color: shape falls back to circle and size is NaN, meaning unset.
    EXPECT_EQ(state.nodeStyleOverrides.at(kA).shape, "circle");
    EXPECT_EQ(state.nodeStyleOverrides.at(kA).color, "#aabbcc");
    EXPECT_TRUE(std::isnan(state.nodeStyleOverrides.at(kA).size));
    // Size 99 is clamped down to 30, text "2.5" is raised to 4, shape rectangle is read as square,
    // and the colour name red is cleared to an empty string.
    EXPECT_EQ(state.nodeStyleOverrides.at(kB).size, 30);
    EXPECT_EQ(state.nodeStyleOverrides.at(kB).shape, "square");
    EXPECT_EQ(state.nodeStyleOverrides.at(kC).size, 4);
    EXPECT_EQ(state.nodeStyleOverrides.at(kC).color, "");

    // kA's text "1" is read as a number; kB's null and "y" coordinates and the empty key drop
    // their entries.
    EXPECT_EQ(state.nodePositions.size(), 1u);
    EXPECT_EQ(state.nodePositions.at(kA).x, 1);
    // The trimmed " a->b " survives with #000 expanded; the arrowless "ab" and the invalid colour
    // "no" drop whole entries here, unlike node overrides, where a bad colour is only cleared.
    EXPECT_EQ(state.edgeStyleOverrides.size(), 1u);
    EXPECT_EQ(state.edgeStyleOverrides.at("a->b").color, "#000000");
    // The blank palette key becomes UNKNOWN, the five-digit #12345 is dropped and #FfFfFf is
    // lowercased.
    EXPECT_EQ(state.tokenPalette, (OrderedMap<std::string, std::string>{{"UNKNOWN", "#123456"}, {"BTC", "#ffffff"}}));
    // Keys and values are trimmed; a blank label and the 513-character key are dropped.
    EXPECT_EQ(state.clusterLabels, (OrderedMap<std::string, std::string>{{"c1", "One"}}));
    EXPECT_EQ(state.nodeNotes, (OrderedMap<std::string, std::string>{{kA, "note"}}));
    // The reason is trimmed, while the numeric deletedAt is not kept as text and comes back empty.
    EXPECT_EQ(state.hiddenNodes.at(kC).reason, "spam");
    EXPECT_EQ(state.hiddenNodes.at(kC).deletedAt, "");
    ASSERT_EQ(state.hiddenTransactions.size(), 1u);
    EXPECT_EQ(state.hiddenTransactions.at("h1").primaryKey, "p");
    // The hidden transaction's key and fields are trimmed and the hash lowercased; the blank key
    // is dropped.
    EXPECT_EQ(state.hiddenTransactions.at("h1").txHash, "0xabc");
    // A manual node stored as a bare id gets its addedAt from the environment's clock.
    EXPECT_EQ(state.manualNodes.at(kA).addedAt, "2024-05-01T00:00:00.000Z");

    EXPECT_EQ(state.meta.nextDatasetId, 8);  // past the dataset of id 7
    // Zero is not accepted as the next element id and is raised to 1.
    EXPECT_EQ(state.meta.nextCustomElementId, 1);
    EXPECT_TRUE(std::isnan(state.meta.timeMin));  // a text is no time; no transaction has one
    EXPECT_EQ(state.meta.totalRows, 0);
    // A timeEndPct of 0 becomes 100, and the number 1 for showGrid reads as true.
    EXPECT_EQ(state.settings.timeEndPct, 100);
    EXPECT_TRUE(state.settings.showGrid);
    // Scale 0 becomes 1, text "12" is read as 12 and a null pan falls back to 0.
    EXPECT_EQ(state.view.scale, 1);
    EXPECT_EQ(state.view.panX, 12);
    EXPECT_EQ(state.view.panY, 0);
}

TEST(ProjectLoad, AnnotationsAreRebuilt) {
    const State state = loaded(R"({"customElements": [
        {"type": "image", "imageSrc": "data:IMAGE/PNG;base64, AAAA\nBBBB ", "imagePath": "..\\x.png", "x": 5},
        {"type": "image", "imageSrc": "data:image/tiff;base64,AAAA"},
        {"type": "image", "relativePath": "assets\\images\\b.png", "mimeType": " Image/PNG "},
        {"type": "sticker"},
        {"id": " el-1 ", "type": "CIRCLE", "width": 50, "height": 70, "strokeColor": "#F00", "fontSize": 200},
        {"id": "el-1", "type": "text", "text": "  \r\nHello\r\n ", "textAlign": "RIGHT", "strokeWidth": 0.2},
        {"type": "arrow", "x": 10, "y": 10, "x1": 0, "y1": 0, "x2": 40, "y2": 10, "bendX": 20},
        "junk"]})");
    // Of the eight entries, the tiff image, the sticker and the string "junk" are dropped, leaving
    // five.
    ASSERT_EQ(state.customElements.size(), 5u);
    const auto& inlineImage = state.customElements[0];
    EXPECT_EQ(inlineImage.id, "el-import-1");
    // The MIME type is lowercased and all whitespace inside the payload is removed; the
    // parent-escaping imagePath is cleared.
    EXPECT_EQ(inlineImage.imageSrc, "data:image/png;base64,AAAABBBB");
    EXPECT_EQ(inlineImage.imagePath, "");
    EXPECT_EQ(inlineImage.x, 5);
    const auto& storedImage = state.customElements[1];
    // relativePath with backslashes becomes imagePath with forward slashes, and the MIME type is
    // trimmed and lowercased.
    EXPECT_EQ(storedImage.imagePath, "assets/images/b.png");
    EXPECT_EQ(storedImage.imageMimeType, "image/png");
    const auto& circle = state.customElements[2];
    // The trimmed id " el-1 " stays el-1; width 50 and height 70 become a 70 by 70 square; #F00
    // expands; font size 200 is capped at 96.
    EXPECT_EQ(circle.id, "el-1");
    EXPECT_EQ(circle.type, "circle");
    EXPECT_EQ(circle.width, 70);
    EXPECT_EQ(circle.height, 70);
    EXPECT_EQ(circle.strokeColor, "#ff0000");
    EXPECT_EQ(circle.fontSize, 96);
    const auto& text = state.customElements[3];
    // The repeated id el-1 gets a suffix; the text loses its surrounding spaces and CRLF pairs,
    // and stroke width 0.2 is raised to 1.
    EXPECT_EQ(text.id, "el-1-4");
    EXPECT_EQ(text.text, "Hello");
    EXPECT_EQ(text.textAlign, "right");
    EXPECT_EQ(text.strokeWidth, 1);
    const auto& arrow = state.customElements[4];
    EXPECT_TRUE(std::isnan(arrow.bendX));  // a bend point needs both coordinates
    // Position and size follow the end points rather than the stored x and y of 10: x is (0 + 40)
    // / 2 = 20, y is (0 + 10) / 2 = 5 and width is 40 - 0.
    EXPECT_EQ(arrow.x, 20);
    EXPECT_EQ(arrow.y, 5);
    EXPECT_EQ(arrow.width, 40);
    // With five elements loaded the next element id is 6.
    EXPECT_EQ(state.meta.nextCustomElementId, 6);
}

TEST(ProjectLoad, StoredAnnotationTimeIsKept) {
    const State state = loaded(R"({"customElements":[{"type":"line","createdAt":"2023-03-03T03:03:03.003Z"}]})");
    // A stored creation time is kept as it stands and not replaced by the current time.
    EXPECT_EQ(state.customElements.at(0).createdAt, "2023-03-03T03:03:03.003Z");
}

TEST(ProjectLoad, LabelOptionsDecideWhichLabelsRemain) {
    const std::string snapshot =
        R"({"labels":{")" + kA + R"(":"Incoming A",")" + kC + R"(":"Incoming C"},"csvLabels":{")" + kB + R"(":"New csv"}})";
    struct Case {
        LoadProjectOptions options;
        OrderedMap<std::string, std::string> labels;
        OrderedMap<std::string, std::string> csvLabels;
    };
    // Defaults replace both maps with the incoming ones; preserving both keeps the state's own
    // maps untouched; preserve with merge overlays incoming labels, so kA takes the incoming text
    // and kB stays, while csvLabels are replaced; merge without preserve acts like the default.
    const Case cases[] = {
        {{}, {{kA, "Incoming A"}, {kC, "Incoming C"}}, {{kB, "New csv"}}},
        {{.preserveLabels = true, .preserveCsvLabels = true}, {{kA, "Mine A"}, {kB, "Mine B"}}, {{kA, "Old csv"}}},
        {{.preserveLabels = true, .mergeLabels = true},
         {{kA, "Incoming A"}, {kB, "Mine B"}, {kC, "Incoming C"}},
         {{kB, "New csv"}}},
        {{.mergeLabels = true}, {{kA, "Incoming A"}, {kC, "Incoming C"}}, {{kB, "New csv"}}},
    };
    for (const Case& c : cases) {
        State state;
        state.labels = {{kA, "Mine A"}, {kB, "Mine B"}};
        state.csvLabels = {{kA, "Old csv"}};
        loadProjectFromJson(state, snapshot, c.options);
        EXPECT_EQ(state.labels, c.labels);
        EXPECT_EQ(state.csvLabels, c.csvLabels);
    }
}

TEST(ProjectLoad, DeviceSettingsArePreservedOnRequest) {
    const std::string snapshot = R"({"settings":{"theme":"dark","fontSize":"large","accentColor":"pink",
        "defaultNodeShape":"star","defaultNodeSize":20,"autoSaveWorkspace":false,"showGrid":true}})";
    State fresh;
    fresh.settings.accentColor = "green";
    // Without options every device setting, accent colour included, comes from the snapshot.
    loadProjectFromJson(fresh, snapshot);
    EXPECT_EQ(fresh.settings.theme, "dark");
    EXPECT_EQ(fresh.settings.accentColor, "pink");
    EXPECT_FALSE(fresh.settings.autoSaveWorkspace);

    State kept;
    kept.settings.accentColor = "green";
    loadProjectFromJson(kept, snapshot, workspaceSwitchLoadOptions());
    // The workspace-switch options keep each device setting the state already had, here the
    // defaults of a new State plus the green accent.
    EXPECT_EQ(kept.settings.theme, "light");
    EXPECT_EQ(kept.settings.fontSize, "medium");
    EXPECT_EQ(kept.settings.accentColor, "green");
    EXPECT_EQ(kept.settings.defaultNodeShape, "circle");
    EXPECT_EQ(kept.settings.defaultNodeSize, 10);
    EXPECT_TRUE(kept.settings.autoSaveWorkspace);
    EXPECT_TRUE(kept.settings.showGrid);  // a workspace setting travels with the workspace

    State themeOnly;
    loadProjectFromJson(themeOnly, snapshot, LoadProjectOptions{.preserveTheme = true});
    // preserveTheme keeps the state's theme and accent colour but still takes the font size from
    // the snapshot.
    EXPECT_EQ(themeOnly.settings.theme, "light");
    EXPECT_EQ(themeOnly.settings.fontSize, "large");
    EXPECT_EQ(themeOnly.settings.accentColor, "blue");
}

// Records what the evidence rules were handed.
class RecordingEvidence final : public AttributionEvidenceSeam {
public:
    // The fixed package lets the serialize check below recognise what the seam built.
    boost::json::value buildWorkspacePackage(const State&) const override { return boost::json::object{{"built", true}}; }
    void validate(const boost::json::value* package, const boost::json::value*,
                  const AttributionEvidenceLedger&) const override {
        // Rejects only a package carrying a "bad" member, with the message the failure test
        // expects.
        if (package != nullptr && package->is_object() && package->as_object().contains("bad")) {
            throw PlainError("Attribution evidence ledger must be an object.");
        }
    }
    Merged merge(const AttributionEvidenceLedger& shared, const boost::json::value* package,
                 const boost::json::value*) const override {
        // A missing package is recorded as null, so tests can tell whether the loader passed one.
        seenPackage = package != nullptr ? *package : boost::json::value();
        Merged merged{shared, {}};
        // The marker version appears only when a package was handed over.
        if (package != nullptr) merged.ledger.versions["ev_merged"].evidenceId = "ev_merged";
        return merged;
    }
    // Mutable so the const merge override can record what it received.
    mutable boost::json::value seenPackage;
};

TEST(ProjectLoad, EvidencePackageReachesTheEvidenceRulesOnlyFromVersionFive) {
    RecordingEvidence evidence;
    ProjectEnvironment environment;
    environment.attribution = &evidence;
    const std::string package = R"("attributionEvidencePackage":{"schemaVersion":2,"versions":{}})";

    State older;
    // A version 4 file keeps the package away from the seam, and its attributionState yields no
    // subjects.
    loadProjectFromJson(older, R"({"version":4,)" + package + R"(,"attributionState":{"x":1}})", {}, environment);
    EXPECT_TRUE(evidence.seenPackage.is_null());
    EXPECT_TRUE(older.attributionEvidence.versions.empty());
    EXPECT_TRUE(older.attributionState.subjects.empty());

    State current;
    loadProjectFromJson(current, R"({"version":5,)" + package + "}", {}, environment);
    // From version 5 the stored package reaches merge unchanged.
    EXPECT_EQ(evidence.seenPackage, boost::json::parse(R"({"schemaVersion":2,"versions":{}})"));
    EXPECT_TRUE(current.attributionEvidence.versions.contains("ev_merged"));

    State written = sampleWorkspace();
    // Serializing writes whatever the seam's buildWorkspacePackage returns.
    EXPECT_EQ(parseObject(serializeProject(written, {}, environment)).at("attributionEvidencePackage"),
              boost::json::parse(R"({"built":true})"));
}

TEST(ProjectLoad, AFailedLoadLeavesTheStateUntouched) {
    RecordingEvidence evidence;
    ProjectEnvironment environment;
    environment.attribution = &evidence;
    // In order: an unsupported version, truncated JSON, a top level that is not an object, a
    // credential name nested in settings, a 161-character title, a package the seam rejects, and
    // 64 nested arrays below two enclosing objects.
    const std::string failures[] = {
        R"({"version":7})",
        R"({"version":5,"transactions":[1,)",
        R"([1,2])",
        R"({"settings":{"a":{"b":{"Etherscan_API_Key":"k"}}}})",
        R"({"reportDraft":{"title":")" + std::string(161, 'x') + R"("}})",
        R"({"version":5,"attributionEvidencePackage":{"bad":1}})",
        R"({"nodeNotes":{"a":)" + std::string(64, '[') + std::string(64, ']') + "}}",
    };
    const std::string messages[] = {
        "Unsupported project version: 7",
        "Project file is invalid JSON.",
        "Invalid project file.",
        "Project file contains a protected credential or account field: settings.a.b.Etherscan_API_Key.",
        "Report field title is too long.",
        "Attribution evidence ledger must be an object.",
        "Project file exceeds the maximum JSON nesting depth of 64.",
    };
    for (std::size_t i = 0; i < std::size(failures); ++i) {
        State state = sampleWorkspace();
        const std::string before = serializeProject(state);
        // failureOf yields the failure message, or an empty string when the call succeeds.
        EXPECT_EQ(failureOf([&] { loadProjectFromJson(state, failures[i], {}, environment); }), messages[i]);
        // Comparing whole serializations before and after proves that no partial change was left
        // behind.
        EXPECT_EQ(serializeProject(state), before) << failures[i];
    }
}

TEST(ProjectLoad, MembersThatMigrationRemovesAreNotChecked) {
    State state;
    EXPECT_EQ(failureOf([&] {
                  // The password and apiKey members and the deep nesting of this version 4 file
                  // all go unchecked, and the load succeeds.
                  loadProjectFromJson(state, R"({"version":4,"zarevLabels":{"password":"x"},
                      "attributionEvidencePackage":{"apiKey":"k"},"nodeNotes":{"a":[[[[]]]]}})");
              }),
              "");
    const boost::json::value parsed = boost::json::parse(R"({"version":5,"zarevLabels":{"password":"x"}})");
    // The overload that takes a parsed value accepts the same zarevLabels member at version 5.
    EXPECT_EQ(failureOf([&] { loadProjectFromJson(state, parsed); }), "");
}

TEST(ProjectLoad, VersionOneSnapshotLoadsAndEmptyLoadIsReported) {
    std::vector<std::string> statuses;
    ProjectEnvironment environment;
    environment.setStatus = [&](std::string_view message) { statuses.emplace_back(message); };
    bool rebuilt = false;
    environment.afterLoad = [&](State&, bool silent) { rebuilt = !silent; };
    State state;
    // A file with no version member loads; the default options are not silent, so afterLoad sees
    // silent as false.
    loadProjectFromJson(state, R"({"projectName":"old.json","transactions":[
        {"id":"a","from":"0x1111111111111111111111111111111111111111","to":"0x2222222222222222222222222222222222222222",
         "timeMs":1000,"value":2}]})", {}, environment);
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(state.io.projectFileName, "old.json");
    ASSERT_EQ(state.transactions.size(), 1u);
    EXPECT_EQ(state.meta.totalRows, 1);
    EXPECT_EQ(state.meta.timeMin, 1000);  // recomputed from the transactions
    // The status is reported because afterLoad built no graph nodes.
    EXPECT_EQ(statuses, std::vector<std::string>{"Loaded an empty project."});  // no graph was built
    environment.afterLoad = [](State& loaded, bool) { loaded.graph.nodes["n"].id = "n"; };
    statuses.clear();
    loadProjectFromJson(state, "{}", {}, environment);
    // Once afterLoad leaves a node in the graph, no status is set at all.
    EXPECT_TRUE(statuses.empty());
}

}  // namespace
}  // namespace zarev::wb
