/*
 * Tests for normalizeTransactionRecords, which turns a parsed JSON array or a vector of records
 * into cleaned TransactionRecord values. The tests check several rules: loosely typed amounts,
 * times and counts; dropping elements that lack both endpoints; free generated ids with one
 * counter per load; chain, network and node ids rederived from addresses; and operations kept or
 * rebuilt. Further tests feed results back through serializeTransactionRecords and
 * appendTransactionRecordJson, and expect a reload, a chunked large load and a small load to give
 * identical records. The SharedText tests check storage sharing, inline short texts and arena
 * texts that outlive their arena. The helpers load, loadOne, repeat and sampleRecords build the
 * inputs.
 */
#include "workbench/domain/transaction_records.h"

#include "workbench/domain/addresses.h"
#include "workbench/domain/identity_keys.h"
#include "workbench/domain/operation_schema.h"
#include "workbench/utils/amounts.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zarev::wb {
namespace {

// kEvmAUpper is kEvmA with its hex digits in upper case, so tests can check that loading folds
// case back to the kEvmA form.
const std::string kEvmA = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kEvmAUpper = "0x52908400098527886E0F7030069857D2E4169EE7";
const std::string kEvmB = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
// The lower-case form expected for the token address after the upper-case mint text in the token
// fallback test.
const std::string kUsdt = "0xdac17f958d2ee523a2206206994597c13d831ec7";
const std::string kTronA = "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t";
const std::string kTronB = "TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7";
const std::string kBtcA = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa";
const std::string kBtcB = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
const std::string kSolA = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
const std::string kSolB = "So11111111111111111111111111111111111111112";
// Sample records for non-EVM chains use this hash with its first two characters cut off through
// substr(2).
const std::string kHash = "0x5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060";

// boost::json::parse throws on malformed text, so every test input must be valid JSON even when
// its members are meant to be rejected.
std::vector<TransactionRecord> load(std::string_view text) { return normalizeTransactionRecords(boost::json::parse(text)); }

// One stored element with the given members added to a plain EVM transfer.
TransactionRecord loadOne(std::string_view members) {
    // The base element has id "1:0", datasetId 1, both EVM endpoints, chain code and network.
    // Caller members are appended after a comma before the object and array are closed.
    std::string text = R"([{"id": "1:0", "datasetId": 1, "fromAddress": ")" + kEvmA + R"(", "toAddress": ")" + kEvmB +
                       R"(", "chainCode": "evm", "networkKey": "ethereum")";
    // With empty members loadOne gives the plain transfer, which the token fallback test uses to
    // see the defaults.
    if (!members.empty()) text += std::string(", ") + std::string(members);
    text += "}]";
    const auto records = load(text);
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. On failure a default record is returned so the calling test goes on and
    // reports its own field mismatches.
    EXPECT_EQ(records.size(), 1u) << text;
    return records.empty() ? TransactionRecord{} : records[0];
}

// Builds long inputs by concatenation; a count of zero gives an empty string.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// The exact text "12.340" loses its trailing zero. The approximate value and the decimal count (2
// fraction digits) are then derived from the trimmed text even though value and valueDecimals were
// null.
TEST(TransactionRecordsTest, UnknownTimeAndValueLoadAsUnknownNotZero) {
    TransactionRecord r = loadOne(R"("timeMs": null, "value": null, "valueDecimals": null, "valueExact": "12.340")");
    EXPECT_TRUE(std::isnan(r.timeMs));
    EXPECT_EQ(r.valueExact, "12.34");
    EXPECT_EQ(r.value, 12.34);
    EXPECT_EQ(r.valueDecimals, 2);

    // Empty strings mean unknown. Time and value become NaN rather than 0, and without an exact
    // amount no decimal count is derived.
    r = loadOne(R"("timeMs": "", "value": "", "valueDecimals": "")");
    EXPECT_TRUE(std::isnan(r.timeMs));
    EXPECT_TRUE(std::isnan(r.value));
    EXPECT_EQ(r.valueExact, "");
    EXPECT_EQ(r.valueDecimals, std::nullopt);
}

TEST(TransactionRecordsTest, AmountAndTimeReadTolerantly) {
    struct Case {
        std::string_view members;
        std::string_view exact;
        double value;
        std::optional<int> decimals;
    };
    // Traced rules from the table below. A comma thousands separator is removed and trailing zeros
    // trimmed, so "1,234.5000" gives "1234.5" with 1 decimal. A JSON number is accepted as exact
    // text. A value alone gives no exact text or decimals. A stated decimal count overrides the
    // derived one: 40 is capped at 36, "6.9" truncates to 6 and -3 raises to 0. When both are
    // given the exact amount wins over value 99.
    const Case cases[] = {
        {R"("valueExact": "1,234.5000")", "1234.5", 1234.5, 1},
        {R"("valueExact": 0.1)", "0.1", 0.1, 1},
        {R"("value": "12.5")", "", 12.5, std::nullopt},
        {R"("value": "abc")", "", NAN, std::nullopt},
        {R"("valueExact": "5", "valueDecimals": 40)", "5", 5, 36},
        {R"("valueExact": "5", "valueDecimals": "6.9")", "5", 5, 6},
        {R"("valueExact": "5", "valueDecimals": -3)", "5", 5, 0},
        {R"("valueExact": "-0.25", "value": 99)", "-0.25", -0.25, 2},
    };
    for (const auto& c : cases) {
        const TransactionRecord r = loadOne(c.members);
        EXPECT_EQ(r.valueExact, c.exact) << c.members;
        // NaN never compares equal to itself, so unknown values are checked with isnan instead of
        // EXPECT_EQ.
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(r.value)) << c.members;
        else EXPECT_EQ(r.value, c.value) << c.members;
        EXPECT_EQ(r.valueDecimals, c.decimals) << c.members;
    }

    // The approximate value is the double nearest to the exact amount, also beyond the range of doubles.
    for (const std::string& exact : {std::string("0.1"), std::string("-1234.000000000000000000000001"),
                                    std::string("123456789012345678901234567890"), "1" + repeat("0", 400),
                                    "-" + repeat("9", 330), "0." + repeat("0", 400) + "7"}) {
        // Some of these texts have magnitudes beyond or below what a double holds. The test
        // therefore pins the load to the same conversion function rather than to a literal, using
        // exact double equality.
        const TransactionRecord r = loadOne(R"("valueExact": ")" + exact + R"(")");
        EXPECT_EQ(r.value, decimalTextToApproxNumber(exact)) << exact;
    }

    // A JSON number, a numeric string and an ISO-style UTC text naming the same instant all load
    // as the same millisecond count.
    EXPECT_EQ(loadOne(R"("timeMs": 1700000000000)").timeMs, 1700000000000);
    EXPECT_EQ(loadOne(R"("timeMs": "1700000000000")").timeMs, 1700000000000);
    EXPECT_EQ(loadOne(R"("timeMs": "2023-11-14T22:13:20Z")").timeMs, 1700000000000);
    // Text that is neither a number nor a date gives an unknown time, not zero.
    EXPECT_TRUE(std::isnan(loadOne(R"("timeMs": "soon")").timeMs));
}

