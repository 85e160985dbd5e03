#pragma once
// The canonical operation record of a transaction and the small value rules
// of the transaction record: endpoint tags, memo texts, Bitcoin OP_RETURN
// payloads and the display of XRP Ledger issued tokens.
//
// An operation is built from the fields of a record, of an operation laid over
// it, or of a provider's richer row; all of them are read through
// `OperationInput`, a set of views that costs no copy.

#include "common/text.h"
#include "workbench/core/transaction_record.h"
#include "workbench/domain/chains.h"

#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

// ---- Vocabulary ----

inline constexpr std::string_view OPERATION_TYPE_CROSSCHAIN_LEG = "crosschain_leg";
inline constexpr std::string_view OPERATION_TYPE_UTXO_OUTPUT = "utxo_output";
inline constexpr std::string_view OPERATION_TYPE_XRP_PAYMENT = "xrp_payment";
inline constexpr std::string_view OPERATION_TYPE_TOKEN_TRANSFER = "token_transfer";
inline constexpr std::string_view OPERATION_TYPE_INTERNAL_TRANSFER = "internal_transfer";
inline constexpr std::string_view OPERATION_TYPE_NATIVE_TRANSFER = "native_transfer";

inline constexpr std::string_view OPERATION_SOURCE_CROSS_CHAIN_RESOLVER = "cross_chain_resolver";
inline constexpr std::string_view OPERATION_SOURCE_BALANCE_DELTA_FALLBACK = "balance_delta_fallback";
inline constexpr std::string_view OPERATION_SOURCE_PARSED_INSTRUCTION = "parsed_instruction";
inline constexpr std::string_view OPERATION_SOURCE_VOUT = "vout";
inline constexpr std::string_view OPERATION_SOURCE_PAYMENT = "payment";
inline constexpr std::string_view OPERATION_SOURCE_INTERNAL_TRANSACTION = "internal_transaction";
inline constexpr std::string_view OPERATION_SOURCE_INTERNAL_TRACE = "internal_trace";
inline constexpr std::string_view OPERATION_SOURCE_EVENT_LOG = "event_log";
inline constexpr std::string_view OPERATION_SOURCE_TRANSACTION_VALUE = "transaction_value";

inline constexpr double OPERATION_DEFAULT_CONFIDENCE = 0.9;
inline constexpr double OPERATION_BALANCE_DELTA_CONFIDENCE = 0.62;

inline constexpr std::size_t TRANSACTION_MEMO_MAX_LENGTH = 1200;

// ---- Sharing texts ----

// A word of the closed vocabulary as a SharedText that costs no allocation:
// texts of up to seven bytes live inline anyway, and the longer words (network
// keys such as "ethereum", operation types, source kinds) are immortal
// copies. Any other text is copied.
SharedText vocabularyText(std::string_view text);

// Texts a builder may hand out again instead of copying: a view that is
// exactly the characters of one of them (same place, same length) gives a
// shared copy of it.
class SharedTextPool {
public:
    void clear() {
        count_ = 0;
        addressCount_ = 0;
    }
    void add(const SharedText& text) {
        // Inline texts cost nothing to copy; only blocks are worth sharing.
        if (text.size() > 7 && count_ < kCapacity) items_[count_++] = &text;
    }
    // A text that is already the output of normalizeAddress, which the
    // builder then need not normalise again.
    void addNormalizedAddress(const SharedText& text) {
        add(text);
        if (addressCount_ < kAddressCapacity) addresses_[addressCount_++] = &text;
    }
    SharedText make(std::string_view view) const;
    bool isNormalizedAddress(std::string_view view) const {
        for (std::size_t i = 0; i < addressCount_; ++i) {
            if (addresses_[i]->data() == view.data() && addresses_[i]->size() == view.size()) return true;
        }
        return false;
    }

private:
    static constexpr std::size_t kCapacity = 24;
    static constexpr std::size_t kAddressCapacity = 4;
    const SharedText* items_[kCapacity] = {};
    const SharedText* addresses_[kAddressCapacity] = {};
    std::size_t count_ = 0;
    std::size_t addressCount_ = 0;
};

