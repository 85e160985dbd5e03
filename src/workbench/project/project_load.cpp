/*
 * Turns a project snapshot, given as text or as a parsed tree, into the workspace's project data.
 * Every entry point first flushes a pending text edit and then ends in loadMigrated. loadMigrated
 * validates the migrated tree, merges the attribution evidence package into a copy of the current
 * ledger, and then calls stage and commit in that order. stage only reads the snapshot, the
 * current state and the options while it builds a StagedProject, so a throw from validation, the
 * merge or any normalizer leaves the state as it was. commit clears the project data and moves
 * each staged member in, with settings and labels combined according to LoadProjectOptions.
 */
#include "workbench/project/project_load.h"

#include "workbench/core/app_error.h"
#include "workbench/core/constants.h"
#include "workbench/core/settings.h"
#include "workbench/core/state.h"
#include "workbench/project/attribution_seam.h"
#include "workbench/project/custom_elements.h"
#include "workbench/project/domain_links.h"
#include "workbench/project/project_collections.h"
#include "workbench/project/report_draft.h"
#include "workbench/project/snapshot_migration.h"
#include "workbench/project/snapshot_parse.h"
#include "workbench/project/snapshot_reads.h"
#include "workbench/project/snapshot_validation.h"
#include "workbench/project/style_values.h"
#include "workbench/utils/times.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zarev::wb {

