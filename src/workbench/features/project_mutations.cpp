/*
 * Changes a project's state when transactions are imported or hidden. applyTransactionMergePlan is
 * the main path. It restores hidden entries of records that reappear and upgrades the operation
 * fields of stored records. It then materialises new CSV candidates straight into
 * state.transactions: endpoints one by one because they read and write the node maps, the
 * remaining fields on up to two threads. Finally it stamps the default node style on nodes that
 * did not exist before, then registers the dataset and recounts its statistics. The hiding
 * functions write the hidden node and edge entries that restoreTransactionsInProject later
 * removes.
 */
#include "workbench/features/project_mutations.h"

#include "common/text.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/identity_keys.h"
#include "workbench/domain/node_identity.h"
#include "workbench/domain/operation_schema.h"
#include "workbench/domain/transaction_visibility.h"
#include "workbench/project/style_values.h"
#include "workbench/utils/amounts.h"
#include "workbench/utils/distinct_keys.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <exception>
#include <iterator>
#include <thread>
#include <unordered_map>

namespace zarev::wb {

namespace {

// Every trimmed field in this file goes through this one helper, so all of them follow the same
// trimming rule.
std::string_view trimmed(std::string_view text) { return trimJsWhitespace(text); }

// The first non-empty trimmed text.
std::string_view firstTrimmed(std::initializer_list<std::string_view> texts) {
    // Returns a view into one of the inputs: firstTrimmed({"  ", " ETH "}) gives "ETH". Returns
    // empty when every text trims to nothing.
    for (std::string_view text : texts) {
        const std::string_view t = trimmed(text);
        if (!t.empty()) return t;
    }
    return {};
}

void appendOnce(std::vector<std::string>& list, std::unordered_set<std::string>& seen, std::string value) {
    // Keeps first-seen order while dropping repeats; the set holds its own copy of each value.
    if (seen.insert(value).second) list.push_back(std::move(value));
}

}  // namespace

// ---- Restoring ----

RestoredTransactions restoreTransactionsInProject(State& state,
                                                  const std::vector<const TransactionRecord*>& records) {
    RestoredTransactions out;
    std::unordered_set<std::string> seenNodes;
    std::unordered_set<std::string> seenRules;
    std::unordered_set<std::string> seenKeys;
    for (const TransactionRecord* record : records) {
        if (record == nullptr) continue;
        const TransactionVisibilityState visibility = buildTransactionVisibilityState(state, *record);
        // A record whose visibility state lacks either node id restores nothing at all, not even
        // its hidden transaction entries.
        if (visibility.fromNodeId.empty() || visibility.toNodeId.empty()) continue;

        // The same key coming back for several records is reported once.
        for (std::string& key : removeHiddenTransactionEntries(state, *record)) {
            appendOnce(out.restoredTransactionKeys, seenKeys, std::move(key));
        }
        // The chain code is the preferred hint; the chain label is used only when the code is
        // empty.
        const std::string_view chainHint = !record->chainCode.empty() ? record->chainCode.view() : record->chain.view();
        for (const std::string* nodeId : {&visibility.fromNodeId, &visibility.toNodeId}) {
            // A node is reported only when at least one hidden entry was actually removed for it.
            if (!removeHiddenNodeEntries(state, *nodeId, chainHint).empty()) {
                appendOnce(out.restoredNodeIds, seenNodes, *nodeId);
            }
        }
        // Both the pair-wide rule and the token-scoped rule of the pair are erased. erase returns
        // the count removed, so only keys that really existed are reported.
        const std::string pairKey = buildHiddenEdgeRuleKey(visibility.fromNodeId, visibility.toNodeId);
        if (state.hiddenEdgeRules.erase(pairKey)) appendOnce(out.restoredEdgeRuleKeys, seenRules, pairKey);
        const std::string tokenKey =
            buildHiddenEdgeRuleKey(visibility.fromNodeId, visibility.toNodeId, visibility.tokenKey, true);
        if (state.hiddenEdgeRules.erase(tokenKey)) appendOnce(out.restoredEdgeRuleKeys, seenRules, tokenKey);
    }
    return out;
}

// ---- Materialising ----

namespace {

// The first half of materialising: the endpoints' node ids and addresses and
// the record's chain, recorded in the workspace's node maps. Reads and writes
// the state, so it runs in candidate order. False when an endpoint gives no
// node id.
bool materializeEndpoints(State& state, const TransactionRecord& candidate, const MaterializeOptions& options,
                          TransactionRecord& r) {
    // The candidate's own chain wins; the options' chain is the fallback for rows that name none.
    std::string_view chainCode = normalizeNodeChain(candidate.chainCode);
    if (chainCode.empty()) chainCode = normalizeNodeChain(options.chainCode);
    // Network source order: the candidate's network key, then the options' key, then the
    // candidate's chain text.
    const std::string_view networkSource =
        firstTrimmed({candidate.networkKey.view(), options.networkKey, candidate.chain.view()});
    const std::string_view networkKey = normalizeNodeNetwork(networkSource, chainCode);
    const std::string chainLabel = getCanonicalChainLabel(chainCode, networkKey, candidate.chain.view());

    // EVM endpoints are scoped by network key, or "evm" when there is none. So one address on two
    // EVM networks can give two separate node ids. Other chains are scoped by chain code, or by
    // the label when the code is empty.
    std::string_view scope;
    if (chainCode == "evm") {
        scope = !networkKey.empty() ? networkKey : std::string_view("evm");
    } else {
        scope = !chainCode.empty() ? chainCode : std::string_view(chainLabel);
    }
    const NodeMaps maps = nodeMapsOf(state);
    std::string fromBuffer;
    std::string toBuffer;
    const std::string_view fromAddress = normalizeAddress(candidate.fromAddress, fromBuffer);
    const std::string_view toAddress = normalizeAddress(candidate.toAddress, toBuffer);
    // A candidate of the CSV preview carries the ids of these very addresses
    // under the same scope; other candidates have theirs derived.
    const bool sameScope = !fromAddress.empty() && !toAddress.empty() && candidate.chainCode == chainCode &&
                           candidate.networkKey == networkKey && fromAddress == candidate.fromAddress.view() &&
                           toAddress == candidate.toAddress.view() && !candidate.fromNodeId.empty() &&
                           !candidate.toNodeId.empty();
    if (sameScope) {
        r.from = candidate.fromNodeId;
        r.to = candidate.toNodeId;
        r.fromAddress = candidate.fromAddress;
        r.toAddress = candidate.toAddress;
    } else {
        const std::string fromId = getTransactionEndpointNodeId(maps, fromAddress, scope);
        const std::string toId = getTransactionEndpointNodeId(maps, toAddress, scope);
        // The caller drops a candidate with either endpoint unresolved.
        if (fromId.empty() || toId.empty()) return false;
        r.from = fromId;
        r.to = toId;
        r.fromAddress = fromAddress;
        r.toAddress = toAddress;
    }

    // Node chains and networks are recorded only when a chain code is known. recordedNodeIds,
    // shared across a whole batch, lets each node id be handled once per batch instead of once per
    // record.
    if (!chainCode.empty()) {
        for (const SharedText* id : {&r.from, &r.to}) {
            if (options.recordedNodeIds != nullptr) {
                if (options.recordedNodeIds->contains(id->view())) continue;
                options.recordedNodeIds->emplace(id->view());
            }
            // The "IfMissing" assignments leave a chain or network already recorded for the node
            // untouched.
            assignNodeChainIfMissing(state.nodeChains, state.nodeNetworks, *id, chainCode);
            if (!networkKey.empty()) {
                assignNodeNetworkIfMissing(state.nodeChains, state.nodeNetworks, *id, networkKey, chainCode);
            }
        }
    }
    r.fromNodeId = r.from;
    r.toNodeId = r.to;
    r.chain = chainLabel;
    r.chainCode = vocabularyText(chainCode);
    r.networkKey = vocabularyText(networkKey);
    return true;
}

// The second half: every other field, from the candidate alone. Touches
// nothing but `r`, so records may be finished on several threads.
void finishMaterializedRecord(TransactionRecord& r, const TransactionRecord& candidate, std::int64_t datasetId,
                              std::size_t index) {
    // Reads the chain code that materializeEndpoints wrote into r, so the endpoint half must run
    // first.
    const std::string_view chainCode = r.chainCode.view();
    // Example: dataset 7, candidate 12 gives "7:12". The index is the candidate's position in the
    // plan, so skipped candidates leave gaps in the ids.
    r.id = std::to_string(datasetId) + ":" + std::to_string(index);
    r.datasetId = datasetId;
    const std::string_view token = trimmed(candidate.token);
    // An empty token, and below an empty symbol, become IDENTITY_UNKNOWN_TOKEN, so every record
    // carries a token text.
    r.token = token.empty() ? std::string_view(IDENTITY_UNKNOWN_TOKEN) : token;
    r.tokenCanonical = firstTrimmed({candidate.tokenCanonical.view(), candidate.tokenAddress.view(), candidate.token.view()});
    r.tokenAddress = normalizeAddress(candidate.tokenAddress);
    r.mint = r.tokenAddress;
    const std::string_view symbol =
        firstTrimmed({candidate.tokenSymbol.view(), candidate.tokenDisplay.view(), candidate.token.view()});
    r.tokenSymbol = symbol.empty() ? std::string_view(IDENTITY_UNKNOWN_TOKEN) : symbol;
    // NaN or infinite values and times are stored as kUnknownNumber.
    r.value = std::isfinite(candidate.value) ? candidate.value : kUnknownNumber;
    r.valueExact = normalizeExactDecimalText(candidate.valueExact);
    r.valueDecimals = candidate.valueDecimals;
    r.timeMs = std::isfinite(candidate.timeMs) ? candidate.timeMs : kUnknownNumber;
    r.txHash = normalizeTransactionHash(candidate.txHash, chainCode);
    r.sourceType = MUTATION_SOURCE_CSV;
    r.sourceProvider = MUTATION_SOURCE_CSV;
    r.sourceTag = normalizeTransactionEndpointTag(candidate.sourceTag.view());
    r.destinationTag = normalizeTransactionEndpointTag(candidate.destinationTag.view());
    r.memo = normalizeTransactionMemoText(candidate.memo);
    r.direction = trimmed(candidate.direction);
    r.logIndex = trimmed(candidate.logIndex);
    r.txIndex = trimmed(candidate.txIndex);
    r.operationId = trimmed(candidate.operationId);
    r.operationOrder = candidate.operationOrder;
    // OP_RETURN payloads are taken only for bitcoin records; the other chains keep r's default.
    if (chainCode == "bitcoin") r.opReturnPayloads = normalizeBitcoinOpReturnPayloads(candidate.opReturnPayloads);
    // Runs last so the canonical operation sees every field set above.
    attachCanonicalOperationToTransaction(r);
}

// Below this many records a second thread costs more than it saves.
constexpr std::size_t kParallelFinishMinimum = 4096;

// Finishes records [first, first + count) of `records`, whose candidates are
// `sources`, on this thread and, for large batches, a second one.
void finishMaterializedRecords(TransactionRecord* records, const std::vector<std::pair<const TransactionRecord*, std::size_t>>& sources,
                               std::int64_t datasetId) {
    // records[i] is finished from sources[i]; the second member of each pair is the candidate
    // index used in the record id.
    const std::size_t count = sources.size();
    const auto finish = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            finishMaterializedRecord(records[i], *sources[i].first, datasetId, sources[i].second);
        }
    };
    if (count < kParallelFinishMinimum) {
        finish(0, count);
        return;
    }
    // Example: 5000 records puts 0..2499 on this thread and 2500..4999 on the second one. Each
    // record is touched by only one thread.
    const std::size_t half = count / 2;
    std::exception_ptr secondError;
    // The exception is captured because one escaping a std::thread function would call
    // std::terminate.
    std::thread second([&] {
        try {
            finish(half, count);
        } catch (...) {
            secondError = std::current_exception();
        }
    });
    std::exception_ptr firstError;
    try {
        finish(0, half);
    } catch (...) {
        firstError = std::current_exception();
    }
    // Joined before any rethrow. Destroying a joinable std::thread terminates the program, and the
    // lambda holds references to locals of this frame.
    second.join();
    // The error the records met first in order wins.
    if (firstError) std::rethrow_exception(firstError);
    if (secondError) std::rethrow_exception(secondError);
}

}  // namespace

