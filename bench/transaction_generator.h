#pragma once
// Transaction records of the largest workspace the product accepts, for the
// load, identity-key and merge benchmarks.
//
// Stored records look like a workspace built from explorer exports over a
// few years: EVM token and native transfers on the six networks (events with
// log indexes, a share of older rows without them), Tron TRC20 and TRX
// transfers (legacy "tron-op-" indexes among them), Bitcoin outputs with
// change flags, grouped inputs and the odd OP_RETURN payload, Solana
// instruction paths, and XRP Ledger payments with tags, memos and issued
// tokens. Addresses repeat with a skew, so some act as hubs. Every record is
// normalised as a load leaves it and carries its canonical operation.

#include "bench_fingerprint.h"
#include "workbench/core/transaction_record.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::bench {

// `n` stored records; the same (n, seed) always gives the same records.
std::vector<wb::TransactionRecord> generateStoredTransactions(std::size_t n, std::uint64_t seed);

// An incoming CSV batch against `stored`, as the import materialises rows
// (source "csv", new ids in the batch's own dataset, operations attached):
//   about 30% copies of stored rows (active duplicates);
//   about 5% copies of stored rows listed in `hiddenStoredIds` (to hide in
//     the workspace before merging; restorable duplicates);
//   about 8% copies of indexed stored rows without their log or tx index;
//   about 5% indexed copies of stored rows that have no index (upgrades);
//   about 3% copies moved to another EVM network (network conflicts);
//   about 3% repeats of an earlier row of the batch;
//   about 3% copies naming the token differently (symbol only, or UNKNOWN);
//   about 1% rows without a usable sender (invalid);
//   the rest new movements.
struct IncomingBatch {
    std::vector<wb::TransactionRecord> candidates;
    std::vector<std::string> hiddenStoredIds;  // ids of stored records, each once
    std::int64_t datasetId = 0;                // the batch's dataset
};
IncomingBatch generateIncomingBatch(const std::vector<wb::TransactionRecord>& stored, std::size_t n,
                                    std::uint64_t seed);

// The stored JSON list of the records, as a project snapshot holds it.
std::string storedTransactionsJson(const std::vector<wb::TransactionRecord>& records);


// Every field of the records: their stored JSON, then the fields it leaves out.
double transactionRecordsFingerprint(const std::vector<wb::TransactionRecord>& records);

}  // namespace zarev::bench
