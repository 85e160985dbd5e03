/*
 * Decides whether a stored transaction is shown, and keeps the State's hiddenNodes,
 * hiddenEdgeRules and hiddenTransactions in step with hide and restore actions. Node checks expand
 * a node id into its identity aliases through the workspace's node maps, so an entry under any
 * alias hides the node. Transaction entries are keyed by the canonical identity key and by "id:" +
 * id, and removal matches on both. buildTransactionVisibilityState combines the three checks into
 * one set of flags.
 */
#include "workbench/domain/transaction_visibility.h"

#include "workbench/domain/identity_keys.h"
#include "workbench/domain/node_identity.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace zarev::wb {

namespace {

std::string_view tokenKeyOf(const TransactionRecord& record) {
    // An empty token falls back to IDENTITY_UNKNOWN_TOKEN, the same key buildHiddenEdgeRuleKey
    // uses, so token-scoped rules still match tokenless records.
    return record.token.empty() ? std::string_view(IDENTITY_UNKNOWN_TOKEN) : record.token.view();
}

bool nodeHidden(const State& state, const NodeMaps& maps, std::string_view nodeId, std::string_view chainHint) {
    // Skips the alias expansion when nothing is hidden. Otherwise the result comes from
    // visitNodeIdentityAliases, with a callback that tests each alias key against hiddenNodes.
    if (state.hiddenNodes.size() == 0) return false;
    return visitNodeIdentityAliases(maps, nodeId, chainHint,
                                    [&](std::string_view key) { return state.hiddenNodes.contains(std::string(key)); });
}

}  // namespace

std::string currentIsoTime() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    // Milliseconds since the epoch are split into whole seconds for gmtime_r and a remainder for
    // the fraction: 1234 ms gives second 1 and ".234".
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[96];  // room for any int the compiler cannot rule out
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buffer;
}

// ---- Hidden flow rules ----

std::string buildHiddenEdgeRuleKey(std::string_view from, std::string_view to, std::string_view tokenKey,
                                   bool tokenScoped) {
    std::string key;
    key.reserve(from.size() + to.size() + tokenKey.size() + 12);
    // For from "a" and to "b" the pair key is "a->b". Token-scoped with "USDT" it is "a->b::USDT",
    // and an empty token key becomes the unknown-token key.
    key.append(from).append("->").append(to);
    if (tokenScoped) key.append("::").append(tokenKey.empty() ? IDENTITY_UNKNOWN_TOKEN : tokenKey);
    return key;
}

bool isFlowHiddenByRule(const State& state, std::string_view from, std::string_view to, std::string_view tokenKey) {
    if (state.hiddenEdgeRules.size() == 0) return false;
    // The pair rule covers every token on the flow, so it is checked first. The token-scoped key
    // is built only for a non-empty token key.
    if (state.hiddenEdgeRules.contains(buildHiddenEdgeRuleKey(from, to))) return true;
    return !tokenKey.empty() && state.hiddenEdgeRules.contains(buildHiddenEdgeRuleKey(from, to, tokenKey, true));
}

// ---- Hidden nodes ----

bool hasHiddenNodeEntry(const State& state, std::string_view nodeId, std::string_view chainHint) {
    return nodeHidden(state, nodeMapsOf(state), nodeId, chainHint);
}

std::vector<std::string> removeHiddenNodeEntries(State& state, std::string_view nodeId, std::string_view chainHint) {
    std::vector<std::string> removed;
    // Erases each alias on its own and moves only the ones that were present into the result, so
    // aliases with no entry are not reported.
    for (std::string& alias : getNodeIdentityAliases(nodeMapsOf(state), nodeId, chainHint)) {
        if (state.hiddenNodes.erase(alias)) removed.push_back(std::move(alias));
    }
    return removed;
}

// ---- Hidden transactions ----

std::vector<std::string> getTransactionHiddenKeys(const TransactionRecord& record, const NodeMaps& maps) {
    std::vector<std::string> keys;
    TransactionIdentityOptions options;
    options.nodeMaps = maps;
    std::string canonical = buildCanonicalTransactionIdentity(record, options);
    // Either key can be missing: with no canonical identity and an empty id, the list is empty.
    if (!canonical.empty()) keys.push_back(std::move(canonical));
    if (!record.id.empty()) keys.push_back(std::string(HIDDEN_TRANSACTION_ID_PREFIX) + record.id);
    return keys;
}

