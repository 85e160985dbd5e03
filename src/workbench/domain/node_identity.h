#pragma once
// Node identity: the text key of a graph node and of every per-node fact.
//
//   "tron:" + address (likewise xrp, bitcoin, solana)   address on that chain
//   network key + ":" + address ("base:0x...")           address on one EVM network
//   "evm:" + address                                     EVM address on no particular network
//   "unknown:" + address                                 chain declared unknown
//   "bridge:" + provider + ":" + tool                    a cross-chain bridge
//   the address alone                                    chain not determined
//
// The address part is always a canonical address (normalizeAddress). Which
// EVM network a bare or generic EVM address belongs to may come from the
// workspace's nodeNetworks map, so the functions that derive ids read it.

#include "workbench/core/ordered_map.h"
#include "workbench/domain/chains.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

struct State;

// nodeChains (node id or bare address -> chain code) and nodeNetworks (node id
// or bare address -> network key) of a workspace.
using NodeKeyMap = OrderedMap<std::string, std::string>;

// Read access to the two maps; an absent map reads as empty.
struct NodeMaps {
    const NodeKeyMap* nodeChains = nullptr;
    const NodeKeyMap* nodeNetworks = nullptr;
};

// The maps of the workspace held in `state`.
NodeMaps nodeMapsOf(const State& state);

// ---- Bridges ----

struct DisplayLabelEntry {
    std::string_view key;
    std::string_view label;
};

inline constexpr DisplayLabelEntry BRIDGE_NODE_PROVIDER_DISPLAY_LABELS[] = {
    {"lifi", "LI.FI"},
    {"layerzero", "LayerZero"},
    {"wormhole", "Wormhole"},
    {"celer", "Celer cBridge"},
    {"debridge", "deBridge DLN"},
    {"wanchain", "Wanchain"},
};

inline constexpr DisplayLabelEntry BRIDGE_NODE_TOOL_DISPLAY_LABELS[] = {
    {"across", "Across"},
    {"allbridge", "Allbridge"},
    {"celer-cbridge", "Celer cBridge"},
    {"cbridge", "Celer cBridge"},
    {"celer", "Celer cBridge"},
    {"chainflip", "Chainflip"},
    {"circle-cctp", "Circle CCTP"},
    {"cctp", "Circle CCTP"},
    {"debridge", "deBridge DLN"},
    {"debridge-dln", "deBridge DLN"},
    {"dln", "deBridge DLN"},
    {"hop", "Hop"},
    {"jumper", "Jumper"},
    {"layerzero", "LayerZero"},
    {"mayan", "Mayan"},
    {"multichain", "Multichain"},
    {"relay", "Relay"},
    {"rango", "Rango"},
    {"socket", "Socket"},
    {"stargate", "Stargate"},
    {"stargate-v2", "Stargate"},
    {"sushi", "SushiSwap"},
    {"sushiswap", "SushiSwap"},
    {"symbiosis", "Symbiosis"},
    {"wanbridge", "Wanchain"},
    {"wanchain", "Wanchain"},
    {"wormhole", "Wormhole"},
    {"wormhole-portal", "Wormhole Portal"},
};

// "bridge:" + provider + ":" + tool for any text that contains "bridge:" (any
// case) followed by a usable provider, else empty.
std::string normalizeBridgeNodeIdentity(std::string_view value);
bool isBridgeNodeIdentity(std::string_view value);
// "Stargate", "LI.FI", "Some New Tool", ...; empty for a text that is no bridge.
std::string formatBridgeNodeDisplayLabel(std::string_view value);

// ---- The Bitcoin coinbase pseudo-address (newly mined coins) ----

inline constexpr std::string_view BITCOIN_COINBASE_ADDRESS = "coinbase";
inline constexpr std::string_view BITCOIN_COINBASE_DISPLAY_LABEL = "COINBASE(MINING)";

bool isBitcoinCoinbaseIdentity(std::string_view value, std::string_view chainHint = {});

// ---- Node ids ----

// A composite node id taken apart.
struct NodeIdentityParts {
    std::string_view chain;       // chain code; empty for the unknown form
    std::string_view networkKey;  // network key, "evm" (generic EVM) or "unknown"
    std::string id;
    std::size_t addressOffset = 0;  // the address is the end of `id`

    std::string_view address() const { return std::string_view(id).substr(addressOffset); }
};

// The parts of a composite id ("tron:T...", "btc:1...", "ethereum:base:0x...",
// "unknown:..."), re-derived in canonical form; none for any other text.
std::optional<NodeIdentityParts> splitNodeIdentity(const NodeMaps& maps, std::string_view value);

