/*
 * Tests of the chain and network vocabulary. normalizeNodeChain and normalizeTransactionChainCode
 * map free text to chain codes. normalizeEvmNetwork and normalizeNodeNetwork map it to network
 * keys, and normalizeChainLabel maps it to short upper-case labels. Display labels, native
 * symbols, address placeholders and the canonical-label rules are built on these, and the case
 * tables fix the precedence between chain code, network key and fallback text. The last test
 * checks NODE_CHAIN_OPTIONS against findNetworkInfo so that every choice offered has a network
 * entry.
 */
#include "workbench/domain/chains.h"

#include "workbench/core/constants.h"
#include "workbench/core/transaction_record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zarev::wb {
namespace {

// Both fields view string literals, so the cases need no owned storage.
struct TextCase {
    std::string_view input;
    std::string_view expected;
};

TEST(ChainsTest, NodeChainAcceptsChainAndNetworkNamesInAnyCaseAndPadding) {
    // Case and surrounding padding are ignored, but the whole text must be a known name: "eth
    // mainnet" maps to nothing. A numeric chain id such as 8453 is accepted as an EVM name.
    const TextCase cases[] = {
        {"Mainnet", "evm"},      {" ETH ", "evm"},     {"8453", "evm"},        {"bnb-smart-chain", "evm"},
        {"evm", "evm"},          {"TRX", "tron"},      {"\ttron\n", "tron"},   {"Ripple", "xrp"},
        {"XRPL", "xrp"},         {"btc", "bitcoin"},   {"Bitcoin", "bitcoin"}, {"SOL", "solana"},
        {"other", ""},           {"avalanche", ""},    {"", ""},               {"eth mainnet", ""},
        {"\xEF\xBB\xBFsol\xC2\xA0", "solana"},  // BOM and no-break space are trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeNodeChain(c.input), c.expected) << c.input;
}

TEST(ChainsTest, EvmNetworkNamesMapToTheirNetworkAndEvmToTheDefault) {
    // Numeric ids are matched as exact text, so "01" is not read as 1. Chain names outside EVM map
    // to nothing.
    const TextCase cases[] = {
        {"1", "ethereum"},         {"evm", "ethereum"},      {"Ethereum-Mainnet", "ethereum"},
        {"base-mainnet", "base"},  {"ARB", "arbitrum"},      {"42161", "arbitrum"},
        {"op-mainnet", "optimism"}, {"10", "optimism"},      {"MATIC", "polygon"},
        {"137", "polygon"},        {" binance ", "bsc"},     {"56", "bsc"},
        {"tron", ""},              {"avalanche", ""},        {"01", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeEvmNetwork(c.input), c.expected) << c.input;
    // The key that a bare "evm" resolves to.
    EXPECT_EQ(getDefaultEvmNetworkKey(), "ethereum");
}

TEST(ChainsTest, ChainLabelMatchesBySubstringInRuleOrder) {
    // Some names match anywhere in the text, such as "base" inside "Database" and "arb" inside
    // "Arbitrary". The short names eth, op and sol are recognised alone or followed by a space,
    // but ethx, opx and solar fall through. "BNB Chain" becomes BSC while a bare "BNB" stays BNB.
    // Unmatched text is trimmed and upper-cased, and blank text gives an empty label.
    const TextCase cases[] = {
        {"Database", "BASE"},
        {"Arbitrary", "ARB"},
        {"ERC20", "ETH"},
        {"BNB Chain", "BSC"},
        {"BNB", "BNB"},
        {"eth", "ETH"},
        {"ETH Mainnet", "ETH"},
        {"ethx", "ETHX"},
        {"TRC20 USDT", "TRX"},
        {"Polygon PoS", "POL"},
        {"op", "OP"},
        {"OP Mainnet", "OP"},
        {"opx", "OPX"},
        {"Avalanche C-Chain", "AVAX"},
        {"sol", "SOL"},
        {"solar", "SOLAR"},
        {"XRPL mainnet", "XRP"},
        {"satoshi", "BTC"},
        {" btc ", "BTC"},
        {"  fantom ", "FANTOM"},
        {"   ", ""},
        // Rule order: "base" comes before "bitcoin".
        {"Bitcoin base layer", "BASE"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeChainLabel(c.input), c.expected) << c.input;
}

TEST(ChainsTest, UnmatchedChainLabelIsUpperCasedWithFullUnicodeMapping) {
    // Upper-casing uses full case mapping, so one letter can become two and multi-byte letters are
    // changed as well.
    EXPECT_EQ(normalizeChainLabel("stra\xC3\x9F" "e"), "STRASSE");                    // ß
    EXPECT_EQ(normalizeChainLabel("\xD0\xBA\xD0\xB0\xD1\x81\xD0\xBF\xD0\xB0"), "\xD0\x9A\xD0\x90\xD0\xA1\xD0\x9F\xD0\x90");
    // Lower case folds U+0130 to "i" + U+0307, so "satoshİ" still contains "satoshi".
    EXPECT_EQ(normalizeChainLabel("SATOSH\xC4\xB0"), "BTC");
}

TEST(ChainsTest, NodeNetworkLetsTheHintChooseTheChain) {
    struct Case {
        std::string_view value;
        std::string_view hint;
        std::string_view expected;
    };
    // A hint naming a non-EVM chain decides outright, whatever the value says. An EVM hint takes
    // the value's EVM network, or ethereum when the value names none or names another chain.
    // Without a usable hint the value alone decides, and an unknown value gives an empty key.
    const Case cases[] = {
        {"", "evm", "ethereum"},
        {"tron", "evm", "ethereum"},
        {"Arbitrum One Mainnet", "evm", "arbitrum"},
        {"Base", "ethereum", "base"},
        {"anything", "tron", "tron"},
        {"", "btc", "bitcoin"},
        {"Avalanche", "", ""},
        {"BNB Chain", "", "bsc"},
        {"Bitcoin Mainnet", "", "bitcoin"},
        {"Polygon PoS", "", "polygon"},
        {"8453", "", "base"},
        {"ETH", "", "ethereum"},
        {"", "", ""},
        {"Base", "avalanche", "base"},  // a hint that names no chain is ignored
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeNodeNetwork(c.value, c.hint), c.expected) << c.value << " / " << c.hint;
    }
}

TEST(ChainsTest, TransactionChainCodeAcceptsChainLabels) {
    // Token-standard labels and network names reduce to their chain code, so an EVM network
    // outside the known list still counts as evm. An unknown name gives an empty code.
    const TextCase cases[] = {
        {"ERC20", "evm"},
        {"Avalanche C-Chain", "evm"},
        {"BNB Chain", "evm"},
        {"TRC20", "tron"},
        {"Solana Mainnet", "solana"},
        {"XRPL", "xrp"},
        {"Bitcoin Mainnet", "bitcoin"},
        {"btc", "bitcoin"},
        {"fantom", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeTransactionChainCode(c.input), c.expected) << c.input;
}

TEST(ChainsTest, NetworkLabelsAndSymbolsWithAndWithoutANetwork) {
    // A second argument supplies the chain when the network is empty. An unrecognised network
    // gives an empty short label.
    EXPECT_EQ(getNetworkShortLabel("base"), "BASE");
    EXPECT_EQ(getNetworkShortLabel("", "tron"), "TRX");
    EXPECT_EQ(getNetworkShortLabel("unknown-net"), "");
    EXPECT_EQ(getNetworkDisplayLabel("xrp"), "XRP Ledger");
    EXPECT_EQ(getNetworkDisplayLabel("matic"), "Polygon");
    // An empty network displays as "(none)".
    EXPECT_EQ(getNetworkDisplayLabel(""), "(none)");
    EXPECT_EQ(getNativeSymbolForNetwork("bsc"), "BNB");
    EXPECT_EQ(getNativeSymbolForNetwork("arbitrum"), "ETH");
    EXPECT_EQ(getNativeSymbolForNetwork("", "evm"), "ETH");
    // With neither network nor chain, the native symbol defaults to ETH.
    EXPECT_EQ(getNativeSymbolForNetwork(""), "ETH");
    EXPECT_EQ(getNativeSymbolForNetwork("solana"), "SOL");
}

TEST(ChainsTest, ChainCodeShortLabelTakesTheCodeAsItIs) {
    // Only exact chain codes are accepted; an alias such as btc or a network key such as ethereum
    // gives nothing.
    EXPECT_EQ(chainCodeToShortLabel("evm"), "ETH");
    EXPECT_EQ(chainCodeToShortLabel("bitcoin"), "BTC");
    EXPECT_EQ(chainCodeToShortLabel("btc"), "");
    EXPECT_EQ(chainCodeToShortLabel("ethereum"), "");
    EXPECT_EQ(chainCodeToShortLabel("other"), "");
}

TEST(ChainsTest, CanonicalChainLabel) {
    struct Case {
        std::string_view chainCode;
        std::string_view networkKey;
        std::string_view fallback;
        std::string_view expected;
    };
    // A network key outranks the fallback text. Under evm the fallback is used only when it names
    // an EVM chain, and otherwise ETH is given. A non-EVM chain code gives its own label even when
    // a network key is present. With no chain code, the network and then the fallback decide.
    const Case cases[] = {
        {"evm", "", "Avalanche C-Chain", "AVAX"},  // an EVM chain outside the known networks
        {"evm", "base", "", "BASE"},
        {"evm", "", "polygon", "POL"},
        {"evm", "", "Bitcoin", "ETH"},  // a non-EVM label never names an EVM chain
        {"evm", "", "", "ETH"},
        {"", "arbitrum", "", "ARB"},
        {"tron", "", "", "TRX"},
        {"btc", "ethereum", "", "BTC"},
        {"", "", "Avalanche", "AVAX"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getCanonicalChainLabel(c.chainCode, c.networkKey, c.fallback), c.expected)
            << c.chainCode << " / " << c.networkKey << " / " << c.fallback;
    }
}

TEST(ChainsTest, TransactionCanonicalChainLabelReadsTheRecordsChainFields) {
    TransactionChainFields tx;
    tx.chainCode = "evm";
    // With no network key, the record's chain field serves as the fallback label.
    tx.chain = "AVAX";
    EXPECT_EQ(getTransactionCanonicalChainLabel(tx), "AVAX");
    // A network key set on the record takes over from its chain field.
    tx.networkKey = "optimism";
    EXPECT_EQ(getTransactionCanonicalChainLabel(tx), "OP");

    TransactionChainFields bare;
    bare.chain = "TRX";
    EXPECT_EQ(getTransactionCanonicalChainLabel(bare), "TRX");
    // The second argument applies when the record names nothing.
    EXPECT_EQ(getTransactionCanonicalChainLabel(TransactionChainFields{}, "base"), "BASE");

    TransactionRecord record;
    record.chainCode = "evm";
    record.chain = "AVAX";
    EXPECT_EQ(getTransactionCanonicalChainLabel(record), "AVAX");
    record.networkKey = "bsc";
    // The record's own network key still outranks the network passed in.
    EXPECT_EQ(getTransactionCanonicalChainLabel(record, "polygon"), "BSC");
}

TEST(ChainsTest, AddressPlaceholderFollowsTheChosenNetworksChain) {
    const TextCase cases[] = {
        {"bitcoin", "bc1..."}, {"tron", "T..."},  {"xrp", "r..."},     {"solana", "Solana address"},
        {"ethereum", "0x..."}, {"bsc", "0x..."},  {"", "Address"},     {"avalanche", "Address"},
    };
    for (const auto& c : cases) EXPECT_EQ(getNetworkAddressPlaceholder(c.input), c.expected) << c.input;
}

TEST(ChainsTest, EveryNetworkChoiceButUnknownIsAKnownNetwork) {
    // Every option except the empty one must be a known network whose display label is its
    // caption.
    for (const auto& option : NODE_CHAIN_OPTIONS) {
        if (option.value.empty()) {
            EXPECT_EQ(option.caption, "Unknown");
            continue;
        }
        const NetworkInfo* info = findNetworkInfo(option.value);
        ASSERT_NE(info, nullptr) << option.value;
        EXPECT_EQ(info->displayLabel, option.caption);
        // Each option value is already a normalised network key, so it maps back to itself.
        EXPECT_EQ(normalizeNodeNetwork(option.value), option.value);
    }
}

}  // namespace
}  // namespace zarev::wb