TEST(TransactionRecordsTest, ElementsWithoutBothEndpointsAreDropped) {
    // Element a has an empty sender, b only whitespace and an empty fallback, c an address
    // containing a tab, and e no receiver. Element d has no fromAddress but a "tron:"-prefixed
    // "from" node id. The three non-object elements are skipped.
    const std::string text = R"([
        {"id": "a", "fromAddress": "", "toAddress": ")" + kEvmB + R"("},
        {"id": "b", "fromAddress": "   ", "from": "", "toAddress": ")" + kEvmB + R"("},
        {"id": "c", "fromAddress": "bad\taddress", "toAddress": ")" + kEvmB + R"("},
        {"id": "d", "from": "tron:)" + kTronA + R"(", "to": ")" + kTronB + R"("},
        {"id": "e", "fromAddress": ")" + kEvmA + R"("},
        "not a record", 7, null
    ])";
    const auto records = load(text);
    // ASSERT stops the test before records[0] is read when the count is wrong.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, "d");
    // The sender address is recovered from the composite "from" id with its chain prefix removed.
    EXPECT_EQ(records[0].fromAddress, kTronA);
    // A top-level object instead of an array gives an empty result rather than an exception.
    EXPECT_TRUE(normalizeTransactionRecords(boost::json::parse(R"({"id": "x"})")).empty());
}

TEST(TransactionRecordsTest, TakenOrEmptyIdsGetTheNextFreeGeneratedId) {
    const std::string pair = R"("fromAddress": ")" + kEvmA + R"(", "toAddress": ")" + kEvmB + R"(")";
    // Trace of the counter. Element 0 keeps "1:0". Element 1 trims to "1:0", which is taken, so it
    // gets tx:4:0 from its dataset and counter 0. The empty id gets tx:2:1 with datasetId 2.9
    // truncated. The missing id gets tx:1:2 with dataset 0 replaced by 1. The stored tx:1:3 is
    // free and kept. The last stored tx:4:0 is taken, and the counter at 3 finds tx:1:3 taken too,
    // so it gives tx:1:4.
    const auto records = load(std::string("[") +                              //
                              R"({"id": "1:0", "datasetId": 1, )" + pair + "}," +    //
                              R"({"id": " 1:0 ", "datasetId": 4, )" + pair + "}," +  //
                              R"({"id": "", "datasetId": 2.9, )" + pair + "}," +     //
                              R"({"datasetId": 0, )" + pair + "}," +                 //
                              R"({"id": "tx:1:3", "datasetId": 1, )" + pair + "}," + //
                              R"({"id": "tx:4:0", "datasetId": 1, )" + pair + "}" +  //
                              "]");
    std::vector<std::string> ids;
    for (const auto& r : records) ids.push_back(r.id);
    // One counter for the whole load; an id already given is passed over, and
    // a stored id equal to an earlier generated one is taken too.
    EXPECT_EQ(ids, (std::vector<std::string>{"1:0", "tx:4:0", "tx:2:1", "tx:1:2", "tx:1:3", "tx:1:4"}));
    // A fractional dataset id is truncated, not rounded.
    EXPECT_EQ(records[2].datasetId, 2);
    // A dataset id of 0 is replaced by 1.
    EXPECT_EQ(records[3].datasetId, 1);
}