std::optional<TransactionRecord> materializeCsvTransaction(State& state, const TransactionRecord& candidate,
                                                           std::int64_t datasetId, std::size_t index,
                                                           const MaterializeOptions& options) {
    TransactionRecord r;
    // A standalone path: without a recordedNodeIds set in options, node chains are assigned on
    // every call.
    if (!materializeEndpoints(state, candidate, options, r)) return std::nullopt;
    finishMaterializedRecord(r, candidate, datasetId, index);
    return r;
}

// ---- Default node style ----

std::unordered_set<std::string> captureDefaultNodeStyleExistingNodeIds(const State& state) {
    std::unordered_set<std::string> ids;
    // The built graph's node ids are used when it has any; otherwise a copy of the visible node
    // ids.
    if (!state.graph.nodes.empty()) {
        ids.reserve(state.graph.nodes.size());
        for (const auto& [id, node] : state.graph.nodes) ids.insert(id);
        return ids;
    }
    return state.graph.visibleNodeIds;
}

std::size_t applyDefaultNodeStylesForTransactions(State& state, const TransactionRecord* records, std::size_t count,
                                                  const std::unordered_set<std::string>& existingNodeIds,
                                                  std::string_view chainCode) {
    // An empty batch returns 0 without reading settings or touching the state.
    if (count == 0) return 0;
    const std::string shape(normalizeDefaultNodeShape(state.settings.defaultNodeShape));
    const double size = normalizeDefaultNodeSize(state.settings.defaultNodeSize);
    const NodeMaps maps = nodeMapsOf(state);
    std::unordered_set<std::string> stamped;
    stamped.reserve(count * 2);
    state.nodeStyleOverrides.reserve(state.nodeStyleOverrides.size() + count * 2);
    std::size_t stampedCount = 0;
    // An endpoint met before under the same hints gives the same id again,
    // which was dealt with then: the node maps do not change in this loop.
    struct SeenEnd {
        std::string_view text;
        std::string_view txHint;
        std::string_view hint;
        bool operator==(const SeenEnd&) const = default;
    };
    // The three hashes are scaled differently, so the same texts in different roles usually hash
    // apart.
    const auto hashOf = [](const SeenEnd& end) {
        const std::hash<std::string_view> hash;
        return hash(end.text) ^ (hash(end.txHint) * 31) ^ (hash(end.hint) * 131);
    };
    DistinctCounter<SeenEnd> seenEnds(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        const TransactionRecord& tx = records[i];
        const std::string_view hint = !chainCode.empty()          ? chainCode
                                      : !tx.chainCode.empty()     ? tx.chainCode.view()
                                                                  : tx.chain.view();
        const std::string_view txHint = getTransactionNodeIdentityHint(tx);
        // The node id is preferred over the raw endpoint text, so ends that share a node id are
        // merged here.
        const SeenEnd fromEnd{!tx.fromNodeId.empty() ? tx.fromNodeId.view() : tx.from.view(), txHint, hint};
        const SeenEnd toEnd{!tx.toNodeId.empty() ? tx.toNodeId.view() : tx.to.view(), txHint, hint};
        const bool fromNew = seenEnds.insert(fromEnd, hashOf(fromEnd));
        const bool toNew = seenEnds.insert(toEnd, hashOf(toEnd));
        // A record whose two ends were both met before is skipped without resolving its node ids.
        if (!fromNew && !toNew) continue;
        const TxEndpointNodeIds ends = getTxEndpointNodeIds(maps, tx);
        for (const std::string* end : {&ends.from, &ends.to}) {
            // Only the end that was new in this record is resolved and considered for stamping.
            if (end == &ends.from ? !fromNew : !toNew) continue;
            std::string id = normalizeNodeIdentityKey(maps, *end, hint);
            // stamped merges different ends that normalise to the same node id. An id is marked
            // before the skip tests below, so a rejected id is not tested again.
            if (id.empty() || stamped.contains(id)) continue;
            stamped.insert(id);
            if (isBridgeNodeIdentity(id) || existingNodeIds.contains(id)) continue;
            if (const GraphNode* node = state.graph.nodes.get(id); node != nullptr && node->isVirtual) continue;
            // An override that already sets a size, shape or colour is left alone. One that sets
            // none of them is replaced by the default size and shape.
            if (const NodeStyleOverride* style = state.nodeStyleOverrides.get(id)) {
                if (std::isfinite(style->size) || !style->shape.empty() || !style->color.empty()) continue;
            }
            NodeStyleOverride style;
            style.size = size;
            style.shape = shape;
            state.nodeStyleOverrides.insert_or_assign(id, std::move(style));
            ++stampedCount;
        }
    }
    // The count is of nodes stamped, not of records.
    return stampedCount;
}