// One copy of each distinct text for texts that repeat across many records
// (token contracts, symbols, labels). Holds at most a few thousand texts;
// beyond that, texts are copied. The table lives inside the object (64 KiB),
// so that a load's context costs no large request of the heap.
class TextInterner {
public:
    TextInterner();
    SharedText intern(std::string_view text);

private:
    struct Slot {
        std::size_t hash = 0;
        SharedText text;
    };
    static constexpr std::size_t kSlots = 4096;
    std::array<Slot, kSlots> slots_;
    std::size_t used_ = 0;
};

// ---- Chains of records ----

// getTransactionEffectiveChainCode(tx, fallback), given `normalizedFrom` and
// `normalizedTo`, the normalizeAddress of tx.fromAddress and tx.toAddress:
// the same answer, with the form of each address detected once and endpoint
// ids of the usual shape (a network key, ":" and one of those addresses)
// read without normalising them again.
std::string_view transactionEffectiveChainCode(const TransactionChainFields& tx, std::string_view normalizedFrom,
                                               std::string_view normalizedTo, std::string_view fallback = {});

// ---- Loosely typed values ----

// One value as stored JSON or a provider row holds it, without copying it.
struct LooseValue {
    enum class Kind : std::uint8_t { Absent, Null, Bool, Number, Text, Other };
    Kind kind = Kind::Absent;
    double number = 0;                          // Number, and Bool as 0 or 1
    std::string_view text;                      // Text, as written (not trimmed)
    const boost::json::value* json = nullptr;   // Other: a list or an object

    static LooseValue of(const boost::json::value* value);  // nullptr is absent; inline below
    static LooseValue ofText(std::string_view text) { return {Kind::Text, 0, text, nullptr}; }
    static LooseValue null() { return {Kind::Null, 0, {}, nullptr}; }
    static LooseValue ofBool(bool value) { return {Kind::Bool, value ? 1.0 : 0.0, {}, nullptr}; }
    // NaN is an unknown number and reads as null.
    static LooseValue ofNumber(double value);
    static LooseValue ofOptional(const std::optional<double>& value) {
        return value ? ofNumber(*value) : LooseValue{};
    }

    bool isNullish() const { return kind == Kind::Absent || kind == Kind::Null; }
};

inline LooseValue LooseValue::of(const boost::json::value* value) {
    if (value == nullptr) return {};
    switch (value->kind()) {
        case boost::json::kind::null: return {Kind::Null, 0, {}, nullptr};
        case boost::json::kind::bool_: return {Kind::Bool, value->get_bool() ? 1.0 : 0.0, {}, nullptr};
        case boost::json::kind::int64: return {Kind::Number, static_cast<double>(value->get_int64()), {}, nullptr};
        case boost::json::kind::uint64: return {Kind::Number, static_cast<double>(value->get_uint64()), {}, nullptr};
        case boost::json::kind::double_: return {Kind::Number, value->get_double(), {}, nullptr};
        case boost::json::kind::string: {
            const auto& text = value->get_string();
            return {Kind::Text, 0, std::string_view(text.data(), text.size()), nullptr};
        }
        case boost::json::kind::array:
        case boost::json::kind::object: return {Kind::Other, 0, {}, value};
    }
    return {};
}

// Text made for values that are not text (a number read as a label), kept at
// a stable place while views of it are in use. Reused across records: clear()
// keeps the buffers.
class TextScratch {
public:
    std::string& next();
    void clear() { used_ = 0; }

private:
    std::vector<std::unique_ptr<std::string>> slots_;
    std::size_t used_ = 0;
};

