/*
 * Reads, migrates, checks and writes the persisted app envelope: an object with appVersion,
 * activeWorkspaceId, nextWorkspaceId, shared settings and a workspaces list.
 * normalizePersistedAppStatePayload finds the stored version, migrates an older envelope in a
 * copy, normalizes the shared ledger, and passes each workspace entry through
 * repairWorkspaceEntry, which parses, migrates and validates its snapshot and writes it compactly,
 * or resets it with a warning. The active workspace may keep its checked tree and arena in
 * activeTree; checkedWorkspaceTreeSource and takeCheckedWorkspaceTree later hand that tree out
 * only while the stored snapshot still matches it. For writing, envelopeHeadJson, sharedStateJson
 * and workspaceListJson build pieces that assembleAppStorageSnapshot joins.
 */
#include "workbench/workspaces/app_envelope.h"

#include "common/json_writer.h"
#include "common/text.h"
#include "workbench/core/app_error.h"
#include "workbench/core/constants.h"
#include "workbench/project/domain_links.h"
#include "workbench/project/imported_state.h"
#include "workbench/project/project_load.h"
#include "workbench/project/snapshot_migration.h"
#include "workbench/project/snapshot_parse.h"
#include "workbench/project/snapshot_reads.h"
#include "workbench/project/snapshot_validation.h"
#include "workbench/project/style_values.h"
#include "workbench/workspaces/shared_evidence.h"
#include "workbench/workspaces/workspace_snapshots.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace zarev::wb {

