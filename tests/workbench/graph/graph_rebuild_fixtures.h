#pragma once
// Small workspaces for the graph tests: transfers written as a CSV import
// leaves them, normalised as a load does.

#include "workbench/core/state.h"
#include "workbench/domain/transaction_records.h"
#include "workbench/utils/times.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zarev::wb::testing {

inline constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

// A distinct EVM address per number.
inline std::string evmAddress(int n) {
    std::string digits = std::to_string(n);
    return "0x" + std::string(40 - digits.size(), 'a') + digits;
}
inline std::string evmNode(int n, const std::string& network = "ethereum") { return network + ":" + evmAddress(n); }

struct Transfer {
    int from = 1;
    int to = 2;
    std::string amount = "1";  // exact decimal text; empty: no amount
    std::string token = "ETH";
    std::string network = "ethereum";
    double timeMs = kNoTime;
    std::string hash;
    std::string logIndex;
    std::string txIndex;
    std::int64_t dataset = 1;
};

inline TransactionRecord makeTransfer(const Transfer& t, int index) {
    TransactionRecord r;
    r.id = "1:" + std::to_string(index);
    r.datasetId = t.dataset;
    r.networkKey = t.network;
    r.fromAddress = evmAddress(t.from);
    r.toAddress = evmAddress(t.to);
    r.token = t.token;
    r.tokenSymbol = t.token;
    r.valueExact = t.amount;
    r.timeMs = t.timeMs;
    r.txHash = t.hash;
    r.logIndex = t.logIndex;
    r.txIndex = t.txIndex;
    r.sourceType = "csv";
    return r;
}

inline std::vector<TransactionRecord> normalized(const std::vector<TransactionRecord>& raw) {
    return normalizeTransactionRecords(raw);
}

// A workspace holding the transfers, with its time bounds.
inline State workspaceOf(const std::vector<Transfer>& transfers) {
    std::vector<TransactionRecord> raw;
    for (std::size_t i = 0; i < transfers.size(); ++i) raw.push_back(makeTransfer(transfers[i], static_cast<int>(i + 1)));
    State state;
    state.transactions = normalized(raw);
    refreshGlobalTimeBounds(state);
    return state;
}

inline State workspaceOfRecords(const std::vector<TransactionRecord>& raw) {
    State state;
    state.transactions = normalized(raw);
    refreshGlobalTimeBounds(state);
    return state;
}

}  // namespace zarev::wb::testing