TEST(TransactionRecordsTest, NodeIdsAreRederivedFromTheAddresses) {
    struct Case {
        std::string members;
        std::string_view chainCode;
        std::string_view networkKey;
        std::string from;
        std::string to;
    };
    // Taken together, the cases show an order. Recognised address forms decide the chain code,
    // then the prefixes of composite node ids, then chain labels. An EVM network comes from the
    // chain label or network key and prefixes the node ids, while a non-EVM chain uses its own
    // code as network. In the first case the upper-case sender is also lower-cased.
    const Case cases[] = {
        // A generic EVM id on a stated network.
        {R"("fromAddress": ")" + kEvmAUpper + R"(", "toAddress": ")" + kEvmB + R"(", "from": "evm:)" + kEvmA +
             R"(", "chain": "BASE", "chainCode": "evm")",
         "evm", "base", "base:" + kEvmA, "base:" + kEvmB},
        // The stated chain loses against the address forms.
        {R"("fromAddress": ")" + kTronA + R"(", "toAddress": ")" + kTronB + R"(", "chainCode": "evm")", "tron", "tron",
         "tron:" + kTronA, "tron:" + kTronB},
        // Only node ids: their addresses.
        {R"("from": "bitcoin:)" + kBtcA + R"(", "to": ")" + kBtcB + R"(")", "bitcoin", "bitcoin", "bitcoin:" + kBtcA,
         "bitcoin:" + kBtcB},
        // Addresses of no known form: the chain of the composite ids.
        {R"("fromAddress": "abc", "toAddress": "def", "fromNodeId": "solana:abc", "toNodeId": "solana:def")", "solana",
         "solana", "solana:abc", "solana:def"},
        // Nothing but the chain label.
        {R"("fromAddress": "abc", "toAddress": "def", "fromChain": "Tron")", "tron", "tron", "tron:abc", "tron:def"},
        // No chain at all: the bare addresses.
        {R"("fromAddress": "abc", "toAddress": "def")", "", "", "abc", "def"},
        // A non-EVM chain is its own network, whatever network the record names.
        {R"("fromAddress": ")" + kTronA + R"(", "toAddress": ")" + kTronB + R"(", "networkKey": "base", "chain": "ETH")",
         "tron", "tron", "tron:" + kTronA, "tron:" + kTronB},
        {R"("fromAddress": ")" + kSolA + R"(", "toAddress": ")" + kSolB + R"(", "chainCode": "solana", "networkKey": "xrp")",
         "solana", "solana", "solana:" + kSolA, "solana:" + kSolB},
        // A network key alone on EVM addresses.
        {R"("fromAddress": ")" + kEvmA + R"(", "toAddress": ")" + kEvmB + R"(", "networkKey": "42161")", "evm",
         "arbitrum", "arbitrum:" + kEvmA, "arbitrum:" + kEvmB},
    };
    for (const auto& c : cases) {
        // Each case is the only member list of a one-element array, so no base fields from loadOne
        // interfere.
        const auto records = load("[{" + c.members + "}]");
        ASSERT_EQ(records.size(), 1u) << c.members;
        const TransactionRecord& r = records[0];
        EXPECT_EQ(r.chainCode, c.chainCode) << c.members;
        EXPECT_EQ(r.networkKey, c.networkKey) << c.members;
        EXPECT_EQ(r.from, c.from) << c.members;
        EXPECT_EQ(r.to, c.to) << c.members;
        // The node id fields mirror from and to after the load, whatever node ids the input
        // stated.
        EXPECT_EQ(r.fromNodeId, r.from);
        EXPECT_EQ(r.toNodeId, r.to);
    }
}

TEST(TransactionRecordsTest, StoredAddressesNormaliseAsAnyAddress) {
    // Stored addresses are usually canonical already and read without the general rule; every form must still give
    // what normalizeAddress gives, for the endpoints and for the token address.
    const std::string cases[] = {
        kEvmA, kEvmAUpper, kTronA, kBtcA, kBtcB, "BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", "Bc1Qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
        kSolA, "rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh", "0xABCDEFG", "0X52908400098527886E0F7030069857D2E4169EE7", "0xAB",
        "bc1", "BC1O", "ABC", "a~b!", " " + kEvmAUpper + " ", "evm:" + kEvmAUpper, "base:" + kEvmA, "tron:unknown:" + kTronA,
        "bridge:LiFi:Stargate V2", "xbridge:", "addr\\u0001ess", "caf\\u00e9", "0x" + repeat("A", 300), repeat("x", 256),
        repeat("y", 257),
    };
    for (const std::string& text : cases) {
        const std::string expected = normalizeAddress(boost::json::parse("\"" + text + "\"").as_string().c_str());
        // The same text is used as sender and token address. The token "T" is given so the token
        // address is read from the input rather than filled by the token fallback.
        const auto records = load(R"([{"fromAddress": ")" + text + R"(", "toAddress": ")" + kEvmB +
                                  R"(", "token": "T", "tokenAddress": ")" + text + R"("}])");
        // An address that normalises to empty leaves the element without a sender, so the whole
        // element is dropped.
        if (expected.empty()) {
            EXPECT_TRUE(records.empty()) << text;
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << text;
        EXPECT_EQ(records[0].fromAddress, expected) << text;
        EXPECT_EQ(records[0].tokenAddress, expected) << text;
    }
}

TEST(TransactionRecordsTest, TokenFieldsFallBackInOrder) {
    // With no token members at all, every token field is filled with "UNKNOWN".
    TransactionRecord r = loadOne("");
    EXPECT_EQ(r.token, "UNKNOWN");
    EXPECT_EQ(r.tokenSymbol, "UNKNOWN");
    EXPECT_EQ(r.tokenDisplay, "UNKNOWN");
    EXPECT_EQ(r.tokenCanonical, "UNKNOWN");
    EXPECT_EQ(r.tokenAddress, "UNKNOWN");

    // A trimmed token fills every other token field, mint included.
    r = loadOne(R"("token": " USDT ")");
    EXPECT_EQ(r.token, "USDT");
    EXPECT_EQ(r.tokenSymbol, "USDT");
    EXPECT_EQ(r.tokenDisplay, "USDT");
    EXPECT_EQ(r.tokenCanonical, "USDT");
    EXPECT_EQ(r.tokenAddress, "USDT");
    EXPECT_EQ(r.mint, "USDT");

    // tokenCanonical keeps the mint text as written, upper case included, while tokenAddress and
    // mint get the normalised lower-case address.
    r = loadOne(R"("token": "USDT", "tokenDisplay": "Tether", "mint": ")" + std::string("0xDAC17F958D2EE523A2206206994597C13D831EC7") + R"(")");
    EXPECT_EQ(r.tokenSymbol, "USDT");
    EXPECT_EQ(r.tokenDisplay, "Tether");
    EXPECT_EQ(r.tokenCanonical, "0xDAC17F958D2EE523A2206206994597C13D831EC7");
    EXPECT_EQ(r.tokenAddress, kUsdt);
    EXPECT_EQ(r.mint, kUsdt);

    // An empty tokenSymbol falls back to tokenDisplay, but token itself stays "UNKNOWN".
    r = loadOne(R"("tokenDisplay": "Wrapped", "tokenSymbol": "")");
    EXPECT_EQ(r.token, "UNKNOWN");
    EXPECT_EQ(r.tokenSymbol, "Wrapped");
    EXPECT_EQ(r.tokenDisplay, "Wrapped");
}

