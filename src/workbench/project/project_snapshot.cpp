/*
 * Writes the workspace state as snapshot JSON text. serializeProject writes the members before the
 * transaction list and those after it with two JsonWriters, then joins them around the list
 * appended in place, which a long list writes on two threads. serializeWorkspaceSnapshot and
 * serializePackageSnapshot are option sets over it, and indentJsonText makes the pretty form from
 * the compact text. Settings, appearance values and the report draft are normalized on the way
 * out.
 */
#include "workbench/project/project_snapshot.h"

#include "common/json_writer.h"
#include "workbench/core/constants.h"
#include "workbench/core/settings.h"
#include "workbench/core/state.h"
#include "workbench/project/attribution_seam.h"
#include "workbench/project/custom_elements.h"
#include "workbench/project/report_draft.h"
#include "workbench/project/style_values.h"
#include "workbench/project/page_prefault.h"
#include "workbench/project/transaction_json.h"
#include "workbench/domain/transaction_records.h"

#include <exception>
#include <system_error>
#include <thread>

namespace zarev::wb {

namespace {

// Below this many transactions the list is written on one thread.
constexpr std::size_t kSplitTransactionListMinimum = 8192;

// The stored transaction list (as appendStoredTransactionList writes it)
// appended to `out`, which has room for `estimate` more bytes. A long list is
// written in two parts, the second on a helper thread into a buffer of its own
// that then follows the first; the pages of `out` are mapped on another
// helper as it fills (the estimate leaves room for longer records: that room
// is left out).
void appendTransactionList(std::string& out, const std::vector<TransactionRecord>& records, std::size_t estimate) {
    // Example: an estimate of 900000 bytes prefaults 800000 of them, leaving out the ninth kept as
    // room for longer records.
    PagePrefault prefault(out.data() + out.size(), estimate - estimate / 9);
    if (records.size() < kSplitTransactionListMinimum) {
        appendStoredTransactionList(out, records);
        return;
    }
    // Example: 10001 records put 0 through 4999 on this thread and 5000 through 10000 on the
    // helper.
    const std::size_t half = records.size() / 2;
    std::string second;
    std::exception_ptr failure;
    std::thread helper;
    try {
        helper = std::thread([&] {
            try {
                // Reserves about half the estimate plus a sixteenth of it as slack for the second
                // half.
                second.reserve(estimate / 2 + estimate / 16);
                for (std::size_t i = half; i < records.size(); ++i) {
                    // The helper's text starts with a comma, so it can simply follow the first
                    // half.
                    second.push_back(',');
                    appendTransactionRecordJson(second, records[i]);
                }
            } catch (...) {
                // An exception cannot cross threads, so it is stored and rethrown on this thread
                // after the join.
                failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // If the thread cannot be started, the whole list is written here; out has not been
        // touched at that point.
        appendStoredTransactionList(out, records);  // no thread: written on this one
        return;
    }
    try {
        out.push_back('[');
        for (std::size_t i = 0; i < half; ++i) {
            if (i > 0) out.push_back(',');
            appendTransactionRecordJson(out, records[i]);
        }
    } catch (...) {
        // The helper must be joined before unwinding, because it writes into second and failure on
        // this frame, and destroying a joinable std::thread calls std::terminate.
        helper.join();
        throw;
    }
    helper.join();
    if (failure) std::rethrow_exception(failure);
    // The helper's leading comma separates its records from the first half's last one.
    out += second;
    out.push_back(']');
}

void writeStringMap(JsonWriter& out, const OrderedMap<std::string, std::string>& map) {
    out.beginObject();
    for (const auto& [key, value] : map) out.key(key).string(value);
    out.endObject();
}

// Appearance is written only when asked; the loader keeps the current value for each appearance
// key a snapshot lacks.
void writeSettings(JsonWriter& out, const Settings& settings, bool includeAppearance) {
    out.beginObject();
    writeWorkspaceSettingsMembers(out, settings);
    if (includeAppearance) {
        out.key("theme").string(normalizeTheme(settings.theme));
        out.key("fontSize").string(normalizeFontSize(settings.fontSize));
        out.key("accentColor").string(normalizeAccentColor(settings.accentColor));
        out.key("defaultNodeShape").string(normalizeDefaultNodeShape(settings.defaultNodeShape));
        out.key("defaultNodeSize").number(normalizeDefaultNodeSize(settings.defaultNodeSize));
    }
    out.endObject();
}

void writeDataset(JsonWriter& out, const DatasetRecord& d) {
    out.beginObject();
    out.key("id").integer(d.id);
    out.key("name").string(d.name);
    out.key("color").string(d.color);
    out.key("importedAt").string(d.importedAt);
    out.key("rowsTotal").integer(d.rowsTotal);
    out.key("rowsValid").integer(d.rowsValid);
    out.key("rowsSkipped").integer(d.rowsSkipped);
    out.key("uniqueAddresses").integer(d.uniqueAddresses);
    out.key("uniquePairs").integer(d.uniquePairs);
    out.key("tokenCounts").beginObject();
    for (const auto& [token, count] : d.tokenCounts) out.key(token).integer(count);
    out.endObject();
    out.key("sourceType").string(d.sourceType);
    out.key("sourceProvider").string(d.sourceProvider);
    out.key("sourcePath").string(d.sourcePath);
    out.key("networkKey").string(d.networkKey);
    out.endObject();
}

void writeReportDraft(JsonWriter& out, const ReportDraft& source) {
    // Writes a normalized copy and leaves the source draft as it is.
    const ReportDraft d = normalizeReportDraft(source);
    out.beginObject();
    out.key("version").integer(d.version);
    out.key("title").string(d.title);
    out.key("preparedBy").string(d.preparedBy);
    out.key("reference").string(d.reference);
    out.key("executiveSummary").string(d.executiveSummary);
    out.key("findings").string(d.findings);
    out.key("conclusion").string(d.conclusion);
    out.key("limitations").string(d.limitations);
    out.key("includeGraph").boolean(d.includeGraph);
    out.key("includeEntities").boolean(d.includeEntities);
    out.key("includeSources").boolean(d.includeSources);
    out.key("includeTransactions").boolean(d.includeTransactions);
    out.key("updatedAt").string(d.updatedAt);
    out.endObject();
}

// Counts only the two named metrics; any other string counts nothing.
void countBuild(State& state, std::string_view metric) {
    if (metric == "workspace") {
        state.ui.persistenceMetrics["workspaceSnapshotBuilds"] += 1;
    } else if (metric == "project") {
        state.ui.persistenceMetrics["projectSnapshotBuilds"] += 1;
    }
}

// Writes a complete object whose opening brace serializeProject replaces with a comma, so these
// members continue the outer object and its closing brace ends the snapshot.
void writeMembersAfterTransactions(JsonWriter& out, const State& state, const SerializeProjectOptions& options,
                                   const ProjectEnvironment& environment) {
    out.beginObject();

    out.key("clusterLabels");
    writeStringMap(out, state.clusterLabels);
    out.key("nodeNotes");
    writeStringMap(out, state.nodeNotes);
    out.key("reportDraft");
    writeReportDraft(out, state.reportDraft);

    out.key("manualNodes").beginObject();
    for (const auto& [id, node] : state.manualNodes) {
        out.key(id).beginObject();
        out.key("addedAt").string(node.addedAt);
        out.key("source").string(node.source);
        out.endObject();
    }
    out.endObject();

    out.key("nodeChains");
    writeStringMap(out, state.nodeChains);
    out.key("nodeNetworks");
    writeStringMap(out, state.nodeNetworks);

    out.key("customElements").beginArray();
    for (const auto& element : state.customElements) writeCustomElement(out, element);
    out.endArray();

    out.key("nodePositions").beginObject();
    for (const auto& [id, position] : state.nodePositions) {
        out.key(id).beginObject();
        out.key("x").number(position.x);
        out.key("y").number(position.y);
        out.endObject();
    }
    out.endObject();

    out.key("nodeStyleOverrides").beginObject();
    for (const auto& [id, style] : state.nodeStyleOverrides) {
        out.key(id).beginObject();
        // Each style part is written only when set: a non-finite size or an empty shape or colour
        // is left out.
        if (std::isfinite(style.size)) out.key("size").number(style.size);
        if (!style.shape.empty()) out.key("shape").string(style.shape);
        if (!style.color.empty()) out.key("color").string(style.color);
        out.endObject();
    }
    out.endObject();

    out.key("edgeStyleOverrides").beginObject();
    for (const auto& [id, style] : state.edgeStyleOverrides) {
        out.key(id).beginObject();
        out.key("color").string(style.color);
        out.endObject();
    }
    out.endObject();

    out.key("hiddenNodes").beginObject();
    for (const auto& [id, hidden] : state.hiddenNodes) {
        out.key(id).beginObject();
        out.key("deletedAt").string(hidden.deletedAt);
        out.key("reason").string(hidden.reason);
        out.endObject();
    }
    out.endObject();

    out.key("hiddenEdgeRules").beginObject();
    for (const auto& [key, rule] : state.hiddenEdgeRules) {
        out.key(key).beginObject();
        out.key("from").string(rule.from);
        out.key("to").string(rule.to);
        out.key("tokenScoped").boolean(rule.tokenScoped);
        out.key("tokenKey").string(rule.tokenKey);
        out.key("deletedAt").string(rule.deletedAt);
        out.endObject();
    }
    out.endObject();

    out.key("hiddenTransactions").beginObject();
    for (const auto& [key, hidden] : state.hiddenTransactions) {
        out.key(key).beginObject();
        out.key("primaryKey").string(hidden.primaryKey);
        out.key("transactionId").string(hidden.transactionId);
        out.key("txHash").string(hidden.txHash);
        out.key("deletedAt").string(hidden.deletedAt);
        out.key("reason").string(hidden.reason);
        out.endObject();
    }
    out.endObject();

    out.key("tokenPalette");
    writeStringMap(out, state.tokenPalette);

    // References into the evidence ledger travel in the package, never here.
    out.key("attributionState").beginObject();
    out.key("schemaVersion").integer(ATTRIBUTION_STATE_SCHEMA_VERSION);
    out.key("subjects").beginObject().endObject();
    out.endObject();

    out.key("view").beginObject();
    out.key("scale").number(state.view.scale);
    out.key("panX").number(state.view.panX);
    out.key("panY").number(state.view.panY);
    out.endObject();

    out.key("meta").beginObject();
    out.key("nextDatasetId").integer(state.meta.nextDatasetId);
    out.key("nextCustomElementId").integer(state.meta.nextCustomElementId);
    out.key("totalRows").integer(state.meta.totalRows);
    out.key("timeMin").number(state.meta.timeMin);
    out.key("timeMax").number(state.meta.timeMax);
    out.endObject();

    // Labels, imported labels and the evidence package are optional members, so a snapshot without
    // them leaves those maps to the loader's options and defaults.
    if (options.includeLabels) {
        out.key("labels");
        writeStringMap(out, state.labels);
    }
    if (options.includeCsvLabels) {
        out.key("csvLabels");
        writeStringMap(out, state.csvLabels);
    }
    if (options.includeAttributionEvidencePackage) {
        const AttributionEvidenceSeam& attribution =
            environment.attribution != nullptr ? *environment.attribution : passThroughAttributionEvidence();
        // The seam builds the package from the state, with the pass-through seam used when none is
        // given.
        out.key("attributionEvidencePackage").value(attribution.buildWorkspacePackage(state));
    }
    out.endObject();
}

}  // namespace

// Writes the fields of a normalized copy in a fixed order; the given settings are left as they
// are.
void writeWorkspaceSettingsMembers(JsonWriter& out, const WorkspaceSettings& settings) {
    const WorkspaceSettings s = normalizeWorkspaceSettings(settings);
    out.key("collapseLeaves").boolean(s.collapseLeaves);
    out.key("showGrid").boolean(s.showGrid);
    out.key("layoutLocked").boolean(s.layoutLocked);
    out.key("timeFilterEnabled").boolean(s.timeFilterEnabled);
    out.key("timeStartPct").number(s.timeStartPct);
    out.key("timeEndPct").number(s.timeEndPct);
    out.key("tracePathLimit").integer(s.tracePathLimit);
    out.key("confirmBeforeDeleteNodes").boolean(s.confirmBeforeDeleteNodes);
    out.key("defaultWorkspaceOnLaunch").string(s.defaultWorkspaceOnLaunch);
    out.key("defaultGraphLayout").string(s.defaultGraphLayout);
    out.key("autoLayoutMode").string(s.autoLayoutMode);
    out.key("autoHideGraphTextOnZoomOut").boolean(s.autoHideGraphTextOnZoomOut);
    out.key("autoSaveWorkspace").boolean(s.autoSaveWorkspace);
    out.key("restorePreviousWorkspace").boolean(s.restorePreviousWorkspace);
}

std::string serializeProject(State& state, const SerializeProjectOptions& options,
                             const ProjectEnvironment& environment) {
    // A pending text edit is flushed first, so the snapshot includes it.
    if (environment.flushTextEdit) environment.flushTextEdit(state);
    // Counted before writing begins, so a write that throws is still counted.
    countBuild(state, options.persistenceMetric);

    // The transaction list is most of the text: it is appended in place to
    // one buffer sized for the whole snapshot, between the members before it
    // and those after it, each written by a JsonWriter.
    JsonWriter out;
    out.beginObject();
    out.key("version").integer(PROJECT_FILE_VERSION);
    out.key("projectName").string(state.io.projectFileName);
    out.key("settings");
    writeSettings(out, state.settings, options.includeAppearance);

    out.key("datasets").beginArray();
    for (const auto& dataset : state.datasets) writeDataset(out, dataset);
    out.endArray();

    out.key("transactions");
    // text holds the opening members, up to the transactions key.
    std::string text = out.take();

    JsonWriter after;
    writeMembersAfterTransactions(after, state, options, environment);
    std::string rest = after.take();
    // Replacing the after-writer's opening brace with a comma splices its members onto the outer
    // object.
    rest.front() = ',';  // the members continue the snapshot's object

    const std::size_t estimate = estimateStoredTransactionListSize(state.transactions);
    // One reservation for all three parts, so appending the list and the rest reallocates only if
    // the estimate falls short.
    text.reserve(text.size() + estimate + rest.size());
    appendTransactionList(text, state.transactions, estimate);
    text += rest;
    // Returned by name, so that the compact text is moved out, not copied.
    if (options.pretty) return indentJsonText(text);
    return text;
}

std::string serializeWorkspaceSnapshot(State& state, const ProjectEnvironment& environment) {
    SerializeProjectOptions options;
    // The workspace-switch load options keep labels, imported labels, theme and font size from the
    // current state, so the workspace snapshot leaves those out.
    options.includeLabels = false;
    options.includeCsvLabels = false;
    options.includeAppearance = false;
    options.includeAttributionEvidencePackage = false;
    options.persistenceMetric = "workspace";
    return serializeProject(state, options, environment);
}

std::string serializePackageSnapshot(State& state, const ProjectEnvironment& environment) {
    SerializeProjectOptions options;
    // Only pretty printing and the omitted appearance differ from the default options.
    options.pretty = true;
    options.includeAppearance = false;
    return serializeProject(state, options, environment);
}

// Indents by two spaces a level using only the characters: brackets, commas and colons outside
// strings set the layout, and everything else is copied.
std::string indentJsonText(std::string_view in) {
    std::string out;
    // Reserves half again the input size as room for the added indentation.
    out.reserve(in.size() + in.size() / 2);
    std::size_t depth = 0;
    const auto newline = [&](std::size_t level) {
        out.push_back('\n');
        out.append(level * 2, ' ');
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        switch (c) {
            case '"': {
                // Copy the whole string, escapes included.
                const std::size_t start = i;
                // A backslash skips the character after it, so an escaped quote does not end the
                // string and the whole string is copied, escapes included.
                for (++i; i < in.size() && in[i] != '"'; ++i) {
                    if (in[i] == '\\') ++i;
                }
                out.append(in.substr(start, i - start + 1));
                break;
            }
            case '{':
            case '[': {
                const char close = c == '{' ? '}' : ']';
                // Empty containers stay on one line, written as {} or [].
                if (i + 1 < in.size() && in[i + 1] == close) {
                    out.push_back(c);
                    out.push_back(close);
                    ++i;
                    break;
                }
                out.push_back(c);
                newline(++depth);
                break;
            }
            case '}':
            case ']':
                // Depth drops before the newline, so the closing bracket lines up with the line
                // that opened it.
                newline(--depth);
                out.push_back(c);
                break;
            case ',':
                out.push_back(',');
                newline(depth);
                break;
            case ':':
                // Only colons outside strings reach here, since strings are copied whole above.
                out += ": ";
                break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace zarev::wb
