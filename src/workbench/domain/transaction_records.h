#pragma once
// Loading and writing transaction records.
//
// `normalizeTransactionRecords` is the load path of project snapshots: every
// element of the stored list is read tolerantly (older shapes, numbers written
// as text, alias field names), its endpoints, chain, network and node ids are
// re-derived from its addresses, its id is kept unless empty or taken, and its
// canonical operation is rebuilt with the stored operation as fallback, so the
// source information of a stored operation survives every reload. Elements
// without both endpoint addresses are dropped. Normalisers never fail.

#include "workbench/core/transaction_record.h"
#include "workbench/domain/node_identity.h"

#include <boost/json/fwd.hpp>

#include <string>
#include <vector>

namespace zarev::wb {

// The records of a stored list (anything that is not a list gives none;
// elements that are not records are skipped). `maps` are the workspace's
// node maps, read where a generic EVM endpoint needs a network.
std::vector<TransactionRecord> normalizeTransactionRecords(const boost::json::value& list, const NodeMaps& maps = {});

// The same rules for records already in memory (a package or an undo step
// that holds records, or records built by hand): each record's own operation
// is the fallback operation.
std::vector<TransactionRecord> normalizeTransactionRecords(const std::vector<TransactionRecord>& records,
                                                           const NodeMaps& maps = {});

// The stored JSON of a record: the fields in their fixed order, unknown
// numbers as null, `tabKey` only when the record has one, and the operation
// (when the record has one) last.
void appendTransactionRecordJson(std::string& out, const TransactionRecord& record);
void appendCanonicalOperationJson(std::string& out, const CanonicalOperation& operation);
void appendOpReturnPayloadJson(std::string& out, const OpReturnPayload& payload);

// A JSON list of the records.
std::string serializeTransactionRecords(const std::vector<TransactionRecord>& records);

}  // namespace zarev::wb