namespace {

// 2^53 - 1: the largest integer a double holds with every smaller integer also exact; ids are
// clamped to it.
constexpr double kMaxSafeInteger = 9007199254740991.0;

// Copies label pairs into a JSON object in the map's iteration order; the reserve sizes the object
// once for every pair.
boost::json::object labelMapObject(const OrderedMap<std::string, std::string>& map) {
    boost::json::object object;
    object.reserve(map.size());
    for (const auto& [key, label] : map) object[key] = label;
    return object;
}

// A ledger with no versions, verification or subjects, stamped with the current evidence schema
// version; migration puts it into every envelope older than APP_STORAGE_VERSION.
boost::json::object emptyLedgerObject() {
    return boost::json::object{{"schemaVersion", ATTRIBUTION_EVIDENCE_SCHEMA_VERSION},
                               {"versions", boost::json::object()},
                               {"verification", boost::json::object()},
                               {"subjects", boost::json::object()}};
}

// Null both when "workspaces" is absent and when it is not an array, so callers treat both cases
// as having no list.
const boost::json::array* workspaceList(const boost::json::object& envelope) {
    const auto* list = envelope.if_contains("workspaces");
    return list != nullptr ? list->if_array() : nullptr;
}

// Number.isSafeInteger.
bool isSafeInteger(const boost::json::value* value) {
    // A missing id is never safe, so strict reading refuses an entry without one.
    if (value == nullptr) return false;
    switch (value->kind()) {
        // An int64 is compared through its double value; for example 9007199254740992 (2^53) is
        // refused.
        case boost::json::kind::int64: return std::fabs(static_cast<double>(value->get_int64())) <= kMaxSafeInteger;
        case boost::json::kind::uint64: return static_cast<double>(value->get_uint64()) <= kMaxSafeInteger;
        case boost::json::kind::double_: {
            const double d = value->get_double();
            // A double must be finite and whole: 3.0 passes, 3.5 and infinity do not.
            return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kMaxSafeInteger;
        }
        default: return false;
    }
}

// A JSON number with a finite value, else nothing.
std::optional<double> finiteNumber(const boost::json::value* value) {
    // Anything reads::isFiniteNumber refuses, including a missing member, gives nothing.
    if (!reads::isFiniteNumber(value)) return std::nullopt;
    return value->to_number<double>();
}

// The stored version of an envelope, at most APP_STORAGE_VERSION; nothing when
// the value is not an envelope.
std::optional<double> envelopeVersion(const boost::json::value& payload) {
    const auto* source = payload.if_object();
    if (source == nullptr) return std::nullopt;
    // A payload counts as an envelope when it has any one of the three members; any other object
    // gives nothing rather than an error.
    if (!source->contains("appVersion") && !source->contains("workspaces") && !source->contains("shared")) {
        return std::nullopt;
    }
    const boost::json::value* stored = source->if_contains("appVersion");
    // A missing appVersion, or one that reads as NaN, is taken as version 1.
    double version = stored == nullptr ? 1 : reads::integerPart(reads::number(stored));
    if (std::isnan(version)) version = 1;
    // A newer version is refused before anything is migrated, so no part of a payload from a later
    // app is read.
    if (version > APP_STORAGE_VERSION) {
        AppErrorOptions options;
        options.detail =
            "This app supports persisted workspace version " + std::to_string(APP_STORAGE_VERSION) + " or earlier.";
        throw createAppError(APP_ERROR_CODES.PROJECT_VERSION_UNSUPPORTED,
                             "Unsupported persisted workspace version: " + reads::valueText(stored),
                             std::move(options));
    }
    return version;
}

// Brings an envelope of `version` up to APP_STORAGE_VERSION; a current one is
// left as it is.
void migrateEnvelopeInPlace(boost::json::object& envelope, double version) {
    // The step to version 2: it makes sure shared is an object, reloads both label maps through
    // loadLabelMap so they hold only what it accepts, and adds an appearance object and a
    // workspaces array where they are missing.
    if (version < 2) {
        envelope["appVersion"] = 2;
        // operator[] inserts the member when it is absent, so get_object below always finds an
        // object.
        if (const auto* shared = envelope.if_contains("shared"); shared == nullptr || !shared->is_object()) {
            envelope["shared"] = boost::json::object();
        }
        boost::json::object& shared = envelope["shared"].get_object();
        shared["labels"] = labelMapObject(links::loadLabelMap(shared.if_contains("labels")));
        shared["csvLabels"] = labelMapObject(links::loadLabelMap(shared.if_contains("csvLabels")));
        if (const auto* appearance = shared.if_contains("appearance"); appearance == nullptr || !appearance->is_object()) {
            shared["appearance"] = boost::json::object();
        }
        if (workspaceList(envelope) == nullptr) envelope["workspaces"] = boost::json::array();
        const double next = reads::number(envelope.if_contains("nextWorkspaceId"));
        // Written as !(next >= 1) so that NaN, which fails every comparison, is replaced by 1 too.
        if (!(next >= 1)) envelope["nextWorkspaceId"] = 1;
    }
    // Runs for every older version, including one just brought to 2; shared is checked again
    // because a version-2 envelope skipped the first step.
    if (version < APP_STORAGE_VERSION) {
        envelope["appVersion"] = APP_STORAGE_VERSION;
        if (const auto* shared = envelope.if_contains("shared"); shared == nullptr || !shared->is_object()) {
            envelope["shared"] = boost::json::object();
        }
        // Any stored attributionEvidence is replaced by an empty ledger, not converted.
        envelope["shared"].get_object()["attributionEvidence"] = emptyLedgerObject();
    }
}

}  // namespace

// Nothing for a non-envelope; otherwise a copy, even when the envelope is current and the
// migration changes nothing.
std::optional<boost::json::value> migratePersistedAppStatePayload(const boost::json::value& payload) {
    const std::optional<double> version = envelopeVersion(payload);
    if (!version) return std::nullopt;
    boost::json::value copy = payload;
    migrateEnvelopeInPlace(copy.get_object(), *version);
    return copy;
}

