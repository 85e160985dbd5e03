#pragma once
// Workspace snapshots as the workspace list handles them: the empty one a new
// record starts with, whether a workspace has content (closing one with
// content needs confirmation), and renaming the project inside a stored one.

#include "workbench/core/constants.h"
#include "workbench/core/state.h"

#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

// Compact JSON, keys in this order: version, projectName, settings (the
// fourteen workspace-setting defaults), datasets, transactions, csvLabels,
// clusterLabels, nodeNotes, reportDraft (a default draft), manualNodes,
// nodeChains, nodeNetworks, attributionState, customElements, nodePositions,
// nodeStyleOverrides, edgeStyleOverrides, hiddenNodes, hiddenEdgeRules,
// hiddenTransactions, tokenPalette, view, meta.
std::string createEmptyPersistedWorkspaceProjectSnapshot(
    std::string_view projectFileName = PROJECT_DEFAULT_FILE_NAME);

// Whether the live workspace holds anything: datasets, transactions, report
// draft texts, imported labels, cluster labels, notes, manual nodes, node
// chains or networks, annotations, positions, style overrides or hidden
// entries.
bool liveWorkspaceHasContent(const State& state);

// Whether a stored snapshot holds anything (its token palette counts too). A
// snapshot that cannot be parsed counts as having content, so that closing
// can never discard it.
bool workspaceSnapshotHasContent(std::string_view snapshot);

// The stored snapshot with its `projectName` replaced, compact; nothing when
// the text is not a JSON object.
std::optional<std::string> replaceSnapshotProjectName(std::string_view snapshot, std::string_view projectName);

// The `projectName` text of a stored snapshot; empty when it has none or
// cannot be parsed.
std::string snapshotProjectName(std::string_view snapshot);

}  // namespace zarev::wb