// ---- Merge plan ----

namespace {

// The place of a stored record in state.transactions: by address when the
// plan was made over the workspace's own list, else by id.
class StoredRecordFinder {
public:
    explicit StoredRecordFinder(State& state) : state_(state) {}
    TransactionRecord* find(const TransactionRecord* stored) {
        auto& list = state_.transactions;
        // Fast path: a pointer inside the list's storage gives its index directly. Any other
        // record is looked up by id.
        if (!list.empty() && stored >= list.data() && stored < list.data() + list.size()) {
            return &list[static_cast<std::size_t>(stored - list.data())];
        }
        // The id map is built once, on the first lookup that misses the fast path. It holds views
        // into the list's ids, so the finder must not outlive a change to the list.
        if (!byId_) {
            byId_.emplace();
            byId_->reserve(list.size());
            for (std::size_t i = 0; i < list.size(); ++i) byId_->emplace(list[i].id.view(), i);
        }
        auto it = byId_->find(stored->id.view());
        // A stored record whose id no longer exists yields nullptr, and its upgrade is skipped.
        return it == byId_->end() ? nullptr : &list[it->second];
    }

private:
    State& state_;
    std::optional<std::unordered_map<std::string_view, std::size_t>> byId_;
};

void applyOperationUpgrade(TransactionRecord& record, const TransactionRecord& candidate) {
    // Log and transaction indexes are always overwritten, even with empty text. The tab key and
    // operation order change only when the candidate has them.
    record.logIndex = trimmed(candidate.logIndex);
    record.txIndex = trimmed(candidate.txIndex);
    if (!candidate.tabKey.empty()) record.tabKey = candidate.tabKey;
    if (candidate.operationOrder) record.operationOrder = candidate.operationOrder;
    const CanonicalOperation candidateOperation =
        candidate.operation ? *candidate.operation : buildCanonicalOperationFromTransaction(candidate);
    // The candidate's operation, or one built from its fields, is normalised against the stored
    // record before being attached.
    record.operation = normalizeCanonicalOperation(&candidateOperation, record);
    attachCanonicalOperationToTransaction(record);
}

}  // namespace