AttributionEvidenceLedger validatePersistedAppStatePayload(const boost::json::value& payload,
                                                           const SharedEvidenceRules& evidence) {
    // Only an object is accepted; the workspace count is capped before any entry is read.
    const auto* envelope = payload.if_object();
    if (envelope == nullptr) throw PlainError("Invalid persisted workspace state.");
    if (const auto* list = workspaceList(*envelope); list != nullptr && list->size() > PERSISTED_WORKSPACES_MAX) {
        throw PlainError("Too many persisted workspaces (" + std::to_string(list->size()) + ").");
    }
    // A missing shared object or ledger member is handed to normalizeLedger through reads::member,
    // which decides what an absent ledger becomes.
    return evidence.normalizeLedger(reads::member(envelope->if_contains("shared"), "attributionEvidence"));
}

namespace {

// A checked tree with the arena it lives in.
struct KeptTree {
    // Declared before tree so that it is destroyed after it: the tree's memory lives in this
    // arena.
    std::unique_ptr<SnapshotArena> arena;
    std::optional<boost::json::value> tree;
    bool textLeft = false;     // the compact text was not written
    std::size_t textSize = 0;  // of the text the tree was read from
};

// The compact writing of a checked tree, into one buffer: it is seldom longer
// than the text it was read from, and pages never written cost nothing.
std::string compactTreeText(const boost::json::value& tree, std::size_t textSize) {
    std::string compact;
    // With 8000 bytes of source text, 8000 + 1000 + 64 = 9064 bytes are reserved; a non-string
    // snapshot (size 0) reserves nothing.
    if (textSize > 0) compact.reserve(textSize + textSize / 8 + 64);
    appendJsonValue(compact, tree);
    return compact;
}

// The repair; with `keep`, a snapshot stored as text that needs no warning
// leaves its checked tree there, and with `leaveText` too its compact text
// unwritten when the tree's own writing gives it. A snapshot that `pre` was
// parsed for (its placeholder) is read from that parse.
RepairedWorkspace repairWorkspaceEntry(std::string_view title, const boost::json::value* snapshot,
                                       const AttributionEvidenceLedger& sharedLedger,
                                       const AttributionEvidenceSeam* attribution,
                                       KeptTree* keep, bool leaveText = false,
                                       PreparsedWorkspaceSnapshot* pre = nullptr) {
    RepairedWorkspace repaired;
    // A preparsed snapshot serves only the entry whose value it was parsed from, found by pointer
    // identity, and only once: consumed stops a second entry from reusing an arena that has been
    // moved away.
    if (pre != nullptr && (snapshot == nullptr || snapshot != pre->placeholder || pre->consumed)) pre = nullptr;
    // A parsed snapshot was a string that was not empty.
    const bool missing = pre == nullptr && (snapshot == nullptr || snapshot->is_null() ||
                                            (snapshot->is_string() && snapshot->get_string().empty()) ||
                                            (snapshot->is_bool() && !snapshot->get_bool()));
    // Null, an absent member, the empty string and false all reset the workspace; true and other
    // values go on and fail validation instead.
    if (missing) {
        repaired.snapshot = createEmptyPersistedWorkspaceProjectSnapshot();
        repaired.warning = std::string(title) + ": workspace snapshot was missing and has been reset.";
        return repaired;
    }
    try {
        // The tree is read, checked, written out and dropped (or kept) whole:
        // one arena, which nothing else owns, so dropping the tree costs nothing.
        std::unique_ptr<SnapshotArena> resource =
            pre != nullptr ? std::move(pre->arena) : std::make_unique<SnapshotArena>();
        if (pre != nullptr) pre->consumed = true;
        // A storage_ptr made from a raw resource pointer does not own it; ownership stays with
        // resource until it moves into keep.
        const boost::json::storage_ptr arena(resource.get());
        ValidateProjectOptions validation;
        bool integralDoubles = true;
        std::size_t textSize = 0;
        // Built in place in the arena (assigning would copy the tree out of it).
        boost::json::value parsed = [&]() -> boost::json::value {
            if (pre != nullptr) {
                textSize = pre->textSize;
                // A failed preparse throws the same message as a failed parse below, so both give
                // the same warning.
                if (!pre->parsed) throw PlainError("Project file is invalid JSON.");
                validation.importedStatePassed = !pre->parsed->needsImportedStateCheck;
                integralDoubles = pre->parsed->integralDoubles;
                boost::json::value root = std::move(pre->parsed->root);
                pre->parsed.reset();
                return root;
            }
            if (!snapshot->is_string()) {
                // A snapshot that is already a tree has no source text to match later, so it is
                // never kept.
                keep = nullptr;
                return boost::json::value(*snapshot, arena);
            }
            const boost::json::string& text = snapshot->get_string();
            textSize = text.size();
            std::optional<ParsedSnapshot> read = parseSnapshotText(std::string_view(text.data(), text.size()), arena);
            if (!read) throw PlainError("Project file is invalid JSON.");
            // Migration only adds shallow members and removes some: a tree the
            // parser found clean stays clean.
            validation.importedStatePassed = !read->needsImportedStateCheck;
            integralDoubles = read->integralDoubles;
            return std::move(read->root);
        }();
        // Only an object root can be a project; anything else is repaired like invalid JSON.
        if (!parsed.is_object()) throw PlainError("Invalid project file.");
        boost::json::object& object = parsed.get_object();
        migrateProjectPayloadInPlace(object);
        // dataControl is removed after migration and before validation, so the written text never
        // carries it.
        object.erase("dataControl");
        validation.attributionEvidenceLedger = &sharedLedger;
        validation.attribution = attribution;
        validateProjectPayload(parsed, std::nullopt, validation);
        // Copied before the tree can be moved into keep.
        if (const auto* state = object.if_contains("attributionState")) repaired.attributionState = *state;
        // A kept tree without whole numbers written as fractions is not
        // changed by making its numbers canonical, and nothing else changes
        // it: written later, it gives the text written now.
        const bool leave = keep != nullptr && leaveText && !integralDoubles;
        // When the text is left, repaired.snapshot stays empty; the caller writes it from the tree
        // if the tree is dropped.
        if (!leave) repaired.snapshot = compactTreeText(parsed, textSize);
        if (keep != nullptr) {
            // Numbers are made canonical only after the text above is written, and only in the
            // kept tree.
            if (integralDoubles) canonicalizeSnapshotNumbers(parsed);
            keep->arena = std::move(resource);
            keep->tree.emplace(std::move(parsed));
            keep->textLeft = leave;
            keep->textSize = textSize;
        }
    } catch (const std::exception& error) {
        repaired.snapshot = createEmptyPersistedWorkspaceProjectSnapshot();
        repaired.attributionState = nullptr;
        repaired.warning = std::string(title) +
                           ": workspace snapshot was repaired because it could not be restored (" + error.what() + ").";
    }
    return repaired;
}

}  // namespace

