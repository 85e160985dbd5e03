/*
 * Tests for building block-explorer URLs. getAddressExplorerUrl and getTransactionExplorerUrl pick
 * an explorer from the chain code or the network key, and for addresses from the address form when
 * both are empty. They then append the normalised address or hash to that explorer's base.
 * getExplorerConfigForNetwork returns the chosen network key and bases. An ExplorerHosts value
 * passed last replaces the built-in host for the networks it sets. encodeUriComponent is checked
 * for the characters it leaves as they are and those it escapes.
 */
#include "workbench/domain/explorer_links.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zarev::wb {
namespace {

const std::string kEvm = "0x52908400098527886E0F7030069857D2E4169EE7";
const std::string kEvmLower = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kTron = "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t";
const std::string kXrp = "rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh";
const std::string kSolana = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
const std::string kHash64 = "A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90";

TEST(ExplorerLinksTest, AddressLinksPerNetwork) {
    struct Case {
        std::string address;
        std::string_view chainCode;
        std::string_view networkKey;
        std::string expected;
    };
    // EVM addresses are lowered in every URL. Without a chain or network, a "base:" composite id
    // still opens the default Ethereum explorer rather than Base's. Empty text gives no URL, and
    // text that is not an address gives a URL only when a chain is named.
    const Case cases[] = {
        {kEvm, "evm", "base", "https://basescan.org/address/" + kEvmLower},
        {kEvm, "", "bsc", "https://bscscan.com/address/" + kEvmLower},
        {kEvm, "evm", "", "https://etherscan.io/address/" + kEvmLower},
        {kTron, "tron", "", "https://tronscan.org/#/address/" + kTron},
        {kXrp, "", "xrp", "https://xrpscan.com/account/" + kXrp},
        {kSolana, "solana", "", "https://solscan.io/account/" + kSolana},
        {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", "btc", "",
         "https://mempool.space/address/bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"},
        // Without chain or network the address form chooses the explorer.
        {kTron, "", "", "https://tronscan.org/#/address/" + kTron},
        {"base:" + kEvm, "", "", "https://etherscan.io/address/" + kEvmLower},
        {"Hot Wallet", "", "", ""},
        {"", "evm", "", ""},
        // A named chain wins over the form; the text is encoded as a URI component.
        {"Desk 4/ü", "bitcoin", "", "https://mempool.space/address/Desk%204%2F%C3%BC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getAddressExplorerUrl(c.address, c.chainCode, c.networkKey), c.expected)
            << c.address << " / " << c.chainCode << " / " << c.networkKey;
    }
}

TEST(ExplorerLinksTest, TransactionLinksNormaliseAPrefixedHashOnlyWhereHashesHaveNoPrefix) {
    // The expected hash in lower case, for the chains whose hashes are lowered.
    std::string lowered = kHash64;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        std::string hash;
        std::string_view chainCode;
        std::string_view networkKey;
        std::string expected;
    };
    // For Tron, Bitcoin and XRP a 64-digit hash loses its 0x prefix and is lowered. EVM keeps the
    // hash exactly as given. A 63-digit hash is left alone. A Solana signature is unchanged. Blank
    // hashes, no chain and unknown chains all give an empty URL.
    const Case cases[] = {
        {"0x" + kHash64, "tron", "", "https://tronscan.org/transaction/" + lowered + "/overview"},
        {" 0x" + kHash64 + " ", "", "bitcoin", "https://mempool.space/tx/" + lowered},
        {"0x" + kHash64, "xrp", "", "https://xrpscan.com/tx/" + lowered},
        {"0x" + kHash64, "evm", "polygon", "https://polygonscan.com/tx/0x" + kHash64},
        {kHash64, "tron", "", "https://tronscan.org/transaction/" + kHash64 + "/overview"},
        {"0x" + kHash64.substr(1), "tron", "", "https://tronscan.org/transaction/0x" + kHash64.substr(1) + "/overview"},
        {"5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW", "solana", "",
         "https://solscan.io/tx/5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW"},
        {"  ", "tron", "", ""},
        {"0x" + kHash64, "", "", ""},
        {"0x" + kHash64, "avalanche", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getTransactionExplorerUrl(c.hash, c.chainCode, c.networkKey), c.expected)
            << c.hash << " / " << c.chainCode << " / " << c.networkKey;
    }
}

TEST(ExplorerLinksTest, ExplorerHostsAreSettings) {
    ExplorerHosts hosts;
    // A host may carry a port. Networks without their own entry keep the built-in hosts, as the
    // optimism config shows.
    hosts.ethereum = "explorer.example:8443";
    hosts.tron = "tron.example";
    EXPECT_EQ(getAddressExplorerUrl(kEvm, "", "", hosts), "https://explorer.example:8443/address/" + kEvmLower);
    // The trx alias selects Tron like the tron code does.
    EXPECT_EQ(getTransactionExplorerUrl("abc", "trx", "", hosts), "https://tron.example/transaction/abc/overview");

    const auto config = getExplorerConfigForNetwork("optimism", "", hosts);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->networkKey, "optimism");
    EXPECT_EQ(config->addressBase, "https://optimistic.etherscan.io/address/");
    EXPECT_EQ(config->transactionBase, "https://optimistic.etherscan.io/tx/");
}

TEST(ExplorerLinksTest, ExplorerConfigFollowsNetworkThenChain) {
    // An empty network with the evm chain resolves to ethereum. Network aliases such as
    // arbitrum-one and BNB Chain resolve to their keys.
    EXPECT_EQ(getExplorerConfigForNetwork("", "evm")->networkKey, "ethereum");
    EXPECT_EQ(getExplorerConfigForNetwork("arbitrum-one")->networkKey, "arbitrum");
    EXPECT_EQ(getExplorerConfigForNetwork("BNB Chain")->networkKey, "bsc");
    EXPECT_EQ(getExplorerConfigForNetwork("base", "tron")->networkKey, "tron");  // the chain hint decides
    // A network with no explorer, or no network and no chain, gives an empty optional.
    EXPECT_FALSE(getExplorerConfigForNetwork("Avalanche"));
    EXPECT_FALSE(getExplorerConfigForNetwork(""));
}

TEST(ExplorerLinksTest, UriComponentEncoding) {
    // Letters, digits and these nine marks pass through unchanged.
    EXPECT_EQ(encodeUriComponent("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()");
    EXPECT_EQ(encodeUriComponent("a b#?&=/:;,+$@"), "a%20b%23%3F%26%3D%2F%3A%3B%2C%2B%24%40");
    // Non-ASCII text is escaped byte by byte from its UTF-8 encoding, using upper-case
    // hexadecimal.
    EXPECT_EQ(encodeUriComponent("\xE2\x82\xAC"), "%E2%82%AC");
}

}  // namespace
}  // namespace zarev::wb