bool isTransactionHiddenInProject(const State& state, const TransactionRecord& record) {
    if (state.hiddenTransactions.size() == 0) return false;
    for (const std::string& key : getTransactionHiddenKeys(record, nodeMapsOf(state))) {
        if (state.hiddenTransactions.contains(key)) return true;
    }
    return false;
}

std::vector<std::string> hideTransactionInProject(State& state, const TransactionRecord& record,
                                                  const HideTransactionOptions& options) {
    std::vector<std::string> keys = getTransactionHiddenKeys(record, nodeMapsOf(state));
    // With no keys, nothing is written and the empty list is returned.
    if (keys.empty()) return keys;
    HiddenTransaction entry;
    entry.primaryKey = keys.front();
    entry.transactionId = record.id.str();
    entry.txHash = normalizeTransactionHash(record.txHash);
    entry.deletedAt = options.deletedAt.empty() ? currentIsoTime() : options.deletedAt;
    entry.reason = options.reason.empty() ? std::string(HIDDEN_ENTRY_DEFAULT_REASON) : options.reason;
    // Every key gets a copy of the same entry, with primaryKey naming the first key.
    // insert_or_assign replaces any entry already under a key.
    for (const std::string& key : keys) state.hiddenTransactions.insert_or_assign(key, entry);
    return keys;
}

std::vector<std::string> removeHiddenTransactionEntries(State& state, const TransactionRecord& record) {
    const std::vector<std::string> keys = getTransactionHiddenKeys(record, nodeMapsOf(state));
    std::vector<std::string> removed;
    // Keys are collected first and erased afterwards, because erasing while iterating the map
    // would break the loop. An entry whose transactionId equals the record's id is removed even
    // when its key is not among the keys derived now.
    for (const auto& [key, entry] : state.hiddenTransactions) {
        const bool named = !record.id.empty() && entry.transactionId == record.id.view();
        if (named || std::find(keys.begin(), keys.end(), key) != keys.end()) removed.push_back(key);
    }
    for (const std::string& key : removed) state.hiddenTransactions.erase(key);
    return removed;
}

// ---- Visibility ----

TransactionVisibilityState buildTransactionVisibilityState(const State& state, const TransactionRecord* record) {
    TransactionVisibilityState out;
    // A null record keeps every flag false and tokenKey at its default.
    if (record == nullptr) return out;
    const NodeMaps maps = nodeMapsOf(state);
    out.existsInProject = true;
    TxEndpointNodeIds ids = getTxEndpointNodeIds(maps, *record);
    out.fromNodeId = std::move(ids.from);
    out.toNodeId = std::move(ids.to);
    out.tokenKey = std::string(tokenKeyOf(*record));
    const std::string_view chainHint = getTransactionEffectiveChainCode(*record);
    const bool bothIds = !out.fromNodeId.empty() && !out.toNodeId.empty();

    // A record lacking either endpoint id counts as hidden by node, is never visible and is not
    // restorable. Example: if both ids are present and only a hidden-transaction entry matches,
    // visibleInGraph is false and restorable is true.
    out.hiddenByNode = !bothIds || nodeHidden(state, maps, out.fromNodeId, chainHint) ||
                       nodeHidden(state, maps, out.toNodeId, chainHint);
    out.hiddenByEdgeRule = bothIds && isFlowHiddenByRule(state, out.fromNodeId, out.toNodeId, out.tokenKey);
    out.hiddenByTransaction = isTransactionHiddenInProject(state, *record);
    out.visibleInGraph = bothIds && !out.hiddenByNode && !out.hiddenByEdgeRule && !out.hiddenByTransaction;
    out.restorable = bothIds && !out.visibleInGraph;
    return out;
}

TransactionVisibilityState buildTransactionVisibilityState(const State& state, const TransactionRecord& record) {
    return buildTransactionVisibilityState(state, &record);
}

bool isTransactionVisibleInGraph(const State& state, const TransactionRecord& record) {
    return buildTransactionVisibilityState(state, &record).visibleInGraph;
}

}  // namespace zarev::wb