// The public form never keeps a tree or uses a preparsed snapshot.
RepairedWorkspace repairPersistedWorkspaceEntry(std::string_view title, const boost::json::value* snapshot,
                                                const AttributionEvidenceLedger& sharedLedger,
                                                const AttributionEvidenceSeam* attribution) {
    return repairWorkspaceEntry(title, snapshot, sharedLedger, attribution, nullptr);
}

std::optional<NormalizedAppState> normalizePersistedAppStatePayload(const boost::json::value& payload,
                                                                    const EnvelopeReadOptions& options) {
    const SharedEvidenceRules& evidence = options.evidence != nullptr ? *options.evidence : passThroughSharedEvidence();
    // Strict reading checks the raw payload before migration, so problems are reported against
    // what the file holds.
    if (options.strict) {
        ImportedStateCheckOptions checks;
        checks.label = "Investigation file";
        validateImportedPersistedState(payload, checks);
    }
    const std::optional<double> version = envelopeVersion(payload);
    if (!version) return std::nullopt;
    // A current envelope is read where it stands; an older one is migrated in
    // a copy.
    std::optional<boost::json::value> migratedCopy;
    const boost::json::value* migrated = &payload;
    // Only an older envelope is copied; a current one is read in place through the pointer.
    if (*version < APP_STORAGE_VERSION) {
        migratedCopy.emplace(payload);
        migrateEnvelopeInPlace(migratedCopy->get_object(), *version);
        migrated = &*migratedCopy;
    }
    // Also enforces the workspace cap on the migrated envelope.
    AttributionEvidenceLedger ledger = validatePersistedAppStatePayload(*migrated, evidence);
    const boost::json::object& envelope = migrated->get_object();
    const boost::json::value* shared = envelope.if_contains("shared");
    const boost::json::value* appearance = reads::member(shared, "appearance");

    NormalizedAppState result;
    PersistedAppState& state = result.parsed;
    // A missing or non-finite activeWorkspaceId leaves it unset; both cases later fall back to the
    // first workspace.
    if (const auto active = finiteNumber(envelope.if_contains("activeWorkspaceId"))) {
        // An id that is not a whole number names no workspace.
        if (std::trunc(*active) == *active && std::fabs(*active) <= kMaxSafeInteger) {
            state.activeWorkspaceId = static_cast<WorkspaceId>(*active);
        } else {
            // Ids are at least 1, so 0 matches none; for example 2.5 becomes 0, then the first
            // workspace in lenient reading or an error in strict reading.
            state.activeWorkspaceId = 0;
        }
    }
    const double next = finiteNumber(envelope.if_contains("nextWorkspaceId")).value_or(1);
    // For example 0 becomes 1 and 7.9 becomes 7; the value is raised above the highest id after
    // the loop.
    state.nextWorkspaceId = static_cast<WorkspaceId>(std::clamp(std::trunc(next), 1.0, kMaxSafeInteger));
    state.shared.labels = links::loadLabelMap(reads::member(shared, "labels"));
    state.shared.csvLabels = links::loadLabelMap(reads::member(shared, "csvLabels"));
    state.shared.appearance.theme = normalizeTheme(reads::member(appearance, "theme"));
    state.shared.appearance.fontSize = normalizeFontSize(reads::member(appearance, "fontSize"));
    state.shared.appearance.accentColor = normalizeAccentColor(reads::member(appearance, "accentColor"));
    state.shared.appearance.defaultNodeShape = normalizeDefaultNodeShape(reads::member(appearance, "defaultNodeShape"));
    state.shared.appearance.defaultNodeSize = normalizeDefaultNodeSize(reads::member(appearance, "defaultNodeSize"));
    // A null value handed to getGeneralSettingsSnapshot when shared has no general member.
    static const boost::json::value kNoSettings;
    const boost::json::value* general = reads::member(shared, "general");
    state.shared.general = getGeneralSettingsSnapshot(general != nullptr ? *general : kNoSettings);

    std::vector<boost::json::value> attributionStates;
    std::shared_ptr<CheckedWorkspaceTree> keptTree;
    std::size_t keptIndex = 0;
    std::set<WorkspaceId> taken;
    std::vector<std::size_t> repeated;
    if (const auto* list = workspaceList(envelope)) {
        for (const auto& entry : *list) {
            const auto* record = entry.if_object();
            const auto* rawId = record != nullptr ? record->if_contains("id") : nullptr;
            // Strict reading wants a safe integer of at least 1 that no earlier entry used; taken
            // holds the ids of entries already read.
            if (options.strict && (!isSafeInteger(rawId) || rawId->to_number<double>() < 1 ||
                                   taken.count(static_cast<WorkspaceId>(rawId->to_number<double>())) > 0)) {
                throw PlainError("Investigation file contains duplicate or invalid Workspace identities.");
            }
            const double wholeId = reads::integerPart(reads::number(rawId));
            const bool usable = std::isfinite(wholeId) && std::fabs(wholeId) <= kMaxSafeInteger;
            // Leniently an unusable id takes the entry's position: the third entry with id "x"
            // gets 3. Zero and negative ids become 1. Duplicates are left for the pass after the
            // loop.
            const WorkspaceId id = std::max<WorkspaceId>(
                1, usable ? static_cast<WorkspaceId>(wholeId) : static_cast<WorkspaceId>(state.workspaces.size() + 1));

            const std::string_view storedTitle =
                trimJsWhitespace(reads::text(record != nullptr ? record->if_contains("title") : nullptr));
            // A blank stored title becomes "Workspace " and the id, for example "Workspace 3".
            std::string title = storedTitle.empty() ? "Workspace " + std::to_string(id) : std::string(storedTitle);

            // The workspace a restore loads next keeps its checked tree.
            KeptTree tree;
            // Uses the id before duplicates are renumbered; if the first matching entry fails
            // repair, a later entry with the same id may still keep its tree, and the check after
            // the loop decides.
            const bool keep = !keptTree && state.activeWorkspaceId == id;
            RepairedWorkspace repaired =
                repairWorkspaceEntry(title, record != nullptr ? record->if_contains("snapshot") : nullptr, ledger,
                                     options.attribution, keep ? &tree : nullptr, options.leaveActiveTextToTree,
                                     options.preparsed);
            if (!repaired.warning.empty()) {
                // Strict reading turns any repair warning into an error; lenient reading collects
                // it.
                if (options.strict) throw PlainError(repaired.warning);
                result.warnings.push_back(std::move(repaired.warning));
            }
            // Remembers the index of each repeated id so it can be renumbered once the highest id
            // is known.
            if (!taken.insert(id).second) repeated.push_back(state.workspaces.size());
            // Kept at the same index as its workspace, so selections below line up with
            // state.workspaces.
            attributionStates.push_back(std::move(repaired.attributionState));
            state.workspaces.push_back(PersistedWorkspace{id, std::move(title), std::move(repaired.snapshot)});
            // A tree is kept only from a repair without a warning; id and text pointer are left
            // empty here and set once ids are final.
            if (keep && repaired.warning.empty() && tree.arena && tree.tree && tree.tree->is_object()) {
                keptTree = std::make_shared<CheckedWorkspaceTree>(
                    CheckedWorkspaceTree{0, nullptr, tree.textSize, std::move(tree.arena), std::move(*tree.tree),
                                         tree.textLeft});
                keptIndex = state.workspaces.size() - 1;
            }
        }
    }
    // Ids are unique within an investigation: a repeated one (possible only
    // leniently) takes the next free id.
    if (!repeated.empty()) {
        WorkspaceId highest = *taken.rbegin();
        // For example, ids 1, 3, 3 give taken {1, 3}; the second 3 becomes 4. New ids start above
        // the highest one, so none can clash.
        for (const std::size_t index : repeated) state.workspaces[index].id = ++highest;
    }

    std::vector<const boost::json::value*> selections;
    selections.reserve(attributionStates.size());
    // Workspaces without an attribution state, including reset ones, pass null at their index.
    for (const auto& value : attributionStates) selections.push_back(value.is_null() ? nullptr : &value);
    state.shared.attributionEvidence = evidence.migrateWorkspaceSelections(std::move(ledger), selections);

    if (state.workspaces.empty()) {
        if (options.strict) throw PlainError("Investigation file does not contain a Workspace.");
        // Leniently an envelope without workspaces gets one empty workspace with id 1.
        state.workspaces.push_back(PersistedWorkspace{1, "Workspace 1", createEmptyPersistedWorkspaceProjectSnapshot()});
    }
    WorkspaceId highest = 0;
    for (const auto& workspace : state.workspaces) highest = std::max(highest, workspace.id);
    // For example a stored next of 2 with ids 1 and 4 becomes 5, so a new workspace never reuses
    // an id.
    state.nextWorkspaceId = std::max(state.nextWorkspaceId, highest + 1);
    const bool activeKnown =
        state.activeWorkspaceId &&
        std::any_of(state.workspaces.begin(), state.workspaces.end(),
                    [&](const PersistedWorkspace& workspace) { return workspace.id == *state.activeWorkspaceId; });
    if (!activeKnown) {
        if (options.strict) throw PlainError("Investigation file references an unknown active Workspace.");
        state.activeWorkspaceId = state.workspaces.front().id;
    }
    if (keptTree) {
        // Named by its final id and text; dropped unless it is still the
        // first workspace of the active id.
        const PersistedWorkspace& kept = state.workspaces[keptIndex];
        const auto first =
            std::find_if(state.workspaces.begin(), state.workspaces.end(),
                         [&](const PersistedWorkspace& workspace) { return workspace.id == kept.id; });
        // The tree is kept only when its workspace is still active under its final id and is the
        // first workspace with that id, the one checkedWorkspaceTreeSource finds.
        if (kept.id == *state.activeWorkspaceId && &*first == &kept) {
            keptTree->id = kept.id;
            if (!keptTree->textLeftToTree) {
                // The snapshot's buffer address and size are recorded; checkedWorkspaceTreeSource
                // compares both, so a replaced snapshot no longer matches.
                keptTree->textData = kept.snapshot.data();
                keptTree->textSize = kept.snapshot.size();
            }
            result.activeTree = std::move(keptTree);
        } else if (keptTree->textLeftToTree) {
            // A dropped tree whose text was never written must be written now, or its workspace
            // would keep an empty snapshot.
            state.workspaces[keptIndex].snapshot = writeCheckedWorkspaceTree(*keptTree);
        }
    }
    return result;
}

