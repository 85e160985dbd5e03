/*
 * Table-driven tests fix how address text is classified and put into canonical form.
 * detectAddressChain maps a string's form to a chain name, or "other" when no form fits.
 * isLikelySolanaAddress judges base58 text by how many bytes it decodes to. normalizeAddress
 * trims, takes the address part of composite node ids and lowers case where the form allows it.
 * The normalisation cases run through both overloads, the returning one and the buffer one, and a
 * separate test checks which storage the buffer overload's view points into. Later tests cover
 * detection after normalisation, chain-label inference from a sender and receiver, and
 * composite-id splitting.
 */
#include "workbench/domain/addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zarev::wb {
namespace {

// Sample addresses, one per form. kEvmLower and kBech32 are the lowered spellings that
// normalisation is expected to give for kEvm and kBech32Upper.
constexpr std::string_view kEvm = "0x52908400098527886E0F7030069857D2E4169EE7";
constexpr std::string_view kEvmLower = "0x52908400098527886e0f7030069857d2e4169ee7";
constexpr std::string_view kTron = "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t";
constexpr std::string_view kXrp = "rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh";
constexpr std::string_view kBitcoinP2pkh = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa";
constexpr std::string_view kBitcoinP2sh = "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy";
constexpr std::string_view kBech32 = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
constexpr std::string_view kBech32Upper = "BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4";
constexpr std::string_view kSolana = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
constexpr std::string_view kWrappedSol = "So11111111111111111111111111111111111111112";

// Builds count copies of unit so the cases can hit exact lengths at each form's edges; a count of
// 0 gives an empty string.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

TEST(AddressesTest, DetectsTheChainFromTheAddressForm) {
    struct Case {
        std::string input;
        std::string_view expected;
    };
    // The length rows set each form's bounds. A T form is exactly 34 characters, because 33 and 35
    // fall through to Solana. An r form needs at least 25 characters, and at 36 it is read as
    // Solana. A 3 form needs at least 26. bc1 followed by 11 to 71 data characters is Bitcoin,
    // while 10 or 72 is not. Base58 text of 31 or 45 characters is other and 44 is Solana. 0x
    // needs exactly 40 hexadecimal digits behind a lower-case prefix. Replacing a character with 0
    // or l, which are not base58 characters, makes the Solana sample other.
    const Case cases[] = {
        {std::string(kEvm), "evm"},
        {std::string(kEvmLower), "evm"},
        {std::string(kTron), "tron"},
        {std::string(kXrp), "xrp"},
        {std::string(kBitcoinP2pkh), "bitcoin"},
        {std::string(kBitcoinP2sh), "bitcoin"},
        {std::string(kBech32), "bitcoin"},
        {std::string(kBech32Upper), "bitcoin"},
        {"bC1QW508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", "bitcoin"},  // mixed case
        {std::string(kSolana), "solana"},
        {std::string(kWrappedSol), "solana"},
        // 34 base58 characters: the first letter decides before Solana is tried.
        {"T" + repeat("2", 33), "tron"},
        {"1" + repeat("2", 33), "bitcoin"},
        {"r" + repeat("2", 33), "xrp"},
        {"2" + repeat("2", 33), "solana"},
        // Lengths at the edges of each form.
        {"T" + repeat("2", 32), "solana"},
        {"T" + repeat("2", 34), "solana"},
        {"r" + repeat("2", 24), "xrp"},
        {"r" + repeat("2", 23), "other"},
        {"r" + repeat("2", 35), "solana"},
        {"3" + repeat("2", 25), "bitcoin"},
        {"3" + repeat("2", 24), "other"},
        {"bc1" + repeat("q", 11), "bitcoin"},
        {"bc1" + repeat("q", 10), "other"},
        {"bc1" + repeat("q", 71), "bitcoin"},
        {"bc1" + repeat("q", 72), "other"},
        {"bc1qb" + repeat("q", 20), "other"},  // "b" is no bech32 data character
        {repeat("2", 31), "other"},
        {repeat("2", 44), "solana"},
        {repeat("2", 45), "other"},
        {"0x" + repeat("a", 39), "other"},
        {"0x" + repeat("a", 41), "other"},
        {"0X" + repeat("a", 40), "other"},
        {"0x" + repeat("g", 40), "other"},
        // No trimming: padding is not part of any form.
        {" " + std::string(kTron), "other"},
        {std::string(kSolana).replace(5, 1, "0"), "other"},
        {std::string(kSolana).replace(5, 1, "l"), "other"},
        {"", "other"},
        {"coinbase", "other"},
    };
    // The input is streamed as the failure message so a failing row names itself.
    for (const auto& c : cases) EXPECT_EQ(detectAddressChain(c.input), c.expected) << c.input;
}

TEST(AddressesTest, DetectAddressChainReadsEveryHexadecimalDigit) {
    // Forty characters that cover all 22 hexadecimal digits in both cases, which makes exactly one
    // valid EVM body.
    const std::string digits = "0123456789abcdefABCDEF0123456789abcdefAB";
    EXPECT_EQ(detectAddressChain("0x" + digits), "evm");
    // Bytes next to the digit and letter ranges, a control byte that gains
    // the letter bit, and a byte above 0x7F, at every position.
    for (const char bad : {'g', 'G', '/', ':', '@', '`', '\x10', '\x16', '\x80'}) {
        for (std::size_t i = 0; i < digits.size(); ++i) {
            std::string text = "0x" + digits;
            // The offset 2 skips the "0x" prefix, so every one of the 40 digit positions gets each
            // bad byte in turn.
            text[2 + i] = bad;
            // The byte is printed as an int so that control and high bytes stay readable in the
            // failure message.
            EXPECT_EQ(detectAddressChain(text), "other") << static_cast<int>(bad) << " at " << i;
        }
    }
}

TEST(AddressesTest, SolanaLikelihoodDecodesTheBase58Number) {
    EXPECT_TRUE(isLikelySolanaAddress(kSolana));
    EXPECT_TRUE(isLikelySolanaAddress(kWrappedSol));
    // Unlike detectAddressChain, this check trims surrounding whitespace first.
    EXPECT_TRUE(isLikelySolanaAddress("  " + std::string(kSolana) + "\n"));
    // Leading "1"s count one byte each: 32 of them are 32 zero bytes.
    EXPECT_TRUE(isLikelySolanaAddress(repeat("1", 32)));
    EXPECT_TRUE(isLikelySolanaAddress(repeat("z", 44)));  // the largest value still fits 33 bytes
    // Tron and Bitcoin base58 addresses hold 25 bytes.
    EXPECT_FALSE(isLikelySolanaAddress(kTron));
    EXPECT_FALSE(isLikelySolanaAddress(kBitcoinP2pkh));
    // This is the same length as the 32 "1"s above but decodes to fewer bytes, so the character
    // count alone does not decide the result.
    EXPECT_FALSE(isLikelySolanaAddress("2" + repeat("1", 31)));  // 23 bytes
    // Even the largest 31-character value decodes to too few bytes to pass.
    EXPECT_FALSE(isLikelySolanaAddress(repeat("z", 31)));
    // A capital O is not in the base58 alphabet, so the text fails to decode at all.
    EXPECT_FALSE(isLikelySolanaAddress(std::string(kSolana).replace(3, 1, "O")));
}

TEST(AddressesTest, NormalizeAddressGivesTheCanonicalText) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Composite ids keep only their address part, and the EVM part is lowered whatever the
    // prefix's case. Bridge ids are lowered, with spaces becoming hyphens. Text longer than 256
    // UTF-16 units, or holding a tab or DEL inside it, gives an empty result. Plain
    // letter-and-digit text keeps its case unless it is a valid "0x" hexadecimal form or a "bc1"
    // form made of bech32 characters.
    const Case cases[] = {
        {"  " + std::string(kEvm) + "\t", std::string(kEvmLower)},
        {"0xABC", "0xabc"},  // any length of hexadecimal digits
        {std::string(kBech32Upper), std::string(kBech32)},
        {std::string(kSolana), std::string(kSolana)},
        {" " + std::string(kTron) + " ", std::string(kTron)},
        {std::string(kXrp), std::string(kXrp)},
        {"Some Exchange Wallet", "Some Exchange Wallet"},
        // Composite node ids give their address part.
        {"tron:" + std::string(kTron), std::string(kTron)},
        {"btc:" + std::string(kBitcoinP2pkh), std::string(kBitcoinP2pkh)},
        {"ethereum:base:" + std::string(kEvm), std::string(kEvmLower)},
        {"Unknown:" + std::string(kEvm), std::string(kEvmLower)},
        {"tron:unknown:" + std::string(kTron), std::string(kTron)},
        // Not composite: the prefix names no chain, or nothing follows it.
        {"foo:bar", "foo:bar"},
        {"tron:", "tron:"},
        {"tron:  ", "tron:"},
        // Bridge ids come back normalised.
        {"BRIDGE:LiFi:Stargate V2", "bridge:lifi:stargate-v2"},
        // Trimming removes U+FEFF and no-break spaces but not U+0085.
        {"\xEF\xBB\xBF" "abc\xC2\xA0", "abc"},
        {"abc\xC2\x85", "abc\xC2\x85"},
        // Not an address.
        {"", ""},
        {" \n ", ""},
        {"ab\tcd", ""},
        {"ab\x7f" "cd", ""},
        {repeat("a", 257), ""},
        {repeat("a", 256), repeat("a", 256)},
        // Length counts UTF-16 units: U+1F600 takes two, U+00E9 one.
        {repeat("\xF0\x9F\x98\x80", 128), repeat("\xF0\x9F\x98\x80", 128)},
        {repeat("\xF0\x9F\x98\x80", 129), ""},
        {repeat("\xC3\xA9", 256), repeat("\xC3\xA9", 256)},
        {repeat("\xC3\xA9", 257), ""},
        // Letters and digits alone: only a "0x" or "bc1" form is lowered.
        {std::string(kEvmLower), std::string(kEvmLower)},
        {"0x", "0x"},
        {"0xAbCz", "0xAbCz"},
        {"0XABC", "0XABC"},
        {"Bc1QW508", "bc1qw508"},
        {"BC1QB", "BC1QB"},
        {"TRON9abc", "TRON9abc"},
        {repeat("A", 256), repeat("A", 256)},
        {repeat("A", 257), ""},
    };
    // Both overloads must give the same text for every row.
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeAddress(c.input), c.expected) << c.input;
        // Each row gets a fresh buffer, so no row can rely on what an earlier one left behind.
        std::string buffer;
        EXPECT_EQ(normalizeAddress(c.input, buffer), c.expected) << c.input;
    }
}

