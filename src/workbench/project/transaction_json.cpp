#include "workbench/project/transaction_json.h"

#include "common/json_writer.h"

#include <charconv>
#include <string_view>
#include <type_traits>

namespace zarev::wb {

namespace {

// Appends a fixed fragment (a key with its punctuation) and a value.
struct Fields {
    std::string& out;

    void integer(std::int64_t value) {
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
        out.append(buf, static_cast<std::size_t>(end - buf));
    }
    void text(std::string_view fragment, std::string_view value) {
        out.append(fragment);
        appendJsonString(out, value);
    }
    void number(std::string_view fragment, double value) {
        out.append(fragment);
        appendJsonNumber(out, value);
    }
    void whole(std::string_view fragment, std::int64_t value) {
        out.append(fragment);
        integer(value);
    }
    void flag(std::string_view fragment, bool value) {
        out.append(fragment);
        out.append(value ? "true" : "false");
    }
    template <typename Number>
    void optional(std::string_view fragment, const std::optional<Number>& value) {
        out.append(fragment);
        if (!value) {
            out.append("null");
        } else if constexpr (std::is_integral_v<Number>) {
            integer(static_cast<std::int64_t>(*value));
        } else {
            appendJsonNumber(out, static_cast<double>(*value));
        }
    }
    void list(std::string_view fragment, const std::vector<std::string>& items) {
        out.append(fragment);
        out.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out.push_back(',');
            appendJsonString(out, items[i]);
        }
        out.push_back(']');
    }
};

// A record carries its operation directly or, while it is being built, maybe not.
[[maybe_unused]] const CanonicalOperation* operationOf(const CanonicalOperation& operation) { return &operation; }
[[maybe_unused]] const CanonicalOperation* operationOf(const std::optional<CanonicalOperation>& operation) {
    return operation ? &*operation : nullptr;
}

}  // namespace

void appendStoredCanonicalOperation(std::string& out, const CanonicalOperation& op) {
    Fields f{out};
    f.whole("{\"schemaVersion\":", op.schemaVersion);
    f.text(",\"chainCode\":", op.chainCode);
    f.text(",\"networkKey\":", op.networkKey);
    f.text(",\"txHash\":", op.txHash);
    f.text(",\"operationId\":", op.operationId);
    f.optional(",\"operationOrder\":", op.operationOrder);
    f.text(",\"from\":", op.from);
    f.text(",\"to\":", op.to);
    f.text(",\"fromNodeId\":", op.fromNodeId);
    f.text(",\"toNodeId\":", op.toNodeId);
    f.text(",\"asset\":{\"type\":", op.asset.type);
    f.text(",\"symbol\":", op.asset.symbol);
    f.text(",\"name\":", op.asset.name);
    f.text(",\"address\":", op.asset.address);
    f.text(",\"canonical\":", op.asset.canonical);
    f.optional(",\"decimals\":", op.asset.decimals);
    f.text("},\"amount\":{\"exact\":", op.amount.exact);
    f.number(",\"value\":", op.amount.value);
    f.text(",\"raw\":", op.amount.raw);
    f.optional(",\"decimals\":", op.amount.decimals);
    f.text("},\"operationType\":", op.operationType);
    f.text(",\"source\":{\"kind\":", op.source.kind);
    f.text(",\"provider\":", op.source.provider);
    f.text(",\"tabKey\":", op.source.tabKey);
    f.text(",\"rawId\":", op.source.rawId);
    f.text(",\"confidenceReason\":", op.source.confidenceReason);
    f.number("},\"confidence\":", op.confidence);
    f.number(",\"timestampMs\":", op.timestampMs);
    out.push_back('}');
}

