#pragma once
// The stored form of a transaction record: every field in the record's table
// order, its canonical operation last; unknown numbers are written as null,
// numbers as JavaScript writes them.
//
// This is the hot path of every workspace snapshot, so records are appended
// to a plain text buffer with their keys as fixed fragments; the snapshot
// writer hands the finished list to its JsonWriter in one piece.

#include "workbench/core/transaction_record.h"

#include <string>
#include <vector>

namespace zarev::wb {

void appendStoredTransactionRecord(std::string& out, const TransactionRecord& tx);
void appendStoredCanonicalOperation(std::string& out, const CanonicalOperation& operation);

// Appends "[record,record,...]".
void appendStoredTransactionList(std::string& out, const std::vector<TransactionRecord>& records);

// Roughly the size of that text, for sizing a buffer: one record is measured.
std::size_t estimateStoredTransactionListSize(const std::vector<TransactionRecord>& records);

}  // namespace zarev::wb
