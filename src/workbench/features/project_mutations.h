#pragma once
// Bulk changes to the project data of the active workspace: applying an
// import's merge plan (new records, restored hidden ones, index upgrades of
// stored ones), turning a CSV candidate into a stored record, keeping a
// dataset's counters true, and hiding a node, a flow or one transaction.
//
// Hiding never deletes a transaction: it writes hidden entries that every
// rebuild honours and that a later import of the same data lifts. Nothing
// here commits, rebuilds the graph or redraws; the caller does that.

#include "workbench/core/state.h"
#include "workbench/core/transaction_record.h"
#include "workbench/domain/transaction_merge.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zarev::wb {

inline constexpr std::string_view MUTATION_SOURCE_CSV = "csv";

// ---- Restoring hidden records ----

struct RestoredTransactions {
    std::vector<std::string> restoredNodeIds;         // each once
    std::vector<std::string> restoredEdgeRuleKeys;    // each once
    std::vector<std::string> restoredTransactionKeys; // each once
};

// Lifts every hidden entry that hides one of the records: its own hidden
// transaction entries, the hidden-node entries of its endpoints (under every
// alias) and the pair and token-scoped flow rules of its endpoints. A record
// without both endpoint node ids is passed over.
RestoredTransactions restoreTransactionsInProject(State& state,
                                                  const std::vector<const TransactionRecord*>& records);

// ---- Materialising CSV candidates ----

// Node ids, looked up by their text without building a string.
struct RecordedNodeIdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};
using RecordedNodeIds = std::unordered_set<std::string, RecordedNodeIdHash, std::equal_to<>>;

struct MaterializeOptions {
    // Fallbacks for candidates that carry no chain code or network key.
    std::string chainCode;
    std::string networkKey;
    // Node ids whose chain and network were recorded already in this batch;
    // they are not looked up again. May be null.
    RecordedNodeIds* recordedNodeIds = nullptr;
};

// The stored record of an import candidate, with id `datasetId` ":" `index`;
// none when an endpoint gives no node id. Records the endpoints' chain and
// network in the workspace's node maps when they have none yet.
std::optional<TransactionRecord> materializeCsvTransaction(State& state, const TransactionRecord& candidate,
                                                           std::int64_t datasetId, std::size_t index,
                                                           const MaterializeOptions& options = {});

// ---- Default node style of new nodes ----

// The node ids of the current graph (else its visible ids): the nodes that
// exist before an import changes anything.
std::unordered_set<std::string> captureDefaultNodeStyleExistingNodeIds(const State& state);

// Gives every endpoint of `records` that is new (not in `existingNodeIds`, not
// a bridge, not a virtual node, no style override yet) the default node shape
// and size of the settings. Returns the number of nodes stamped.
std::size_t applyDefaultNodeStylesForTransactions(State& state, const TransactionRecord* records, std::size_t count,
                                                  const std::unordered_set<std::string>& existingNodeIds,
                                                  std::string_view chainCode = {});

// ---- Applying a merge plan ----

struct ApplyMergePlanOptions {
    // The import's dataset record; null for none.
    const DatasetRecord* dataset = nullptr;
    std::string sourceType;  // "csv" for CSV imports
    // Node ids that existed before the import; default the current graph's.
    std::optional<std::unordered_set<std::string>> existingNodeIds;
    std::string chainCode;   // fallbacks for candidates that carry none
    std::string networkKey;
};

struct ApplyMergePlanResult {
    RestoredTransactions restored;
    // The new records sit at the end of state.transactions.
    std::size_t firstNewTransaction = 0;
    std::size_t newTransactionCount = 0;
    bool datasetAdded = false;
};

// Restores the plan's hidden matches, applies its index upgrades and appends
// its new candidates (materialised with their position in the plan for a CSV
// dataset, else copied). The records the plan points at must still be the
// ones it was made from: nothing may change state.transactions in between.
ApplyMergePlanResult applyTransactionMergePlan(State& state, const TransactionMergePlan& plan,
                                               const ApplyMergePlanOptions& options = {});

// ---- Dataset counters ----

// Recounts a dataset from its records, hidden ones included; an unknown id
// does nothing.
void refreshDatasetStats(State& state, std::int64_t datasetId);

// ---- Hiding ----

struct HideNodeOptions {
    std::string chainCode;
    std::string reason;  // trimmed; empty: "user-delete"
};
// Hides a node and forgets its manual entry, chain, network, position and
// style override; clears the selection when it is that node. False when the
// id gives no node id.
bool hideNodeInProject(State& state, std::string_view nodeId, const HideNodeOptions& options = {});

struct HideEdgeOptions {
    bool tokenScoped = false;
    std::string tokenKey;  // empty: "UNKNOWN" (token-scoped rules only)
};
// Writes a hidden flow rule; returns its key, or empty when an endpoint is missing.
std::string hideEdgeInProject(State& state, std::string_view from, std::string_view to,
                              const HideEdgeOptions& options = {});

// Hides one transaction under its hidden keys; returns the keys written (none
// for a null record).
std::vector<std::string> hideSingleTransactionInProject(State& state, const TransactionRecord* record,
                                                        std::string_view reason = {});

}  // namespace zarev::wb
