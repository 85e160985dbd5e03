/*
 * Tests for transaction identity. Text normalisers fix hashes, tokens and case. An asset identity
 * is taken from contract-like fields. A TransactionIdentityDescriptor is built from a record plus
 * optional TransactionIdentityOptions, and key families are built from it: canonical, operation
 * identity, lookup keys for stored records, search keys for incoming ones, metadata-agnostic,
 * loose and cross-network keys. Matching is modelled by meet: an incoming record's search keys
 * must hit a stored record's lookup keys. Later tests check that building keys in one pass,
 * writing them into caller buffers, and hashing them straight from fields all agree with hashing
 * the key texts.
 */
#include "workbench/domain/identity_keys.h"

#include "workbench/domain/transaction_records.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {
namespace {

// EVM samples are already lower case, so expected keys can use them directly.
const std::string kEvmA = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kEvmB = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
const std::string kUsdt = "0xdac17f958d2ee523a2206206994597c13d831ec7";
const std::string kUsdc = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
const std::string kTronA = "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t";
const std::string kTronB = "TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7";
const std::string kSolA = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
const std::string kSolB = "So11111111111111111111111111111111111111112";
const std::string kMint = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
// kDigits is a bare 64-digit hash, as used by the Tron fixture. kHash is the 0x form the EVM
// fixture stores.
const std::string kDigits = "5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060";
const std::string kHash = "0x" + kDigits;
const std::string kSignature = "5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW";

// Upper-cases ASCII letters only, so a 0x prefix also becomes 0X; callers put "0x" back with
// replace when they need it.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
}

// A stored EVM transfer on `network`.
TransactionRecord evmTransfer(std::string_view network = "ethereum") {
    TransactionRecord r;
    r.id = "1:0";
    r.chainCode = "evm";
    r.networkKey = network;
    r.fromAddress = kEvmA;
    r.toAddress = kEvmB;
    // Node ids take the composite "network:address" form, so they agree with the plain address
    // fields.
    r.from = r.fromNodeId = std::string(network) + ":" + kEvmA;
    r.to = r.toNodeId = std::string(network) + ":" + kEvmB;
    r.token = "USDT";
    r.tokenSymbol = "USDT";
    r.txHash = kHash;
    r.valueExact = "12.5";
    r.value = 12.5;
    // Only the EVM fixture sets a time and a float value, which the hashless keys and amount parts
    // read.
    r.timeMs = 1700000000000;
    return r;
}

TransactionRecord tronTransfer() {
    // The Tron fixture leaves id, value and time unset and stores its hash without a prefix.
    TransactionRecord r;
    r.chainCode = "tron";
    r.networkKey = "tron";
    r.fromAddress = kTronA;
    r.toAddress = kTronB;
    r.from = r.fromNodeId = "tron:" + kTronA;
    r.to = r.toNodeId = "tron:" + kTronB;
    r.token = "USDT";
    r.txHash = kDigits;
    r.valueExact = "5";
    return r;
}

// True when any key of a also appears in b. A linear scan per key is enough for the handful of
// keys each record has.
bool meet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& key) {
        return std::find(b.begin(), b.end(), key) != b.end();
    });
}

TEST(IdentityTextTest, LowerCaseFollowsJavaScript) {
    EXPECT_EQ(toLowerText("0xABCdef"), "0xabcdef");
    EXPECT_EQ(toLowerText("\xC3\x80\xC3\x89"), "\xC3\xA0\xC3\xA9");                         // ÀÉ
    EXPECT_EQ(toLowerText("\xC4\xB0"), "i\xCC\x87");                                        // İ
    EXPECT_EQ(toLowerText("\xCE\x91\xCE\xA3"), "\xCE\xB1\xCF\x82");                         // ΑΣ -> ας
    EXPECT_EQ(toLowerText("\xCE\x91\xCE\xA3\xCE\x91"), "\xCE\xB1\xCF\x83\xCE\xB1");         // ΑΣΑ -> ασα
    EXPECT_EQ(toLowerText("\xCE\xA3"), "\xCF\x83");                                         // Σ -> σ
    EXPECT_EQ(toLowerText("\xCE\x91\xCE\xA3."), "\xCE\xB1\xCF\x82.");                       // ΑΣ. -> ας.
    // A byte that is not valid UTF-8 passes through untouched.
    EXPECT_EQ(toLowerText("bad\xFFtail"), "bad\xFFtail");
}

