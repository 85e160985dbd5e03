/*
 * Builds, inspects and edits the JSON text of stored workspace snapshots. The empty snapshot is
 * streamed with JsonWriter in a fixed key order. The reading functions parse the text with
 * Boost.JSON using one shared set of parse options and look only at top-level members. Content is
 * checked in two forms, one over the in-memory State and one over stored text, and a snapshot that
 * cannot be parsed counts as having content.
 */
#include "workbench/workspaces/workspace_snapshots.h"

#include "common/json_writer.h"
#include "workbench/core/settings.h"
#include "workbench/project/project_snapshot.h"
#include "workbench/project/report_draft.h"

#include <array>

namespace zarev::wb {

namespace {

boost::json::parse_options snapshotParseOptions() {
    boost::json::parse_options options;
    // Raises Boost.JSON's nesting limit; all three readers below share these options, so text one
    // of them accepts the others accept too.
    options.max_depth = 512;
    return options;
}

// A member counts as content only when it is a non-empty array or object; a missing key, a string,
// a number or null all count as empty.
bool nonEmpty(const boost::json::object& snapshot, std::string_view key) {
    const auto* value = snapshot.if_contains(key);
    if (value == nullptr) return false;
    if (const auto* list = value->if_array()) return !list->empty();
    if (const auto* object = value->if_object()) return !object->empty();
    return false;
}

void writeEmptyMap(JsonWriter& out, std::string_view key) { out.key(key).beginObject().endObject(); }

}  // namespace

// The order of the calls is the key order of the output, and each begin call is closed before the
// outer object ends, so the text stays one object.
std::string createEmptyPersistedWorkspaceProjectSnapshot(std::string_view projectFileName) {
    const ReportDraft draft = createDefaultReportDraft();
    JsonWriter out;
    out.beginObject();
    out.key("version").integer(PROJECT_FILE_VERSION);
    out.key("projectName").string(projectFileName);
    out.key("settings").beginObject();
    // The settings members come from the shared settings writer, so they follow
    // DEFAULT_WORKSPACE_SETTINGS.
    writeWorkspaceSettingsMembers(out, DEFAULT_WORKSPACE_SETTINGS);
    out.endObject();
    out.key("datasets").beginArray().endArray();
    out.key("transactions").beginArray().endArray();
    writeEmptyMap(out, "csvLabels");
    writeEmptyMap(out, "clusterLabels");
    writeEmptyMap(out, "nodeNotes");
    // The draft fields are copied one by one from createDefaultReportDraft, so a new draft field
    // needs its own line here.
    out.key("reportDraft").beginObject();
    out.key("version").integer(draft.version);
    out.key("title").string(draft.title);
    out.key("preparedBy").string(draft.preparedBy);
    out.key("reference").string(draft.reference);
    out.key("executiveSummary").string(draft.executiveSummary);
    out.key("findings").string(draft.findings);
    out.key("conclusion").string(draft.conclusion);
    out.key("limitations").string(draft.limitations);
    out.key("includeGraph").boolean(draft.includeGraph);
    out.key("includeEntities").boolean(draft.includeEntities);
    out.key("includeSources").boolean(draft.includeSources);
    out.key("includeTransactions").boolean(draft.includeTransactions);
    out.key("updatedAt").string(draft.updatedAt);
    out.endObject();
    writeEmptyMap(out, "manualNodes");
    writeEmptyMap(out, "nodeChains");
    writeEmptyMap(out, "nodeNetworks");
    out.key("attributionState").beginObject();
    out.key("schemaVersion").integer(ATTRIBUTION_STATE_SCHEMA_VERSION);
    writeEmptyMap(out, "subjects");
    out.endObject();
    out.key("customElements").beginArray().endArray();
    for (const std::string_view key : {"nodePositions", "nodeStyleOverrides", "edgeStyleOverrides", "hiddenNodes",
                                       "hiddenEdgeRules", "hiddenTransactions", "tokenPalette"}) {
        writeEmptyMap(out, key);
    }
    out.key("view").beginObject();
    out.key("scale").integer(1);
    out.key("panX").integer(0);
    out.key("panY").integer(0);
    out.endObject();
    // Id counters start at 1 for the first dataset and custom element; with no rows the time range
    // is written as null rather than as a number.
    out.key("meta").beginObject();
    out.key("nextDatasetId").integer(1);
    out.key("nextCustomElementId").integer(1);
    out.key("totalRows").integer(0);
    out.key("timeMin").null();
    out.key("timeMax").null();
    out.endObject();
    out.endObject();
    return out.take();
}

// Mirrors the stored-snapshot check below, except that the token palette is not consulted here
// while the stored check counts it.
bool liveWorkspaceHasContent(const State& state) {
    // Stops at the first non-empty collection; the report draft is judged by reportDraftHasContent
    // rather than by emptiness.
    return !state.datasets.empty() || !state.transactions.empty() || reportDraftHasContent(state.reportDraft) ||
           !state.csvLabels.empty() || !state.clusterLabels.empty() || !state.nodeNotes.empty() ||
           !state.manualNodes.empty() || !state.nodeChains.empty() || !state.nodeNetworks.empty() ||
           !state.customElements.empty() || !state.nodePositions.empty() || !state.nodeStyleOverrides.empty() ||
           !state.edgeStyleOverrides.empty() || !state.hiddenNodes.empty() || !state.hiddenEdgeRules.empty() ||
           !state.hiddenTransactions.empty();
}

bool workspaceSnapshotHasContent(std::string_view snapshot) {
    // The parsed tree is only read inside this call, so an arena frees it all at once on return.
    boost::json::monotonic_resource arena;
    boost::json::error_code ec;
    const boost::json::value root = boost::json::parse(snapshot, ec, &arena, snapshotParseOptions());
    // Text that cannot be parsed, or a root that is not an object, answers true, so a caller
    // deciding whether to discard the snapshot keeps it.
    if (ec || !root.is_object()) return true;
    const boost::json::object& object = root.get_object();
    static constexpr std::array<std::string_view, 16> kCollections = {
        "datasets",           "transactions",       "customElements", "csvLabels",       "clusterLabels",
        "nodeNotes",          "manualNodes",        "nodeChains",     "nodeNetworks",    "nodePositions",
        "nodeStyleOverrides", "edgeStyleOverrides", "hiddenNodes",    "hiddenEdgeRules", "hiddenTransactions",
        "tokenPalette"};
    for (const auto key : kCollections) {
        if (nonEmpty(object, key)) return true;
    }
    // With every collection empty, the report draft decides; the member pointer is null when
    // reportDraft is absent and is passed on unchanged.
    return reportDraftHasContent(normalizeReportDraft(object.if_contains("reportDraft")));
}

std::optional<std::string> replaceSnapshotProjectName(std::string_view snapshot, std::string_view projectName) {
    boost::json::error_code ec;
    // Unlike the two read-only functions, this one parses with the default memory resource; the
    // tree is then modified and written out again.
    boost::json::value root = boost::json::parse(snapshot, ec, {}, snapshotParseOptions());
    if (ec || !root.is_object()) return std::nullopt;
    // operator[] inserts projectName when it is missing and overwrites it otherwise, whatever its
    // type was; all other members stay as parsed.
    root.get_object()["projectName"] = projectName;
    return writeJsonCompact(root);
}

std::string snapshotProjectName(std::string_view snapshot) {
    boost::json::monotonic_resource arena;
    boost::json::error_code ec;
    const boost::json::value root = boost::json::parse(snapshot, ec, &arena, snapshotParseOptions());
    if (ec || !root.is_object()) return {};
    const auto* name = root.get_object().if_contains("projectName");
    // The name is copied into a std::string before the arena that holds the parsed string is
    // released; a projectName that is not a string gives an empty result, just as a missing one
    // does.
    return name != nullptr && name->is_string() ? std::string(name->get_string()) : std::string();
}

}  // namespace zarev::wb
