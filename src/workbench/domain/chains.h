#pragma once
// The closed vocabulary of chains and networks: chain codes ("evm", "tron",
// "xrp", "bitcoin", "solana"; empty when unknown), network keys (six EVM
// networks and one network per other chain, keyed like its chain), their
// labels and native symbols, and the tolerant mapping of free text onto them.
//
// Results from the vocabulary are views of static texts; functions that can
// hand back a text made from their input return std::string.

#include <string>
#include <string_view>

namespace zarev::wb {

struct TransactionRecord;

struct NetworkInfo {
    std::string_view key;
    std::string_view chainCode;
    std::string_view displayLabel;
    std::string_view shortLabel;
    std::string_view nativeSymbol;
};

// The network with exactly this key, or nullptr.
const NetworkInfo* findNetworkInfo(std::string_view networkKey);

// The network picker's choices are NODE_CHAIN_OPTIONS in workbench/core/constants.h.

// Chain code named by `value` (trimmed, any case), or empty.
std::string_view normalizeNodeChain(std::string_view value);

// EVM network key named by `value` (trimmed, any case), or empty. "evm" names
// the default network.
std::string_view normalizeEvmNetwork(std::string_view value);

std::string_view getDefaultEvmNetworkKey();

// Network key named by `value`; a chain named by `chainHint` decides the chain.
std::string_view normalizeNodeNetwork(std::string_view value, std::string_view chainHint = {});

// Short chain label ("ETH", "ARB", "AVAX", ...) recognised in free text, else
// the trimmed text in upper case.
std::string normalizeChainLabel(std::string_view value);

// Chain code of `value`, accepting chain labels as well ("ERC20", "BNB Chain").
std::string_view normalizeTransactionChainCode(std::string_view value);

std::string_view getNetworkShortLabel(std::string_view networkKey, std::string_view chainCode = {});
std::string_view getNetworkDisplayLabel(std::string_view networkKey, std::string_view chainCode = {});
std::string_view getNativeSymbolForNetwork(std::string_view networkKey, std::string_view chainCode = {});

// Short label of a chain code taken as it is ("evm" gives "ETH"), or empty.
std::string_view chainCodeToShortLabel(std::string_view chainCode);

// The chain label stored on and shown for a transaction. An EVM chain outside
// the known networks keeps the label its fallback names ("AVAX").
std::string getCanonicalChainLabel(std::string_view chainCode = {}, std::string_view networkKey = {},
                                   std::string_view fallback = {});

// The fields of a transaction record, or of a record being imported or
// loaded, that the chain and endpoint rules read; empty when absent.
struct TransactionChainFields {
    std::string_view chainCode;
    std::string_view networkKey;
    std::string_view network;
    std::string_view chain;
    std::string_view from;
    std::string_view to;
    std::string_view fromAddress;
    std::string_view toAddress;
    std::string_view fromNodeId;
    std::string_view toNodeId;
};

TransactionChainFields chainFieldsOf(const TransactionRecord& tx);

std::string getTransactionCanonicalChainLabel(const TransactionChainFields& tx, std::string_view fallback = {});
std::string getTransactionCanonicalChainLabel(const TransactionRecord& tx, std::string_view fallback = {});

// Placeholder of an address field for the chosen network.
std::string_view getNetworkAddressPlaceholder(std::string_view networkValue);

}  // namespace zarev::wb
