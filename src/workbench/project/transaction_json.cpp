#include "workbench/project/transaction_json.h"

#include "common/json_writer.h"

#include <type_traits>

namespace zarev::wb {

namespace {

template <typename Number>
void optionalInteger(JsonWriter& out, const std::optional<Number>& value) {
    if (!value) {
        out.null();
    } else if constexpr (std::is_integral_v<Number>) {
        out.integer(static_cast<std::int64_t>(*value));
    } else {
        out.number(static_cast<double>(*value));
    }
}

// A record carries its operation directly or, while it is being built, maybe not.
[[maybe_unused]] const CanonicalOperation* operationOf(const CanonicalOperation& operation) { return &operation; }
[[maybe_unused]] const CanonicalOperation* operationOf(const std::optional<CanonicalOperation>& operation) {
    return operation ? &*operation : nullptr;
}

void stringList(JsonWriter& out, const std::vector<std::string>& items) {
    out.beginArray();
    for (const auto& item : items) out.string(item);
    out.endArray();
}

}  // namespace

void writeCanonicalOperation(JsonWriter& out, const CanonicalOperation& op) {
    out.beginObject();
    out.key("schemaVersion").integer(op.schemaVersion);
    out.key("chainCode").string(op.chainCode);
    out.key("networkKey").string(op.networkKey);
    out.key("txHash").string(op.txHash);
    out.key("operationId").string(op.operationId);
    out.key("operationOrder");
    optionalInteger(out, op.operationOrder);
    out.key("from").string(op.from);
    out.key("to").string(op.to);
    out.key("fromNodeId").string(op.fromNodeId);
    out.key("toNodeId").string(op.toNodeId);
    out.key("asset").beginObject();
    out.key("type").string(op.asset.type);
    out.key("symbol").string(op.asset.symbol);
    out.key("name").string(op.asset.name);
    out.key("address").string(op.asset.address);
    out.key("canonical").string(op.asset.canonical);
    out.key("decimals");
    optionalInteger(out, op.asset.decimals);
    out.endObject();
    out.key("amount").beginObject();
    out.key("exact").string(op.amount.exact);
    out.key("value").number(op.amount.value);
    out.key("raw").string(op.amount.raw);
    out.key("decimals");
    optionalInteger(out, op.amount.decimals);
    out.endObject();
    out.key("operationType").string(op.operationType);
    out.key("source").beginObject();
    out.key("kind").string(op.source.kind);
    out.key("provider").string(op.source.provider);
    out.key("tabKey").string(op.source.tabKey);
    out.key("rawId").string(op.source.rawId);
    out.key("confidenceReason").string(op.source.confidenceReason);
    out.endObject();
    out.key("confidence").number(op.confidence);
    out.key("timestampMs").number(op.timestampMs);
    out.endObject();
}

void writeTransactionRecord(JsonWriter& out, const TransactionRecord& tx) {
    out.beginObject();
    out.key("id").string(tx.id);
    out.key("datasetId").integer(tx.datasetId);
    out.key("from").string(tx.from);
    out.key("to").string(tx.to);
    out.key("fromAddress").string(tx.fromAddress);
    out.key("toAddress").string(tx.toAddress);
    out.key("fromNodeId").string(tx.fromNodeId);
    out.key("toNodeId").string(tx.toNodeId);
    out.key("token").string(tx.token);
    out.key("tokenSymbol").string(tx.tokenSymbol);
    out.key("tokenDisplay").string(tx.tokenDisplay);
    out.key("tokenCanonical").string(tx.tokenCanonical);
    out.key("tokenAddress").string(tx.tokenAddress);
    out.key("mint").string(tx.mint);
    out.key("value").number(tx.value);
    out.key("valueExact").string(tx.valueExact);
    out.key("valueDecimals");
    optionalInteger(out, tx.valueDecimals);
    out.key("timeMs").number(tx.timeMs);
    out.key("txHash").string(tx.txHash);
    out.key("chain").string(tx.chain);
    out.key("chainCode").string(tx.chainCode);
    out.key("networkKey").string(tx.networkKey);
    out.key("sourceType").string(tx.sourceType);
    out.key("sourceProvider").string(tx.sourceProvider);
    out.key("sourceLookupKey").string(tx.sourceLookupKey);
    out.key("sourceTag").string(tx.sourceTag);
    out.key("destinationTag").string(tx.destinationTag);
    out.key("memo").string(tx.memo);
    out.key("logIndex").string(tx.logIndex);
    out.key("txIndex").string(tx.txIndex);
    out.key("operationId").string(tx.operationId);
    out.key("direction").string(tx.direction);
    out.key("operationOrder");
    optionalInteger(out, tx.operationOrder);
    out.key("changeLikely").boolean(tx.changeLikely);
    out.key("changeReason").string(tx.changeReason);
    out.key("changeConfidence").integer(tx.changeConfidence);
    out.key("opReturnPayloads").beginArray();
    for (const auto& payload : tx.opReturnPayloads) {
        out.beginObject();
        out.key("outputIndex").integer(payload.outputIndex);
        out.key("dataHex").string(payload.dataHex);
        out.key("decodedText").string(payload.decodedText);
        out.key("displayText").string(payload.displayText);
        out.endObject();
    }
    out.endArray();
    out.key("bitcoinImportCluster").boolean(tx.bitcoinImportCluster);
    out.key("bitcoinImportClusterReason").string(tx.bitcoinImportClusterReason);
    out.key("coinJoinLikely").boolean(tx.coinJoinLikely);
    out.key("coinJoinReason").string(tx.coinJoinReason);
    out.key("fromClusterLabel").string(tx.fromClusterLabel);
    out.key("toClusterLabel").string(tx.toClusterLabel);
    out.key("fromClusterMembers");
    stringList(out, tx.fromClusterMembers);
    out.key("toClusterMembers");
    stringList(out, tx.toClusterMembers);
    out.key("fromClusterCount").integer(tx.fromClusterCount);
    out.key("toClusterCount").integer(tx.toClusterCount);
    out.key("bitcoinInputCount").integer(tx.bitcoinInputCount);
    out.key("bitcoinOutputCount").integer(tx.bitcoinOutputCount);
    out.key("fetchedAt").string(tx.fetchedAt);
    out.key("operation");
    if (const CanonicalOperation* operation = operationOf(tx.operation)) {
        writeCanonicalOperation(out, *operation);
    } else {
        out.null();
    }
    out.endObject();
}

}  // namespace zarev::wb
