#pragma once
// The app-state envelope: the one text that holds a whole session, every
// workspace's snapshot plus the data the workspaces share. It is the content
// of the investigation file and of its recovery data, and outside the Host
// what the Workbench keeps in its own storage.
//
//   {"appVersion":4,"activeWorkspaceId":<id or null>,"nextWorkspaceId":<n>,
//    "shared":{"labels":{..},"csvLabels":{..},"appearance":{..},"general":{..},
//              "attributionEvidence":{..}},
//    "workspaces":[{"id":<id>,"title":"..","snapshot":"<workspace snapshot as a
//                   JSON string>"},..]}
//
// Reading one migrates older versions and normalises it: leniently for the
// Workbench's own storage (broken workspaces are repaired and reported as
// warnings) or strictly for investigation files (the first problem is the
// error).

#include "workbench/core/ordered_map.h"
#include "workbench/core/project_records.h"
#include "workbench/core/settings.h"
#include "workbench/core/state.h"
#include "workbench/project/snapshot_parse.h"

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

class AttributionEvidenceSeam;
class SharedEvidenceRules;

inline constexpr std::size_t PERSISTED_WORKSPACES_MAX = 100;

struct PersistedWorkspace {
    WorkspaceId id = 1;
    std::string title;
    std::string snapshot;  // compact workspace snapshot
};

struct PersistedSharedState {
    OrderedMap<std::string, std::string> labels;
    OrderedMap<std::string, std::string> csvLabels;
    AppearanceSettings appearance;
    GeneralSettings general;
    AttributionEvidenceLedger attributionEvidence;
};

struct PersistedAppState {
    std::optional<WorkspaceId> activeWorkspaceId;
    WorkspaceId nextWorkspaceId = 1;
    PersistedSharedState shared;
    std::vector<PersistedWorkspace> workspaces;
};

// The checked tree of one stored workspace, kept from its repair for the
// restore that loads it next, so that its snapshot is not parsed a second
// time. It stands for the snapshot text whose characters it names: a caller
// that replaces that text must drop it. The restore takes the tree out.
struct CheckedWorkspaceTree {
    WorkspaceId id = 0;
    const char* textData = nullptr;
    std::size_t textSize = 0;  // with the text left to the tree: the size it was read from
    // The tree lives in its own arena and is dropped with it.
    std::unique_ptr<SnapshotArena> arena;
    boost::json::value tree;  // migrated, validated, numbers as its compact writing parses
    // The workspace's compact text was not written (EnvelopeReadOptions::
    // leaveActiveTextToTree): its stored snapshot is empty and the tree is
    // the only source of it; writeCheckedWorkspaceTree gives the text.
    bool textLeftToTree = false;
};

struct NormalizedAppState {
    PersistedAppState parsed;
    std::vector<std::string> warnings;  // one per repaired workspace
    // The tree of the active workspace when it was stored as text and
    // repaired without a warning; null otherwise.
    std::shared_ptr<CheckedWorkspaceTree> activeTree;
};

// The tree kept for `workspace` (the first of `envelope`'s workspaces with its
// id), taken out of `envelope`; null when none is kept for exactly that text.
std::unique_ptr<CheckedWorkspaceTree> takeCheckedWorkspaceTree(const NormalizedAppState& envelope, WorkspaceId id);
// The stored workspace whose text the kept tree stands for (the first of its
// id), or null when no tree is kept for exactly that text.
const PersistedWorkspace* checkedWorkspaceTreeSource(const NormalizedAppState& envelope);
// The compact text of a kept tree: exactly what its repair would have stored.
std::string writeCheckedWorkspaceTree(const CheckedWorkspaceTree& kept);

// One workspace's snapshot parsed straight from the envelope's text while
// that was read, instead of being kept there as a string: the envelope's tree
// holds an empty string in its place (`placeholder`), and the repair of that
// workspace reads this parse as it would have read the string's.
struct PreparsedWorkspaceSnapshot {
    const boost::json::value* placeholder = nullptr;
    std::unique_ptr<SnapshotArena> arena;  // the tree's
    std::optional<ParsedSnapshot> parsed;                    // none: not JSON
    std::size_t textSize = 0;                                // of the snapshot text
    bool consumed = false;                                   // set by the repair that read it
};

// An envelope's text read into a tree.
struct EnvelopeTextTree {
    boost::json::value root;
    // The active workspace's snapshot, when it was parsed while read.
    std::unique_ptr<PreparsedWorkspaceSnapshot> activeSnapshot;
};

