#pragma once
// What the Host checks in an investigation file's content before it opens or
// saves it. The content is the Workbench's app-state envelope; the Host relies
// only on `workspaces` (1 to 100 objects with a positive integer `id`, unique,
// and a `snapshot` string that passes checkWorkspaceSnapshot) and
// `activeWorkspaceId` (an integer naming one of the ids), and never changes it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace zarev::host {

inline constexpr std::size_t kInvestigationMaxWorkspaces = 100;

// Fails with the first of, in this order:
//  1. "Investigation file contains invalid JSON."
//  2. "Investigation file must contain a JSON object."
//  3. the nesting depth message (checkNestingDepth);
//  4. the protected key message with the label "Imported state" (checkProtectedKeys);
//  5. "Investigation file does not contain a Workspace list."
//  6. "Investigation file must contain between 1 and 100 Workspaces."
//  7. for each workspace in order: "Investigation file contains an invalid Workspace
//     identity." (`id` is not a JSON integer above 0: 2.0, 0, -1 and "1" are not),
//     "Investigation file contains duplicate Workspace identities.", "Investigation
//     file contains a missing Workspace snapshot." (absent or not a string), then the
//     snapshot's own check, whose message is passed on unchanged;
//  8. "Investigation file contains an invalid active Workspace." (`activeWorkspaceId`
//     absent or not a JSON integer of at least 0), "Investigation file references an
//     unknown active Workspace."
// A valid file is checked by one streaming pass that also scans every snapshot
// as it is unescaped, without building trees or copying snapshots; only a file
// that fails is parsed into trees to name the first failure.
void checkInvestigationContent(std::string_view text);

namespace detail {

using SnapshotCheck = void (*)(std::string_view);

// The checks on parsed trees, one after another in the order above: the
// reference the streaming pass is tested against. Each snapshot goes through
// `snapshotCheck`.
void referenceCheckInvestigationContent(std::string_view text, SnapshotCheck snapshotCheck);

// The streaming pass alone: true exactly when the reference passes.
bool investigationContentPasses(std::string_view text);
// The same pass over the quick reader's events; nothing when the text is one
// the quick reader leaves to the parser.
std::optional<bool> quickInvestigationContentPasses(std::string_view text);

}  // namespace detail

}  // namespace zarev::host