TEST(AddressesTest, NormalizeAddressIntoABufferViewsTheInputWhenItCan) {
    std::string buffer;
    const std::string padded = "  " + std::string(kTron) + " ";
    // Trimming alone changes no bytes, so the view points into padded itself. It is valid only
    // while padded lives.
    const std::string_view kept = normalizeAddress(padded, buffer);
    EXPECT_EQ(kept, kTron);
    EXPECT_TRUE(kept.data() >= padded.data() && kept.data() < padded.data() + padded.size());

    // Lowering needs new bytes, so this view points into the reused buffer. It is invalidated by
    // the buffer's next use.
    const std::string_view lowered = normalizeAddress(kEvm, buffer);
    EXPECT_EQ(lowered, kEvmLower);
    EXPECT_EQ(lowered.data(), buffer.data());
}

TEST(AddressesTest, DetectionThroughNormalisationSeesNodeIdsAndCase) {
    EXPECT_EQ(detectNormalizedAddressChain("tron:" + std::string(kTron)), "tron");
    EXPECT_EQ(detectNormalizedAddressChain(" " + std::string(kBech32Upper)), "bitcoin");
    // A bridge id normalises to bridge text, which matches no address form.
    EXPECT_EQ(detectNormalizedAddressChain("bridge:lifi:across"), "other");
    EXPECT_EQ(detectNormalizedAddressChain(""), "other");
    EXPECT_EQ(detectNormalizedAddressChain(kEvm), "evm");
    EXPECT_EQ(detectNormalizedAddressChain(kBech32Upper), "bitcoin");
    EXPECT_EQ(detectNormalizedAddressChain(kTron), "tron");
    // Over-long input normalises to an empty string, which detects as other.
    EXPECT_EQ(detectNormalizedAddressChain(repeat("A", 257)), "other");
}