namespace {

// Copies only the general-settings fields, so with preserveGeneralSettings those come from the
// current workspace while every other loaded WorkspaceSettings field stays as the snapshot gave
// it.
void applyGeneralSettings(WorkspaceSettings& target, const GeneralSettings& general) {
    target.confirmBeforeDeleteNodes = general.confirmBeforeDeleteNodes;
    target.defaultWorkspaceOnLaunch = general.defaultWorkspaceOnLaunch;
    target.defaultGraphLayout = general.defaultGraphLayout;
    target.autoLayoutMode = general.autoLayoutMode;
    target.autoHideGraphTextOnZoomOut = general.autoHideGraphTextOnZoomOut;
    target.autoSaveWorkspace = general.autoSaveWorkspace;
    target.restorePreviousWorkspace = general.restorePreviousWorkspace;
}

// The settings of the loaded workspace: the snapshot's laid over the current
// ones, then what the options preserve put back.
Settings loadSettings(const Settings& current, const boost::json::value* stored, const LoadProjectOptions& options) {
    // Starts from the current settings in JSON form, so a key the snapshot lacks keeps its current
    // value; each stored member then replaces its counterpart, e.g. a snapshot holding only
    // showGrid false changes just that key before normalization.
    boost::json::object merged = workspaceSettingsToJson(current);
    // A missing or non-object settings member is treated as no stored settings at all.
    const auto* storedObject = stored != nullptr ? stored->if_object() : nullptr;
    if (storedObject != nullptr) {
        for (const auto& member : *storedObject) merged[member.key()] = member.value();
    }
    Settings out;
    // Assigns through the WorkspaceSettings base, leaving the appearance fields of Settings to be
    // filled below.
    static_cast<WorkspaceSettings&>(out) = normalizeWorkspaceSettings(boost::json::value(std::move(merged)));
    // Yields null both when there is no stored settings object and when the key is absent, so each
    // appearance field below then falls back to the current value, normalized.
    const auto storedMember = [storedObject](std::string_view key) {
        return storedObject != nullptr ? storedObject->if_contains(key) : nullptr;
    };
    const auto* theme = storedMember("theme");
    out.theme = std::string(theme != nullptr ? normalizeTheme(theme) : normalizeTheme(current.theme));
    const auto* fontSize = storedMember("fontSize");
    out.fontSize = std::string(fontSize != nullptr ? normalizeFontSize(fontSize) : normalizeFontSize(current.fontSize));
    const auto* accent = storedMember("accentColor");
    out.accentColor =
        std::string(accent != nullptr ? normalizeAccentColor(accent) : normalizeAccentColor(current.accentColor));
    const auto* shape = storedMember("defaultNodeShape");
    out.defaultNodeShape = std::string(shape != nullptr ? normalizeDefaultNodeShape(shape)
                                                        : normalizeDefaultNodeShape(current.defaultNodeShape));
    const auto* size = storedMember("defaultNodeSize");
    out.defaultNodeSize =
        size != nullptr ? normalizeDefaultNodeSize(size) : normalizeDefaultNodeSize(current.defaultNodeSize);

    // Accent, shape and size are kept together, while theme and font size are kept only by their
    // own options, so preserveAppearance alone still takes the snapshot's theme and font size.
    const bool preserveAppearance = options.preserveAppearance || options.preserveTheme || options.preserveFontSize;
    if (options.preserveTheme) out.theme = std::string(normalizeTheme(current.theme));
    if (options.preserveFontSize) out.fontSize = std::string(normalizeFontSize(current.fontSize));
    if (preserveAppearance) {
        out.accentColor = std::string(normalizeAccentColor(current.accentColor));
        out.defaultNodeShape = std::string(normalizeDefaultNodeShape(current.defaultNodeShape));
        out.defaultNodeSize = normalizeDefaultNodeSize(current.defaultNodeSize);
    }
    // getGeneralSettingsSnapshot reads the general subset of the current settings, and
    // applyGeneralSettings overwrites just those fields of the loaded ones.
    if (options.preserveGeneralSettings) {
        applyGeneralSettings(out, getGeneralSettingsSnapshot(static_cast<const WorkspaceSettings&>(current)));
    }
    return out;
}

// Reads the counters and time bounds from the stored meta, then raises both counters above what
// the loaded datasets and elements already use.
ProjectMeta loadMeta(const boost::json::value* stored, std::size_t transactionCount,
                     const std::vector<DatasetRecord>& datasets, std::size_t elementCount) {
    ProjectMeta meta;
    if (stored != nullptr && stored->is_object()) {
        const double nextDataset = reads::integerPart(reads::number(reads::member(stored, "nextDatasetId")));
        // Keeps the integer part and clamps it to 1 through 2^53, the span in which a double holds
        // every integer exactly.
        meta.nextDatasetId = reads::clampedInteger(nextDataset, 1, std::int64_t{1} << 53, 1);
        const double nextElement = reads::number(reads::member(stored, "nextCustomElementId"));
        // A counter that reads as NaN or zero becomes 1; otherwise it is clamped to plus or minus
        // 2^53 and is then raised below by the element count.
        meta.nextCustomElementId =
            std::isnan(nextElement) || nextElement == 0 ? 1 : reads::clampedInteger(nextElement, -(std::int64_t{1} << 53), std::int64_t{1} << 53, 1);
        const auto* timeMin = reads::member(stored, "timeMin");
        const auto* timeMax = reads::member(stored, "timeMax");
        // A bound that is absent or not a finite number becomes kUnknownNumber; commit calls
        // refreshGlobalTimeBounds when either bound is not finite.
        meta.timeMin = reads::isFiniteNumber(timeMin) ? timeMin->to_number<double>() : kUnknownNumber;
        meta.timeMax = reads::isFiniteNumber(timeMax) ? timeMax->to_number<double>() : kUnknownNumber;
    }
    // totalRows is always the loaded transaction count; a stored totalRows is never read.
    meta.totalRows = static_cast<std::int64_t>(transactionCount);
    std::int64_t highestDataset = 0;
    for (const auto& dataset : datasets) highestDataset = std::max(highestDataset, dataset.id);
    // Example: a stored nextDatasetId of 2 with datasets numbered 1 and 5 gives 6; with no
    // datasets, highestDataset stays 0 and the result is the larger of the stored value and 1.
    meta.nextDatasetId = std::max(meta.nextDatasetId, highestDataset + 1);
    // Example: three custom elements with a stored counter of 2 give 4.
    meta.nextCustomElementId = std::max(meta.nextCustomElementId, static_cast<std::int64_t>(elementCount) + 1);
    return meta;
}

// Everything the load puts into the state, built before the state is touched.
struct StagedProject {
    std::string projectFileName;
    Settings settings;
    std::vector<DatasetRecord> datasets;
    std::vector<TransactionRecord> transactions;
    OrderedMap<std::string, std::string> labels;
    // Set only when stage decides the labels; left false, commit does not assign state.labels
    // after clearProjectData.
    bool replaceLabels = false;
    OrderedMap<std::string, std::string> csvLabels;
    OrderedMap<std::string, std::string> nodeNotes;
    OrderedMap<std::string, std::string> clusterLabels;
    ReportDraft reportDraft;
    OrderedMap<std::string, ManualNode> manualNodes;
    NodeKeyMap nodeChains;
    NodeKeyMap nodeNetworks;
    AttributionEvidenceLedger attributionEvidence;
    AttributionState attributionState;
    std::vector<CustomElement> customElements;
    OrderedMap<std::string, NodePosition> nodePositions;
    OrderedMap<std::string, NodeStyleOverride> nodeStyleOverrides;
    OrderedMap<std::string, EdgeStyleOverride> edgeStyleOverrides;
    OrderedMap<std::string, HiddenNode> hiddenNodes;
    OrderedMap<std::string, HiddenEdgeRule> hiddenEdgeRules;
    OrderedMap<std::string, HiddenTransaction> hiddenTransactions;
    OrderedMap<std::string, std::string> tokenPalette;
    ProjectMeta meta;
    // False when the snapshot has no view object, so commit leaves the current scale and pan in
    // place.
    bool hasView = false;
    double scale = 1;
    double panX = 0;
    double panY = 0;
};

// Builds every loaded member without writing to the state; the state is read only for its settings
// and for the label maps the options preserve.
StagedProject stage(const State& state, const boost::json::object& snapshot, AttributionEvidenceSeam::Merged merged,
                    const LoadProjectOptions& options, const ProjectEnvironment& environment) {
    const auto field = [&snapshot](std::string_view key) { return snapshot.if_contains(key); };
    // The scheduler serves as the Clock handed to the normalizers that take one.
    const Clock* clock = environment.scheduler;
    StagedProject staged;

    const std::string_view projectName = reads::text(field("projectName"));
    // A missing or empty projectName falls back to PROJECT_DEFAULT_FILE_NAME.
    staged.projectFileName = projectName.empty() ? std::string(PROJECT_DEFAULT_FILE_NAME) : std::string(projectName);
    staged.settings = loadSettings(state.settings, field("settings"), options);

    // The node maps read while the collections load are those loaded so far:
    // none until nodeChains, then nodeChains, then both.
    static const NodeKeyMap kNone;
    staged.datasets = normalizeDatasetRecords(field("datasets"), clock);
    staged.transactions = links::loadTransactionRecords(field("transactions"));

    const auto* labels = field("labels");
    // Three cases. Merging with an object labels member lays the snapshot's labels over the
    // current ones when preserveLabels is set, or over an empty map otherwise. Without a merge,
    // the snapshot's labels replace the map unless preserveLabels is set. With preserveLabels and
    // no merge, nothing is staged. For example, projectOpeningLoadOptions keeps current labels and
    // lets the snapshot win on an equal key.
    if (options.mergeLabels && labels != nullptr && labels->is_object()) {
        staged.labels = options.preserveLabels ? state.labels : OrderedMap<std::string, std::string>();
        for (auto& [key, label] : links::loadLabelMap(labels)) staged.labels.insert_or_assign(key, std::move(label));
        staged.replaceLabels = true;
    } else if (!options.preserveLabels) {
        staged.labels = links::loadLabelMap(labels);
        staged.replaceLabels = true;
    }
    // csvLabels are always assigned at commit, either from the current map or from the snapshot's.
    staged.csvLabels = options.preserveCsvLabels ? state.csvLabels : links::loadLabelMap(field("csvLabels"));

    const NodeMaps none{&kNone, &kNone};
    staged.nodeNotes = normalizeNodeNotes(field("nodeNotes"), none);
    staged.clusterLabels = normalizeClusterLabels(field("clusterLabels"));
    staged.reportDraft = normalizeReportDraft(field("reportDraft"));
    staged.manualNodes = normalizeManualNodes(field("manualNodes"), none, clock);
    staged.nodeChains = normalizeNodeChains(field("nodeChains"), none);
    staged.nodeNetworks = normalizeNodeNetworks(field("nodeNetworks"), staged.nodeChains, NodeMaps{&staged.nodeChains, &kNone});
    // The ledger and attribution state come from the merge done in loadMigrated, not from the
    // snapshot fields read here.
    staged.attributionEvidence = std::move(merged.ledger);
    staged.attributionState = std::move(merged.attributionState);

    const NodeMaps loaded{&staged.nodeChains, &staged.nodeNetworks};
    CustomElementContext elements{clock, environment.richText};
    staged.customElements = normalizeCustomElements(field("customElements"), elements);
    staged.nodePositions = normalizeNodePositions(field("nodePositions"), loaded);
    staged.nodeStyleOverrides = normalizeNodeStyleOverrides(field("nodeStyleOverrides"), loaded);
    staged.edgeStyleOverrides = normalizeEdgeStyleOverrides(field("edgeStyleOverrides"));
    staged.hiddenNodes = normalizeHiddenNodes(field("hiddenNodes"), loaded);
    staged.hiddenEdgeRules = normalizeHiddenEdgeRules(field("hiddenEdgeRules"), loaded);
    staged.hiddenTransactions = normalizeHiddenTransactions(field("hiddenTransactions"));
    staged.tokenPalette = normalizeTokenPalette(field("tokenPalette"));

    // Runs after datasets, transactions and custom elements are staged, because their ids and
    // counts raise the meta counters.
    staged.meta = loadMeta(field("meta"), staged.transactions.size(), staged.datasets, staged.customElements.size());

    if (const auto* view = field("view"); view != nullptr && view->is_object()) {
        staged.hasView = true;
        const double scale = reads::number(reads::member(view, "scale"));
        // A scale that reads as NaN or zero becomes 1, and a pan that reads as NaN becomes 0.
        staged.scale = std::isnan(scale) || scale == 0 ? 1 : scale;
        const double panX = reads::number(reads::member(view, "panX"));
        const double panY = reads::number(reads::member(view, "panY"));
        staged.panX = std::isnan(panX) ? 0 : panX;
        staged.panY = std::isnan(panY) ? 0 : panY;
    }
    return staged;
}

void commit(State& state, StagedProject&& staged, const LoadProjectOptions& options,
            const ProjectEnvironment& environment) {
    // Runs before any member is assigned, so a project member not assigned below starts from
    // whatever clearProjectData leaves; preserveLabels is passed on to it.
    clearProjectData(state, ClearProjectDataOptions{options.preserveLabels}, environment.scheduler);
    state.io.projectFileName = std::move(staged.projectFileName);
    state.settings = std::move(staged.settings);
    state.datasets = std::move(staged.datasets);
    state.transactions = std::move(staged.transactions);
    if (staged.replaceLabels) state.labels = std::move(staged.labels);
    state.csvLabels = std::move(staged.csvLabels);
    state.nodeNotes = std::move(staged.nodeNotes);
    state.clusterLabels = std::move(staged.clusterLabels);
    state.reportDraft = std::move(staged.reportDraft);
    state.manualNodes = std::move(staged.manualNodes);
    state.nodeChains = std::move(staged.nodeChains);
    state.nodeNetworks = std::move(staged.nodeNetworks);
    state.attributionEvidence = std::move(staged.attributionEvidence);
    state.attributionState = std::move(staged.attributionState);
    state.customElements = std::move(staged.customElements);
    state.nodePositions = std::move(staged.nodePositions);
    state.nodeStyleOverrides = std::move(staged.nodeStyleOverrides);
    state.edgeStyleOverrides = std::move(staged.edgeStyleOverrides);
    state.hiddenNodes = std::move(staged.hiddenNodes);
    state.hiddenEdgeRules = std::move(staged.hiddenEdgeRules);
    state.hiddenTransactions = std::move(staged.hiddenTransactions);
    // Expanded clusters and cached element images are dropped rather than carried into the loaded
    // project.
    state.expandedLeafClusters.clear();
    state.tokenPalette = std::move(staged.tokenPalette);
    state.meta = staged.meta;
    state.ui.elementImageCache.clear();
    // Runs only after transactions and datasets are in the state, since refreshGlobalTimeBounds
    // works from the state.
    if (!std::isfinite(state.meta.timeMin) || !std::isfinite(state.meta.timeMax)) refreshGlobalTimeBounds(state);
    if (staged.hasView) {
        state.view.scale = staged.scale;
        state.view.panX = staged.panX;
        state.view.panY = staged.panY;
    }
}

// Steps after migration; `root` is an object.
void loadMigrated(State& state, const boost::json::value& root, const LoadProjectOptions& options,
                  const ProjectEnvironment& environment, bool importedStatePassed = false) {
    const boost::json::object& snapshot = root.get_object();
    // Without an attribution seam in the environment, the pass-through seam is used for validation
    // and the merge.
    const AttributionEvidenceSeam& attribution =
        environment.attribution != nullptr ? *environment.attribution : passThroughAttributionEvidence();
    const auto* package = snapshot.if_contains("attributionEvidencePackage");
    // An explicit null package counts the same as no package.
    if (package != nullptr && package->is_null()) package = nullptr;
    const auto* attributionState = snapshot.if_contains("attributionState");

    ValidateProjectOptions validation;
    validation.attributionEvidenceLedger = &state.attributionEvidence;
    validation.attribution = &attribution;
    // True only when the tree is known to have passed the imported-state checks: from a text parse
    // that found none needed, or from loadCheckedProjectTree.
    validation.importedStatePassed = importedStatePassed;
    // Throws on an invalid payload before anything is merged or staged.
    validateProjectPayload(root, std::nullopt, validation);

    // The package merges into a copy of the shared ledger; the snapshot's
    // attribution state comes back with its ids mapped onto the merged one.
    AttributionEvidenceSeam::Merged merged = attribution.merge(state.attributionEvidence, package, attributionState);

    StagedProject staged = stage(state, snapshot, std::move(merged), options, environment);
    commit(state, std::move(staged), options, environment);

    // The empty-graph check follows afterLoad, so it sees state.graph as afterLoad left it.
    if (environment.afterLoad) environment.afterLoad(state, options.silent);
    if (!options.silent && state.graph.nodes.empty() && environment.setStatus) {
        environment.setStatus("Loaded an empty project.");
    }
}

}  // namespace