// `text` without the white space JavaScript's trim() removes; inline for the
// usual case of a text that starts and ends with a visible ASCII character.
inline std::string_view trimText(std::string_view text) {
    if (text.empty()) return text;
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return text;
    return trimJsWhitespace(text);
}

// Equality for short texts such as JSON keys, without a library call.
inline bool sameShortText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    std::size_t n = a.size();
    while (n >= 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        if (x != y) return false;
        p += 8;
        q += 8;
        n -= 8;
    }
    while (n-- > 0) {
        if (*p++ != *q++) return false;
    }
    return true;
}

// The value as label text: trimmed text; null, absent, false, 0, NaN and the
// empty text give empty; other numbers and true their text; lists their items
// joined by ","; records "[object Object]". The result views the value or
// `scratch`.
std::string_view looseLabel(const LooseValue& value, std::string& scratch);
std::string_view looseLabelSlow(const LooseValue& value, TextScratch& scratch);
inline std::string_view looseLabel(const LooseValue& value, TextScratch& scratch) {
    if (value.kind == LooseValue::Kind::Text) return trimText(value.text);
    if (value.isNullish()) return {};
    return looseLabelSlow(value, scratch);
}

// looseLabel of a stored JSON value (nullptr is absent), reading text values
// in place.
inline std::string_view looseLabel(const boost::json::value* value, TextScratch& scratch) {
    if (value == nullptr) return {};
    if (const auto* text = value->if_string()) return trimText(std::string_view(text->data(), text->size()));
    if (value->is_null()) return {};
    return looseLabelSlow(LooseValue::of(value), scratch);
}

// The value as text, trimmed, where 0 and false keep their text ("0",
// "false"); null and absent give empty.
std::string_view looseText(const LooseValue& value, std::string& scratch);
std::string_view looseText(const LooseValue& value, TextScratch& scratch);

// The number the value reads as (JavaScript's Number(value), possibly NaN),
// or none for null, absent and text that is empty once trimmed.
std::optional<double> looseNumber(const LooseValue& value);

// ---- Endpoint tags and memos ----

// Null, absent and empty text give empty; a value that reads as a finite
// number gives its integer part, at least 0, as decimal text; anything else
// its trimmed text.
std::string normalizeTransactionEndpointTag(const LooseValue& value);
std::string normalizeTransactionEndpointTag(const boost::json::value& value);
std::string normalizeTransactionEndpointTag(std::string_view value);

// Control characters other than tab, line feed and carriage return removed,
// trimmed, and cut to `maxLength` UTF-16 units followed by "…" when longer.
std::string normalizeTransactionMemoText(std::string_view value,
                                         std::size_t maxLength = TRANSACTION_MEMO_MAX_LENGTH);

// ---- Bitcoin OP_RETURN payloads ----

// The fields of one payload as a source gives them.
struct OpReturnPayloadInput {
    std::size_t position = 0;  // place in the source list
    LooseValue outputIndex;
    LooseValue dataHex;
    LooseValue hex;
    LooseValue rawHex;
    LooseValue decodedText;
    LooseValue text;
    LooseValue displayText;
};

// Normalised payloads: output index, lower-case even-length hex, readable
// decoded text and a display text; without payloads that carry neither data
// nor text, without repeats, sorted by output index and then by display text
// (case-insensitive, digit runs compared as numbers). A payload without an
// output index takes its position.
std::vector<OpReturnPayload> normalizeBitcoinOpReturnPayloads(const std::vector<OpReturnPayloadInput>& payloads);
// A stored list; elements that are not records are skipped. Anything other
// than a list gives no payloads.
std::vector<OpReturnPayload> normalizeBitcoinOpReturnPayloads(const boost::json::value& list);
std::vector<OpReturnPayload> normalizeBitcoinOpReturnPayloads(const std::vector<OpReturnPayload>& list);

// Whether `text` is readable payload text: non-empty, no U+FFFD, no control
// character other than tab, line feed and carriage return, and at least 85 per
// cent of its UTF-16 units printable ASCII, tab, line feed or carriage return.
bool isReadableOpReturnText(std::string_view text);