TEST(TransactionRecordsTest, TagsMemosIndexesAndOrderUnderTheirOtherNames) {
    // A null sourceTag lets fromTag 12.8 supply "12" by truncation, so the later "SourceTag" of
    // "99" is never used. to_tag and memo_text are trimmed, and memo_text also loses its control
    // character. A numeric 0 becomes the text "0", and "3.9" truncates to order 3.
    TransactionRecord r = loadOne(
        R"("sourceTag": null, "fromTag": 12.8, "SourceTag": "99", "to_tag": " gate ", "memo_text": " hi\u0001 ",
           "logIndex": 0, "txIndex": 12, "operationOrder": "3.9", "direction": " out ")");
    EXPECT_EQ(r.sourceTag, "12");
    EXPECT_EQ(r.destinationTag, "gate");
    EXPECT_EQ(r.memo, "hi");
    EXPECT_EQ(r.logIndex, "0");
    EXPECT_EQ(r.txIndex, "12");
    EXPECT_EQ(r.operationOrder, 3);
    EXPECT_EQ(r.direction, "out");

    // An empty but present sourceTag stops the fallback to fromTag. A 1300-character memo is cut
    // to 1200 characters plus a three-byte UTF-8 suffix. A negative operation order is unknown.
    r = loadOne(R"("sourceTag": "", "fromTag": 5, "memo": ")" + repeat("m", 1300) + R"(", "operationOrder": -1)");
    EXPECT_EQ(r.sourceTag, "");  // present, though empty
    EXPECT_EQ(r.memo, repeat("m", 1200) + "\xE2\x80\xA6");
    EXPECT_EQ(r.operationOrder, std::nullopt);
    EXPECT_EQ(loadOne(R"("operationOrder": "abc")").operationOrder, std::nullopt);
}

TEST(TransactionRecordsTest, BitcoinFlagsNeedExactlyTrueAndFullConfidence) {
    // Only a JSON boolean true with confidence exactly 1 keeps the change flag, and the reason is
    // trimmed.
    TransactionRecord r = loadOne(R"("changeLikely": true, "changeConfidence": 1, "changeReason": " reuse ")");
    EXPECT_TRUE(r.changeLikely);
    EXPECT_EQ(r.changeConfidence, 1);
    EXPECT_EQ(r.changeReason, "reuse");

    // A partial confidence, or the string "true", clears the flag, zeroes the confidence and
    // empties the reason together.
    for (const std::string_view members : {R"("changeLikely": true, "changeConfidence": 0.5, "changeReason": "x")",
                                           R"("changeLikely": "true", "changeConfidence": 1, "changeReason": "x")"}) {
        r = loadOne(members);
        EXPECT_FALSE(r.changeLikely) << members;
        EXPECT_EQ(r.changeConfidence, 0) << members;
        EXPECT_EQ(r.changeReason, "") << members;
    }

    // coinJoinLikely given as the number 1 reads as false. Cluster members are trimmed,
    // lower-cased where the address form allows, deduplicated and stripped of empties, and a
    // number is turned into text. fromClusterCount 1 is raised to the 3 members kept. "4.7"
    // truncates to 4, -2 raises to 0 and 3.9 truncates to 3. fetchedAt is kept verbatim, spaces
    // included.
    r = loadOne(R"("bitcoinImportCluster": true, "bitcoinImportClusterReason": "inputs", "coinJoinLikely": 1,
                   "fromClusterMembers": [")" + kBtcA + R"(", " )" + kBtcA + R"( ", "BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", "", 5],
                   "fromClusterCount": 1, "toClusterCount": "4.7", "bitcoinInputCount": -2, "bitcoinOutputCount": 3.9,
                   "fetchedAt": " 2024-01-01 ")");
    EXPECT_TRUE(r.bitcoinImportCluster);
    EXPECT_EQ(r.bitcoinImportClusterReason, "inputs");
    EXPECT_FALSE(r.coinJoinLikely);
    EXPECT_EQ(r.fromClusterMembers, (std::vector<std::string>{kBtcA, kBtcB, "5"}));
    EXPECT_EQ(r.fromClusterCount, 3);
    EXPECT_EQ(r.toClusterCount, 4);
    EXPECT_EQ(r.bitcoinInputCount, 0);
    EXPECT_EQ(r.bitcoinOutputCount, 3);
    EXPECT_EQ(r.fetchedAt, " 2024-01-01 ");
}