// Keeps both label maps, theme and font size (and so accent, shape and size) and the general
// settings, and reports nothing, so only the project data comes from the snapshot.
LoadProjectOptions workspaceSwitchLoadOptions() {
    LoadProjectOptions options;
    options.silent = true;
    options.preserveLabels = true;
    options.preserveCsvLabels = true;
    options.preserveTheme = true;
    options.preserveFontSize = true;
    options.preserveGeneralSettings = true;
    return options;
}

// Differs from the switch options in merging the snapshot's labels over the current ones and in
// taking csvLabels from the snapshot.
LoadProjectOptions projectOpeningLoadOptions() {
    LoadProjectOptions options;
    options.silent = true;
    options.preserveLabels = true;
    options.mergeLabels = true;
    options.preserveTheme = true;
    options.preserveFontSize = true;
    options.preserveGeneralSettings = true;
    return options;
}

void loadProjectFromJson(State& state, std::string_view text, const LoadProjectOptions& options,
                         const ProjectEnvironment& environment) {
    if (environment.flushTextEdit) environment.flushTextEdit(state);
    // The tree lives only for this call: one arena, freed at once.
    boost::json::monotonic_resource arena;
    // parseSnapshotText yields nothing on a syntax error, which becomes the invalid-JSON error.
    std::optional<ParsedSnapshot> parsed = parseSnapshotText(text, &arena);
    if (!parsed) throw PlainError("Project file is invalid JSON.");
    boost::json::value& root = parsed->root;
    // Valid JSON that is not an object, such as an array, is rejected before migration.
    if (!root.is_object()) throw PlainError("Invalid project file.");
    // Migrates in place, which this tree allows because it belongs to this call, unlike the const
    // trees the other entry points receive.
    migrateProjectPayloadInPlace(root.get_object());
    // Migration only adds shallow members and removes some: a tree the parser
    // found clean stays clean.
    loadMigrated(state, root, options, environment, !parsed->needsImportedStateCheck);
}