const PersistedWorkspace* checkedWorkspaceTreeSource(const NormalizedAppState& envelope) {
    const CheckedWorkspaceTree* kept = envelope.activeTree.get();
    // After takeCheckedWorkspaceTree the arena is gone, so a tree can be handed out only once.
    if (kept == nullptr || !kept->arena) return nullptr;
    const auto& workspaces = envelope.parsed.workspaces;
    const auto first = std::find_if(workspaces.begin(), workspaces.end(),
                                    [kept](const PersistedWorkspace& workspace) { return workspace.id == kept->id; });
    if (first == workspaces.end()) return nullptr;
    // A tree whose text was left unwritten matches only while the snapshot is still empty.
    if (kept->textLeftToTree) return first->snapshot.empty() ? &*first : nullptr;
    if (kept->textData == nullptr || first->snapshot.empty() || first->snapshot.data() != kept->textData ||
        first->snapshot.size() != kept->textSize) {
        return nullptr;
    }
    return &*first;
}

// The recorded text size only sizes the buffer.
std::string writeCheckedWorkspaceTree(const CheckedWorkspaceTree& kept) {
    return compactTreeText(kept.tree, kept.textSize);
}

std::unique_ptr<CheckedWorkspaceTree> takeCheckedWorkspaceTree(const NormalizedAppState& envelope, WorkspaceId id) {
    const PersistedWorkspace* source = checkedWorkspaceTreeSource(envelope);
    if (source == nullptr || source->id != id) return nullptr;
    CheckedWorkspaceTree* kept = envelope.activeTree.get();
    // activeTree is a shared_ptr, so its target can be moved from through a const envelope; the
    // moved-from arena is empty and the fields below are cleared, so no later call finds a source.
    auto taken = std::make_unique<CheckedWorkspaceTree>(std::move(*kept));
    kept->textData = nullptr;
    kept->textSize = 0;
    kept->tree = nullptr;
    return taken;
}

