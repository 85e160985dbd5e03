#pragma once
// The transaction list of a snapshot in its stored form (each record written
// by the transaction domain). This is the hot path of every workspace
// snapshot, so the list is appended to one buffer sized up front; the
// snapshot writer hands the finished list to its JsonWriter in one piece.

#include "workbench/core/transaction_record.h"

#include <string>
#include <vector>

namespace zarev::wb {

// Appends "[record,record,...]".
void appendStoredTransactionList(std::string& out, const std::vector<TransactionRecord>& records);

// Roughly the size of that text, for sizing a buffer: one record is measured.
std::size_t estimateStoredTransactionListSize(const std::vector<TransactionRecord>& records);

}  // namespace zarev::wb
