/*
 * Writes a snapshot's transaction list as one JSON array, and estimates its length from a single
 * measured record so the buffer can be sized up front.
 */
#include "workbench/project/transaction_json.h"

#include "workbench/domain/transaction_records.h"

namespace zarev::wb {

void appendStoredTransactionList(std::string& out, const std::vector<TransactionRecord>& records) {
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) out.push_back(',');
        appendTransactionRecordJson(out, records[i]);
    }
    out.push_back(']');
}

std::size_t estimateStoredTransactionListSize(const std::vector<TransactionRecord>& records) {
    if (records.empty()) return 2;
    std::string sample;
    // With 200 bytes measured and 1000 records, the estimate is (200 + 25 + 1) * 1000 + 2 =
    // 226002. The +1 per record covers its comma and the +2 the brackets.
    appendTransactionRecordJson(sample, records.front());
    // Records differ in their texts; leave room for longer ones.
    return (sample.size() + sample.size() / 8 + 1) * records.size() + 2;
}

}  // namespace zarev::wb
