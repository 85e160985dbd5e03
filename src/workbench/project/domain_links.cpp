#include "workbench/project/domain_links.h"

// Interim readers, kept to the stored form, until the transaction domain's
// own loaders (transaction records, label keys, identity keys) are linked here.

#include "common/text.h"
#include "workbench/core/loose_values.h"
#include "workbench/core/project_records.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/label_keys.h"
#include "workbench/domain/text_rules.h"
#include "workbench/project/snapshot_reads.h"

#include <cmath>
#include <unordered_set>

namespace zarev::wb::links {

namespace {

std::string textField(const boost::json::object& o, std::string_view key) {
    const auto* value = o.if_contains(key);
    if (value == nullptr || value->is_null()) return {};
    return std::string(trimJsWhitespace(reads::valueText(value)));
}

double numberField(const boost::json::object& o, std::string_view key) {
    const auto* value = o.if_contains(key);
    if (value == nullptr || value->is_null()) return kUnknownNumber;
    if (value->is_string() && trimJsWhitespace(value->get_string()).empty()) return kUnknownNumber;
    return toNumber(*value);
}

template <typename Int>
std::optional<Int> optionalIntegerField(const boost::json::object& o, std::string_view key) {
    const double n = numberField(o, key);
    if (!std::isfinite(n)) return std::nullopt;
    return static_cast<Int>(std::floor(n));
}

std::int64_t countField(const boost::json::object& o, std::string_view key) {
    const double n = numberField(o, key);
    return std::isfinite(n) && n > 0 ? static_cast<std::int64_t>(std::floor(n)) : 0;
}

bool flagField(const boost::json::object& o, std::string_view key) {
    const auto* value = o.if_contains(key);
    return value != nullptr && value->is_bool() && value->get_bool();
}

std::vector<std::string> listField(const boost::json::object& o, std::string_view key) {
    std::vector<std::string> out;
    const auto* value = o.if_contains(key);
    if (value == nullptr || !value->is_array()) return out;
    for (const auto& item : value->get_array()) {
        std::string text = normalizeAddress(reads::valueText(&item));
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

CanonicalOperation readOperation(const boost::json::object& o) {
    CanonicalOperation op;
    op.chainCode = textField(o, "chainCode");
    op.networkKey = textField(o, "networkKey");
    op.txHash = textField(o, "txHash");
    op.operationId = textField(o, "operationId");
    op.operationOrder = optionalIntegerField<std::int64_t>(o, "operationOrder");
    op.from = textField(o, "from");
    op.to = textField(o, "to");
    op.fromNodeId = textField(o, "fromNodeId");
    op.toNodeId = textField(o, "toNodeId");
    if (const auto* asset = o.if_contains("asset"); asset != nullptr && asset->is_object()) {
        const auto& a = asset->get_object();
        op.asset.type = textField(a, "type");
        op.asset.symbol = textField(a, "symbol");
        op.asset.name = textField(a, "name");
        op.asset.address = textField(a, "address");
        op.asset.canonical = textField(a, "canonical");
        op.asset.decimals = optionalIntegerField<int>(a, "decimals");
    }
    if (const auto* amount = o.if_contains("amount"); amount != nullptr && amount->is_object()) {
        const auto& a = amount->get_object();
        op.amount.exact = textField(a, "exact");
        op.amount.value = numberField(a, "value");
        op.amount.raw = textField(a, "raw");
        op.amount.decimals = optionalIntegerField<int>(a, "decimals");
    }
    op.operationType = textField(o, "operationType");
    if (const auto* source = o.if_contains("source"); source != nullptr && source->is_object()) {
        const auto& s = source->get_object();
        op.source.kind = textField(s, "kind");
        op.source.provider = textField(s, "provider");
        op.source.tabKey = textField(s, "tabKey");
        op.source.rawId = textField(s, "rawId");
        op.source.confidenceReason = textField(s, "confidenceReason");
    }
    const double confidence = numberField(o, "confidence");
    op.confidence = std::isfinite(confidence) ? confidence : 0.9;
    op.timestampMs = numberField(o, "timestampMs");
    return op;
}

}  // namespace

std::vector<TransactionRecord> loadTransactionRecords(const boost::json::value* raw) {
    std::vector<TransactionRecord> out;
    if (raw == nullptr || !raw->is_array()) return out;
    const auto& list = raw->get_array();
    out.reserve(list.size());
    std::unordered_set<std::string> ids;
    ids.reserve(list.size());
    std::int64_t counter = 0;
    for (const auto& item : list) {
        const auto* o = item.if_object();
        if (o == nullptr) continue;
        TransactionRecord tx;
        tx.fromAddress = normalizeAddress(textField(*o, o->contains("fromAddress") ? "fromAddress" : "from"));
        tx.toAddress = normalizeAddress(textField(*o, o->contains("toAddress") ? "toAddress" : "to"));
        if (tx.fromAddress.empty() || tx.toAddress.empty()) continue;
        tx.from = textField(*o, "from");
        tx.to = textField(*o, "to");
        if (tx.from.empty()) tx.from = tx.fromAddress;
        if (tx.to.empty()) tx.to = tx.toAddress;
        tx.fromNodeId = tx.from;
        tx.toNodeId = tx.to;
        const double datasetId = numberField(*o, "datasetId");
        tx.datasetId = std::isfinite(datasetId) && datasetId >= 1 ? static_cast<std::int64_t>(datasetId) : 1;
        tx.token = textField(*o, "token");
        if (tx.token.empty()) tx.token = "UNKNOWN";
        tx.tokenSymbol = textField(*o, "tokenSymbol");
        tx.tokenDisplay = textField(*o, "tokenDisplay");
        tx.tokenCanonical = textField(*o, "tokenCanonical");
        tx.tokenAddress = textField(*o, "tokenAddress");
        tx.mint = tx.tokenAddress;
        tx.valueExact = textField(*o, "valueExact");
        tx.value = numberField(*o, "value");
        tx.valueDecimals = optionalIntegerField<int>(*o, "valueDecimals");
        tx.timeMs = numberField(*o, "timeMs");
        tx.txHash = textField(*o, "txHash");
        tx.chain = textField(*o, "chain");
        tx.chainCode = textField(*o, "chainCode");
        tx.networkKey = textField(*o, "networkKey");
        tx.sourceType = textField(*o, "sourceType");
        tx.sourceProvider = textField(*o, "sourceProvider");
        tx.sourceLookupKey = textField(*o, "sourceLookupKey");
        tx.sourceTag = textField(*o, "sourceTag");
        tx.destinationTag = textField(*o, "destinationTag");
        tx.memo = textField(*o, "memo");
        tx.logIndex = textField(*o, "logIndex");
        tx.txIndex = textField(*o, "txIndex");
        tx.operationId = textField(*o, "operationId");
        tx.direction = textField(*o, "direction");
        tx.operationOrder = optionalIntegerField<std::int64_t>(*o, "operationOrder");
        tx.changeLikely = flagField(*o, "changeLikely") && numberField(*o, "changeConfidence") >= 1;
        tx.changeReason = tx.changeLikely ? textField(*o, "changeReason") : std::string();
        tx.changeConfidence = tx.changeLikely ? 1 : 0;
        if (const auto* payloads = o->if_contains("opReturnPayloads"); payloads != nullptr && payloads->is_array()) {
            for (const auto& p : payloads->get_array()) {
                const auto* po = p.if_object();
                if (po == nullptr) continue;
                OpReturnPayload payload;
                payload.outputIndex = countField(*po, "outputIndex");
                payload.dataHex = textField(*po, "dataHex");
                payload.decodedText = textField(*po, "decodedText");
                payload.displayText = textField(*po, "displayText");
                tx.opReturnPayloads.push_back(std::move(payload));
            }
        }
        tx.bitcoinImportCluster = flagField(*o, "bitcoinImportCluster");
        tx.bitcoinImportClusterReason = textField(*o, "bitcoinImportClusterReason");
        tx.coinJoinLikely = flagField(*o, "coinJoinLikely");
        tx.coinJoinReason = textField(*o, "coinJoinReason");
        tx.fromClusterLabel = textField(*o, "fromClusterLabel");
        tx.toClusterLabel = textField(*o, "toClusterLabel");
        tx.fromClusterMembers = listField(*o, "fromClusterMembers");
        tx.toClusterMembers = listField(*o, "toClusterMembers");
        tx.fromClusterCount = std::max<std::int64_t>(countField(*o, "fromClusterCount"), tx.fromClusterMembers.size());
        tx.toClusterCount = std::max<std::int64_t>(countField(*o, "toClusterCount"), tx.toClusterMembers.size());
        tx.bitcoinInputCount = countField(*o, "bitcoinInputCount");
        tx.bitcoinOutputCount = countField(*o, "bitcoinOutputCount");
        if (const auto* fetched = o->if_contains("fetchedAt"); fetched != nullptr && fetched->is_string()) {
            tx.fetchedAt = std::string(fetched->get_string());
        }
        if (const auto* op = o->if_contains("operation"); op != nullptr && op->is_object()) {
            tx.operation = readOperation(op->get_object());
        }
        tx.id = textField(*o, "id");
        while (tx.id.empty() || ids.contains(tx.id)) {
            tx.id = "tx:" + std::to_string(tx.datasetId) + ":" + std::to_string(counter++);
        }
        ids.insert(tx.id);
        out.push_back(std::move(tx));
    }
    return out;
}

OrderedMap<std::string, std::string> loadLabelMap(const boost::json::value* raw) {
    LabelStore stored;
    if (raw == nullptr || !raw->is_object()) return stored;
    stored.reserve(raw->get_object().size());
    for (const auto& member : raw->get_object()) {
        stored.insert_or_assign(std::string(member.key()), cleanLabel(member.value()));
    }
    // A snapshot's labels are read before its node maps: keys are derived on
    // their own.
    static const NodeKeyMap kNone;
    return normalizeLabelMap(NodeMaps{&kNone, &kNone}, stored);
}

std::string transactionHashIdentity(std::string_view value) { return asciiLower(trimJsWhitespace(value)); }

}  // namespace zarev::wb::links