ApplyMergePlanResult applyTransactionMergePlan(State& state, const TransactionMergePlan& plan,
                                               const ApplyMergePlanOptions& options) {
    ApplyMergePlanResult result;
    // Existing node ids are taken before any change, so nodes first seen in this apply count as
    // new for styling.
    const std::unordered_set<std::string> existingNodeIds =
        options.existingNodeIds ? *options.existingNodeIds : captureDefaultNodeStyleExistingNodeIds(state);

    // Restoring runs first, so the records' hidden node and edge entries are gone before the new
    // records are styled.
    result.restored = restoreTransactionsInProject(state, plan.restorableTransactions);

    {
        StoredRecordFinder finder(state);
        for (const TransactionOperationUpgrade& upgrade : plan.operationUpgrades) {
            if (upgrade.stored == nullptr || upgrade.candidate == nullptr) continue;
            if (TransactionRecord* record = finder.find(upgrade.stored)) {
                applyOperationUpgrade(*record, *upgrade.candidate);
            }
        }
    }

    // New records are built straight into the list. The plan's restored and
    // upgraded entries point into state.transactions and are done with; its new
    // candidates live outside it, so growing the list cannot move them.
    std::size_t incoming = 0;
    for (const TransactionRecord* candidate : plan.newCandidates) incoming += candidate != nullptr ? 1 : 0;
    result.firstNewTransaction = state.transactions.size();
    // With capacity reserved, emplace_back never reallocates in the loop, so the record reference
    // passed to materializeEndpoints stays valid.
    state.transactions.reserve(state.transactions.size() + incoming);
    try {
        // Only a CSV apply with a dataset materialises candidates. Any other apply copies the
        // candidates into the list unchanged.
        if (options.sourceType == MUTATION_SOURCE_CSV && options.dataset != nullptr) {
            RecordedNodeIds recordedNodeIds;
            recordedNodeIds.reserve(plan.newCandidates.size() * 2);
            state.nodeChains.reserve(state.nodeChains.size() + plan.newCandidates.size() * 2);
            state.nodeNetworks.reserve(state.nodeNetworks.size() + plan.newCandidates.size() * 2);
            const MaterializeOptions materialize{options.chainCode, options.networkKey, &recordedNodeIds};
            // Endpoints in order (they read and record node maps), then the
            // rest of every record, in place.
            std::vector<std::pair<const TransactionRecord*, std::size_t>> sources;
            sources.reserve(incoming);
            for (std::size_t i = 0; i < plan.newCandidates.size(); ++i) {
                if (plan.newCandidates[i] == nullptr) continue;
                // Each record is built in place and popped again when its endpoints fail. The
                // candidate index i is kept so the id reflects the plan position.
                TransactionRecord& record = state.transactions.emplace_back();
                if (materializeEndpoints(state, *plan.newCandidates[i], materialize, record)) {
                    sources.emplace_back(plan.newCandidates[i], i);
                } else {
                    state.transactions.pop_back();
                }
            }
            finishMaterializedRecords(state.transactions.data() + result.firstNewTransaction, sources,
                                      options.dataset->id);
        } else {
            for (const TransactionRecord* candidate : plan.newCandidates) {
                if (candidate != nullptr) state.transactions.push_back(*candidate);
            }
        }
    } catch (...) {
        // A failed apply adds no transactions.
        state.transactions.erase(state.transactions.begin() + static_cast<std::ptrdiff_t>(result.firstNewTransaction),
                                 state.transactions.end());
        throw;
    }

    result.newTransactionCount = state.transactions.size() - result.firstNewTransaction;
    // Default styles are applied only to the records added by this call.
    if (result.newTransactionCount > 0) {
        applyDefaultNodeStylesForTransactions(state, state.transactions.data() + result.firstNewTransaction,
                                              result.newTransactionCount, existingNodeIds, options.chainCode);
    }
    state.meta.totalRows = static_cast<std::int64_t>(state.transactions.size());

    if (options.dataset != nullptr) {
        bool present = false;
        for (const DatasetRecord& dataset : state.datasets) present = present || dataset.id == options.dataset->id;
        // A dataset is registered only when it is not already present and at least one record was
        // added. An apply that only restores does not register one.
        if (!present && result.newTransactionCount > 0) {
            state.datasets.push_back(*options.dataset);
            result.datasetAdded = true;
        }
        // Statistics are refreshed when records were added or nodes or edge rules restored. A
        // dataset id missing from state.datasets makes refreshDatasetStats return without change.
        if (result.newTransactionCount > 0 || !result.restored.restoredNodeIds.empty() ||
            !result.restored.restoredEdgeRuleKeys.empty()) {
            refreshDatasetStats(state, options.dataset->id);
        }
    }
    return result;
}