std::string envelopeHeadJson(std::optional<WorkspaceId> activeWorkspaceId, WorkspaceId nextWorkspaceId) {
    JsonWriter out;
    out.beginObject();
    out.key("appVersion").integer(APP_STORAGE_VERSION);
    if (activeWorkspaceId) {
        out.key("activeWorkspaceId").integer(*activeWorkspaceId);
    } else {
        out.key("activeWorkspaceId").null();
    }
    out.key("nextWorkspaceId").integer(nextWorkspaceId);
    out.endObject();
    std::string head = out.take();
    // Drops the closing brace: the head stays an open object for assembleAppStorageSnapshot to
    // extend, such as {"appVersion":…,"activeWorkspaceId":null,"nextWorkspaceId":1.
    head.pop_back();
    return head;
}

std::string sharedStateJson(const OrderedMap<std::string, std::string>& labels,
                            const OrderedMap<std::string, std::string>& csvLabels, const AppearanceSettings& appearance,
                            const GeneralSettings& general, std::string_view ledgerJson) {
    JsonWriter out;
    out.beginObject();
    out.key("labels").beginObject();
    for (const auto& [key, label] : labels) out.key(key).string(label);
    out.endObject();
    out.key("csvLabels").beginObject();
    for (const auto& [key, label] : csvLabels) out.key(key).string(label);
    out.endObject();
    out.key("appearance").beginObject();
    // Appearance values are normalized again on writing, so a value held in memory is stored in
    // the form reading accepts.
    out.key("theme").string(normalizeTheme(appearance.theme));
    out.key("fontSize").string(normalizeFontSize(appearance.fontSize));
    out.key("accentColor").string(normalizeAccentColor(appearance.accentColor));
    out.key("defaultNodeShape").string(normalizeDefaultNodeShape(appearance.defaultNodeShape));
    out.key("defaultNodeSize").number(normalizeDefaultNodeSize(appearance.defaultNodeSize));
    out.endObject();
    out.key("general").beginObject();
    out.key("confirmBeforeDeleteNodes").boolean(general.confirmBeforeDeleteNodes);
    out.key("defaultWorkspaceOnLaunch").string(general.defaultWorkspaceOnLaunch);
    out.key("defaultGraphLayout").string(general.defaultGraphLayout);
    out.key("autoLayoutMode").string(general.autoLayoutMode);
    out.key("autoHideGraphTextOnZoomOut").boolean(general.autoHideGraphTextOnZoomOut);
    out.key("autoSaveWorkspace").boolean(general.autoSaveWorkspace);
    out.key("restorePreviousWorkspace").boolean(general.restorePreviousWorkspace);
    out.endObject();
    // The ledger text is copied in as it is and must already be one JSON value.
    out.key("attributionEvidence").raw(ledgerJson);
    out.endObject();
    return out.take();
}

