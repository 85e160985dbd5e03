#pragma once
// The transaction-domain rules a snapshot load needs, in one place: the
// transaction record loader, the label map rule and the identity form of a
// transaction hash.

#include "workbench/core/ordered_map.h"
#include "workbench/core/transaction_record.h"

#include <boost/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb::links {

// The `transactions` of a snapshot as normalised records.
std::vector<TransactionRecord> loadTransactionRecords(const boost::json::value* raw);

// A label store of a snapshot, keys re-derived as label keys.
OrderedMap<std::string, std::string> loadLabelMap(const boost::json::value* raw);

// A transaction hash in identity form, no chain known.
std::string transactionHashIdentity(std::string_view value);

}  // namespace zarev::wb::links