TEST(AddressesTest, InferChainLabelPrefersTheSenderForm) {
    // The sender's form decides when it has one. A free-text sender falls back to the receiver,
    // whose composite prefix is removed first; with neither recognised the label is empty.
    EXPECT_EQ(inferChainLabel(kTron, kEvm), "TRX");
    EXPECT_EQ(inferChainLabel("exchange hot wallet", kEvm), "ETH");
    EXPECT_EQ(inferChainLabel("", "xrp:" + std::string(kXrp)), "XRP");
    EXPECT_EQ(inferChainLabel("a", "b"), "");
}

TEST(AddressesTest, CompositePartsSplitOnlyUnderAChainOrUnknownPrefix) {
    // Surrounding spaces are trimmed, the "ethereum" prefix maps to chain "evm", and the middle
    // part becomes the hint.
    const auto evm = splitCompositeParts(" ethereum:base:0xabc ");
    ASSERT_TRUE(evm);
    EXPECT_EQ(evm->chain, "evm");
    EXPECT_EQ(evm->hint, "base");
    EXPECT_EQ(evm->address, "0xabc");

    // Only EVM prefixes carry a network part.
    const auto tron = splitCompositeParts("tron:x:y");
    // For a Tron prefix the hint is the prefix itself, and everything after the first colon,
    // colons included, stays in the address.
    ASSERT_TRUE(tron);
    EXPECT_EQ(tron->hint, "tron");
    EXPECT_EQ(tron->address, "x:y");

    // The unknown prefix is matched in any case and sets the flag while leaving the chain empty.
    const auto unknown = splitCompositeParts("UNKNOWN:abc");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->unknown);
    EXPECT_EQ(unknown->chain, "");

    // A prefix that names no supported chain, or no prefix at all, gives an empty optional.
    EXPECT_FALSE(splitCompositeParts("avalanche:0xabc"));
    EXPECT_FALSE(splitCompositeParts("0xabc"));
}

}  // namespace
}  // namespace zarev::wb