TEST(TransactionRecordsTest, TheStoredOperationSurvivesTheLoad) {
    // The stored operation's id is copied to the record. Its operationOrder comes out as 7, though
    // neither the record nor the operation states an order.
    TransactionRecord r = loadOne(R"("token": "ETH", "txHash": ")" + kHash + R"(",
        "operation": {"operationId": "trace-7", "operationType": "internal_transfer",
                      "asset": {"name": "Ether"}, "source": {"kind": "internal_trace", "confidenceReason": "trace"},
                      "confidence": 0.5})");
    EXPECT_EQ(r.operationId, "trace-7");
    ASSERT_TRUE(r.operation.has_value());
    EXPECT_EQ(r.operation->operationId, "trace-7");
    EXPECT_EQ(r.operation->operationType, "internal_transfer");
    EXPECT_EQ(r.operation->source.kind, "internal_trace");
    EXPECT_EQ(r.operation->source.confidenceReason, "trace");
    EXPECT_EQ(r.operation->asset.name, "Ether");
    EXPECT_EQ(r.operation->confidence, 0.5);
    EXPECT_EQ(r.operation->operationOrder, 7);

    // Without one the operation is built from the record.
    r = loadOne(R"("token": "ETH", "txHash": ")" + kHash + R"(", "logIndex": "4", "operation": "broken")");
    ASSERT_TRUE(r.operation.has_value());
    EXPECT_EQ(r.operation->operationId, "4");
    EXPECT_EQ(r.operation->operationType, "native_transfer");
}

// Records of every chain, as a workspace holds them.
std::vector<TransactionRecord> sampleRecords() {
    // Fills an EVM record with fixed endpoints, hash, amount, time and csv source. Callers vary
    // only the network, token, token address and log index.
    const auto evm = [](std::string_view network, std::string_view token, std::string_view tokenAddress,
                        std::string_view logIndex) {
        TransactionRecord r;
        r.fromAddress = kEvmA;
        r.toAddress = kEvmB;
        r.chainCode = "evm";
        r.networkKey = network;
        r.token = token;
        r.tokenAddress = tokenAddress;
        r.logIndex = logIndex;
        r.txHash = kHash;
        r.valueExact = "1.5";
        r.timeMs = 1700000000000;
        // The chained assignment sets sourceType and sourceProvider to the same text.
        r.sourceType = r.sourceProvider = "csv";
        return r;
    };
    std::vector<TransactionRecord> out;
    out.push_back(evm("ethereum", "USDT", kUsdt, "0x1a"));
    out.push_back(evm("base", "ETH", "", ""));
    // out.back() edits the record just pushed, here the base-network native transfer.
    out.back().tabKey = "native";
    out.back().txIndex = "2";
    out.push_back(evm("bsc", "BNB", "", ""));
    // This record has unknown time and amount, so the round trip must keep null values rather than
    // turn them into zero.
    out.back().timeMs = NAN;
    out.back().valueExact = "";
    out.back().value = NAN;
    {
        TransactionRecord r;
        r.fromAddress = kTronA;
        r.toAddress = kTronB;
        // This TRON record carries only the chain label "TRX" and no chain code, so the chain must
        // be derived from the addresses and the label.
        r.chain = "TRX";
        r.token = "USDT";
        r.tokenCanonical = kTronA;
        r.txIndex = "tron-op-4";
        r.txHash = std::string(kHash).substr(2);
        r.valueExact = "100";
        out.push_back(r);
    }
    {
        TransactionRecord r;
        r.fromAddress = kBtcA;
        r.toAddress = kBtcB;
        r.chainCode = "bitcoin";
        r.token = "BTC";
        r.txIndex = "1";
        r.txHash = std::string(kHash).substr(2);
        r.valueExact = "0.00012";
        r.changeLikely = true;
        r.changeConfidence = 1;
        r.changeReason = "reuse";
        // An OP_RETURN payload given positionally; the round-trip test compares these payloads
        // after a reload.
        r.opReturnPayloads.push_back({1, "68656c6c6f", "hello", "hello"});
        r.fromClusterMembers = {kBtcA, "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq"};
        r.fromClusterCount = 5;
        r.bitcoinImportCluster = true;
        out.push_back(r);
    }
    {
        TransactionRecord r;
        r.fromAddress = kSolA;
        r.toAddress = kSolB;
        r.chainCode = "solana";
        r.token = "USDC";
        r.mint = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
        r.operationId = "token:inner:3:2";
        r.txHash = "5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW";
        r.valueExact = "2";
        out.push_back(r);
    }
    {
        TransactionRecord r;
        r.fromAddress = "rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh";
        r.toAddress = "rhub8VRN55s94qWKDv6jmDy1pUykJzF3wq";
        r.chainCode = "xrp";
        // An XRP issued token written as symbol, a dot, then the issuer address, with the symbol
        // also given separately.
        r.token = "USD.rhub8VRN55s94qWKDv6jmDy1pUykJzF3wq";
        r.tokenSymbol = "USD";
        r.destinationTag = "12345";
        r.memo = "invoice 7";
        r.valueExact = "10";
        out.push_back(r);
    }
    // Ids are set last so that record i has id "3:i", matching its position.
    for (std::size_t i = 0; i < out.size(); ++i) out[i].id = "3:" + std::to_string(i);
    return out;
}

