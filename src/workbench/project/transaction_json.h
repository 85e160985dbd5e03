#pragma once
// The stored form of a transaction record: every field in the record's table
// order, its canonical operation last; unknown numbers are written as null.

#include "workbench/core/transaction_record.h"

namespace zarev {
class JsonWriter;
}

namespace zarev::wb {

void writeTransactionRecord(JsonWriter& out, const TransactionRecord& tx);
void writeCanonicalOperation(JsonWriter& out, const CanonicalOperation& operation);

}  // namespace zarev::wb
