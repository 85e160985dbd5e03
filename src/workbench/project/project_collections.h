#pragma once
// The collection normalisers of a snapshot load. Each takes the stored value
// (nullptr when absent) and returns a fresh, clean collection; none of them
// fails. Keys that name nodes are re-derived as node ids with the node maps
// loaded so far (an entry whose key gives no node id is dropped); an entry
// whose value must be an object and is not is dropped; trimmed text is
// cleanLabel.

#include "workbench/core/ordered_map.h"
#include "workbench/core/project_records.h"
#include "workbench/core/scheduler.h"
#include "workbench/domain/node_identity.h"

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace zarev::wb {

// Ids: the integer part of the stored id; one that is not a number, not above 0
// or already taken gets the lowest free id counting up from 1. Names, colours
// (DATASET_COLORS by position when invalid), times (now when missing), counts,
// token counts (zero counts dropped), source fields and the network key (with
// the chain the provider implies) are normalised.
std::vector<DatasetRecord> normalizeDatasetRecords(const boost::json::value* raw, const Clock* clock = nullptr);

// node id -> note text, trimmed; empty notes dropped.
OrderedMap<std::string, std::string> normalizeNodeNotes(const boost::json::value* raw, const NodeMaps& maps);

// key and caption trimmed; dropped when either is empty or the key is longer
// than 512 characters.
OrderedMap<std::string, std::string> normalizeClusterLabels(const boost::json::value* raw);

// A list (older form) gives each element's node id with the current time; an
// object keeps the stored times and sources.
OrderedMap<std::string, ManualNode> normalizeManualNodes(const boost::json::value* raw, const NodeMaps& maps,
                                                         const Clock* clock = nullptr);

// node id -> chain code; empty dropped.
NodeKeyMap normalizeNodeChains(const boost::json::value* raw, const NodeMaps& maps);

// node id -> network key, read with the node's chain from `nodeChains` (under
// the node id, else under its bare address); empty dropped.
NodeKeyMap normalizeNodeNetworks(const boost::json::value* raw, const NodeKeyMap& nodeChains, const NodeMaps& maps);

// node id -> {x, y} when both convert to finite numbers.
OrderedMap<std::string, NodePosition> normalizeNodePositions(const boost::json::value* raw, const NodeMaps& maps);

// node id -> size (numbers clamped into 4-30), shape (normalizeNodeShape) and
// colour (valid hex colours only).
OrderedMap<std::string, NodeStyleOverride> normalizeNodeStyleOverrides(const boost::json::value* raw,
                                                                       const NodeMaps& maps);

// edge id (trimmed, holding "->") -> {color} with a valid hex colour.
OrderedMap<std::string, EdgeStyleOverride> normalizeEdgeStyleOverrides(const boost::json::value* raw);

// node id -> {deletedAt, reason}.
OrderedMap<std::string, HiddenNode> normalizeHiddenNodes(const boost::json::value* raw, const NodeMaps& maps);

// Rules re-keyed as from + "->" + to, plus "::" + token key for token-scoped
// rules; a rule is token-scoped only when it says so and its key has a token
// part.
OrderedMap<std::string, HiddenEdgeRule> normalizeHiddenEdgeRules(const boost::json::value* raw, const NodeMaps& maps);

// hidden key (trimmed, non-empty) -> the hidden transaction, hash in identity
// form.
OrderedMap<std::string, HiddenTransaction> normalizeHiddenTransactions(const boost::json::value* raw);

// token key (trimmed, empty gives "UNKNOWN") -> valid hex colour.
OrderedMap<std::string, std::string> normalizeTokenPalette(const boost::json::value* raw);

}  // namespace zarev::wb