// ---- Canonical operation ----

struct OperationAssetInput {
    std::string_view type;
    std::string_view symbol;
    std::string_view name;
    std::string_view address;
    std::string_view canonical;
    LooseValue decimals;
};

struct OperationAmountInput {
    std::string_view exact;
    LooseValue value;
    std::string_view raw;
    LooseValue decimals;
};

struct OperationSourceInput {
    std::string_view kind;
    std::string_view provider;
    std::string_view tabKey;
    std::string_view rawId;
    std::string_view confidenceReason;
};

// Everything the operation builder reads. Texts are label texts (trimmed;
// empty means absent); numbers that may arrive as text are loose values.
// A transaction record fills the record fields; an operation fills the fields
// it shares with a record plus its asset, amount and source records; a
// provider's row may fill the rest.
struct OperationInput {
    std::string_view chainCode;
    std::string_view chain;
    std::string_view networkKey;
    std::string_view txHash;
    std::string_view operationId;
    std::string_view logIndex;
    std::string_view txIndex;
    std::string_view key;
    std::string_view sourceLookupKey;
    std::string_view from;
    std::string_view to;
    std::string_view fromAddress;
    std::string_view toAddress;
    std::string_view fromNodeId;
    std::string_view toNodeId;
    std::string_view fromOwner;
    std::string_view toOwner;
    std::string_view sourceAddress;
    std::string_view destinationAddress;
    std::string_view token;
    std::string_view tokenSymbol;
    std::string_view tokenDisplay;
    std::string_view tokenCanonical;
    std::string_view tokenAddress;
    std::string_view mint;
    std::string_view tokenName;
    std::string_view valueExact;
    std::string_view amountExact;
    std::string_view amountText;  // a plain `amount` value
    std::string_view valueRaw;
    std::string_view rawAmount;
    std::string_view operationType;
    std::string_view operationSourceKind;
    std::string_view sourceKind;
    std::string_view tabKey;
    std::string_view sourceProvider;
    std::string_view crossChainStatus;
    std::string_view confidenceReason;
    LooseValue operationOrder;
    LooseValue operationStep;
    LooseValue swapStep;
    LooseValue value;
    LooseValue valueDecimals;
    LooseValue confidence;
    LooseValue timestampMs;
    LooseValue timeMs;
    const OperationAssetInput* asset = nullptr;
    const OperationAmountInput* amount = nullptr;
    const OperationSourceInput* source = nullptr;
};

// Views of a record's fields (trimmed) and of an operation's fields. The
// views live as long as the record or operation.
OperationInput operationInputOf(const TransactionRecord& record);
// An operation's fields; its records are written into `asset`, `amount` and
// `source`, which must outlive the result.
OperationInput operationInputOf(const CanonicalOperation& operation, OperationAssetInput& asset,
                                OperationAmountInput& amount, OperationSourceInput& source);

// `top` laid over `base`: every field `top` has (non-empty text, a value that
// is not null) replaces the one of `base`. Records are taken whole.
OperationInput overlayOperationInput(const OperationInput& base, const OperationInput& top);

// The order of the movement inside its transaction: the first of
// `operationOrder`, the operation's `operationOrder`, `operationStep`,
// `swapStep`, `logIndex`, `txIndex`, `operationId` that parses (a finite
// number at least 0 floored; a Solana instruction path; "0x" hexadecimal;
// digits; else the last run of digits).
std::optional<double> resolveCanonicalOperationOrder(const OperationInput& tx, const OperationInput* operation = nullptr);
std::optional<double> resolveCanonicalOperationOrder(const TransactionRecord& record);
// One candidate value of the rule above.
std::optional<double> parseCanonicalOperationOrderValue(const LooseValue& value);

