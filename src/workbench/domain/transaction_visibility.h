#pragma once
// Whether a stored transaction shows on the canvas: a record is hidden by a
// hidden endpoint node (under any alias of the node), by a hidden flow rule
// (the pair rule from -> to, or the rule for its token only), or by its own
// hidden-transaction entry. The hidden collections live in the State and are
// saved with the workspace.
//
//   hidden edge rule key   from "->" to                      pair rule
//                          from "->" to "::" token key        token-scoped rule
//   hidden transaction keys  canonical identity key, "id:" + id

#include "workbench/core/state.h"
#include "workbench/core/transaction_record.h"
#include "workbench/domain/node_identity.h"

#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

inline constexpr std::string_view HIDDEN_ENTRY_DEFAULT_REASON = "user-delete";
inline constexpr std::string_view HIDDEN_TRANSACTION_ID_PREFIX = "id:";

struct TransactionVisibilityState {
    bool existsInProject = false;
    bool visibleInGraph = false;
    bool hiddenByNode = false;
    bool hiddenByEdgeRule = false;
    bool hiddenByTransaction = false;
    bool restorable = false;
    std::string fromNodeId;
    std::string toNodeId;
    std::string tokenKey = "UNKNOWN";
};

// A null record gives the state of a missing one: every flag false.
TransactionVisibilityState buildTransactionVisibilityState(const State& state, const TransactionRecord* record);
TransactionVisibilityState buildTransactionVisibilityState(const State& state, const TransactionRecord& record);
bool isTransactionVisibleInGraph(const State& state, const TransactionRecord& record);

// ---- Hidden transactions ----

// The canonical identity key (with the record's effective chain and network)
// when it has one, then "id:" + id when it has an id.
std::vector<std::string> getTransactionHiddenKeys(const TransactionRecord& record, const NodeMaps& maps = {});
bool isTransactionHiddenInProject(const State& state, const TransactionRecord& record);

struct HideTransactionOptions {
    std::string reason;     // empty: "user-delete"
    std::string deletedAt;  // ISO time; empty: now
};
// Writes one entry under each hidden key; returns the keys written.
std::vector<std::string> hideTransactionInProject(State& state, const TransactionRecord& record,
                                                  const HideTransactionOptions& options = {});
// Removes the entries under the record's hidden keys and every entry naming
// its id; returns the removed keys in the map's order.
std::vector<std::string> removeHiddenTransactionEntries(State& state, const TransactionRecord& record);

// ---- Hidden nodes ----

bool hasHiddenNodeEntry(const State& state, std::string_view nodeId, std::string_view chainHint = {});
// Removes the entries under every alias of the node; returns the removed keys.
std::vector<std::string> removeHiddenNodeEntries(State& state, std::string_view nodeId,
                                                 std::string_view chainHint = {});

// ---- Hidden flow rules ----

std::string buildHiddenEdgeRuleKey(std::string_view from, std::string_view to, std::string_view tokenKey = {},
                                   bool tokenScoped = false);
// The pair rule exists, or a token key is given and its token-scoped rule exists.
bool isFlowHiddenByRule(const State& state, std::string_view from, std::string_view to,
                        std::string_view tokenKey = {});

// Current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string currentIsoTime();

}  // namespace zarev::wb