TEST(TransactionRecordsTest, ASavedAndReloadedWorkspaceLoadsTheSameRecords) {
    // The vector overload normalises records that are already in memory; the two later calls go
    // through the JSON text.
    const auto first = normalizeTransactionRecords(sampleRecords());
    const auto second = normalizeTransactionRecords(boost::json::parse(serializeTransactionRecords(first)));
    const auto third = normalizeTransactionRecords(boost::json::parse(serializeTransactionRecords(second)));
    ASSERT_EQ(second.size(), first.size());
    // One reload settles every derived field; from then on a reload changes nothing.
    EXPECT_EQ(serializeTransactionRecords(third), serializeTransactionRecords(second));
    for (std::size_t i = 0; i < first.size(); ++i) {
        // Identity lookup keys and canonical identities must not change across reloads, or saved
        // references to a transaction would no longer match.
        EXPECT_EQ(getTransactionIdentityLookupKeys(second[i]), getTransactionIdentityLookupKeys(first[i])) << i;
        EXPECT_EQ(buildCanonicalTransactionIdentity(third[i]), buildCanonicalTransactionIdentity(first[i])) << i;
        // operation is dereferenced without a check, which relies on every loaded record carrying
        // an operation, as the other tests assert.
        EXPECT_EQ(second[i].operation->source.kind, first[i].operation->source.kind) << i;
        EXPECT_EQ(second[i].operation->source.tabKey, first[i].operation->source.tabKey) << i;
        EXPECT_EQ(second[i].operation->operationType, first[i].operation->operationType) << i;
        EXPECT_EQ(second[i].operation->asset, first[i].operation->asset) << i;
    }
    EXPECT_EQ(second[1].tabKey, "native");
    EXPECT_EQ(second[4].opReturnPayloads, first[4].opReturnPayloads);
    EXPECT_EQ(second[4].fromClusterCount, 5);
}

TEST(TransactionRecordsTest, RecordsInMemoryLoadLikeTheirStoredForm) {
    const auto records = sampleRecords();
    const auto inMemory = normalizeTransactionRecords(records);
    std::string stored = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) stored += ",";
        // The raw, unnormalised sample records are written as JSON here, so both paths start from
        // the same input.
        appendTransactionRecordJson(stored, records[i]);
    }
    stored += "]";
    const auto fromJson = normalizeTransactionRecords(boost::json::parse(stored));
    EXPECT_EQ(serializeTransactionRecords(inMemory), serializeTransactionRecords(fromJson));
}

TEST(TransactionRecordsTest, LargeLoadsGiveTheSameRecordsAsSmallOnes) {
    // Large lists are loaded in parts; the result is the one of one part at a time.
    std::vector<TransactionRecord> many;
    const auto sample = sampleRecords();
    for (std::size_t i = 0; i < 40000; ++i) {
        TransactionRecord r = sample[i % sample.size()];
        // Every ninth id is empty, and from element 30000 onward the ids repeat earlier ones. The
        // load must therefore generate ids for empty ones and for taken ones.
        r.id = i % 9 == 0 ? SharedText() : SharedText(std::to_string(i % 30000));
        r.valueExact = std::to_string(i);
        many.push_back(r);
    }
    const auto all = normalizeTransactionRecords(many);
    ASSERT_EQ(all.size(), many.size());
    // The first 5000 elements loaded on their own must give the same records as the first 5000 of
    // the full load. Generated ids must therefore follow element order even when the large list is
    // split.
    std::vector<TransactionRecord> head(many.begin(), many.begin() + 5000);
    const auto small = normalizeTransactionRecords(head);
    for (std::size_t i = 0; i < small.size(); ++i) {
        std::string a;
        std::string b;
        appendTransactionRecordJson(a, all[i]);
        appendTransactionRecordJson(b, small[i]);
        EXPECT_EQ(a, b) << i;
    }
    std::vector<std::string> ids;
    for (const auto& r : all) ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    // After sorting, any duplicate id would sit next to its twin; finding none proves every id is
    // unique.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(TransactionRecordsTest, LargeStoredListsLoadLikeTheRecordsInMemory) {
    // A large stored list is loaded in chunks on several threads; ids are checked over the whole list.
    struct Case {
        const char* name;
        bool repeated;      // some ids taken by an earlier record
        bool messy;         // also empty and generated ids, dropped and skipped elements
        std::size_t count = 20000;
        bool repeatedLate = false;  // only the last two ids taken, far apart from the first ones
    };
    for (const Case c : {Case{"distinct ids", false, false}, Case{"repeated ids", true, false},
                         Case{"messy ids", true, true}, Case{"long list, distinct ids", false, false, 70000},
                         Case{"long list, two late repeats", false, false, 70000, true}}) {
        const auto sample = sampleRecords();
        std::vector<TransactionRecord> many;
        for (std::size_t i = 0; i < c.count; ++i) {
            TransactionRecord r = sample[i % sample.size()];
            r.id = "5:" + std::to_string(i);
            // Every fifth id becomes i modulo 9000. From element 9000 onward it can repeat an id
            // already held; for example element 15000 gets "5:6000", held by element 6000.
            if (c.repeated && i % 5 == 0) r.id = "5:" + std::to_string(i % 9000);
            // Both late ids were first taken by elements 100 and 103, tens of thousands of
            // elements earlier, so the duplicate check must span the whole list rather than one
            // chunk.
            if (c.repeatedLate && i == c.count - 2) r.id = "5:100";
            if (c.repeatedLate && i == c.count - 1) r.id = "5:103";
            if (c.messy) {
                if (i % 7 == 0) r.id = SharedText();
                else if (i == 19999) r.id = "tx:1:0";               // taken by a generated one
                // Elements 999, 1999, up to 19999 lose their sender and are dropped, 20 in all,
                // which the size check accounts for.
                if (i % 1000 == 999) r.fromAddress = SharedText();  // dropped
            }
            r.valueExact = std::to_string(i);
            many.push_back(r);
        }
        std::string stored = "[";
        for (std::size_t i = 0; i < many.size(); ++i) {
            if (i > 0) stored += ",";
            // Non-record values are added before some elements to check that skipping them does
            // not shift the ids of later records.
            if (c.messy && i % 3000 == 1) stored += "7,null,";  // not records: skipped
            appendTransactionRecordJson(stored, many[i]);
        }
        stored += "]";
        const auto inMemory = normalizeTransactionRecords(many);
        const auto fromJson = normalizeTransactionRecords(boost::json::parse(stored));
        ASSERT_EQ(fromJson.size(), inMemory.size()) << c.name;
        EXPECT_EQ(fromJson.size(), c.messy ? c.count - 20 : c.count) << c.name;
        for (std::size_t i = 0; i < inMemory.size(); ++i) {
            std::string a;
            std::string b;
            appendTransactionRecordJson(a, fromJson[i]);
            appendTransactionRecordJson(b, inMemory[i]);
            // ASSERT stops at the first mismatch so that one fault does not report tens of
            // thousands of failures.
            ASSERT_EQ(a, b) << c.name << " " << i;
        }
        EXPECT_EQ(fromJson[1].id, "5:1") << c.name;
        if (c.repeated) {
            // The records carry no datasetId, so generated ids use dataset 1, as the id test shows
            // for a dataset of 0.
            EXPECT_EQ(fromJson[15000].id.view().substr(0, 5), "tx:1:") << c.name;
        } else if (c.repeatedLate) {
            EXPECT_EQ(fromJson[100].id, "5:100") << c.name;
            EXPECT_EQ(fromJson[c.count - 2].id.view().substr(0, 5), "tx:1:") << c.name;
            EXPECT_EQ(fromJson[c.count - 1].id.view().substr(0, 5), "tx:1:") << c.name;
            // The element just before the two late repeats keeps its own id, so only the taken ids
            // were replaced.
            EXPECT_EQ(fromJson[c.count - 3].id, "5:" + std::to_string(c.count - 3)) << c.name;
        } else {
            EXPECT_EQ(fromJson.back().id, "5:" + std::to_string(c.count - 1)) << c.name;
        }
    }
}