// Node id of an address; a chain or network hint beats the address form.
std::string buildNodeIdentityKey(const NodeMaps& maps, std::string_view address, std::string_view chainHint = {});

// Node id of any text: a bridge or composite id re-derived (the hint is then
// not consulted), else buildNodeIdentityKey.
std::string normalizeNodeIdentityKey(const NodeMaps& maps, std::string_view value, std::string_view chainHint = {});

std::string getTransactionEndpointNodeId(const NodeMaps& maps, std::string_view address,
                                         std::string_view chainHint = {});

// ---- Transaction endpoints ----

// The one chain that the forms of the endpoint addresses and node ids agree
// on, else empty.
std::string_view inferTransactionEndpointChain(const TransactionChainFields& tx);
std::string_view inferTransactionEndpointChain(const TransactionRecord& tx);

// The stated chain (else the fallback), unless every recognised endpoint form
// says another chain; else the chain named by the record's labels.
std::string_view getTransactionEffectiveChainCode(const TransactionChainFields& tx, std::string_view fallback = {});
std::string_view getTransactionEffectiveChainCode(const TransactionRecord& tx, std::string_view fallback = {});

// Hint for the endpoint ids: the network key on EVM, the chain code on other
// chains, else the record's own network or chain text (a view of `tx`).
std::string_view getTransactionNodeIdentityHint(const TransactionChainFields& tx);
std::string_view getTransactionNodeIdentityHint(const TransactionRecord& tx);

std::string getTxFromNodeId(const NodeMaps& maps, const TransactionChainFields& tx);
std::string getTxToNodeId(const NodeMaps& maps, const TransactionChainFields& tx);
std::string getTxFromNodeId(const NodeMaps& maps, const TransactionRecord& tx);
std::string getTxToNodeId(const NodeMaps& maps, const TransactionRecord& tx);

// Both endpoint ids, deriving the transaction's hint once.
struct TxEndpointNodeIds {
    std::string from;
    std::string to;
};
TxEndpointNodeIds getTxEndpointNodeIds(const NodeMaps& maps, const TransactionChainFields& tx);
TxEndpointNodeIds getTxEndpointNodeIds(const NodeMaps& maps, const TransactionRecord& tx);

// The keys under which facts about a node are looked up, in order: the node
// id, for a network-scoped EVM id its generic "evm:" id, and the caller's text
// trimmed. Empty when the text gives no node id.
std::vector<std::string> getNodeIdentityAliases(const NodeMaps& maps, std::string_view nodeId,
                                                std::string_view chainHint = {});

// Calls `visit` with each alias in order until it returns true; returns
// whether one did. Builds no list.
bool visitNodeIdentityAliases(const NodeMaps& maps, std::string_view nodeId, std::string_view chainHint,
                              const std::function<bool(std::string_view)>& visit);

// The value stored under the first alias of `nodeId` that has an entry.
template <typename V>
const V* findByNodeIdentityAliases(const OrderedMap<std::string, V>& map, const NodeMaps& maps,
                                   std::string_view nodeId, std::string_view chainHint = {}) {
    const V* found = nullptr;
    visitNodeIdentityAliases(maps, nodeId, chainHint, [&](std::string_view key) {
        found = map.get(key);
        return found != nullptr;
    });
    return found;
}

// The chain a node id states or the maps record for it; empty for bridges
// and the unknown form.
std::string_view getExplicitNodeChain(const NodeMaps& maps, std::string_view nodeId);

// The network of a node: recorded in nodeNetworks, else stated by its id,
// else its chain's network (a generic EVM address is on "ethereum").
std::string_view getExplicitNodeNetwork(const NodeMaps& maps, std::string_view nodeId,
                                        std::string_view chainHint = {});

// Record the node's chain (under its id when nothing states one, and under
// its bare address); never overwrites an entry.
void assignNodeChainIfMissing(NodeKeyMap& nodeChains, NodeKeyMap& nodeNetworks, std::string_view nodeId,
                              std::string_view chainCode);

// Record the node's network under its id, and under its bare address for a
// non-EVM chain or a generic "evm:" id (one EVM address can live on several
// networks); never overwrites an entry.
void assignNodeNetworkIfMissing(NodeKeyMap& nodeChains, NodeKeyMap& nodeNetworks, std::string_view nodeId,
                                std::string_view networkKey, std::string_view chainHint = {});

}  // namespace zarev::wb
