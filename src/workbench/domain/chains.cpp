/*
 * Maps free text onto the closed chain and network vocabulary. Alias tables turn names, numeric
 * ids and hyphenated forms into chain codes and EVM network keys, substring rules turn looser text
 * into short labels, and the network table gives labels and native symbols for a key.
 * normalizeNodeChain and normalizeEvmNetwork are the exact lookups. normalizeNodeNetwork,
 * normalizeTransactionChainCode and getCanonicalChainLabel build on them and fall back to the
 * label rules. Lookup results are views of the static tables, which are all constexpr.
 */
#include "workbench/domain/chains.h"

#include "common/text.h"
#include "workbench/core/transaction_record.h"
#include "workbench/domain/text_rules.h"

#include <cstring>

namespace zarev::wb {

namespace {

// One entry per network key; each non-EVM key equals its chain code, which lets
// normalizeNodeNetwork hand back a chain code as a network key. Keys run from 3 to 8 bytes, the
// range findNetworkInfo checks first.
constexpr NetworkInfo kNetworks[] = {
    {"ethereum", "evm", "Ethereum", "ETH", "ETH"},
    {"base", "evm", "Base", "BASE", "ETH"},
    {"arbitrum", "evm", "Arbitrum", "ARB", "ETH"},
    {"optimism", "evm", "Optimism", "OP", "ETH"},
    {"polygon", "evm", "Polygon", "POL", "POL"},
    {"bsc", "evm", "BSC", "BSC", "BNB"},
    {"tron", "tron", "Tron", "TRX", "TRX"},
    {"xrp", "xrp", "XRP Ledger", "XRP", "XRP"},
    {"bitcoin", "bitcoin", "Bitcoin", "BTC", "BTC"},
    {"solana", "solana", "Solana", "SOL", "SOL"},
};

struct Alias {
    std::string_view word;
    std::string_view target;
};

// Lower-case names, hyphenated forms and numeric chain ids mapped to EVM network keys. Every
// target must be a key of kNetworks, because getCanonicalChainLabel dereferences findNetworkInfo
// of the result without a null check.
constexpr Alias kEvmNetworkNames[] = {
    {"evm", "ethereum"}, {"eth", "ethereum"}, {"ethereum", "ethereum"}, {"ethereum-mainnet", "ethereum"},
    {"mainnet", "ethereum"}, {"1", "ethereum"},
    {"base", "base"}, {"base-mainnet", "base"}, {"8453", "base"},
    {"arbitrum", "arbitrum"}, {"arb", "arbitrum"}, {"arbitrum-one", "arbitrum"}, {"42161", "arbitrum"},
    {"optimism", "optimism"}, {"op", "optimism"}, {"op-mainnet", "optimism"}, {"10", "optimism"},
    {"polygon", "polygon"}, {"matic", "polygon"}, {"pol", "polygon"}, {"polygon-mainnet", "polygon"},
    {"137", "polygon"},
    {"bsc", "bsc"}, {"bnb", "bsc"}, {"bnb-smart-chain", "bsc"}, {"binance", "bsc"}, {"56", "bsc"},
};

// Names of the non-EVM chains, searched before the EVM table by normalizeNodeChain; no word
// appears in both tables.
constexpr Alias kOtherChainNames[] = {
    {"tron", "tron"}, {"trx", "tron"},
    {"xrp", "xrp"}, {"xrpl", "xrp"}, {"ripple", "xrp"},
    {"bitcoin", "bitcoin"}, {"btc", "bitcoin"},
    {"solana", "solana"}, {"sol", "solana"},
};

// Longest accepted name, in bytes; lower-casing at most triples a length.
constexpr std::size_t kLongestName = 16;

// Linear exact match of already lowered text against the table words; empty when nothing matches.
template <std::size_t N>
std::string_view lookup(const Alias (&table)[N], std::string_view lowered) {
    for (const Alias& alias : table) {
        if (alias.word == lowered) return alias.target;
    }
    return {};
}

bool isOtherChain(std::string_view chain) {
    return chain == "tron" || chain == "xrp" || chain == "bitcoin" || chain == "solana";
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The label of the first rule that matches the lowered text, or empty.
std::string_view chainLabelRule(std::string_view t) {
    // Most rules are substring tests, so their order decides mixed text: "tron on ethereum" gives
    // TRX, and "database" falls through to the BASE rule. Only "eth", "op", "sol" and "btc" must
    // be the whole text.
    if (contains(t, "tron") || contains(t, "trc20") || contains(t, "trx")) return "TRX";
    if (contains(t, "ethereum") || contains(t, "erc20") || contains(t, "eth mainnet") || t == "eth") return "ETH";
    if (contains(t, "bsc") || contains(t, "binance smart chain") || contains(t, "bnb chain")) return "BSC";
    if (contains(t, "polygon") || contains(t, "matic")) return "POL";
    if (contains(t, "arbitrum") || contains(t, "arb")) return "ARB";
    if (contains(t, "optimism") || contains(t, "op mainnet") || t == "op") return "OP";
    if (contains(t, "avalanche") || contains(t, "avax")) return "AVAX";
    if (contains(t, "solana") || t == "sol") return "SOL";
    if (contains(t, "base")) return "BASE";
    if (contains(t, "xrpl") || contains(t, "xrp") || contains(t, "ripple")) return "XRP";
    if (contains(t, "bitcoin") || contains(t, "satoshi") || t == "btc") return "BTC";
    return {};
}

}  // namespace

const NetworkInfo* findNetworkInfo(std::string_view networkKey) {
    // Lengths outside the table's key lengths are refused before the scan; the size and first-byte
    // tests are cheap checks ahead of memcmp.
    if (networkKey.size() < 3 || networkKey.size() > 8) return nullptr;
    for (const NetworkInfo& info : kNetworks) {
        if (info.key.size() == networkKey.size() && info.key[0] == networkKey[0] &&
            std::memcmp(info.key.data(), networkKey.data(), networkKey.size()) == 0) {
            return &info;
        }
    }
    return nullptr;
}

std::string_view normalizeEvmNetwork(std::string_view value) {
    const std::string_view t = trimJsWhitespace(value);
    // Trimmed text over 48 bytes cannot lower to a name of at most kLongestName bytes, so it is
    // refused before lowering.
    if (t.empty() || t.size() > kLongestName * 3) return {};
    return lookup(kEvmNetworkNames, MatchText(t).view());
}

std::string_view normalizeNodeChain(std::string_view value) {
    const std::string_view t = trimJsWhitespace(value);
    if (t.empty() || t.size() > kLongestName * 3) return {};
    const MatchText lowered(t);
    // Any EVM alias, a network name or a numeric id such as "8453", maps to the chain code "evm".
    if (const auto chain = lookup(kOtherChainNames, lowered.view()); !chain.empty()) return chain;
    if (!lookup(kEvmNetworkNames, lowered.view()).empty()) return "evm";
    return {};
}

std::string_view getDefaultEvmNetworkKey() { return "ethereum"; }

std::string normalizeChainLabel(std::string_view value) {
    const std::string_view t = trimJsWhitespace(value);
    if (t.empty()) return {};
    const std::string_view label = chainLabelRule(MatchText(t).view());
    if (!label.empty()) return std::string(label);
    // Unrecognised text passes through upper-cased: "Fantom" gives "FANTOM".
    return toUpperText(t);
}

std::string_view normalizeNodeNetwork(std::string_view value, std::string_view chainHint) {
    // The hint's chain wins over the value's: hint "tron" with value "base" gives "tron".
    std::string_view chain = normalizeNodeChain(chainHint);
    if (chain.empty()) chain = normalizeNodeChain(value);
    if (isOtherChain(chain)) return chain;
    if (chain == "evm") {
        // Exact alias first, then the label rules: "Base Mainnet" is no alias but contains "base",
        // so it gives "base". Text matching neither gets the default network.
        if (const auto network = normalizeEvmNetwork(value); !network.empty()) return network;
        const std::string label = normalizeChainLabel(value);
        if (label == "BASE") return "base";
        if (label == "ARB") return "arbitrum";
        if (label == "OP") return "optimism";
        if (label == "POL") return "polygon";
        if (label == "BSC") return "bsc";
        return getDefaultEvmNetworkKey();
    }
    // No chain: the value names no chain, so it names no EVM network either.
    const std::string label = normalizeChainLabel(value);
    if (label == "TRX") return "tron";
    if (label == "XRP") return "xrp";
    if (label == "BTC") return "bitcoin";
    if (label == "SOL") return "solana";
    if (label == "BASE") return "base";
    if (label == "ARB") return "arbitrum";
    if (label == "OP") return "optimism";
    if (label == "POL") return "polygon";
    if (label == "BSC") return "bsc";
    if (label == "ETH" || label == "EVM") return getDefaultEvmNetworkKey();
    return {};
}

std::string_view normalizeTransactionChainCode(std::string_view value) {
    // A chain code as records hold it names itself.
    if (value == "evm") return "evm";
    if (value == "tron") return "tron";
    if (value == "bitcoin") return "bitcoin";
    if (value == "solana") return "solana";
    if (value == "xrp") return "xrp";
    if (value.empty()) return {};
    if (const auto chain = normalizeNodeChain(value); !chain.empty()) return chain;
    // After the name lookup, every EVM-family label, AVAX included though it has no network entry,
    // maps to "evm": "BNB Chain" gives BSC and so "evm".
    const std::string label = normalizeChainLabel(value);
    if (label == "TRX") return "tron";
    if (label == "XRP") return "xrp";
    if (label == "SOL") return "solana";
    if (label == "BTC") return "bitcoin";
    if (label == "ETH" || label == "EVM" || label == "BSC" || label == "POL" || label == "ARB" || label == "OP" ||
        label == "AVAX" || label == "BASE") {
        return "evm";
    }
    return {};
}

std::string_view getNetworkShortLabel(std::string_view networkKey, std::string_view chainCode) {
    // The chain code acts as the hint, so it overrides a network key that belongs to another
    // chain.
    const NetworkInfo* info = findNetworkInfo(normalizeNodeNetwork(networkKey, chainCode));
    return info != nullptr ? info->shortLabel : std::string_view();
}

std::string_view getNetworkDisplayLabel(std::string_view networkKey, std::string_view chainCode) {
    const NetworkInfo* info = findNetworkInfo(normalizeNodeNetwork(networkKey, chainCode));
    if (info != nullptr) return info->displayLabel;
    return normalizeNodeChain(chainCode) == "evm" ? "Ethereum" : "(none)";
}

std::string_view getNativeSymbolForNetwork(std::string_view networkKey, std::string_view chainCode) {
    const NetworkInfo* info = findNetworkInfo(normalizeNodeNetwork(networkKey, chainCode));
    // Without a known network, of any chain, the symbol defaults to ETH.
    return info != nullptr ? info->nativeSymbol : "ETH";
}

// Matches the five stored chain codes exactly and case-sensitively, with no trimming or alias
// lookup.
std::string_view chainCodeToShortLabel(std::string_view chainCode) {
    if (chainCode == "tron") return "TRX";
    if (chainCode == "xrp") return "XRP";
    if (chainCode == "bitcoin") return "BTC";
    if (chainCode == "solana") return "SOL";
    if (chainCode == "evm") return "ETH";
    return {};
}

std::string getCanonicalChainLabel(std::string_view chainCode, std::string_view networkKey, std::string_view fallback) {
    // The first non-empty argument decides the chain: with chainCode empty and networkKey "8453",
    // the chain read is "evm".
    const std::string_view named = !chainCode.empty() ? chainCode : !networkKey.empty() ? networkKey : fallback;
    const std::string_view chain = normalizeNodeChain(named);
    std::string fallbackLabel = normalizeChainLabel(fallback);
    if (chain == "evm") {
        // The network comes from the key, else from the fallback: chainCode "evm" with networkKey
        // "arb" gives ARB.
        std::string_view network = normalizeEvmNetwork(networkKey);
        if (network.empty()) network = normalizeEvmNetwork(fallback);
        if (!network.empty()) return std::string(findNetworkInfo(network)->shortLabel);
        // Outside the known networks the fallback's own label is kept unless it names another
        // chain: fallback "Avalanche" gives AVAX, while fallback "Tron" gives ETH.
        if (!fallbackLabel.empty() && fallbackLabel != "BTC" && fallbackLabel != "TRX" && fallbackLabel != "XRP" &&
            fallbackLabel != "SOL") {
            return fallbackLabel;
        }
        return "ETH";
    }
    if (!chain.empty()) {
        // The chain is passed as the hint, so the network resolved is that chain's own key.
        const std::string_view source = !networkKey.empty() ? networkKey : !fallback.empty() ? fallback : chain;
        if (const NetworkInfo* info = findNetworkInfo(normalizeNodeNetwork(source, chain))) {
            return std::string(info->shortLabel);
        }
        if (const auto label = chainCodeToShortLabel(chain); !label.empty()) return std::string(label);
    }
    // With no chain named, the result is the fallback's label or its upper-cased text, and it may
    // be empty.
    return fallbackLabel;
}

std::string getTransactionCanonicalChainLabel(const TransactionChainFields& tx, std::string_view fallback) {
    std::string_view chainCode = tx.chainCode;
    // chainCode becomes the first non-empty of tx.chainCode, fallback, networkKey, network and
    // chain. The break is tested before each assignment, so a later field never replaces an
    // earlier one.
    for (const std::string_view next : {fallback, tx.networkKey, tx.network, tx.chain}) {
        if (!chainCode.empty()) break;
        chainCode = next;
    }
    const std::string_view networkKey = !tx.networkKey.empty() ? tx.networkKey : tx.network;
    // The fallback argument wins over tx.chain as the source of the label.
    return getCanonicalChainLabel(chainCode, networkKey, !fallback.empty() ? fallback : tx.chain);
}

TransactionChainFields chainFieldsOf(const TransactionRecord& tx) {
    // network is not copied and stays empty, so a record's network key comes from networkKey
    // alone.
    TransactionChainFields fields;
    fields.chainCode = tx.chainCode;
    fields.networkKey = tx.networkKey;
    fields.chain = tx.chain;
    fields.from = tx.from;
    fields.to = tx.to;
    fields.fromAddress = tx.fromAddress;
    fields.toAddress = tx.toAddress;
    fields.fromNodeId = tx.fromNodeId;
    fields.toNodeId = tx.toNodeId;
    return fields;
}

std::string getTransactionCanonicalChainLabel(const TransactionRecord& tx, std::string_view fallback) {
    return getTransactionCanonicalChainLabel(chainFieldsOf(tx), fallback);
}

std::string_view getNetworkAddressPlaceholder(std::string_view networkValue) {
    // Network keys and EVM aliases both resolve here, so "base" or "137" give "0x...".
    const std::string_view chain = normalizeNodeChain(networkValue);
    if (chain == "bitcoin") return "bc1...";
    if (chain == "tron") return "T...";
    if (chain == "xrp") return "r...";
    if (chain == "solana") return "Solana address";
    if (chain == "evm") return "0x...";
    return "Address";
}

}  // namespace zarev::wb