// The operation id: the first non-empty of `operationId`, the operation's,
// `logIndex`, `txIndex`, `key`, `sourceLookupKey`; else
// hash:from:to:asset:amount with "hashless", "from", "to", "asset" and
// "amount" standing in for missing parts.
std::string resolveCanonicalOperationId(const OperationInput& tx, const OperationInput* operation = nullptr);
std::string resolveCanonicalOperationId(const TransactionRecord& record);

// Builds an operation from `tx` with `fallbackOperation`'s fields under it.
// Texts of the result that are exactly texts of `pool` share them.
CanonicalOperation buildCanonicalOperation(const OperationInput& tx, const OperationInput* fallbackOperation = nullptr,
                                           const SharedTextPool* pool = nullptr);

struct CanonicalOperationOptions {
    // Used when the record carries no operation.
    const CanonicalOperation* fallbackOperation = nullptr;
};

// The record's fields over its operation (else the fallback operation).
CanonicalOperation buildCanonicalOperationFromTransaction(const TransactionRecord& record,
                                                          const CanonicalOperationOptions& options = {});

// `rawOperation` (else the fallback operation) laid over `fallbackRecord`,
// keeping the operation's asset, amount and source records; without either,
// the operation of the record alone.
CanonicalOperation normalizeCanonicalOperation(const CanonicalOperation* rawOperation,
                                               const TransactionRecord& fallbackRecord,
                                               const CanonicalOperationOptions& options = {});
// Same for a stored operation; anything that is not a record counts as missing.
CanonicalOperation normalizeCanonicalOperation(const boost::json::value* rawOperation,
                                               const TransactionRecord& fallbackRecord,
                                               const CanonicalOperationOptions& options = {});

// Sets the record's operation to normalizeCanonicalOperation of its own
// operation over the record.
void attachCanonicalOperationToTransaction(TransactionRecord& record, const CanonicalOperationOptions& options = {});

struct StoredOperationInput;

// The load path: attachCanonicalOperationToTransaction with a stored
// operation record (JSON) as the fallback operation. `scratch` is reused
// across records. The record is one the load has just normalised (its
// addresses and exact amount in their canonical form), which the builder
// reads as they are.
void attachStoredCanonicalOperation(TransactionRecord& record, const boost::json::value* storedOperation,
                                    StoredOperationInput& scratch);

// The in-memory load path: attachCanonicalOperationToTransaction of a record
// that has just been normalised and carries no operation, with
// `fallbackOperation` (may be null) as the fallback operation.
void attachLoadedCanonicalOperation(TransactionRecord& record, const CanonicalOperation* fallbackOperation);

// The texts of a record an operation built over it may share.
void addRecordTextsToPool(const TransactionRecord& record, SharedTextPool& pool);

// The fields of a stored operation record as views into `json`; the scratch
// holds the text of values that are not text. Both must outlive the result.
struct StoredOperationInput {
    OperationInput fields;
    OperationAssetInput asset;
    OperationAmountInput amount;
    OperationSourceInput source;
    TextScratch scratch;
    std::string exact;  // the exact amount of the operation being built
    // Where the load path makes the texts of the operation; null: the heap.
    SharedTextArena* arena = nullptr;
};
// False when `json` is not a record.
bool readStoredOperation(const boost::json::value& json, StoredOperationInput& out);

// ---- XRP Ledger issued tokens ----

// A 40-digit hexadecimal currency decoded to its text (zero bytes skipped),
// unless a byte is not printable ASCII; any other currency upper-cased.
std::string decodeXrplCurrencyCode(std::string_view currency);

// Decoded currency (else "TOKEN"), then "." and the abbreviated issuer.
std::string formatXrplIssuedTokenDisplay(std::string_view currency, std::string_view issuer);

// "CUR.issuer" texts formatted as above; "XRP" and the empty text give
// themselves ("XRP" for empty); anything else its decoded currency.
std::string buildXrplTokenDisplayFromCanonical(std::string_view token);

}  // namespace zarev::wb
