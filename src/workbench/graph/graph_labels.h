#pragma once
// The names the views give nodes and addresses: the node display label, the
// caption of a cluster and the abbreviated address.

#include "workbench/core/graph_records.h"
#include "workbench/core/state.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zarev::wb {

inline constexpr std::string_view CLUSTER_FALLBACK_LABEL = "[cluster]";

// The normalised address when it has at most 14 characters, else its first 6
// characters, "..." and its last 4.
std::string shortAddress(std::string_view address);

// `value` floored and at least 0, with "," between groups of three digits.
std::string formatGroupedCount(std::int64_t value);

// The caption of a virtual node: the analyst's caption in clusterLabels under
// its cluster key (else its id), else its virtual label, else "[cluster]";
// followed by " x" and the member count.
std::string resolveClusterDisplayLabel(const State& state, const GraphNode& node);

// The saved attribution label as shown beside an address: the label, a space
// and the abbreviated address in parentheses.
std::string formatSavedAttributionLabelForAddress(std::string_view label, std::string_view address);

// The name every view uses for a node: the cluster caption of a virtual node;
// "COINBASE(MINING)"; the analyst's label; the imported label; the saved
// attribution label with the address; a bridge's caption; the abbreviated
// address.
std::string resolveNodeDisplayLabel(const State& state, const GraphNode& node);

struct AddressDisplayLabelOptions {
    bool useFullAddress = false;
    std::string emptyText;  // for an empty address; "-" when empty
    std::string networkKey;  // else `chain`
    std::string chain;
};

// The display label of an address that may or may not be a node of the graph.
std::string resolveAddressDisplayLabel(const State& state, std::string_view address,
                                       const AddressDisplayLabelOptions& options = {});

}  // namespace zarev::wb
