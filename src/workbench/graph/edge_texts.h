#pragma once
// The texts written along every edge: the amount line (how much of which token
// on which chain, with the operation steps of multi-transfer transactions) and
// the time line, with the edge's dominant token and chain. Filled at the end of
// every graph rebuild.

#include "workbench/core/graph_records.h"
#include "workbench/core/state.h"
#include "workbench/core/transaction_record.h"
#include "workbench/domain/text_rules.h"  // compareNumericAware
#include "workbench/graph/graph_rebuild.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarev::wb {

struct OperationOrderEntry {
    std::string alias;  // "A", ..., "Z", "AA", ...
    std::int64_t step = 0;   // 1-based position inside its transaction
    std::int64_t total = 0;  // operations of that transaction
};
struct OperationKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};
// Operation key -> its place among the operations of its transaction.
using OperationOrderMap = std::unordered_map<std::string, OperationOrderEntry, OperationKeyHash, std::equal_to<>>;

// The id, else txHash, from, to, token, logIndex and txIndex joined with "|".
std::string buildTransactionOperationKey(const TransactionRecord& tx);

// Bijective base 26 with the letters A to Z: 0 is "A", 26 is "AA".
std::string buildOperationAlias(std::int64_t index);

// The non-empty key with the highest count, the first met on a tie; empty when none.
std::string resolveDominantMapKey(const SmallOrderedMap<std::string, std::int64_t>& counts);

// Order number of a transfer inside its transaction; +infinity when none.
double resolveTransactionOperationOrder(const TransactionRecord& tx);
// Negative, zero or positive as `a` comes before, with or after `b`.
int compareTransactionOperationOrder(const TransactionRecord& a, const TransactionRecord& b);

OperationOrderMap buildTransactionOperationOrderMap(const GraphEdgeMap& edges);
std::string buildEdgeOperationOrderPrefix(const GraphEdge& edge, const OperationOrderMap& order);

// Token text for the amount line.
std::string buildGraphEdgeTokenLabel(const State& state, std::string_view tokenValue, std::string_view chain,
                                     std::string_view displayHint = {});

struct EdgeTokenAmountOptions {
    double maxItems = 3;  // floored, clamped to 1..16
};
std::vector<std::string> buildEdgeTokenAmountParts(const State& state, const GraphEdge& edge,
                                                   const EdgeTokenAmountOptions& options = {});
std::string buildEdgeAmountText(const State& state, const GraphEdge& edge);
std::string buildEdgeTimeText(const GraphEdge& edge);

// Fills displayToken, displayChain, displayAmountText and displayTimeText of every edge.
void finalizeEdgeAnnotations(const State& state, GraphEdgeMap& edges);
// The same with the facts of the transfers already gathered (transfer_facts.h).
class TransferFacts;
void finalizeEdgeAnnotations(const State& state, GraphEdgeMap& edges, const TransferFacts& facts);

}  // namespace zarev::wb