TEST(IdentityTextTest, HashesInIdentityForm) {
    struct Case {
        std::string value;
        std::string_view chain;
        std::string expected;
    };
    // Tron, Bitcoin and XRP hashes of 64 digits drop 0x and are lowered. EVM keeps a lowered 0x
    // form. Solana signatures keep their case. A short hash such as 0xABC is only lowered, and
    // with no chain the text is trimmed and lowered.
    const Case cases[] = {
        {"0x" + upper(kDigits), "tron", kDigits},
        {upper(kDigits), "tron", kDigits},
        {"0x" + kDigits, "bitcoin", kDigits},
        {" 0x" + upper(kDigits) + " ", "XRPL", kDigits},
        {"0x" + upper(kDigits), "evm", "0x" + kDigits},
        {"0x" + upper(kDigits), "ETH", "0x" + kDigits},
        {kSignature, "solana", kSignature},
        {"0xABC", "tron", "0xabc"},
        {"  ABC ", "", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeTransactionHash(c.value, c.chain), c.expected) << c.value;
}

TEST(IdentityTextTest, TokensInIdentityForm) {
    struct Case {
        std::string value;
        std::string_view chain;
        std::string expected;
    };
    // Empty or "unknown" in any case becomes UNKNOWN. EVM hexadecimal contracts are lowered, while
    // on Tron a 0x text is treated as a symbol and upper-cased. Base58 mints and Tron addresses
    // keep their case. For XRP only the currency before the dot is upper-cased. Symbols are
    // upper-cased with full mapping.
    const Case cases[] = {
        {"", "evm", "UNKNOWN"},
        {" Unknown ", "solana", "UNKNOWN"},
        {upper(kUsdt).replace(0, 2, "0x"), "evm", kUsdt},
        {"0xAbC", "evm", "0xabc"},
        {"0xDEF", "tron", "0XDEF"},
        {kMint, "solana", kMint},
        {kTronA, "tron", kTronA},
        {"usd.rIssuerAddress", "xrp", "USD.rIssuerAddress"},
        {"usdt", "evm", "USDT"},
        {"stra\xC3\x9F" "e", "", "STRASSE"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeTransactionToken(c.value, c.chain), c.expected) << c.value;
}

TEST(AssetIdentityTest, OnlyAddressesThatNameOneAssetCount) {
    struct Case {
        std::string_view name;
        std::string_view chainCode;
        std::string tokenCanonical, tokenAddress, mint, token;
        std::string expected;
    };
    // The first field that names one asset in the chain's form wins. In the "later field" row the
    // symbol in tokenCanonical is passed over for the mint. A bare number counts on Tron, and an
    // EVM contract keeps its "#id" suffix. Bitcoin has no asset identity, and neither does a
    // record with no chain to read the fields by.
    const Case cases[] = {
        {"evm contract", "evm", upper(kUsdt).replace(0, 2, "0x"), "", "", "USDT", kUsdt},
        {"evm token id", "evm", "", kUsdt + "#12", "", "", kUsdt + "#12"},
        {"evm symbol", "evm", "USDT", "USDT", "", "USDT", ""},
        {"later field", "evm", "USDT", "", kUsdc, "USDT", kUsdc},
        {"solana mint", "solana", "", "", kMint, "USDC", kMint},
        {"tron contract", "tron", kTronA, "", "", "USDT", kTronA},
        {"tron token id", "tron", "", "", "", "1002000", "1002000"},
        {"xrp issued", "xrp", "usd.rIssuer", "", "", "", "USD.rIssuer"},
        {"bitcoin", "bitcoin", "BTC", "", "", "BTC", ""},
        {"stated chain only", "", kUsdt, "", "", "", ""},
    };
    for (const auto& c : cases) {
        TransactionRecord r;
        r.chainCode = c.chainCode;
        r.tokenCanonical = c.tokenCanonical;
        r.tokenAddress = c.tokenAddress;
        r.mint = c.mint;
        r.token = c.token;
        EXPECT_EQ(getTransactionAuthoritativeAssetIdentity(r), c.expected) << c.name;
    }
    // The chain is taken from the "BASE" label when chainCode is empty.
    TransactionRecord r;
    r.chain = "BASE";
    r.tokenCanonical = kUsdt;
    EXPECT_EQ(getTransactionAuthoritativeAssetIdentity(r), kUsdt);
    // A chain passed in overrides the record's, and the EVM contract means nothing under Tron.
    EXPECT_EQ(getTransactionAuthoritativeAssetIdentity(r, "tron"), "");
}

TEST(AssetIdentityTest, DifferentContractsNeverMatchWhateverTheirSymbols) {
    TransactionRecord symbolOnly = evmTransfer();
    TransactionRecord tether = evmTransfer();
    tether.tokenCanonical = tether.tokenAddress = kUsdt;
    TransactionRecord other = evmTransfer();
    other.tokenCanonical = other.tokenAddress = kUsdc;
    // A record with only a symbol may match one with a contract, in either order. Two records with
    // different contracts never match.
    EXPECT_TRUE(canMatchTransactionAssetIdentity(symbolOnly, tether));
    EXPECT_TRUE(canMatchTransactionAssetIdentity(tether, symbolOnly));
    EXPECT_TRUE(canMatchTransactionAssetIdentity(tether, tether));
    EXPECT_FALSE(canMatchTransactionAssetIdentity(tether, other));

    // The existing record without a chain is read with the candidate's.
    TransactionRecord unstated = other;
    unstated.chainCode = "";
    EXPECT_FALSE(canMatchTransactionAssetIdentity(tether, unstated));
    // Read as Tron, neither contract counts as an asset identity, so nothing conflicts.
    TransactionIdentityOptions asTron;
    asTron.chainCode = "tron";
    EXPECT_TRUE(canMatchTransactionAssetIdentity(tether, unstated, asTron));
}

TEST(DescriptorTest, TokenVariantsInOrderWithoutUnknownOrRepeats) {
    TransactionRecord r = evmTransfer();
    r.tokenCanonical = upper(kUsdt).replace(0, 2, "0x");
    r.tokenAddress = kUsdt;
    r.mint = "unknown";
    r.tokenDisplay = "Tether";
    // The order is symbol, then contract, then display name, upper-cased. Duplicates are dropped
    // after normalising, so the canonical and address fields give one entry, and an "unknown" mint
    // is skipped.
    EXPECT_EQ(getTransactionTokenIdentityVariants(r, "evm"), (std::vector<std::string>{"USDT", kUsdt, "TETHER"}));

    TransactionRecord none;
    none.token = "";
    none.tokenSymbol = "Unknown";
    // With no real token, the only variant is UNKNOWN.
    EXPECT_EQ(getTransactionTokenIdentityVariants(none), (std::vector<std::string>{"UNKNOWN"}));
    EXPECT_TRUE(transactionIdentityHasUnknownToken(none));
    EXPECT_FALSE(transactionIdentityHasUnknownToken(r));
}

TEST(DescriptorTest, IndexesAreNormalisedPerChain) {
    struct Case {
        std::string_view chain;
        std::string logIndex, txIndex;
        std::string_view tabKey;
        std::string_view expectedLog, expectedTx;
    };
    // EVM log indexes are parsed from hexadecimal to decimal, and txIndex is kept only without a
    // log index and without a "Native" tab. Leading zeros go, and 0xFFFFFFFFFFFFFFFFFFFF gives
    // 2^80−1 in full, beyond 64 bits. Tron drops an op-style txIndex and a plain numeric txIndex
    // when a log index exists, but keeps composite ones instead of the log index. Bitcoin reads
    // 0x10 as 16. Solana only trims.
    const Case cases[] = {
        {"evm", "0x1a", "3", "", "26", ""},
        {"evm", "", "3", "", "", "3"},
        {"evm", "", "3", " Native ", "", ""},
        {"evm", "", "007", "", "", "7"},
        {"evm", "0xFFFFFFFFFFFFFFFFFFFF", "", "", "1208925819614629174706175", ""},
        {"tron", "", "tron-op-4", "", "", ""},
        {"tron", "5", "0_1_2", "", "", "0_1_2"},
        {"tron", "5", "internal:3", "", "", "internal:3"},
        {"tron", "5", "9", "", "5", ""},
        {"tron", "", "09", "", "", "9"},
        {"bitcoin", "", "0x10", "", "", "16"},
        {"solana", " 007 ", "0x1", "", "007", "0x1"},
    };
    for (const auto& c : cases) {
        TransactionRecord r = c.chain == "tron" ? tronTransfer() : evmTransfer();
        if (c.chain == "bitcoin" || c.chain == "solana") {
            // Endpoints of the chain's own form, so that the chain stands.
            r.fromAddress = c.chain == "bitcoin" ? "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa" : kSolA;
            r.toAddress = c.chain == "bitcoin" ? "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4" : kSolB;
            // Node ids are cleared so the fixture's EVM-prefixed ids do not contradict the chain
            // set below.
            r.from = r.fromNodeId = r.to = r.toNodeId = "";
        }
        r.chainCode = c.chain;
        r.logIndex = c.logIndex;
        r.txIndex = c.txIndex;
        r.tabKey = c.tabKey;
        const auto d = buildTransactionIdentityDescriptor(r);
        EXPECT_EQ(d.logIndex, c.expectedLog) << c.chain << " " << c.logIndex << " " << c.txIndex;
        EXPECT_EQ(d.txIndex, c.expectedTx) << c.chain << " " << c.logIndex << " " << c.txIndex;
    }
}

TEST(DescriptorTest, HashPartCarriesTheIndexesElseTheAmount) {
    TransactionRecord r = evmTransfer();
    r.logIndex = "0x1a";
    r.txIndex = "3";
    // The hash is followed by the decimal log index, 0x1a giving 26. txIndex is left out because a
    // log index exists.
    EXPECT_EQ(buildTransactionIdentityDescriptor(r).hashPart, kHash + ":26");

    TransactionRecord tron = tronTransfer();
    tron.txIndex = "tron-op-4";
    // With the op-style index dropped and no log index, the amount "5" takes the index's place.
    EXPECT_EQ(buildTransactionIdentityDescriptor(tron).hashPart, kDigits + ":5");
    tron.logIndex = "1";
    tron.txIndex = "2";
    tron.chainCode = "solana";  // no index rules there: both kept
    tron.fromAddress = kSolA;
    tron.toAddress = kSolB;
    tron.from = tron.fromNodeId = "solana:" + kSolA;
    tron.to = tron.toNodeId = "solana:" + kSolB;
    EXPECT_EQ(buildTransactionIdentityDescriptor(tron).hashPart, kDigits + ":1:2");

    r = evmTransfer();
    // The amount part drops the sign and trailing zeros, so -3.50 gives 3.5.
    r.valueExact = "-3.50";
    EXPECT_EQ(buildTransactionIdentityDescriptor(r).hashPart, kHash + ":3.5");
    r.valueExact = "";
    // With no exact value and a NaN float, the part is na.
    r.value = std::nan("");
    EXPECT_EQ(buildTransactionIdentityDescriptor(r).hashPart, kHash + ":na");
    r.value = 0.000001;
    // Small floats are written in fixed notation, not as an exponent.
    EXPECT_EQ(buildTransactionIdentityDescriptor(r).hashPart, kHash + ":0.000001");
}

TEST(DescriptorTest, EndpointsScopeAndSourceFollowTheRecordThenTheOptions) {
    // A generic EVM id on a real network is scoped to it.
    TransactionRecord r = evmTransfer("base");
    r.fromAddress = "";
    // A generic evm id is rescoped to the record's network and its address lowered.
    r.from = r.fromNodeId = "evm:" + upper(kEvmA).replace(0, 2, "0x");
    auto d = buildTransactionIdentityDescriptor(r);
    EXPECT_EQ(d.scope(), "base");
    EXPECT_EQ(d.from, "base:" + kEvmA);
    EXPECT_EQ(d.fromAddress, kEvmA);

    // Nothing on the record: the options supply chain, network and source.
    TransactionRecord bare;
    bare.from = "abc";
    bare.to = "def";
    TransactionIdentityOptions options;
    options.chainCode = "tron";
    options.sourceProvider = "TronScan";
    options.sourceLookupKey = "Key-7";
    // Options fill what the record lacks. Provider and lookup key are lowered, and endpoints
    // without a prefix gain the chain's.
    d = buildTransactionIdentityDescriptor(bare, options);
    EXPECT_EQ(d.chainCode, "tron");
    EXPECT_EQ(d.scope(), "tron");
    EXPECT_EQ(d.from, "tron:abc");
    EXPECT_EQ(d.sourceProvider, "tronscan");
    EXPECT_EQ(d.sourceLookupKey, "key-7");

    // Solana lookup keys keep their case; an unknown chain scopes as "unknown".
    TransactionRecord sol;
    sol.chainCode = "solana";
    sol.fromAddress = kSolA;
    sol.toAddress = kSolB;
    sol.key = "SigPart-1";
    EXPECT_EQ(buildTransactionIdentityDescriptor(sol).sourceLookupKey, "SigPart-1");
    EXPECT_EQ(buildTransactionIdentityDescriptor(bare).scope(), "unknown");
}

TEST(IdentityKeysTest, KeysOfAnIndexedEvmTransfer) {
    TransactionRecord r = evmTransfer();
    r.tokenCanonical = kUsdt;
    r.tokenAddress = kUsdt;
    r.logIndex = "0x1a";
    r.txIndex = "3";
    const std::string ends = "|ethereum:" + kEvmA + "|ethereum:" + kEvmB;
    // The canonical identity ends with the symbol USDT. The operation identity ends with the
    // contract instead, so renaming the symbol leaves it unchanged.
    const std::string canonical = "hash|ethereum|" + kHash + ":26" + ends + "|USDT";
    EXPECT_EQ(buildCanonicalTransactionIdentity(r), canonical);
    EXPECT_EQ(buildTransactionOperationIdentity(r), "hash|ethereum|" + kHash + ":26" + ends + "|" + kUsdt);
    // Lookup keys are the canonical key, then a strict txhash key and a loose one per token
    // variant. The loose key drops the index and adds the amount.
    EXPECT_EQ(getTransactionIdentityLookupKeys(r),
              (std::vector<std::string>{
                  canonical,
                  "txhash|ethereum|" + kHash + ":26" + ends + "|USDT",
                  "txhash-loose|ethereum|" + kHash + ends + "|USDT|12.5",
                  "txhash|ethereum|" + kHash + ":26" + ends + "|" + kUsdt,
                  "txhash-loose|ethereum|" + kHash + ends + "|" + kUsdt + "|12.5",
              }));
    // Search keys carry no loose entries, so an incoming record meets a stored one only through
    // indexed keys.
    EXPECT_EQ(getTransactionIdentitySearchKeys(r),
              (std::vector<std::string>{
                  canonical,
                  "txhash|ethereum|" + kHash + ":26" + ends + "|USDT",
                  "txhash|ethereum|" + kHash + ":26" + ends + "|" + kUsdt,
              }));
    // These keys leave the token out, and the loose one again swaps the index for the amount.
    EXPECT_EQ(buildTransactionMetadataAgnosticIdentityKeys(r),
              (std::vector<std::string>{"operation-core|ethereum|" + kHash + ":26" + ends,
                                        "operation-core-loose|ethereum|" + kHash + ends + "|12.5"}));
    // Cross-network keys drop the network and compare bare addresses, so the same operation seen
    // on two networks collides.
    EXPECT_EQ(buildTransactionCrossNetworkConflictKeys(r),
              (std::vector<std::string>{"operation-cross-network|" + kHash + ":26|" + kEvmA + "|" + kEvmB,
                                        "operation-cross-network-loose|" + kHash + "|" + kEvmA + "|" + kEvmB + "|12.5"}));
}

TEST(IdentityKeysTest, RecordsWithoutHashUseTheLookupKeyElseTheFallbackKey) {
    TransactionRecord r = evmTransfer();
    r.txHash = "";
    r.valueExact = "";
    r.value = std::nan("");
    r.timeMs = std::nan("");
    r.token = "";
    r.tokenSymbol = "";
    const std::string ends = "|ethereum:" + kEvmA + "|ethereum:" + kEvmB;
    // With no hash the key uses the network, the endpoints, then the token (UNKNOWN), the amount
    // and the time, written na when missing.
    const std::string fallback = "fallback|ethereum" + ends + "|UNKNOWN|na|na";
    EXPECT_EQ(buildCanonicalTransactionIdentity(r), fallback);
    // Stored and incoming records get differently tagged pair keys, which lets a hashless incoming
    // record meet a hashed stored one as well as a hashless one.
    EXPECT_EQ(getTransactionIdentityLookupKeys(r),
              (std::vector<std::string>{fallback, "hashless-pair-from-hashless|" + fallback}));
    EXPECT_EQ(getTransactionIdentitySearchKeys(r),
              (std::vector<std::string>{fallback, "hashless-pair-from-hashed|" + fallback}));
    EXPECT_EQ(buildTransactionMetadataAgnosticIdentityKeys(r),
              (std::vector<std::string>{"operation-core-fallback|ethereum" + ends + "|na|na"}));
    // Without a hash there are no cross-network keys.
    EXPECT_TRUE(buildTransactionCrossNetworkConflictKeys(r).empty());

    r.sourceLookupKey = "Row-9";
    // A lookup key replaces the fallback as the canonical identity and is lowered. The provider
    // defaults to "source".
    EXPECT_EQ(buildCanonicalTransactionIdentity(r), "lookup|source|row-9");
    r.sourceProvider = "CSV";
    EXPECT_EQ(buildCanonicalTransactionIdentity(r), "lookup|csv|row-9");
    // The lookup-based key comes first, and the fallback keys still follow it.
    EXPECT_EQ(getTransactionIdentityLookupKeys(r),
              (std::vector<std::string>{"lookup|csv|row-9", fallback, "hashless-pair-from-hashless|" + fallback}));

    // Without both endpoints there is no key at all.
    r.to = r.toNodeId = r.toAddress = "";
    EXPECT_EQ(buildCanonicalTransactionIdentity(r), "");
    EXPECT_TRUE(getTransactionIdentityLookupKeys(r).empty());
    EXPECT_TRUE(getTransactionIdentitySearchKeys(r).empty());
    EXPECT_TRUE(buildTransactionMetadataAgnosticIdentityKeys(r).empty());
}

TEST(IdentityKeysTest, TronHashWithOrWithoutPrefixIsOneIdentitySolanaCaseIsNot) {
    TransactionRecord bare = tronTransfer();
    TransactionRecord prefixed = tronTransfer();
    prefixed.txHash = "0x" + upper(kDigits);
    // The prefix and case of a Tron hash do not change the identity.
    EXPECT_EQ(buildCanonicalTransactionIdentity(prefixed), buildCanonicalTransactionIdentity(bare));

    TransactionRecord sol;
    sol.chainCode = "solana";
    sol.fromAddress = kSolA;
    sol.toAddress = kSolB;
    sol.txHash = kSignature;
    TransactionRecord lowered = sol;
    lowered.txHash = toLowerText(kSignature);
    // Solana signatures are case-sensitive, so lowering one gives a different identity.
    EXPECT_NE(buildCanonicalTransactionIdentity(sol), buildCanonicalTransactionIdentity(lowered));
}

TEST(IdentityKeysTest, SymbolAndContractCopiesMeetDifferentContractsAreRefused) {
    TransactionRecord stored = evmTransfer();  // the token as symbol only
    TransactionRecord incoming = evmTransfer();
    incoming.tokenCanonical = incoming.tokenAddress = kUsdt;
    incoming.tokenSymbol = "USDT";
    // The incoming symbol variant meets the stored symbol-only key.
    EXPECT_TRUE(meet(getTransactionIdentitySearchKeys(incoming), getTransactionIdentityLookupKeys(stored)));
    EXPECT_TRUE(canMatchTransactionAssetIdentity(incoming, stored));

    TransactionRecord otherContract = evmTransfer();
    otherContract.tokenCanonical = otherContract.tokenAddress = kUsdc;
    otherContract.tokenSymbol = "USDT";
    EXPECT_FALSE(canMatchTransactionAssetIdentity(incoming, otherContract));
    // The operation identity uses the contract, so different contracts never share it even under
    // one symbol.
    EXPECT_NE(buildTransactionOperationIdentity(incoming), buildTransactionOperationIdentity(otherContract));

    // Copies naming one contract under different symbols are one operation.
    TransactionRecord renamed = incoming;
    renamed.token = renamed.tokenSymbol = "Tether";
    EXPECT_EQ(buildTransactionOperationIdentity(renamed), buildTransactionOperationIdentity(incoming));
}

TEST(IdentityKeysTest, HashlessAndHashedUnindexedCopiesMeetOnlyWhenTimesAgree) {
    TransactionRecord hashed = evmTransfer();  // no indexes
    TransactionRecord hashless = evmTransfer();
    hashless.txHash = "";
    // An unindexed hashed copy and a hashless copy meet in both directions through the pair keys.
    EXPECT_TRUE(meet(getTransactionIdentitySearchKeys(hashless), getTransactionIdentityLookupKeys(hashed)));
    EXPECT_TRUE(meet(getTransactionIdentitySearchKeys(hashed), getTransactionIdentityLookupKeys(hashless)));

    // The time is part of the pair key, so a one-second difference keeps the copies apart.
    hashless.timeMs = hashed.timeMs + 1000;
    EXPECT_FALSE(meet(getTransactionIdentitySearchKeys(hashless), getTransactionIdentityLookupKeys(hashed)));
    EXPECT_FALSE(meet(getTransactionIdentitySearchKeys(hashed), getTransactionIdentityLookupKeys(hashless)));

    // An indexed copy carries no hashless pair key.
    TransactionRecord indexed = evmTransfer();
    indexed.logIndex = "4";
    hashless.timeMs = hashed.timeMs;
    // Only unindexed records emit pair keys.
    EXPECT_FALSE(meet(getTransactionIdentitySearchKeys(hashless), getTransactionIdentityLookupKeys(indexed)));
}

TEST(IdentityKeysTest, LooseKeysIgnoreIndexesAndCrossNetworkKeysIgnoreTheNetwork) {
    TransactionRecord stored = evmTransfer();
    TransactionRecord indexed = evmTransfer();
    indexed.logIndex = "7";
    const auto looseOf = [](const TransactionRecord& r) {
        IdentityKeyList list;
        collectTransactionLooseHashKeys(buildTransactionIdentityDescriptor(r), list);
        return list.toStrings();
    };
    // Loose keys ignore the log index while canonical identities do not.
    EXPECT_EQ(looseOf(stored), looseOf(indexed));
    EXPECT_NE(buildCanonicalTransactionIdentity(stored), buildCanonicalTransactionIdentity(indexed));
    // Index 1 is the loose operation-core key, which also ignores the index.
    EXPECT_EQ(buildTransactionMetadataAgnosticIdentityKeys(stored)[1],
              buildTransactionMetadataAgnosticIdentityKeys(indexed)[1]);
    EXPECT_TRUE(buildTransactionMetadataAgnosticIdentityKeys(indexed)[1].starts_with(IDENTITY_KEY_OPERATION_CORE_LOOSE));

    const TransactionRecord onBase = evmTransfer("base");
    // Moving the fixture to Base leaves the cross-network keys unchanged while its scoped keys no
    // longer meet.
    EXPECT_EQ(buildTransactionCrossNetworkConflictKeys(onBase), buildTransactionCrossNetworkConflictKeys(stored));
    EXPECT_FALSE(meet(getTransactionIdentitySearchKeys(onBase), getTransactionIdentityLookupKeys(stored)));
    EXPECT_EQ(buildTransactionIdentityDescriptor(onBase).scope(), "base");
}

TEST(IdentityKeysTest, OneBuildGivesEveryFamily) {
    TransactionRecord r = evmTransfer();
    r.tokenCanonical = kUsdt;
    r.logIndex = "2";
    TransactionIdentityKeys keys;
    // One call fills every family. Stored use gives the lookup keys.
    buildTransactionIdentityKeys(r, {}, IdentityKeyUse::Stored, keys);
    EXPECT_EQ(keys.canonical, buildCanonicalTransactionIdentity(r));
    EXPECT_EQ(keys.operationIdentity, buildTransactionOperationIdentity(r));
    EXPECT_EQ(keys.authoritativeAsset, kUsdt);
    EXPECT_EQ(keys.identityKeys.toStrings(), getTransactionIdentityLookupKeys(r));
    EXPECT_EQ(keys.metadataAgnosticKeys.toStrings(), buildTransactionMetadataAgnosticIdentityKeys(r));
    EXPECT_EQ(keys.crossNetworkKeys.toStrings(), buildTransactionCrossNetworkConflictKeys(r));

    // Reusing the buffers for a different record leaves nothing of the first.
    TransactionRecord other = tronTransfer();
    // The same buffers are refilled for an incoming Tron record. Incoming use gives the search
    // keys, and the Tron fixture has no contract, so the asset identity is empty.
    buildTransactionIdentityKeys(other, {}, IdentityKeyUse::Incoming, keys);
    EXPECT_EQ(keys.identityKeys.toStrings(), getTransactionIdentitySearchKeys(other));
    EXPECT_EQ(keys.descriptor.tokenVariants(), std::vector<std::string>{"USDT"});
    EXPECT_EQ(keys.authoritativeAsset, "");
}

TEST(IdentityKeysTest, KeysSurviveASaveAndReloadOfTheRecord) {
    TransactionRecord r = evmTransfer();
    r.txHash = "";
    r.valueExact = "";
    r.value = std::nan("");
    r.timeMs = std::nan("");
    // The record goes through normalisation, JSON serialisation and parsing. NaN value and time
    // must survive as na, so the keys stay the same after reloading.
    const auto loaded = normalizeTransactionRecords(std::vector<TransactionRecord>{r});
    const auto reloaded = normalizeTransactionRecords(boost::json::parse(serializeTransactionRecords(loaded)));
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(getTransactionIdentityLookupKeys(reloaded[0]), getTransactionIdentityLookupKeys(loaded[0]));
    // The raw record's search keys still meet the reloaded record's lookup keys.
    EXPECT_TRUE(meet(getTransactionIdentitySearchKeys(r), getTransactionIdentityLookupKeys(reloaded[0])));
    EXPECT_TRUE(buildCanonicalTransactionIdentity(reloaded[0]).ends_with("|USDT|na|na"));
}


// Key hashes built from a record's fields equal the hashes of the key texts,
// family by family and in order, whatever shape the record has.
TEST(IdentityKeyHashesTest, HashesFromFieldsEqualHashesOfTheKeyTexts) {
    // The records cover indexed and hashless shapes, lookup keys, unknown tokens, Tron, Solana, a
    // missing endpoint and "|" inside several fields.
    std::vector<TransactionRecord> records;
    records.push_back(evmTransfer());
    records.push_back(evmTransfer("base"));
    records.back().logIndex = "0x1a";
    records.back().tokenCanonical = kUsdt;
    records.back().tokenAddress = kUsdt;
    records.push_back(evmTransfer());
    records.back().txHash = "";
    records.back().sourceProvider = "Etherscan";
    records.back().sourceLookupKey = "Row-7";
    records.push_back(evmTransfer());
    records.back().txHash = "";
    records.back().sourceLookupKey = "key|with|bars";
    records.push_back(evmTransfer());
    records.back().txHash = "";
    records.back().valueExact = "";
    records.back().value = std::nan("");
    records.back().timeMs = std::nan("");
    records.back().tokenSymbol = "US|DT";
    records.back().tokenDisplay = "usdt";
    records.push_back(evmTransfer());
    records.back().token = "";
    records.back().tokenSymbol = "";
    records.back().sourceProvider = "covalent";
    records.back().key = "k-1";
    records.push_back(tronTransfer());
    records.back().txIndex = "tron-op-4";
    records.push_back(tronTransfer());
    records.back().txHash = "0x" + kDigits;
    records.back().tokenCanonical = kTronA;
    records.push_back(evmTransfer());
    records.back().chainCode = "solana";
    records.back().networkKey = "solana";
    records.back().fromAddress = kSolA;
    records.back().toAddress = kSolB;
    records.back().from = records.back().fromNodeId = "solana:" + kSolA;
    records.back().to = records.back().toNodeId = "solana:" + kSolB;
    records.back().txHash = kSignature;
    records.back().token = kMint;
    records.back().operationId = "token:inner:3:2";
    records.push_back(evmTransfer());
    // Without a sender there are no endpoints, so the canonical checks below are skipped for this
    // record.
    records.back().fromAddress = "";
    records.back().from = records.back().fromNodeId = "";
    // A "|" past the first 32 bytes of a long token text.
    records.push_back(evmTransfer());
    records.back().tokenDisplay = std::string(40, 'x') + "|y";
    // A "|" in the hash.
    records.push_back(evmTransfer());
    records.back().txHash = "0xab|cd";
    // Records holding "|" in a field of their keys.
    const std::vector<std::size_t> withBars = {3, 4, records.size() - 2, records.size() - 1};

    const auto hashes = [](const std::vector<std::string>& keys) {
        std::vector<std::uint64_t> out;
        for (const std::string& key : keys) out.push_back(hashIdentityKey(key));
        return out;
    };
    TransactionIdentityKeyHashes got;
    std::vector<std::uint64_t> family;
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const TransactionRecord& r = records[i];
        const TransactionIdentityDescriptor d = buildTransactionIdentityDescriptor(r);
        const std::string asset = getTransactionAuthoritativeAssetIdentity(r);
        std::vector<std::string> texts;
        collectTransactionIdentitySearchKeyTexts(d, texts);
        EXPECT_EQ(texts, getTransactionIdentitySearchKeys(r));
        // The same keys written in place, within the room they ask for.
        std::vector<char> chars(transactionIdentitySearchKeysTextBound(d));
        std::vector<std::string_view> views(transactionIdentitySearchKeysCountBound(d));
        std::size_t used = 0;
        const std::size_t count = writeTransactionIdentitySearchKeys(d, chars.data(), views.data(), used);
        EXPECT_LE(used, chars.size());
        ASSERT_LE(count, views.size());
        EXPECT_EQ(std::vector<std::string>(views.begin(), views.begin() + static_cast<std::ptrdiff_t>(count)), texts);
        for (const IdentityKeyUse use : {IdentityKeyUse::Stored, IdentityKeyUse::Incoming}) {
            const bool stored = use == IdentityKeyUse::Stored;
            // Each family of hashes computed from fields must equal the hashes of the matching
            // text keys, in order.
            hashTransactionIdentityKeys(d, asset, use, true, got);
            EXPECT_EQ(got.plainFields, std::find(withBars.begin(), withBars.end(), i) == withBars.end());
            EXPECT_EQ(got.identityKeys,
                      hashes(stored ? getTransactionIdentityLookupKeys(r) : getTransactionIdentitySearchKeys(r)));
            EXPECT_EQ(got.metadataAgnosticKeys, hashes(buildTransactionMetadataAgnosticIdentityKeys(r)));
            EXPECT_EQ(got.crossNetworkKeys, hashes(buildTransactionCrossNetworkConflictKeys(r)));
            IdentityKeyList loose;
            collectTransactionLooseHashKeys(d, loose);
            EXPECT_EQ(got.looseHashKeys, hashes(loose.toStrings()));
            EXPECT_EQ(got.txHashKey, d.hasHash() ? hashIdentityKey(d.txHash) : 0u);
            if (d.hasEndpoints()) {
                EXPECT_EQ(got.canonical, hashIdentityKey(buildCanonicalTransactionIdentity(r)));
                EXPECT_EQ(got.operationIdentity, hashIdentityKey(buildTransactionOperationIdentity(r)));
            }
            // Hashing one family alone gives the same list as the full call for that use.
            hashTransactionIdentityKeyFamily(d, use, family);
            EXPECT_EQ(family, got.identityKeys);
            TransactionIdentityKeyHashes both;
            // This form passes false and an extra vector. The main family is unchanged, and the
            // vector receives the other use's family: search keys for stored records, lookup keys
            // for incoming ones.
            hashTransactionIdentityKeys(d, asset, use, false, both, family);
            EXPECT_EQ(both.identityKeys, got.identityKeys);
            EXPECT_EQ(family,
                      hashes(stored ? getTransactionIdentitySearchKeys(r) : getTransactionIdentityLookupKeys(r)));
        }
    }
    // Texts that differ only where a field ends hash apart.
    EXPECT_NE(hashIdentityKey("a|bc"), hashIdentityKey("ab|c"));
    // The bars mark field ends, so moving or doubling one changes the hash.
    EXPECT_NE(hashIdentityKey("a||b"), hashIdentityKey("a|b"));
}

// A key's hash reads its own bytes only, whatever lies around them, and
// every byte counts, at every length a field may end at.
TEST(TransactionIdentityKeyHashes, HashReadsExactlyTheKeyBytes) {
    // A key text longer than 32 bytes, so every prefix length from empty to full is tried.
    const std::string text = "0x5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed|ethereum|tron";
    for (std::size_t n = 0; n <= text.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string key = text.substr(0, n);
        const std::uint64_t expected = hashIdentityKey(key);
        // The surrounding bytes are NUL, a letter and the field separator.
        for (const char around : {'\0', 'x', '|'}) {
            // Offsets 0 to 8, with 16 trailing bytes, move the key around in memory; the hash must
            // read only the view's own bytes.
            for (std::size_t offset = 0; offset < 9; ++offset) {
                std::string buffer(offset, around);
                buffer.append(key).append(16, around);
                EXPECT_EQ(hashIdentityKey(std::string_view(buffer).substr(offset, n)), expected);
                EXPECT_EQ(hashSingleFieldIdentityKey(std::string_view(buffer).substr(offset, n)),
                          hashSingleFieldIdentityKey(key));
            }
        }
        if (n > 0) {
            std::string changed = key;
            // Changing either the last or the first byte must change the hash.
            changed.back() = changed.back() == 'z' ? 'y' : 'z';
            EXPECT_NE(hashIdentityKey(changed), expected);
            changed = key;
            changed.front() = changed.front() == 'z' ? 'y' : 'z';
            EXPECT_NE(hashIdentityKey(changed), expected);
        }
    }
}

}  // namespace
}  // namespace zarev::wb