// ---- Dataset counters ----

void refreshDatasetStats(State& state, std::int64_t datasetId) {
    DatasetRecord* dataset = nullptr;
    for (DatasetRecord& d : state.datasets) {
        if (d.id == datasetId) {
            dataset = &d;
            break;
        }
    }
    // An unknown dataset id changes nothing.
    if (dataset == nullptr) return;

    // The records stay in place while they are counted, so the sets hold
    // views of their texts; only addresses that normalise to a new text are
    // copied.
    std::int64_t valid = 0;
    // A deque keeps earlier strings in place as it grows, so the views stored in the address
    // counter stay valid.
    std::deque<std::string> rewritten;
    struct EndPair {
        std::string_view from;
        std::string_view to;
        bool operator==(const EndPair&) const = default;
    };
    OrderedMap<std::string, std::int64_t> tokens;
    std::size_t records = 0;
    // Records are counted first to size the two distinct counters.
    for (const TransactionRecord& tx : state.transactions) records += tx.datasetId == datasetId ? 1 : 0;
    DistinctCounter<std::string_view> addresses(records * 2);
    DistinctCounter<EndPair> pairs(records);
    const std::hash<std::string_view> hashText;
    std::string buffer;
    auto addAddress = [&](const TransactionRecord& tx, bool sender) {
        const SharedText& nodeId = sender ? tx.from : tx.to;
        if (nodeId.empty()) return;
        const SharedText& address = sender ? tx.fromAddress : tx.toAddress;
        // The stored address is preferred, and the node id is used when the address is empty; an
        // empty node id means that side is not counted.
        const std::string_view source = address.empty() ? nodeId.view() : address.view();
        const std::string_view normalized = normalizeAddress(source, buffer);
        if (normalized.empty()) return;
        const std::size_t hash = hashText(normalized);
        // A normalised view lying inside the record's own text is stable and is used directly. One
        // written to the buffer would be overwritten by the next call, so it is copied into the
        // deque, and only when it is not already counted.
        if (normalized.data() >= source.data() && normalized.data() < source.data() + source.size()) {
            addresses.insert(normalized, hash);
        } else if (!addresses.contains(normalized, hash)) {
            addresses.insert(rewritten.emplace_back(normalized), hash);
        }
    };
    for (const TransactionRecord& tx : state.transactions) {
        if (tx.datasetId != datasetId) continue;
        ++valid;
        addAddress(tx, true);
        addAddress(tx, false);
        const std::size_t fromHash = hashText(tx.from.view());
        // Pairs are ordered, so A to B and B to A count as two. The hash mixes the two sides
        // asymmetrically so those two cases usually hash apart.
        pairs.insert(EndPair{tx.from.view(), tx.to.view()},
                     fromHash ^ (hashText(tx.to.view()) + 0x9e3779b97f4a7c15ull + (fromHash << 6) + (fromHash >> 2)));
        std::string_view token = trimmed(tx.token);
        // Records without a token are counted under IDENTITY_UNKNOWN_TOKEN, matching the fallback
        // used when materialising.
        if (token.empty()) token = IDENTITY_UNKNOWN_TOKEN;
        if (std::int64_t* count = tokens.get(token)) {
            ++*count;
        } else {
            tokens.insert_or_assign(std::string(token), 1);
        }
    }
    dataset->rowsValid = valid;
    // Example: rowsTotal 100 with 96 valid records gives 4 skipped. More records than rowsTotal
    // gives 0 instead of a negative count.
    dataset->rowsSkipped = std::max<std::int64_t>(0, dataset->rowsTotal - valid);
    dataset->uniqueAddresses = static_cast<std::int64_t>(addresses.size());
    dataset->uniquePairs = static_cast<std::int64_t>(pairs.size());
    // The token counts are replaced as a whole, so tokens no longer present disappear.
    dataset->tokenCounts = std::move(tokens);
}