TEST(TransactionRecordsTest, StoredOperationsLoadAsTheGeneralBuilderBuildsThem) {
    // The load builds the operation of a stored record straight from the record's fields; it must give what
    // normalizeCanonicalOperation gives for the stored operation over the loaded record.
    std::vector<std::string> elements;
    // The saved elements cover each sample chain, OP_RETURN payloads and an XRP issued token.
    for (const auto& r : normalizeTransactionRecords(sampleRecords())) {
        std::string element;
        appendTransactionRecordJson(element, r);
        elements.push_back(element);  // stored as saved: every chain, OP_RETURN payloads, an XRP issued token
    }
    // The prefix leaves the object open; each member list below closes it with its operation and
    // "}".
    const std::string evm = R"({"id": "1:0", "fromAddress": ")" + kEvmA + R"(", "toAddress": ")" + kEvmB +
                            R"(", "chainCode": "evm", "networkKey": "ethereum", "txHash": ")" + kHash + R"(", )";
    for (const std::string& members : {
             // The variants include an empty operation, and an operation whose members contradict
             // the record or are malformed: wrong chain, a bad confidence, a negative decimal
             // count and separator commas. Others add non-object amounts or assets, null members,
             // and a missing id.
             std::string(R"("token": "USDT", "tokenAddress": ")") + kUsdt + R"(", "logIndex": "0x1a", "operation": {}})",
             std::string(R"("token": "ETH", "valueExact": "1.50", "operation": {"operationId": " op-3 ", "chainCode": "tron",
                 "networkKey": "base", "txHash": "0xother", "from": "x", "toNodeId": "bridge:lifi:stargate",
                 "asset": {"address": "ETH", "symbol": "eth", "decimals": -2}, "amount": "1,000.50",
                 "source": {"confidenceReason": "r"}, "confidence": "  ", "timestampMs": "abc", "operationOrder": " "}})"),
             std::string(R"("token": "USDC", "valueExact": "2", "valueDecimals": 6, "txIndex": "4", "operation": {"operationId": "",
                 "asset": {"name": "USD Coin", "canonical": "usdc"}, "amount": {"exact": "2.000", "value": "7", "raw": "2000000",
                 "decimals": 6.7}, "operationType": "swap", "source": {"kind": "custom"}, "confidence": 3, "timestampMs": 5}})"),
             std::string(R"("token": "ETH", "sourceProvider": "LiFi", "tabKey": "Internal", "operationId": "native:balance-delta:7:x",
                 "operation": {"operationOrder": "12", "confidence": null, "timestampMs": null, "amount": null}})"),
             std::string(R"("token": "ETH", "chainCode": "solana", "operationId": "token:inner:3:2", "operation": {"asset": 7}})"),
             std::string(R"("token": "BNB", "networkKey": "bsc", "tabKey": "internal", "operation": {"operationId": "hash:1"}})"),
             std::string(R"("valueExact": "5", "operation": {"networkKey": "evm", "fromNodeId": "evm:)") + kEvmAUpper + R"("}})",
             // Without any id the operation id is composed from the movement.
             std::string(R"("token": "USDT", "valueExact": "9", "operation": {"asset": {"symbol": "USDT"}}})"),
         }) {
        elements.push_back(evm + members);
    }
    for (const std::string& element : elements) {
        const auto loaded = load("[" + element + "]");
        ASSERT_EQ(loaded.size(), 1u) << element;
        ASSERT_TRUE(loaded[0].operation.has_value()) << element;
        const boost::json::value stored = boost::json::parse(element);
        TransactionRecord record = loaded[0];
        // The operation is cleared so that the general builder sees only the record's own fields
        // plus the stored operation object, as the loader does.
        record.operation.reset();
        std::string expected;
        // if_contains gives a null pointer when the element has no operation member, and that
        // pointer is passed to the builder unchanged.
        appendCanonicalOperationJson(expected, normalizeCanonicalOperation(stored.get_object().if_contains("operation"), record));
        std::string actual;
        appendCanonicalOperationJson(actual, *loaded[0].operation);
        EXPECT_EQ(actual, expected) << element;
    }
}

