#include "workbench/project/domain_links.h"

#include "common/text.h"
#include "workbench/core/loose_values.h"
#include "workbench/core/project_records.h"
#include "workbench/domain/identity_keys.h"
#include "workbench/domain/transaction_records.h"
#include "workbench/domain/label_keys.h"
#include "workbench/domain/text_rules.h"
#include "workbench/project/snapshot_reads.h"

#include <cmath>
#include <unordered_set>

namespace zarev::wb::links {

std::vector<TransactionRecord> loadTransactionRecords(const boost::json::value* raw) {
    // A snapshot's transactions are read before its node maps, so the records
    // see no recorded chains or networks.
    if (raw == nullptr || !raw->is_array()) return {};
    return normalizeTransactionRecords(*raw);
}

OrderedMap<std::string, std::string> loadLabelMap(const boost::json::value* raw) {
    LabelStore stored;
    if (raw == nullptr || !raw->is_object()) return stored;
    stored.reserve(raw->get_object().size());
    for (const auto& member : raw->get_object()) {
        stored.insert_or_assign(std::string(member.key()), cleanLabel(member.value()));
    }
    // A snapshot's labels are read before its node maps: keys are derived on
    // their own.
    static const NodeKeyMap kNone;
    return normalizeLabelMap(NodeMaps{&kNone, &kNone}, stored);
}

std::string transactionHashIdentity(std::string_view value) { return normalizeTransactionHash(value); }

}  // namespace zarev::wb::links
