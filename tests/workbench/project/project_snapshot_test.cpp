// Writing project snapshots: key order of the three variants, the stored form
// of records, pretty layout, and the round trip through a load.
#include "workbench/project/project_snapshot.h"

#include "workbench/project/project_load.h"
#include "workbench/project/snapshot_support.h"
#include "workbench/domain/transaction_records.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarev::wb {
namespace {

using namespace testing;

// boost::json::object keeps insertion order, so the keys come back in the order the writer emitted
// them.
std::vector<std::string> keysOf(const boost::json::object& object) {
    std::vector<std::string> keys;
    for (const auto& member : object) keys.emplace_back(member.key());
    return keys;
}

// The 22 members of a workspace snapshot, in the order every variant writes them first.
const std::vector<std::string> kWorkspaceKeys = {
    "version",        "projectName",        "settings",           "datasets",          "transactions",
    "clusterLabels",  "nodeNotes",          "reportDraft",        "manualNodes",       "nodeChains",
    "nodeNetworks",   "customElements",     "nodePositions",      "nodeStyleOverrides", "edgeStyleOverrides",
    "hiddenNodes",    "hiddenEdgeRules",    "hiddenTransactions", "tokenPalette",      "attributionState",
    "view",           "meta"};

TEST(ProjectSnapshot, VariantsWriteTheirKeysInTheFixedOrder) {
    State state = sampleWorkspace();
    const auto workspace = parseObject(serializeWorkspaceSnapshot(state));
    EXPECT_EQ(keysOf(workspace), kWorkspaceKeys);
    // The workspace variant writes 14 settings.
    EXPECT_EQ(workspace.at("settings").as_object().size(), 14u);

    std::vector<std::string> full = kWorkspaceKeys;
    // The project and package variants append labels, csvLabels and the evidence package after the
    // shared keys.
    full.insert(full.end(), {"labels", "csvLabels", "attributionEvidencePackage"});
    const auto project = parseObject(serializeProject(state));
    EXPECT_EQ(keysOf(project), full);
    const auto settings = keysOf(project.at("settings").as_object());
    // The project writes the five device settings last in its settings object.
    EXPECT_EQ(std::vector<std::string>(settings.end() - 5, settings.end()),
              (std::vector<std::string>{"theme", "fontSize", "accentColor", "defaultNodeShape", "defaultNodeSize"}));
    EXPECT_EQ(project.at("labels").as_object().at(kA), "Hot wallet");

    const std::string packageText = serializePackageSnapshot(state);
    const auto package = parseObject(packageText);
    EXPECT_EQ(keysOf(package), full);
    // The package has the project's keys but only the 14 workspace settings, without the device
    // ones.
    EXPECT_EQ(package.at("settings").as_object().size(), 14u);
    // The package text is pretty printed from the start, with the version first.
    EXPECT_EQ(packageText.substr(0, 18), "{\n  \"version\": 5,\n");
}

TEST(ProjectSnapshot, WorkspaceSnapshotIsCompactAndCarriesAnEmptyAttributionState) {
    State state = sampleWorkspace();
    state.attributionState.subjects["ethereum:0x1111111111111111111111111111111111111111"].selectedEvidenceId = "ev1";
    const std::string text = serializeWorkspaceSnapshot(state);
    // A compact workspace snapshot contains no newline at all.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.substr(0, 40), R"({"version":5,"projectName":"case-7.json")");
    // The workspace snapshot writes an empty attribution state even though the state holds a
    // subject.
    EXPECT_NE(text.find(R"("attributionState":{"schemaVersion":1,"subjects":{}})"), std::string::npos);
    // Each workspace snapshot build increments this metric, here to 1.
    EXPECT_EQ(state.ui.persistenceMetrics.at("workspaceSnapshotBuilds"), 1);
}

TEST(ProjectSnapshot, TransactionRecordIsWrittenInTableOrderWithUnknownNumbersAsNull) {
    State state;
    TransactionRecord tx = transfer("1:0", kA, kB);
    // Both unknown numbers and the reset decimals must be written as null rather than as a number.
    tx.value = kUnknownNumber;
    tx.timeMs = kUnknownNumber;
    tx.valueDecimals.reset();
    state.transactions.push_back(tx);
    const auto record = parseObject(serializeWorkspaceSnapshot(state)).at("transactions").as_array().at(0).as_object();
    EXPECT_EQ(keysOf(record),
              (std::vector<std::string>{
                  "id", "datasetId", "from", "to", "fromAddress", "toAddress", "fromNodeId", "toNodeId", "token",
                  "tokenSymbol", "tokenDisplay", "tokenCanonical", "tokenAddress", "mint", "value", "valueExact",
                  "valueDecimals", "timeMs", "txHash", "chain", "chainCode", "networkKey", "sourceType",
                  "sourceProvider", "sourceLookupKey", "sourceTag", "destinationTag", "memo", "logIndex", "txIndex",
                  "operationId", "direction", "operationOrder", "changeLikely", "changeReason", "changeConfidence",
                  "opReturnPayloads", "bitcoinImportCluster", "bitcoinImportClusterReason", "coinJoinLikely",
                  "coinJoinReason", "fromClusterLabel", "toClusterLabel", "fromClusterMembers", "toClusterMembers",
                  "fromClusterCount", "toClusterCount", "bitcoinInputCount", "bitcoinOutputCount", "fetchedAt",
                  "operation"}));
    EXPECT_TRUE(record.at("value").is_null());
    EXPECT_TRUE(record.at("timeMs").is_null());
    EXPECT_TRUE(record.at("valueDecimals").is_null());
    // valueExact still carries the exact text the transfer helper set, even though value is
    // unknown.
    EXPECT_EQ(record.at("valueExact"), "1.5");
    const auto& op = record.at("operation").as_object();
    EXPECT_EQ(keysOf(op), (std::vector<std::string>{"schemaVersion", "chainCode", "networkKey", "txHash", "operationId",
                                                    "operationOrder", "from", "to", "fromNodeId", "toNodeId", "asset",
                                                    "amount", "operationType", "source", "confidence",
                                                    "timestampMs"}));
    EXPECT_EQ(keysOf(op.at("amount").as_object()), (std::vector<std::string>{"exact", "value", "raw", "decimals"}));
}

// A long transaction list is written in two halves: the text is the one the
// records give written one after another.
TEST(ProjectSnapshot, ALongTransactionListIsWrittenAsItsRecordsInOrder) {
    // The counts sit one below, at and one above 8192, so the written list is checked on both
    // sides of that size.
    for (const std::size_t count : {std::size_t(8191), std::size_t(8192), std::size_t(8193)}) {
        SCOPED_TRACE(count);
        State state;
        for (std::size_t i = 0; i < count; ++i) {
            TransactionRecord tx = transfer(std::to_string(i) + ":0", i % 3 == 0 ? kA : kC, kB);
            // Memos of zero to six double quotes exercise escaping, and i / 8 gives fractional
            // values.
            tx.memo = std::string(i % 7, '"');
            tx.value = static_cast<double>(i) / 8;
            state.transactions.push_back(std::move(tx));
        }
        std::string list = "[";
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) list += ',';
            appendTransactionRecordJson(list, state.transactions[i]);
        }
        list += ']';
        const std::string text = serializeWorkspaceSnapshot(state);
        const std::size_t at = text.find("\"transactions\":");
        ASSERT_NE(at, std::string::npos);
        // Offset 15 skips the text "transactions": with its quotes and colon, so the list must
        // follow at once.
        EXPECT_EQ(text.compare(at + 15, list.size(), list), 0);
        // These 18 characters show that the list ends exactly where the records end and the next
        // key follows.
        EXPECT_EQ(text.compare(at + 15 + list.size(), 18, ",\"clusterLabels\":{"), 0);
    }
}