void appendWorkspaceListJson(std::string& out, const std::vector<WorkspaceRecord>& items) {
    // Room for the escapes compact JSON needs (its quotes), reserved once:
    // pages never written cost no memory, a second growth would copy it all.
    std::size_t room = 2;
    // Per record, 64 bytes for the keys and id, twice the title for escapes, and a third more of
    // the snapshot for its escaped quotes: a 10-character title with a 300-byte snapshot reserves
    // 64 + 20 + 300 + 100 = 484.
    for (const auto& record : items) room += 64 + 2 * record.title.size() + record.snapshot.size() + record.snapshot.size() / 3;
    out.reserve(out.size() + room);
    out.push_back('[');
    bool first = true;
    for (const auto& record : items) {
        if (!first) out.push_back(',');
        first = false;
        out += "{\"id\":";
        out += std::to_string(record.id);
        out += ",\"title\":";
        appendJsonString(out, record.title);
        out += ",\"snapshot\":";
        appendJsonString(out, record.snapshot);
        out.push_back('}');
    }
    out.push_back(']');
}

std::string workspaceListJson(const std::vector<WorkspaceRecord>& items) {
    std::string out;
    appendWorkspaceListJson(out, items);
    return out;
}

// head must come from envelopeHeadJson, which leaves the object open; the 32 extra bytes cover the
// two member names and the closing brace (25 bytes).
std::string assembleAppStorageSnapshot(std::string_view head, std::string_view shared, std::string_view list) {
    std::string out;
    out.reserve(head.size() + shared.size() + list.size() + 32);
    out.append(head);
    out.append(",\"shared\":");
    out.append(shared);
    out.append(",\"workspaces\":");
    out.append(list);
    out.push_back('}');
    return out;
}

}  // namespace zarev::wb
