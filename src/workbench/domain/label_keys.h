#pragma once
// Label keys and the two label stores every workspace of an investigation
// shares: `labels` (the analyst's own, "My Labels") and `csvLabels` (imported
// from label books and from label columns of transaction CSVs).
//
// A label key is one of
//   a node id ("tron:" + address, "base:" + address, "unknown:" + address)  scoped
//   "evm:" + address                                 an EVM address on any network
//   the normalised address alone                     legacy, unscoped
// Older files stored every label under the bare address; it is still written
// when no network is known and the address form is EVM or unrecognised. The
// lookups below find a label under any of the forms that may hold it, and
// storing under a scoped key retires the legacy entry it replaces.
//
// Keys are derived through the node-id rules, so the workspace's node maps
// are consulted exactly where a node id would consult them (an EVM composite
// whose network part names no network). Stores hold trimmed, non-empty texts.
// Every operation costs a few hash lookups; nothing walks a store except
// `normalizeLabelMap`, which walks it once.

#include "workbench/core/ordered_map.h"
#include "workbench/domain/node_identity.h"

#include <string>
#include <string_view>

namespace zarev::wb {

struct State;

// Label key -> label text, in the order the entries were added.
using LabelStore = OrderedMap<std::string, std::string>;

// The label key of `value`, or empty:
// 1. "evm:" (any case) + an address without ":" gives "evm:" + that address
//    normalised, whatever the network;
// 2. network "evm" (trimmed, any case) makes any other non-composite text
//    "evm:" + its normalised address;
// 3. a composite node id gives its normalised id, whatever the network;
// 4. anything else gives its normalised address, as the node id under the
//    network when one is given (a network beats the address form), else bare.
// A network that is empty after trimming counts as not given.
std::string normalizeLabelIdentity(const NodeMaps& maps, std::string_view value, std::string_view network = {});

// "evm" for a generic EVM key, the network part of a scoped key ("base",
// "tron", "unknown"), empty for a bare key or a value that gives no key.
std::string getLabelIdentityScope(const NodeMaps& maps, std::string_view value);

// The key a label import stores under: the label key, with a bare Tron, XRP,
// Bitcoin or Solana address given no network scoped to that chain.
std::string normalizeLabelImportIdentity(const NodeMaps& maps, std::string_view value,
                                         std::string_view network = {});

// The label of `value`, trimmed; empty when none applies. Looked up under the
// key (a bare non-EVM address given no network is taken as scoped to its
// chain), then for an EVM address under "evm:" + address, then under the bare
// address. So a generic "evm:" label applies to every network of its address
// and a legacy bare label to every scoped form, but a label scoped to one
// network never applies to another.
std::string resolveLocalLabel(const NodeMaps& maps, const LabelStore& store, std::string_view value,
                              std::string_view network = {});

// Stores the trimmed `label` under the key of `value`; an empty label deletes
// the key. A value that gives no key changes nothing. When the key is scoped
// to the non-EVM chain its address form names, a legacy bare entry for the
// address goes as well if it holds the same text or the scoped key is new.
void setLocalLabel(const NodeMaps& maps, LabelStore& store, std::string_view value, std::string_view label,
                   std::string_view network = {});

// Deletes the entry under the label key of `value` (derived without a
// network); reports whether there was one.
bool deleteLocalLabel(const NodeMaps& maps, LabelStore& store, std::string_view value);

// The imported label of an address (`resolveLocalLabel` over csvLabels with
// the workspace's node maps, no network).
std::string resolveImportedLabelForAddress(const State& state, std::string_view address);

// A label store as loaded: every key re-derived (no network), texts trimmed,
// entries with an empty key or text dropped; a later entry for the same key
// replaces the text but keeps the first one's place. Then a bare entry goes
// when its twin scoped to the chain of its address form ("evm:", "tron:", ...)
// holds the same text, and a bare Tron, XRP, Bitcoin or Solana entry without a
// scoped twin moves to its scoped key, after the other entries (in their
// order). Linear in the size of the store.
LabelStore normalizeLabelMap(const NodeMaps& maps, const LabelStore& raw);

}  // namespace zarev::wb