void loadCheckedProjectTree(State& state, const boost::json::value& tree, const LoadProjectOptions& options,
                            const ProjectEnvironment& environment) {
    if (environment.flushTextEdit) environment.flushTextEdit(state);
    // Skips parsing and migration; importedStatePassed is true because the caller has already
    // validated the tree.
    if (!tree.is_object()) throw PlainError("Invalid project file.");
    // Migration has run on this tree; running it again changes nothing.
    loadMigrated(state, tree, options, environment, true);
}

// Walks the tree with an explicit stack instead of recursion, visiting every object member and
// array item once.
void canonicalizeSnapshotNumbers(boost::json::value& tree) {
    // Integers below 1e21 are written as digits; such digits parse as int64,
    // as uint64 beyond it, and as a double only beyond that.
    constexpr double kTwo63 = 9223372036854775808.0;
    // 2^63 and 2^64 are exact doubles and bound the int64 and uint64 ranges.
    constexpr double kTwo64 = 18446744073709551616.0;
    std::vector<boost::json::value*> pending{&tree};
    while (!pending.empty()) {
        boost::json::value* value = pending.back();
        pending.pop_back();
        switch (value->kind()) {
            case boost::json::kind::object:
                for (auto& member : value->get_object()) pending.push_back(&member.value());
                break;
            case boost::json::kind::array:
                for (auto& item : value->get_array()) pending.push_back(&item);
                break;
            case boost::json::kind::double_: {
                const double d = value->get_double();
                // Infinity and NaN become null.
                if (!std::isfinite(d)) {
                    *value = nullptr;
                } else if (std::trunc(d) == d) {
                    // Example: 3.0 becomes int64 3, 1e19 lies in [2^63, 2^64) and becomes uint64,
                    // and 1e20 lies beyond 2^64 and stays a double.
                    if (d >= -kTwo63 && d < kTwo63) {
                        *value = static_cast<std::int64_t>(d);
                    } else if (d >= kTwo63 && d < kTwo64) {
                        *value = static_cast<std::uint64_t>(d);
                    }
                }
                break;
            }
            default:
                break;
        }
    }
}

// Works on a migrated copy because parsed is const; validation then runs in full, with
// importedStatePassed left false.
void loadProjectFromJson(State& state, const boost::json::value& parsed, const LoadProjectOptions& options,
                         const ProjectEnvironment& environment) {
    if (environment.flushTextEdit) environment.flushTextEdit(state);
    const boost::json::value migrated = migrateProjectPayload(parsed);
    loadMigrated(state, migrated, options, environment);
}

}  // namespace zarev::wb