// ---- Hiding ----

bool hideNodeInProject(State& state, std::string_view nodeId, const HideNodeOptions& options) {
    const std::string id = normalizeNodeIdentityKey(nodeMapsOf(state), nodeId, options.chainCode);
    // An id that normalises to nothing leaves the state untouched and returns false.
    if (id.empty()) return false;
    const std::string_view reason = trimmed(options.reason);
    // Hiding an already hidden node overwrites its time and reason.
    state.hiddenNodes.insert_or_assign(
        id, HiddenNode{currentIsoTime(), std::string(reason.empty() ? HIDDEN_ENTRY_DEFAULT_REASON : reason)});
    // The node's manual entry, chain, network, position and style are removed along with it, and a
    // selection of this node is cleared.
    state.manualNodes.erase(id);
    state.nodeChains.erase(id);
    state.nodeNetworks.erase(id);
    state.nodePositions.erase(id);
    state.nodeStyleOverrides.erase(id);
    if (state.view.selectedNodeId == id) state.view.selectedNodeId.clear();
    return true;
}

std::string hideEdgeInProject(State& state, std::string_view from, std::string_view to,
                              const HideEdgeOptions& options) {
    // An empty endpoint stores nothing and returns an empty key.
    if (from.empty() || to.empty()) return {};
    std::string tokenKey;
    // A token-scoped rule with no token uses IDENTITY_UNKNOWN_TOKEN; an unscoped rule keeps the
    // token key empty.
    if (options.tokenScoped) tokenKey = options.tokenKey.empty() ? std::string(IDENTITY_UNKNOWN_TOKEN) : options.tokenKey;
    // The key comes from the same builder that restoreTransactionsInProject uses to erase rules.
    // Hiding the same edge again overwrites the rule and its time.
    std::string key = buildHiddenEdgeRuleKey(from, to, tokenKey, options.tokenScoped);
    state.hiddenEdgeRules.insert_or_assign(
        key, HiddenEdgeRule{std::string(from), std::string(to), options.tokenScoped, tokenKey, currentIsoTime()});
    return key;
}

std::vector<std::string> hideSingleTransactionInProject(State& state, const TransactionRecord* record,
                                                        std::string_view reason) {
    // A null record hides nothing and returns an empty list. The reason is trimmed before it is
    // passed on.
    if (record == nullptr) return {};
    HideTransactionOptions options;
    options.reason = std::string(trimmed(reason));
    return hideTransactionInProject(state, *record, options);
}

}  // namespace zarev::wb
