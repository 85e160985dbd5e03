/*
 * Runs an incoming snapshot through a fixed sequence of limit checks and throws on the first one
 * it fails, so the order decides which message the user sees. Each check reads the tree loosely: a
 * member that is missing or of another kind is skipped rather than refused. A caller whose parser
 * has already cleared the imported-state walk can skip it.
 */
#include "workbench/project/snapshot_validation.h"

#include "workbench/core/app_error.h"
#include "workbench/core/constants.h"
#include "workbench/domain/text_rules.h"
#include "workbench/project/attribution_seam.h"
#include "workbench/project/imported_state.h"
#include "workbench/project/report_draft.h"
#include "workbench/project/snapshot_reads.h"

#include <array>

namespace zarev::wb {

namespace {

constexpr std::size_t kProjectNameMaxLength = 240;

// The keyed collections whose entries are counted together.
constexpr std::array<std::string_view, 13> kCountedMaps = {
    "labels",        "csvLabels",          "clusterLabels",      "nodeNotes",   "manualNodes",
    "nodeChains",    "nodeNetworks",       "nodePositions",      "nodeStyleOverrides",
    "edgeStyleOverrides", "hiddenNodes",   "hiddenEdgeRules",    "tokenPalette",
};

// One capped top-level list: its key, its item cap and the noun used in the message.
struct ListLimit {
    std::string_view key;
    std::int64_t max;
    std::string_view noun;
};

constexpr std::array<ListLimit, 3> kListLimits = {{
    {"datasets", PROJECT_MAX_DATASETS, "datasets"},
    {"transactions", PROJECT_MAX_TRANSACTIONS, "transactions"},
    {"customElements", PROJECT_MAX_CUSTOM_ELEMENTS, "custom elements"},
}};

// Counts the members of an object or the items of a list; anything else, absent included, adds
// nothing to the total.
std::size_t entryCount(const boost::json::value* value) {
    if (value == nullptr) return 0;
    if (const auto* object = value->if_object()) return object->size();
    if (const auto* array = value->if_array()) return array->size();
    return 0;
}

}  // namespace

void validateProjectPayload(const boost::json::value& payload, std::optional<std::string_view> rawText,
                            const ValidateProjectOptions& options) {
    const auto* snapshot = payload.if_object();
    if (snapshot == nullptr) throw PlainError("Project file must contain a JSON object.");

    ImportedStateCheckOptions checks;
    checks.label = options.importLabel.empty() ? std::string("Project file") : options.importLabel;
    checks.maxDepth = IMPORTED_STATE_MAX_DEPTH;
    // The walk is skipped only when the parser already found nothing these checks refuse;
    // otherwise the whole tree is walked here with the label and depth limit.
    if (!options.importedStatePassed) validateImportedPersistedState(payload, checks);

    // The size check runs only when raw text is given, and the cast lets the byte count compare
    // with the signed limit.
    if (rawText && static_cast<std::int64_t>(rawText->size()) > PROJECT_MAX_SNAPSHOT_BYTES) {
        throw PlainError("Project file is too large. Max supported size is " +
                         std::to_string(PROJECT_MAX_SNAPSHOT_BYTES / MiB) + " MB.");
    }

    // The length is counted in UTF-16 units, and a missing or non-text name reads as empty and
    // passes.
    if (utf16Length(reads::text(snapshot->if_contains("projectName"))) > kProjectNameMaxLength) {
        throw PlainError("Project name is too long.");
    }

    for (const ListLimit& limit : kListLimits) {
        const auto* list = snapshot->if_contains(limit.key);
        // A missing member or a member that is not a list is skipped, not refused.
        if (list == nullptr || !list->is_array()) continue;
        const std::size_t count = list->get_array().size();
        if (static_cast<std::int64_t>(count) > limit.max) {
            throw PlainError("Project has too many " + std::string(limit.noun) + " (" + reads::groupedCount(count) +
                             ").");
        }
    }

    validateReportDraftPayload(snapshot->if_contains("reportDraft"));

    const AttributionEvidenceSeam& attribution =
        options.attribution != nullptr ? *options.attribution : passThroughAttributionEvidence();
    // The empty ledger is built once and shared by every call that passes no ledger.
    static const AttributionEvidenceLedger kEmptyLedger;
    const auto* package = snapshot->if_contains("attributionEvidencePackage");
    // A stored null package is treated as no package at all.
    if (package != nullptr && package->is_null()) package = nullptr;
    attribution.validate(package, snapshot->if_contains("attributionState"),
                         options.attributionEvidenceLedger != nullptr ? *options.attributionEvidenceLedger
                                                                      : kEmptyLedger);

    std::size_t entries = 0;
    // All thirteen collections share one cap: for example, 3 labels plus 2 node positions count as
    // 5 entries.
    for (const std::string_view key : kCountedMaps) entries += entryCount(snapshot->if_contains(key));
    if (static_cast<std::int64_t>(entries) > PROJECT_MAX_LABEL_ENTRIES) {
        throw PlainError("Project metadata is too large (" + reads::groupedCount(entries) + " entries).");
    }
}

}  // namespace zarev::wb