TEST(ProjectSnapshot, ImageAnnotationWithAValidPathIsWrittenWithThePathOnly) {
    struct Case {
        std::string imagePath;
        bool keepsSource;
        std::string writtenPath;
    };
    // Forward or repeated slashes under assets are normalised and the inline source is left out; a
    // path that climbs out, a drive path or an empty path keeps the source and is written as it
    // stands.
    const Case cases[] = {
        {"assets\\images\\a.png", false, "assets/images/a.png"},
        {"assets//images/b.png", false, "assets/images/b.png"},
        {"../outside.png", true, "../outside.png"},
        {"C:/images/c.png", true, "C:/images/c.png"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        State state;
        CustomElement image;
        image.id = "el-1";
        image.type = "image";
        image.imageSrc = "data:image/png;base64,AAAA";
        image.imagePath = c.imagePath;
        image.imageMimeType = "image/png";
        state.customElements.push_back(image);
        const auto written =
            parseObject(serializeWorkspaceSnapshot(state)).at("customElements").as_array().at(0).as_object();
        EXPECT_EQ(written.contains("imageSrc"), c.keepsSource) << c.imagePath;
        EXPECT_EQ(written.at("imagePath"), c.writtenPath.c_str()) << c.imagePath;
    }
}

TEST(ProjectSnapshot, PrettyTextHasTwoSpaceIndentationAndTheSameContent) {
    State state = sampleWorkspace();
    SerializeProjectOptions pretty;
    pretty.pretty = true;
    const std::string text = serializeProject(state, pretty);
    // Parsing both texts shows that layout is the only difference between pretty and compact
    // output.
    EXPECT_EQ(boost::json::parse(text), boost::json::parse(serializeProject(state)));
    // Members of a nested object are indented four spaces, and collapseLeaves is the first setting
    // written.
    EXPECT_NE(text.find("\n  \"settings\": {\n    \"collapseLeaves\": false,"), std::string::npos);
    EXPECT_NE(text.find("\"clusterLabels\": {\n    \"cluster:1\": \"Mixers\"\n  },"), std::string::npos);
    // An empty object stays inline as {} rather than opening a new line.
    EXPECT_NE(text.find("\"subjects\": {}"), std::string::npos);
    // Commas, colons, brackets and the escaped quote inside a string are left alone, and an empty
    // array stays [].
    EXPECT_EQ(indentJsonText(R"({"a":[],"b":[1,{"c":"x,:{[\"y"}]})"),
              "{\n  \"a\": [],\n  \"b\": [\n    1,\n    {\n      \"c\": \"x,:{[\\\"y\"\n    }\n  ]\n}");
}

TEST(ProjectSnapshot, AStoredWorkspaceSnapshotSurvivesALoadUnchanged) {
    // Loading normalises a hand-built workspace once; what is then stored
    // re-saves byte for byte after every further load.
    State state = sampleWorkspace();
    State normalised;
    loadProjectFromJson(normalised, serializeWorkspaceSnapshot(state), LoadProjectOptions{.silent = true});
    // This second text is the reference, because the hand-built state changes on its first load.
    const std::string stored = serializeWorkspaceSnapshot(normalised);
    State loaded;
    loadProjectFromJson(loaded, stored, LoadProjectOptions{.silent = true});
    EXPECT_EQ(serializeWorkspaceSnapshot(loaded), stored);
}

}  // namespace
}  // namespace zarev::wb