TEST(TransactionRecordsTest, StoredFormHasTheFixedFieldOrder) {
    TransactionRecord r = loadOne(R"("value": null, "timeMs": null)");
    std::string text;
    appendTransactionRecordJson(text, r);
    const auto object = boost::json::parse(text).as_object();
    std::vector<std::string> keys;
    // boost::json::object keeps members in insertion order, so this list is the order in which
    // appendTransactionRecordJson writes them.
    for (const auto& member : object) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "datasetId", "from", "to", "fromAddress", "toAddress", "fromNodeId", "toNodeId", "token",
                        "tokenSymbol", "tokenDisplay", "tokenCanonical", "tokenAddress", "mint", "value", "valueExact",
                        "valueDecimals", "timeMs", "txHash", "chain", "chainCode", "networkKey", "sourceType",
                        "sourceProvider", "sourceLookupKey", "sourceTag", "destinationTag", "memo", "logIndex",
                        "txIndex", "operationId", "direction", "operationOrder", "changeLikely", "changeReason",
                        "changeConfidence", "opReturnPayloads", "bitcoinImportCluster", "bitcoinImportClusterReason",
                        "coinJoinLikely", "coinJoinReason", "fromClusterLabel", "toClusterLabel", "fromClusterMembers",
                        "toClusterMembers", "fromClusterCount", "toClusterCount", "bitcoinInputCount",
                        "bitcoinOutputCount", "fetchedAt", "operation"}));
    // Unknown NaN values are written as JSON null, not as a number.
    EXPECT_TRUE(object.at("value").is_null());
    EXPECT_TRUE(object.at("timeMs").is_null());
    EXPECT_TRUE(object.at("valueDecimals").is_null());
    // No chain was given, so the label written out is derived from the EVM ethereum network.
    EXPECT_EQ(object.at("chain").as_string(), "ETH");
    const auto& operation = object.at("operation").as_object();
    EXPECT_TRUE(operation.at("timestampMs").is_null());
    // The operation also writes its unknown timestamp and amount value as null.
    EXPECT_TRUE(operation.at("amount").as_object().at("value").is_null());
}

TEST(SharedTextTest, CopiesShareLongTextsAndShortOnesLiveInline) {
    SharedText shortText("ETH");
    SharedText longText(kEvmA);
    const SharedText copy = longText;
    // A copy of a long text points at the same storage rather than duplicating it.
    EXPECT_TRUE(copy.sharesStorageWith(longText));
    // Two equal short texts do not share storage, because short texts are held inside each object.
    EXPECT_FALSE(SharedText("ETH").sharesStorageWith(shortText));
    EXPECT_EQ(shortText, "ETH");
    EXPECT_EQ(shortText.size(), 3u);
    // Seven and eight characters sit on either side of the size above which the arena test expects
    // shared storage.
    EXPECT_EQ(SharedText("1234567").view(), "1234567");
    EXPECT_EQ(SharedText("12345678").view(), "12345678");
    EXPECT_TRUE(SharedText().empty());
    EXPECT_TRUE(SharedText("").empty());

    // Assigning a view of itself keeps the text; replacing leaves copies alone.
    SharedText text(kEvmA);
    // Assigning a view into the text itself must read the source before releasing the old storage,
    // or the view would dangle.
    text = text.view();
    EXPECT_EQ(text, kEvmA);
    // Replacing the text with a part of its own view gives a new value, and the earlier copy still
    // holds the full address.
    text = std::string_view(text).substr(2, 8);
    EXPECT_EQ(text, "52908400");
    EXPECT_EQ(copy, kEvmA);

    SharedText moved = std::move(longText);
    EXPECT_EQ(moved, kEvmA);
    // The moved-from text must be empty because the test reads it after the move.
    EXPECT_TRUE(longText.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    EXPECT_LT(SharedText("a"), SharedText("b"));
    // SharedText combines with std::string through operator+ and converts implicitly to
    // std::string.
    EXPECT_EQ(std::string("x:") + SharedText("y"), "x:y");
    const std::string converted = moved;
    EXPECT_EQ(converted, kEvmA);
}

TEST(SharedTextTest, ArenaTextsReadAsGivenAndOutliveTheArena) {
    // Short texts, long ones over several slabs, and one too long for a slab.
    std::vector<std::string> texts = {"", "ETH", "1234567", "12345678", kEvmA, std::string(1024, 'a'),
                                      std::string(1025, 'b'), std::string(5000, 'c')};
    for (std::size_t i = 0; i < 3000; ++i) texts.push_back(kHash + ":" + std::to_string(i) + repeat("x", i % 40));
    std::vector<SharedText> kept;
    {
        // The arena is destroyed at the end of this block, before the kept copies are read.
        SharedTextArena arena;
        for (const std::string& text : texts) {
            const SharedText made(text, arena);
            EXPECT_EQ(made, text);
            const SharedText copy = made;
            // Only texts longer than seven characters are expected to live in arena blocks and be
            // shared.
            if (text.size() > 7) {
                EXPECT_EQ(made.data()[made.size()], '\0');  // blocks end with a NUL
                EXPECT_TRUE(copy.sharesStorageWith(made)) << text.size();
            }
            kept.push_back(copy);
        }
    }
    // Released in turn on another thread, the rest here.
    std::vector<SharedText> elsewhere(kept.begin(), kept.begin() + 1500);
    // join waits for the other thread to finish before the remaining texts are checked.
    std::thread([&elsewhere] { elsewhere.clear(); }).join();
    // Every kept text must still read as given after the arena is gone and half its copies are
    // freed.
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(kept[i], texts[i]) << i;
    kept.clear();
}

}  // namespace
}  // namespace zarev::wb
