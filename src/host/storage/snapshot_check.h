#pragma once
// The Host's check of one workspace snapshot (a project snapshot's JSON text),
// applied to the workspace file of a workspace package and to every workspace of
// an investigation file.

#include <boost/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zarev::host {

inline constexpr std::uint64_t kWorkspaceSnapshotMaxBytes = 104857600;
inline constexpr std::uint64_t kWorkspaceMaxDatasets = 500;
inline constexpr std::uint64_t kWorkspaceMaxTransactions = 500000;
inline constexpr std::uint64_t kWorkspaceMaxCustomElements = 5000;
inline constexpr std::uint64_t kWorkspaceMaxMetadataEntries = 250000;

// Fails with the first of, in this order:
//  1. longer than 100 MiB: the size message with the label "Workspace snapshot";
//  2. "Workspace snapshot is invalid JSON." / "Workspace snapshot must contain a JSON object.";
//  3. the nesting depth message;
//  4. the protected key message with the label "Imported state";
//  5. the attribution evidence package, when present (and not null):
//     "Workspace attribution evidence is invalid." when its `versions` is not an object,
//     "Workspace attribution evidence identity is inconsistent." when an entry of
//     `versions` is not an object whose `evidenceId` is text equal to its key,
//     "Workspace attribution state references missing evidence." when an evidence id
//     held anywhere in the package or in `attributionState` under currentEvidenceId,
//     selectedEvidenceId, previousEvidenceId, resultingEvidenceId (one id each) or
//     historyEvidenceIds, candidateEvidenceIds, acknowledgedEvidenceIds,
//     selectionUndoEvidenceIds, selectionRedoEvidenceIds (lists) is not a key of
//     `versions`. Null and "" name no evidence, and a null list holds none; any other
//     value there (a number, an object, a list under a single-id field) names no key
//     of `versions` and fails as missing evidence;
//  6. "Workspace snapshot contains too many <key>. Maximum is <n>." for `datasets`
//     (500), `transactions` (500000), `customElements` (5000) when they are lists;
//  7. "Workspace snapshot metadata exceeds 250000 entries." when the entries of the
//     metadata maps that are objects add up to more.
// Large snapshots are validated by a streaming scan; only a snapshot that fails
// is parsed into a tree to name the first failure.
void checkWorkspaceSnapshot(std::string_view text);

namespace detail {

// The same checks, on a parsed tree, one after another in the order above: the
// reference the streaming scan is tested against.
void referenceCheckWorkspaceSnapshot(std::string_view text);

// The streaming scan alone: true exactly when referenceCheckWorkspaceSnapshot passes.
bool workspaceSnapshotPasses(std::string_view text);

// Step 5 on parsed values: the message of its first failure, or nullptr.
// `package` and `attributionState` are the snapshot's members, nullptr when absent.
const std::string* attributionEvidenceFailure(const boost::json::value* package,
                                              const boost::json::value* attributionState);

// The streaming scan over a snapshot text that arrives in pieces, as it is
// unescaped from an investigation file; nothing of the text is kept. With
// `onSecondThread` the pieces are gathered into large parts and scanned on a
// thread of the scan's own while the caller reads on (for large files).
// With `utf8Checked` the caller vouches for the text being valid UTF-8, or
// fails the whole reading when it is not, and the scan does not check it.
class WorkspaceSnapshotScan {
public:
    explicit WorkspaceSnapshotScan(bool onSecondThread = false, bool utf8Checked = false);
    ~WorkspaceSnapshotScan();
    WorkspaceSnapshotScan(const WorkspaceSnapshotScan&) = delete;
    WorkspaceSnapshotScan& operator=(const WorkspaceSnapshotScan&) = delete;

    void begin();
    void feed(std::string_view piece);
    // True when the text given since begin() passes every check.
    bool finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace detail

}  // namespace zarev::host