void appendStoredTransactionRecord(std::string& out, const TransactionRecord& tx) {
    Fields f{out};
    f.text("{\"id\":", tx.id);
    f.whole(",\"datasetId\":", tx.datasetId);
    f.text(",\"from\":", tx.from);
    f.text(",\"to\":", tx.to);
    f.text(",\"fromAddress\":", tx.fromAddress);
    f.text(",\"toAddress\":", tx.toAddress);
    f.text(",\"fromNodeId\":", tx.fromNodeId);
    f.text(",\"toNodeId\":", tx.toNodeId);
    f.text(",\"token\":", tx.token);
    f.text(",\"tokenSymbol\":", tx.tokenSymbol);
    f.text(",\"tokenDisplay\":", tx.tokenDisplay);
    f.text(",\"tokenCanonical\":", tx.tokenCanonical);
    f.text(",\"tokenAddress\":", tx.tokenAddress);
    f.text(",\"mint\":", tx.mint);
    f.number(",\"value\":", tx.value);
    f.text(",\"valueExact\":", tx.valueExact);
    f.optional(",\"valueDecimals\":", tx.valueDecimals);
    f.number(",\"timeMs\":", tx.timeMs);
    f.text(",\"txHash\":", tx.txHash);
    f.text(",\"chain\":", tx.chain);
    f.text(",\"chainCode\":", tx.chainCode);
    f.text(",\"networkKey\":", tx.networkKey);
    f.text(",\"sourceType\":", tx.sourceType);
    f.text(",\"sourceProvider\":", tx.sourceProvider);
    f.text(",\"sourceLookupKey\":", tx.sourceLookupKey);
    f.text(",\"sourceTag\":", tx.sourceTag);
    f.text(",\"destinationTag\":", tx.destinationTag);
    f.text(",\"memo\":", tx.memo);
    f.text(",\"logIndex\":", tx.logIndex);
    f.text(",\"txIndex\":", tx.txIndex);
    f.text(",\"operationId\":", tx.operationId);
    f.text(",\"direction\":", tx.direction);
    f.optional(",\"operationOrder\":", tx.operationOrder);
    f.flag(",\"changeLikely\":", tx.changeLikely);
    f.text(",\"changeReason\":", tx.changeReason);
    f.whole(",\"changeConfidence\":", tx.changeConfidence);
    out.append(",\"opReturnPayloads\":[");
    for (std::size_t i = 0; i < tx.opReturnPayloads.size(); ++i) {
        const OpReturnPayload& p = tx.opReturnPayloads[i];
        if (i > 0) out.push_back(',');
        f.whole("{\"outputIndex\":", p.outputIndex);
        f.text(",\"dataHex\":", p.dataHex);
        f.text(",\"decodedText\":", p.decodedText);
        f.text(",\"displayText\":", p.displayText);
        out.push_back('}');
    }
    out.push_back(']');
    f.flag(",\"bitcoinImportCluster\":", tx.bitcoinImportCluster);
    f.text(",\"bitcoinImportClusterReason\":", tx.bitcoinImportClusterReason);
    f.flag(",\"coinJoinLikely\":", tx.coinJoinLikely);
    f.text(",\"coinJoinReason\":", tx.coinJoinReason);
    f.text(",\"fromClusterLabel\":", tx.fromClusterLabel);
    f.text(",\"toClusterLabel\":", tx.toClusterLabel);
    f.list(",\"fromClusterMembers\":", tx.fromClusterMembers);
    f.list(",\"toClusterMembers\":", tx.toClusterMembers);
    f.whole(",\"fromClusterCount\":", tx.fromClusterCount);
    f.whole(",\"toClusterCount\":", tx.toClusterCount);
    f.whole(",\"bitcoinInputCount\":", tx.bitcoinInputCount);
    f.whole(",\"bitcoinOutputCount\":", tx.bitcoinOutputCount);
    f.text(",\"fetchedAt\":", tx.fetchedAt);
    out.append(",\"operation\":");
    if (const CanonicalOperation* operation = operationOf(tx.operation)) {
        appendStoredCanonicalOperation(out, *operation);
    } else {
        out.append("null");
    }
    out.push_back('}');
}

void appendStoredTransactionList(std::string& out, const std::vector<TransactionRecord>& records) {
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) out.push_back(',');
        appendStoredTransactionRecord(out, records[i]);
    }
    out.push_back(']');
}

std::size_t estimateStoredTransactionListSize(const std::vector<TransactionRecord>& records) {
    if (records.empty()) return 2;
    std::string sample;
    appendStoredTransactionRecord(sample, records.front());
    // Records differ in their texts; leave room for longer ones.
    return (sample.size() + sample.size() / 8 + 1) * records.size() + 2;
}

}  // namespace zarev::wb
