/*
 * Exercises the operation schema: the normalizers for loosely typed values (endpoint tags, memo
 * text, OP_RETURN payloads, operation order and id candidates), and the builders that derive a
 * CanonicalOperation from a TransactionRecord or an OperationInput. The transfer helper builds a
 * record the way a workspace holds it, with network-prefixed node ids and a fixed hash, amount and
 * time, and each test then changes only the fields it studies. Further tests attach an operation
 * over a stored fallback or a stored JSON object, check that operation texts share storage with
 * the record's, and compare the fast effective-chain routine with the general one. The last tests
 * cover XRPL currency display and the LooseValue readers.
 */
#include "workbench/domain/operation_schema.h"

#include "workbench/domain/addresses.h"
#include "workbench/domain/node_identity.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {
namespace {

// EVM addresses are written in lower case here so they can be compared directly with the lowercase
// ids the code produces.
const std::string kEvmA = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kEvmB = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
// A token contract address used as tokenCanonical or tokenAddress in the token cases.
const std::string kUsdt = "0xdac17f958d2ee523a2206206994597c13d831ec7";
const std::string kTronA = "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t";
const std::string kTronB = "TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7";
const std::string kSolA = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
const std::string kSolB = "So11111111111111111111111111111111111111112";
const std::string kXrpA = "rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh";
// Used as the issuer of an XRPL issued token and, in transfer(), as a plain destination.
const std::string kXrpIssuer = "rhub8VRN55s94qWKDv6jmDy1pUykJzF3wq";
const std::string kBtcA = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa";
const std::string kBtcB = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
// The fixed transaction hash every record from transfer() carries; composed operation ids begin
// with it.
const std::string kHash = "0x5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060";

// boost::json::parse throws on malformed text, so a bad literal in a table fails the test rather
// than passing silently.
boost::json::value json(std::string_view text) { return boost::json::parse(text); }

// Builds long inputs from count copies of unit, for the memo length limits.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// A record as a workspace holds it, before its operation is attached.
TransactionRecord transfer(std::string_view chainCode, std::string_view network, const std::string& from,
                           const std::string& to, std::string_view token) {
    // Node ids are "network:address", so each endpoint carries an explicit network prefix. token
    // doubles as the symbol, and the exact value text matches the numeric value.
    TransactionRecord r;
    r.chainCode = chainCode;
    r.networkKey = network;
    r.fromAddress = from;
    r.toAddress = to;
    r.from = r.fromNodeId = std::string(network) + ":" + from;
    r.to = r.toNodeId = std::string(network) + ":" + to;
    r.token = token;
    r.tokenSymbol = token;
    r.txHash = kHash;
    r.valueExact = "12.5";
    r.value = 12.5;
    r.timeMs = 1700000000000;
    return r;
}

// Numbers and numeric text are trimmed and floored to a whole decimal: 12.9 -> "12", and negatives
// become "0". Hex text is read as a number ("0x1A" -> 26), and 1e21 keeps its exponent form. true
// becomes "1". Other text is only trimmed, while null and blank give "".
TEST(EndpointTagTest, NumbersBecomeWholeDecimalTextOtherTextIsTrimmed) {
    struct Case {
        std::string_view json;
        std::string_view expected;
    };
    const Case cases[] = {
        {"null", ""},
        {R"("")", ""},
        {R"("   ")", ""},
        {"12.9", "12"},
        {R"(" 12.9 ")", "12"},
        {"-5", "0"},
        {R"("0x1A")", "26"},
        {"1e21", "1e+21"},
        {"true", "1"},
        {R"("  memo-tag ")", "memo-tag"},
        {"0", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeTransactionEndpointTag(json(c.json)), c.expected) << c.json;
    }
    // A default LooseValue counts as absent and gives "".
    EXPECT_EQ(normalizeTransactionEndpointTag(LooseValue{}), "");
}

// Control characters are removed except tab and newline, so \x01, \x7f and \r go, and the ends are
// trimmed. A text made only of control characters becomes "".
TEST(MemoTextTest, ControlCharactersGoAndLongMemosAreCut) {
    EXPECT_EQ(normalizeTransactionMemoText("  pay\x01ment\x7f\tfor\ninvoice\r\n  "), "payment\tfor\ninvoice");
    EXPECT_EQ(normalizeTransactionMemoText("\x0b\x0c"), "");

    // 1200 units fit exactly. Longer text keeps 1200 units and gains the three-byte mark
    // \xE2\x80\xA6.
    const std::string exact = repeat("a", 1200);
    EXPECT_EQ(normalizeTransactionMemoText(exact), exact);
    EXPECT_EQ(normalizeTransactionMemoText(repeat("a", 1300)), repeat("a", 1200) + "\xE2\x80\xA6");
    // Lengths count UTF-16 units, and a character is never split.
    EXPECT_EQ(normalizeTransactionMemoText(repeat("\xC3\xA9", 1201)), repeat("\xC3\xA9", 1200) + "\xE2\x80\xA6");
    EXPECT_EQ(normalizeTransactionMemoText(repeat("a", 1199) + "\xF0\x9F\x98\x80" + "b"),
              repeat("a", 1199) + "\xE2\x80\xA6");
    // With an explicit limit of 0 only the mark remains.
    EXPECT_EQ(normalizeTransactionMemoText("x", 0), "\xE2\x80\xA6");
}

TEST(OpReturnPayloadsTest, ReadableHexShowsItsTextBinaryShowsTheHex) {
    // Hex is read from dataHex, hex or rawHex. A 0x prefix and inner spaces are removed and the
    // digits lowercased. Readable bytes become the text, while binary bytes show "0x" plus the hex
    // as display text.
    const auto payloads = normalizeBitcoinOpReturnPayloads(json(R"([
        {"outputIndex": 2, "dataHex": "0x68656C6C6F20776F726C64"},
        {"outputIndex": 1, "hex": "00ff10"},
        {"rawHex": " 6f6d 6e69 "}
    ])"));
    // Results are sorted by output index. The third entry has no index, so it takes its zero-based
    // array position, 2.
    ASSERT_EQ(payloads.size(), 3u);
    // The third has no index and takes its position.
    EXPECT_EQ(payloads[0], (OpReturnPayload{1, "00ff10", "", "0x00ff10"}));
    EXPECT_EQ(payloads[1], (OpReturnPayload{2, "68656c6c6f20776f726c64", "hello world", "hello world"}));
    EXPECT_EQ(payloads[2], (OpReturnPayload{2, "6f6d6e69", "omni", "omni"}));
}

TEST(OpReturnPayloadsTest, FieldsAreCleanedAndUnusableEntriesDropped) {
    // The bare string is not an object and is skipped; the second object is an exact repeat of the
    // first and is removed.
    const auto payloads = normalizeBitcoinOpReturnPayloads(json(R"([
        "not a record",
        {"outputIndex": 0, "dataHex": "abc", "text": "  plain note  "},
        {"outputIndex": 0, "dataHex": "abc", "text": "  plain note  "},
        {"outputIndex": 3.7, "dataHex": "zz"},
        {"outputIndex": -4, "displayText": " shown ", "decodedText": "unused\u0001"},
        {"outputIndex": 5, "dataHex": "00"},
        {"outputIndex": 6, "dataHex": "6869000000"}
    ])"));
    // "abc" has odd length, so hex and text from it are empty but the trimmed "text" field stays.
    // Index 3.7 with hex "zz" and no text yields nothing and is dropped.
    ASSERT_EQ(payloads.size(), 4u);
    // Odd-length hex is no data; its readable text stays. A repeat goes.
    EXPECT_EQ(payloads[0], (OpReturnPayload{0, "", "plain note", "plain note"}));
    // Index floored at 0; text with a control character is not readable.
    EXPECT_EQ(payloads[1], (OpReturnPayload{0, "", "", "shown"}));
    EXPECT_EQ(payloads[2], (OpReturnPayload{5, "00", "", "0x00"}));
    // NUL bytes are removed before the text is judged.
    EXPECT_EQ(payloads[3], (OpReturnPayload{6, "6869000000", "hi", "hi"}));
    // "zz" is no data and there is no text: dropped.
}

// Within one index, texts compare without regard to case, and digit runs compare as numbers: 9 <
// 10, so "Item 9" and "item 9b" come before "item 10".
TEST(OpReturnPayloadsTest, SortedByIndexThenByTextWithNumbersInOrder) {
    const auto payloads = normalizeBitcoinOpReturnPayloads(json(R"([
        {"outputIndex": 1, "displayText": "item 10"},
        {"outputIndex": 1, "displayText": "Item 9"},
        {"outputIndex": 0, "displayText": "zeta"},
        {"outputIndex": 1, "displayText": "item 9b"}
    ])"));
    std::vector<std::string> order;
    for (const auto& p : payloads) order.push_back(p.displayText);
    EXPECT_EQ(order, (std::vector<std::string>{"zeta", "Item 9", "item 9b", "item 10"}));
    // Input that is not an array yields no payloads.
    EXPECT_TRUE(normalizeBitcoinOpReturnPayloads(json(R"({"dataHex": "00"})")).empty());
}

// Readability is judged per character, not per byte: "hello w\xC3\xB6rld" is 11 characters with 10
// printable ASCII and passes, while 9 of 11 fails.
TEST(OpReturnPayloadsTest, ReadableMeansMostlyPrintableAscii) {
    EXPECT_TRUE(isReadableOpReturnText("hello w\xC3\xB6rld"));     // 10 of 11 printable
    EXPECT_FALSE(isReadableOpReturnText("h\xC3\xA9llo w\xC3\xB6rld"));  // 9 of 11
    EXPECT_FALSE(isReadableOpReturnText(""));
    // A replacement-character sequence or an embedded NUL makes the text unreadable, while tab, CR
    // and LF are accepted.
    EXPECT_FALSE(isReadableOpReturnText("bad \xEF\xBF\xBD byte"));
    EXPECT_FALSE(isReadableOpReturnText(std::string("nul\0inside", 10)));
    EXPECT_TRUE(isReadableOpReturnText("tab\tand\r\nbreaks"));
}

// Instruction paths give outer*1000, plus inner+1 for an ":inner:" step: "token:inner:3:2" ->
// 3000+3 = 3003, "sig:native:inner:4:0" -> 4001. An ":outer:" step ignores its last part:
// "tokens:outer:2:abc" -> 2000. "balance-delta:7" -> 900000+7 = 900007. Other text with ":" is
// read by its last digit run ("0x1a:2" -> 2), plain hex as a number, and numbers are floored. The
// sign is dropped from "-5". null, "" and "none" give no value.
TEST(OperationOrderTest, ResolvesInstructionPathsHexDigitsAndTrailingNumbers) {
    struct Case {
        std::string_view json;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {R"("token:inner:3:2")", 3003},
        {R"("native:balance-delta:7:x")", 900007},
        {R"("tokens:outer:2:abc")", 2000},
        {R"("sig:native:inner:4:0")", 4001},
        {R"("mytoken:inner:1:0")", 0},  // no path: the last digits
        {R"("op-12")", 12},
        {R"("0x1a")", 26},
        {R"("0x1a:2")", 2},  // texts with ":" read by their last digits
        {R"("12:5")", 5},
        {R"("0x5c50:0x5290:0x8617:ETH:4.758")", 758},
        {R"(" 17 ")", 17},
        {"12.7", 12},
        {R"("-5")", 5},
        {"null", std::nullopt},
        {R"("")", std::nullopt},
        {R"("none")", std::nullopt},
    };
    for (const auto& c : cases) {
        const boost::json::value v = json(c.json);
        // LooseValue::of wraps a pointer to v, which stays alive for the whole call.
        EXPECT_EQ(parseCanonicalOperationOrderValue(LooseValue::of(&v)), c.expected) << c.json;
    }
}

// Candidates are tried in a fixed order and the first that parses wins. logIndex "7" is tried
// before operationId. txIndex "none" fails and is skipped, and operationOrder beats both.
TEST(OperationOrderTest, TakesTheFirstCandidateThatParses) {
    TransactionRecord r = transfer("solana", "solana", kSolA, kSolB, "SOL");
    r.operationId = "token:inner:3:2";
    EXPECT_EQ(resolveCanonicalOperationOrder(r), 3003);
    r.txIndex = "none";
    r.logIndex = "7";
    EXPECT_EQ(resolveCanonicalOperationOrder(r), 7);
    r.operationOrder = 2;
    EXPECT_EQ(resolveCanonicalOperationOrder(r), 2);

    // With operationOrder cleared on the input, the trailing digits of swapStep "step 4" give 4.
    OperationInput in = operationInputOf(r);
    in.operationOrder = {};
    in.swapStep = LooseValue::ofText("step 4");
    EXPECT_EQ(resolveCanonicalOperationOrder(in), 4);
}

// Given ids win in this order: operationId, then logIndex, then txIndex, then sourceLookupKey.
// With none of them, the id is composed as hash:from:to:canonical token:exact amount.
TEST(OperationIdTest, GivenIdsWinElseTheMovementIsComposed) {
    TransactionRecord r = transfer("evm", "ethereum", kEvmA, kEvmB, "USDT");
    r.tokenCanonical = kUsdt;
    EXPECT_EQ(resolveCanonicalOperationId(r), kHash + ":" + kEvmA + ":" + kEvmB + ":" + kUsdt + ":12.5");
    r.sourceLookupKey = "lk-1";
    EXPECT_EQ(resolveCanonicalOperationId(r), "lk-1");
    r.txIndex = "3";
    EXPECT_EQ(resolveCanonicalOperationId(r), "3");
    r.logIndex = "9";
    EXPECT_EQ(resolveCanonicalOperationId(r), "9");
    r.operationId = "op-1";
    EXPECT_EQ(resolveCanonicalOperationId(r), "op-1");

    // An empty record fills every missing part with a placeholder word, starting with "hashless"
    // in place of the hash.
    TransactionRecord bare;
    bare.token = "";
    EXPECT_EQ(resolveCanonicalOperationId(bare), "hashless:from:to:asset:amount");
    // Without addresses the node ids give them.
    bare.from = "tron:" + kTronA;
    bare.to = kTronB;
    EXPECT_EQ(resolveCanonicalOperationId(bare), "hashless:" + kTronA + ":" + kTronB + ":asset:amount");
}

// One expected classification; name labels the failing row.
struct KindCase {
    std::string name;
    TransactionRecord record;
    std::string_view type;
    std::string_view kind;
    std::string_view assetType;
};

// EVM with a token address is an event-log token transfer. A network's native symbol is native in
// any case ("bnb" on bsc, "Matic" on polygon), and so is the word "native". The ethereum symbol on
// tron, or "eths", is a token.
TEST(CanonicalOperationTest, TypeAndSourceKindFollowChainTabProviderAndAsset) {
    std::vector<KindCase> cases;
    {
        TransactionRecord r = transfer("evm", "ethereum", kEvmA, kEvmB, "USDT");
        r.tokenAddress = kUsdt;
        r.logIndex = "4";
        cases.push_back({"evm token", r, "token_transfer", "event_log", "token"});
    }
    cases.push_back({"evm native", transfer("evm", "ethereum", kEvmA, kEvmB, "ETH"), "native_transfer",
                     "transaction_value", "native"});
    cases.push_back({"bsc native", transfer("evm", "bsc", kEvmA, kEvmB, "bnb"), "native_transfer", "transaction_value",
                     "native"});
    cases.push_back({"avax on evm", transfer("evm", "ethereum", kEvmA, kEvmB, "AVAX"), "native_transfer",
                     "transaction_value", "native"});
    cases.push_back({"native word", transfer("tron", "tron", kTronA, kTronB, "native"), "native_transfer",
                     "transaction_value", "native"});
    // A native symbol is recognised in any case, also where upper case changes a non-ASCII letter.
    cases.push_back({"polygon mixed case", transfer("evm", "polygon", kEvmA, kEvmB, "Matic"), "native_transfer",
                     "transaction_value", "native"});
    cases.push_back({"ether symbol on tron", transfer("tron", "tron", kTronA, kTronB, "eth"), "token_transfer",
                     "event_log", "token"});
    cases.push_back({"longer than the symbol", transfer("evm", "ethereum", kEvmA, kEvmB, "eths"), "token_transfer",
                     "event_log", "token"});
    cases.push_back({"long s", transfer("solana", "solana", kSolA, kSolB, "\u017Fol"), "native_transfer",
                     "transaction_value", "native"});
    // Bitcoin gives UTXO outputs and XRP gives payments, with an issued currency a token payment.
    cases.push_back({"bitcoin", transfer("bitcoin", "bitcoin", kBtcA, kBtcB, "BTC"), "utxo_output", "vout", "native"});
    cases.push_back({"xrp native", transfer("xrp", "xrp", kXrpA, kXrpIssuer, "XRP"), "xrp_payment", "payment", "native"});
    {
        TransactionRecord r = transfer("xrp", "xrp", kXrpA, kXrpIssuer, "USD." + kXrpIssuer);
        r.tokenAddress = "USD." + kXrpIssuer;
        cases.push_back({"xrp issued token", r, "token_transfer", "payment", "token"});
    }
    {
        // The tab key is trimmed and case-folded. Internal transfers get source kind
        // internal_transaction on tron and internal_trace on EVM.
        TransactionRecord r = transfer("tron", "tron", kTronA, kTronB, "TRX");
        r.tabKey = " Internal ";
        cases.push_back({"tron internal", r, "internal_transfer", "internal_transaction", "native"});
    }
    {
        TransactionRecord r = transfer("evm", "base", kEvmA, kEvmB, "ETH");
        r.tabKey = "internal";
        cases.push_back({"evm internal", r, "internal_transfer", "internal_trace", "native"});
    }
    {
        // This provider value marks the transfer as a cross-chain leg.
        TransactionRecord r = transfer("evm", "ethereum", kEvmA, kEvmB, "USDC");
        r.sourceProvider = "LiFi";
        cases.push_back({"lifi", r, "crosschain_leg", "cross_chain_resolver", "token"});
    }
    {
        // A balance-delta operation id gives the fallback source kind, and an instruction path
        // gives parsed_instruction.
        TransactionRecord r = transfer("solana", "solana", kSolA, kSolB, "SOL");
        r.operationId = "native:balance-delta:3:x";
        cases.push_back({"solana balance delta", r, "native_transfer", "balance_delta_fallback", "native"});
    }
    {
        TransactionRecord r = transfer("solana", "solana", kSolA, kSolB, "USDC");
        r.tokenAddress = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
        r.operationId = "token:inner:2:1";
        cases.push_back({"solana instruction", r, "token_transfer", "parsed_instruction", "token"});
    }
    for (const auto& c : cases) {
        const CanonicalOperation op = buildCanonicalOperationFromTransaction(c.record);
        EXPECT_EQ(op.operationType, c.type) << c.name;
        EXPECT_EQ(op.source.kind, c.kind) << c.name;
        EXPECT_EQ(op.asset.type, c.assetType) << c.name;
        // Confidence is 0.62 for the balance-delta fallback and 0.9 for each other row.
        EXPECT_EQ(op.confidence, c.kind == "balance_delta_fallback" ? 0.62 : 0.9) << c.name;
    }
}

// tokenCanonical fills both the asset address and canonical, in place of the uppercase
// tokenAddress, and decimals feed both asset and amount. logIndex "0x1a" serves as the id text and
// as order 26. Provider and tab text come out lowercased. from and to hold addresses, while
// fromNodeId keeps the record's prefixed id.
TEST(CanonicalOperationTest, FieldsOfAnEvmTokenTransfer) {
    TransactionRecord r = transfer("evm", "ethereum", kEvmA, kEvmB, "USDT");
    r.tokenCanonical = kUsdt;
    r.tokenAddress = "0xDAC17F958D2EE523A2206206994597C13D831EC7";
    r.tokenDisplay = "Tether USD";
    r.valueDecimals = 6;
    r.logIndex = "0x1a";
    r.sourceProvider = "Etherscan";
    r.tabKey = "Tokens";
    const CanonicalOperation op = buildCanonicalOperationFromTransaction(r);
    EXPECT_EQ(op.schemaVersion, 1);
    EXPECT_EQ(op.chainCode, "evm");
    EXPECT_EQ(op.networkKey, "ethereum");
    EXPECT_EQ(op.txHash, kHash);
    EXPECT_EQ(op.operationId, "0x1a");
    EXPECT_EQ(op.operationOrder, 26);
    EXPECT_EQ(op.from, kEvmA);
    EXPECT_EQ(op.to, kEvmB);
    EXPECT_EQ(op.fromNodeId, "ethereum:" + kEvmA);
    EXPECT_EQ(op.asset, (OperationAsset{"token", "USDT", "Tether USD", SharedText(kUsdt), SharedText(kUsdt), 6}));
    EXPECT_EQ(op.amount, (OperationAmount{"12.5", 12.5, "", 6}));
    EXPECT_EQ(op.source, (OperationSource{"event_log", "etherscan", "tokens", "0x1a", ""}));
    EXPECT_EQ(op.timestampMs, 1700000000000);
}

// Values set on the input beat derived ones. Confidence is clamped to [0, 1] (1.7 -> 1, "-2" ->
// 0), and timestamp text is parsed. An empty valueExact stays empty beside the numeric value, and
// rawAmount passes through unchanged.
TEST(CanonicalOperationTest, ExplicitValuesWinAndNumbersAreKeptInRange) {
    TransactionRecord r = transfer("evm", "ethereum", kEvmA, kEvmB, "ETH");
    r.timeMs = std::nan("");
    r.valueExact = "";
    r.value = 3;
    OperationInput in = operationInputOf(r);
    in.operationType = "swap_leg";
    in.sourceKind = "dex_router";
    in.confidence = LooseValue::ofNumber(1.7);
    in.confidenceReason = "router match";
    in.timestampMs = LooseValue::ofText("1700000000123");
    in.tokenName = "Ether";
    in.rawAmount = "3000000000000000000";
    CanonicalOperation op = buildCanonicalOperation(in);
    EXPECT_EQ(op.operationType, "swap_leg");
    EXPECT_EQ(op.source.kind, "dex_router");
    EXPECT_EQ(op.source.confidenceReason, "router match");
    EXPECT_EQ(op.confidence, 1);
    EXPECT_EQ(op.timestampMs, 1700000000123);
    EXPECT_EQ(op.asset.name, "Ether");
    EXPECT_EQ(op.amount.exact, "");
    EXPECT_EQ(op.amount.value, 3);
    EXPECT_EQ(op.amount.raw, "3000000000000000000");

    // With the timestamp cleared, the record's NaN time comes through unchanged.
    in.confidence = LooseValue::ofText("-2");
    in.timestampMs = {};
    op = buildCanonicalOperation(in);
    EXPECT_EQ(op.confidence, 0);
    EXPECT_TRUE(std::isnan(op.timestampMs));
}

// Fields the record cannot supply (type, source kind, reason, asset name, confidence) come from
// the fallback operation.
TEST(CanonicalOperationTest, AStoredOperationSurvivesBeingRebuiltOverItsRecord) {
    TransactionRecord r = transfer("evm", "ethereum", kEvmA, kEvmB, "ETH");
    CanonicalOperation stored = buildCanonicalOperationFromTransaction(r);
    stored.operationType = "bridge_out";
    stored.source.kind = "cross_chain_resolver";
    stored.source.confidenceReason = "matched by resolver";
    stored.asset.name = "Ether";
    stored.confidence = 0.75;

    // The load path: the record carries none, the stored one is the fallback.
    CanonicalOperationOptions options;
    options.fallbackOperation = &stored;
    attachCanonicalOperationToTransaction(r, options);
    ASSERT_TRUE(r.operation.has_value());
    EXPECT_EQ(r.operation->operationType, "bridge_out");
    EXPECT_EQ(r.operation->source.kind, "cross_chain_resolver");
    EXPECT_EQ(r.operation->source.confidenceReason, "matched by resolver");
    EXPECT_EQ(r.operation->asset.name, "Ether");
    EXPECT_EQ(r.operation->confidence, 0.75);

    // Attaching again over its own operation changes nothing.
    const CanonicalOperation first = *r.operation;
    // Without options, attaching again over the operation the record already holds leaves it
    // equal.
    attachCanonicalOperationToTransaction(r);
    EXPECT_EQ(*r.operation, first);

    // The same through a stored record of JSON.
    std::string text = "{\"operationType\":\"bridge_out\",\"source\":{\"kind\":\"vout\",\"confidenceReason\":\"x\"}}";
    const boost::json::value storedJson = json(text);
    TransactionRecord plain = transfer("evm", "ethereum", kEvmA, kEvmB, "ETH");
    const CanonicalOperation fromJson = normalizeCanonicalOperation(&storedJson, plain);
    EXPECT_EQ(fromJson.operationType, "bridge_out");
    EXPECT_EQ(fromJson.source.kind, "vout");
    EXPECT_EQ(fromJson.source.confidenceReason, "x");
}

// When tokenAddress only repeats a native symbol, the asset stays native, its address is blanked
// and its canonical name is kept.
TEST(CanonicalOperationTest, ANativeAssetNamedBySymbolInTokenAddressStaysNative) {
    // A load fills tokenAddress with the symbol when there is no address.
    TransactionRecord r = transfer("evm", "ethereum", kEvmA, kEvmB, "ETH");
    r.tokenCanonical = "ETH";
    r.tokenAddress = "ETH";
    r.mint = "ETH";
    const CanonicalOperation op = buildCanonicalOperationFromTransaction(r);
    EXPECT_EQ(op.asset.type, "native");
    EXPECT_EQ(op.asset.address, "");
    EXPECT_EQ(op.asset.canonical, "ETH");
    EXPECT_EQ(op.operationType, "native_transfer");

    // A token named only by its symbol is still a token, named as before.
    TransactionRecord usdt = transfer("tron", "tron", kTronA, kTronB, "USDT");
    usdt.tokenCanonical = usdt.tokenAddress = "USDT";
    const CanonicalOperation tokenOp = buildCanonicalOperationFromTransaction(usdt);
    EXPECT_EQ(tokenOp.asset.type, "token");
    EXPECT_EQ(tokenOp.asset.address, "USDT");
    EXPECT_EQ(tokenOp.asset.canonical, "USDT");
}

// The operation's texts share storage with the record's own strings instead of holding separate
// buffers.
TEST(CanonicalOperationTest, SharesTheRecordsTexts) {
    TransactionRecord r = transfer("evm", "ethereum", kEvmA, kEvmB, "USDT");
    r.tokenAddress = kUsdt;
    const CanonicalOperation op = buildCanonicalOperationFromTransaction(r);
    EXPECT_TRUE(op.txHash.sharesStorageWith(r.txHash));
    EXPECT_TRUE(op.from.sharesStorageWith(r.fromAddress));
    EXPECT_TRUE(op.fromNodeId.sharesStorageWith(r.fromNodeId));
    EXPECT_TRUE(op.asset.address.sharesStorageWith(r.tokenAddress));
}

// For each row, transactionEffectiveChainCode, given addresses normalized in advance, must match
// getTransactionEffectiveChainCode. The rows cover agreeing and disagreeing endpoints, bridge ids,
// chain and network labels, a fallback, nested prefixes, padded text, coinbase and "unknown:".
TEST(EffectiveChainTest, AgreesWithTheGeneralRule) {
    struct Case {
        std::string_view chainCode, networkKey, network, chain, from, to, fromAddress, toAddress, fallback;
    };
    const std::string evmUpper = "0x52908400098527886E0F7030069857D2E4169EE7";
    const std::string tronId = "tron:" + kTronA;
    const std::string baseId = "base:" + kEvmA;
    const std::string evmId = "evm:" + kEvmA;
    const std::string nested = "ethereum:base:" + kEvmA;
    const std::string spaced = "  " + kEvmA + " ";
    const Case cases[] = {
        {"evm", "base", "", "BASE", baseId, "base:" + kEvmB, kEvmA, kEvmB, ""},
        {"evm", "", "", "", tronId, "tron:" + kTronB, kTronA, kTronB, ""},
        {"evm", "", "", "", evmId, tronId, kEvmA, kTronA, ""},
        {"", "", "", "ETH", evmUpper, kEvmB, evmUpper, kEvmB, ""},
        {"", "", "", "", "bridge:lifi:stargate", kEvmB, "bridge:lifi:stargate", kEvmB, ""},
        {"", "", "", "TRX", "foo", "bar", "foo", "bar", ""},
        {"", "", "polygon", "", "foo", "bar", "foo", "bar", ""},
        {"", "", "", "", "foo", "bar", "foo", "bar", "tron"},
        {"", "", "", "", nested, kEvmB, kEvmA, kEvmB, "solana"},
        {"ETH", "", "", "", spaced, kEvmB, spaced, kEvmB, ""},
        {"bitcoin", "", "", "", "bitcoin:" + kBtcA, "bitcoin:coinbase", kBtcA, "coinbase", ""},
        {"", "", "", "", "unknown:" + kSolA, kSolB, kSolA, kSolB, ""},
    };
    for (const auto& c : cases) {
        // Node ids held as one text with the endpoint, and as equal texts of their own.
        const std::string fromCopy(c.from);
        const std::string toCopy(c.to);
        // The node-id views point either into the same strings as from and to, or into separate
        // equal copies, so the result cannot depend on whether the texts share storage.
        for (const bool copies : {false, true}) {
            TransactionChainFields f;
            f.chainCode = c.chainCode;
            f.networkKey = c.networkKey;
            f.network = c.network;
            f.chain = c.chain;
            f.from = c.from;
            f.to = c.to;
            f.fromNodeId = copies ? std::string_view(fromCopy) : c.from;
            f.toNodeId = copies ? std::string_view(toCopy) : c.to;
            f.fromAddress = c.fromAddress;
            f.toAddress = c.toAddress;
            // These are the normalized addresses the fast routine takes as extra arguments.
            const std::string from = normalizeAddress(f.fromAddress);
            const std::string to = normalizeAddress(f.toAddress);
            EXPECT_EQ(transactionEffectiveChainCode(f, from, to, c.fallback),
                      getTransactionEffectiveChainCode(f, c.fallback))
                << c.from << " " << c.to << " " << copies;
        }
    }
}

// Short codes are trimmed and uppercased. A 40-digit hex code in either case is decoded when its
// bytes are printable ASCII, with trailing zero bytes dropped.
TEST(XrplTokenDisplayTest, CurrenciesAreDecodedAndIssuersAbbreviated) {
    EXPECT_EQ(decodeXrplCurrencyCode(" usd "), "USD");
    EXPECT_EQ(decodeXrplCurrencyCode("524C555344000000000000000000000000000000"), "RLUSD");
    EXPECT_EQ(decodeXrplCurrencyCode("524c555344000000000000000000000000000000"), "RLUSD");
    // A byte outside printable ASCII keeps the code; nothing printable keeps it too.
    EXPECT_EQ(decodeXrplCurrencyCode("01534f4c4f000000000000000000000000000000"), "01534F4C4F000000000000000000000000000000");
    EXPECT_EQ(decodeXrplCurrencyCode("0000000000000000000000000000000000000000"), "0000000000000000000000000000000000000000");
    EXPECT_EQ(decodeXrplCurrencyCode("2020202020000000000000000000000000000000"), "2020202020000000000000000000000000000000");

    // A long issuer is shortened to its first six and last four characters; a 14-character issuer
    // stays whole, and empty input gives "TOKEN".
    EXPECT_EQ(formatXrplIssuedTokenDisplay("USD", kXrpIssuer), "USD.rhub8V...F3wq");
    EXPECT_EQ(formatXrplIssuedTokenDisplay("usd", "rShortIssuer12"), "USD.rShortIssuer12");
    EXPECT_EQ(formatXrplIssuedTokenDisplay("", ""), "TOKEN");

    // An empty canonical gives "XRP", and a lone "xrp" is only trimmed. With several dots, the
    // part after the last dot is the issuer and the rest is uppercased. A hex code with no issuer
    // is decoded.
    EXPECT_EQ(buildXrplTokenDisplayFromCanonical(""), "XRP");
    EXPECT_EQ(buildXrplTokenDisplayFromCanonical(" xrp "), "xrp");
    EXPECT_EQ(buildXrplTokenDisplayFromCanonical("USD." + kXrpIssuer), "USD.rhub8V...F3wq");
    EXPECT_EQ(buildXrplTokenDisplayFromCanonical("a.b.rIssuer"), "A.B.rIssuer");
    EXPECT_EQ(buildXrplTokenDisplayFromCanonical(".abc"), ".ABC");
    EXPECT_EQ(buildXrplTokenDisplayFromCanonical("534F4C4F00000000000000000000000000000000"), "SOLO");
}

// looseLabel gives "" for 0 and false, where looseText gives "0" and "false". Arrays join with
// commas, an object reads "[object Object]", and 1e21 keeps its exponent form.
TEST(LooseValueTest, LabelsTextAndNumbersReadAsThePlatformDid) {
    const boost::json::value values = json(R"([0, 1.5, true, false, null, " x ", [1, "a"], {}, "", 1e21])");
    const auto& list = values.as_array();
    std::string scratch;
    // Each view is copied into a std::string before scratch is passed to the next call.
    const auto label = [&](std::size_t i) { return std::string(looseLabel(LooseValue::of(&list[i]), scratch)); };
    const auto text = [&](std::size_t i) { return std::string(looseText(LooseValue::of(&list[i]), scratch)); };
    EXPECT_EQ(label(0), "");
    EXPECT_EQ(text(0), "0");
    EXPECT_EQ(label(1), "1.5");
    EXPECT_EQ(label(2), "true");
    EXPECT_EQ(label(3), "");
    EXPECT_EQ(text(3), "false");
    EXPECT_EQ(text(4), "");
    EXPECT_EQ(label(5), "x");
    EXPECT_EQ(text(6), "1,a");
    EXPECT_EQ(text(7), "[object Object]");
    EXPECT_EQ(label(9), "1e+21");
    // looseNumber gives no value for empty text and 1 for true. It reads trimmed hex text, and
    // text with trailing letters gives NaN.
    EXPECT_EQ(looseNumber(LooseValue::of(&list[8])), std::nullopt);
    EXPECT_EQ(looseNumber(LooseValue::of(&list[2])), 1);
    EXPECT_EQ(looseNumber(LooseValue::ofText(" 0x10 ")), 16);
    EXPECT_TRUE(std::isnan(*looseNumber(LooseValue::ofText("12px"))));
}

}  // namespace
}  // namespace zarev::wb