// The tree boost::json::parse gives for an envelope's text (nesting up to
// `maxDepth`), read by the quick reader into `storage`; nothing when the
// quick reader leaves the text to the parser. In a current envelope
// (appVersion 4, written before the list) the snapshot string of the first
// workspace whose id is the active one (both written as integers, the id
// before the snapshot) is parsed as it is read rather than kept.
std::optional<EnvelopeTextTree> readEnvelopeText(std::string_view text, std::size_t maxDepth,
                                                 boost::json::storage_ptr storage);

struct EnvelopeReadOptions {
    // Investigation files: every problem fails instead of being repaired.
    bool strict = false;
    // The evidence rules; the pass-through stand-ins when null.
    const SharedEvidenceRules* evidence = nullptr;
    const AttributionEvidenceSeam* attribution = nullptr;
    // For an envelope that is restored once, right away: the active
    // workspace whose checked tree is kept gets no compact text (the restore
    // loads the tree and then writes the live workspace into its record);
    // its stored snapshot stays empty and the tree stands for it. A tree
    // whose text could differ from its own writing (whole numbers written as
    // fractions) still gets its text.
    bool leaveActiveTextToTree = false;
    // The snapshot that readEnvelopeText parsed for the tree being read.
    PreparsedWorkspaceSnapshot* preparsed = nullptr;
};

// A migrated copy, version APP_STORAGE_VERSION; nothing when the value is not
// an envelope (not an object, or none of appVersion, workspaces, shared).
// Fails with the coded error PROJECT_VERSION_UNSUPPORTED ("Unsupported
// persisted workspace version: <stored value>", detail "This app supports
// persisted workspace version 4 or earlier.") for a newer version. Version 1
// gets an object `shared` with normalised label maps and an appearance
// object, a list of workspaces and a nextWorkspaceId of at least 1; versions
// below 4 get an empty evidence ledger.
std::optional<boost::json::value> migratePersistedAppStatePayload(const boost::json::value& payload);

// Fails with "Invalid persisted workspace state." for a value that is not an
// object and "Too many persisted workspaces (N)." beyond 100; the shared
// ledger must normalise. Returns the normalised ledger.
AttributionEvidenceLedger validatePersistedAppStatePayload(const boost::json::value& payload,
                                                           const SharedEvidenceRules& evidence);

// Migrates, validates and normalises a parsed envelope; nothing when it is not
// an envelope. Strict mode first runs the imported-state checks with the label
// "Investigation file" and fails with "Investigation file contains duplicate
// or invalid Workspace identities.", "Investigation file does not contain a
// Workspace.", "Investigation file references an unknown active Workspace."
// or a workspace's repair message. Lenient mode repairs: broken snapshots
// become empty ones (with a warning each), a repeated id is given a fresh one,
// an empty list gets "Workspace 1", an unknown active id falls back to the
// first workspace.
std::optional<NormalizedAppState> normalizePersistedAppStatePayload(const boost::json::value& payload,
                                                                    const EnvelopeReadOptions& options = {});

struct RepairedWorkspace {
    std::string snapshot;                  // compact workspace snapshot
    std::string warning;                   // empty when nothing was repaired
    boost::json::value attributionState;   // what the snapshot carried, null when nothing
};

// One stored workspace's snapshot (text, an older nested object, or absent):
// parsed, migrated, without the legacy `dataControl`, validated against the
// shared ledger and written back compact. A missing one becomes an empty
// snapshot with the warning "<title>: workspace snapshot was missing and has
// been reset."; one that fails becomes an empty snapshot with "<title>:
// workspace snapshot was repaired because it could not be restored
// (<message>).".
RepairedWorkspace repairPersistedWorkspaceEntry(std::string_view title, const boost::json::value* snapshot,
                                                const AttributionEvidenceLedger& sharedLedger,
                                                const AttributionEvidenceSeam* attribution = nullptr);

// --- Writing ----------------------------------------------------------------

// The first three keys, without the closing brace.
std::string envelopeHeadJson(std::optional<WorkspaceId> activeWorkspaceId, WorkspaceId nextWorkspaceId);

// The shared part; `ledgerJson` is the normalised ledger's JSON text.
std::string sharedStateJson(const OrderedMap<std::string, std::string>& labels,
                            const OrderedMap<std::string, std::string>& csvLabels, const AppearanceSettings& appearance,
                            const GeneralSettings& general, std::string_view ledgerJson);

// The workspace list; each snapshot is copied into a JSON string as it is.
std::string workspaceListJson(const std::vector<WorkspaceRecord>& items);
// The same appended to `out`, so an envelope is written into one buffer.
void appendWorkspaceListJson(std::string& out, const std::vector<WorkspaceRecord>& items);

// head + ',"shared":' + shared + ',"workspaces":' + list + '}'.
std::string assembleAppStorageSnapshot(std::string_view head, std::string_view shared, std::string_view list);

}  // namespace zarev::wb
