/*
 * Builds the fixtures the snapshot tests share. transfer makes a transaction whose plain fields
 * and canonical operation describe the same native transfer between two node ids. sampleWorkspace
 * puts two such transfers between the three fixed ids into a State, along with one entry in each
 * persisted collection and meta counters that agree with that content. failureOf turns a thrown
 * std::exception into its message, so tests can compare errors as strings.
 */
#pragma once
// Shared pieces of the snapshot tests: node ids in canonical form, a small
// workspace with something in every collection, and error capture.

#include "workbench/core/app_error.h"
#include "workbench/core/state.h"

#include <boost/json.hpp>

#include <functional>
#include <string>

namespace zarev::wb::testing {

// 2024-05-01T00:00:00.000Z.
struct Date {
    static constexpr std::int64_t kMay2024 = 1714521600000;
};

// Ids are a network prefix, a colon and an address; kC uses a different prefix from kA and kB.
inline const std::string kA = "ethereum:0x1111111111111111111111111111111111111111";
inline const std::string kB = "ethereum:0x2222222222222222222222222222222222222222";
inline const std::string kC = "base:0x3333333333333333333333333333333333333333";

// The address is the part after the first colon. For an id with no colon, npos + 1 wraps to 0, so
// the whole id becomes the address.
inline TransactionRecord transfer(const std::string& id, const std::string& from, const std::string& to) {
    TransactionRecord tx;
    tx.id = id;
    tx.from = tx.fromNodeId = from;
    tx.to = tx.toNodeId = to;
    tx.fromAddress = from.substr(from.find(':') + 1);
    tx.toAddress = to.substr(to.find(':') + 1);
    // Every transfer shares the same token, amount, time and hash, and the operation id is a fixed
    // string, so two transfers differ only in their id and endpoints.
    tx.token = tx.tokenSymbol = tx.tokenDisplay = tx.tokenCanonical = "ETH";
    tx.valueExact = "1.5";
    tx.value = 1.5;
    tx.valueDecimals = 1;
    tx.timeMs = 1700000000000;
    tx.txHash = "0xabc";
    tx.chain = "ETH";
    tx.chainCode = "evm";
    tx.networkKey = "ethereum";
    tx.sourceType = tx.sourceProvider = "csv";
    CanonicalOperation op;
    op.chainCode = "evm";
    op.networkKey = "ethereum";
    op.txHash = "0xabc";
    op.operationId = "0xabc:from:to:ETH:1.5";
    op.from = tx.fromAddress;
    op.to = tx.toAddress;
    op.fromNodeId = from;
    op.toNodeId = to;
    op.asset.type = "native";
    op.asset.symbol = op.asset.canonical = "ETH";
    op.amount.exact = "1.5";
    op.amount.value = 1.5;
    op.operationType = "native_transfer";
    op.source.kind = "transaction_value";
    op.source.provider = "csv";
    op.timestampMs = 1700000000000;
    tx.operation = op;
    return tx;
}

// Something in every persisted collection.
inline State sampleWorkspace() {
    State state;
    state.io.projectFileName = "case-7.json";
    state.settings.showGrid = true;
    state.settings.timeEndPct = 80;
    state.settings.theme = "dark";
    DatasetRecord dataset;
    dataset.id = 1;
    dataset.name = "exchange.csv";
    dataset.color = "#3a86ff";
    dataset.importedAt = "2024-05-01T10:00:00.000Z";
    dataset.rowsTotal = dataset.rowsValid = 2;
    dataset.tokenCounts["ETH"] = 2;
    dataset.sourceType = dataset.sourceProvider = "csv";
    dataset.networkKey = "ethereum";
    state.datasets.push_back(dataset);
    state.transactions.push_back(transfer("1:0", kA, kB));
    state.transactions.push_back(transfer("1:1", kB, kC));
    state.labels[kA] = "Hot wallet";
    state.csvLabels[kB] = "Imported";
    state.clusterLabels["cluster:1"] = "Mixers";
    state.nodeNotes[kA] = "Seen in report";
    state.reportDraft.title = "Case 7";
    state.manualNodes[kC] = {"2024-05-01T10:00:00.000Z", "manual"};
    state.nodeChains[kA] = "evm";
    state.nodeNetworks[kA] = "ethereum";
    CustomElement box;
    box.id = "el-1";
    box.type = "rectangle";
    box.x = 10;
    box.y = 20;
    box.width = 130;
    box.height = 82;
    box.createdAt = "2024-05-01T10:00:00.000Z";
    state.customElements.push_back(box);
    state.nodePositions[kA] = {1.5, -2};
    state.nodePositions[kB] = {100, 200};
    state.nodeStyleOverrides[kA] = {12, "square", "#aabbcc"};
    // Edge keys are the two node ids joined by ->.
    state.edgeStyleOverrides[kA + "->" + kB] = {"#ff0000"};
    state.hiddenNodes[kC] = {"2024-05-02T00:00:00.000Z", "noise"};
    state.hiddenEdgeRules[kA + "->" + kC] = {kA, kC, false, "", "2024-05-02T00:00:00.000Z"};
    state.hiddenTransactions["tx:1"] = {"pk", "1:1", "0xabc", "2024-05-02T00:00:00.000Z", "dup"};
    state.tokenPalette["ETH"] = "#2f7dff";
    state.view.scale = 1.25;
    state.view.panX = -30;
    state.view.panY = 12.5;
    state.meta.nextDatasetId = 2;
    state.meta.nextCustomElementId = 2;
    state.meta.totalRows = 2;
    state.meta.timeMin = 1700000000000;
    state.meta.timeMax = 1700000000000;
    return state;
}

// The message of what `run` throws; empty when it throws nothing.
inline std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// as_object throws when the root is not an object.
inline boost::json::object parseObject(std::string_view text) { return boost::json::parse(text).as_object(); }

}  // namespace zarev::wb::testing
