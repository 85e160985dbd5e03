/*
 * Turns transaction records and stored operation data into canonical operations, and holds the
 * helpers that work needs: text sharing and interning, effective chain inference, loose-value
 * conversion to text and numbers, memo and OP_RETURN cleanup, and XRPL token display. A record,
 * and any operation it carries, becomes an OperationInput of trimmed views through
 * operationInputOf, which overlayOperationInput, underlayOperation and overlayOperation then
 * merge. buildOperationFrom resolves chain, network, asset, amount, type, source, confidence, id,
 * order and endpoints from the merged input into a CanonicalOperation. SharedTextPool,
 * vocabularyText and sameAs let the result reuse the record's existing texts instead of copying
 * them. Because inputs are views, the record, the operation and the asset, amount and source
 * inputs must outlive each build.
 */
#include "workbench/domain/operation_schema.h"

#include "common/js_number.h"
#include "common/text.h"
#include "workbench/core/loose_values.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/identity_keys.h"
#include "workbench/domain/stored_members.h"
#include "workbench/domain/text_rules.h"
#include "workbench/utils/amounts.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace zarev::wb {

namespace {

using stored::keyIs;
using stored::storedLabel;
using stored::trimmedText;

// Stored as the amount value or timestamp when no finite number is found, so a missing number
// stays distinguishable from zero.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives the first non-empty view in the given order, or an empty view when all are empty, so
// earlier arguments always win; {"", "a", "b"} gives "a". Most fallback chains in this file are
// written with it.
std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) {
        if (!text.empty()) return text;
    }
    return {};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts both letter cases; normalizeOpReturnHex lower-cases only after this check has passed.
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Empty text is false, so a blank field never passes as a number written in digits.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

// Empty text is false, as in allDigits; "0x" followed by nothing therefore never counts as
// hexadecimal.
bool allHex(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!isHexDigit(c)) return false;
    }
    return true;
}

// A finite number, or none.
std::optional<double> finiteNumber(const LooseValue& value) {
    // A number reads as itself.
    if (value.kind == LooseValue::Kind::Number) {
        // NaN and both infinities are rejected here, so callers can take any value they get back
        // as finite.
        if (!std::isfinite(value.number)) return std::nullopt;
        return value.number;
    }
    // Other kinds go through looseNumber, which reads text, bools and JSON values; its result is
    // checked for finiteness again because text such as "Infinity" may read as a non-finite
    // number.
    const auto number = looseNumber(value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

// A finite number floored and at least 0, or none.
std::optional<double> wholeAtLeastZero(const LooseValue& value) {
    const auto number = finiteNumber(value);
    if (!number) return std::nullopt;
    // Floors first, then clamps at zero: 3.9 gives 3, and -2.5 floors to -3 and then becomes 0. A
    // non-finite or unreadable value gives none rather than 0.
    return std::max(0.0, std::floor(*number));
}

// The trimmed text of a view.
[[gnu::always_inline]] inline std::string_view trim(std::string_view text) { return trimmedText(text); }

}  // namespace

// ---- Sharing texts ----

SharedText vocabularyText(std::string_view text) {
    // Texts of seven bytes or fewer are made directly and never searched, the same limit sameAs
    // uses for texts that live inline.
    if (text.size() <= 7) return SharedText(text);
    // The shared words are built once, on the first call, with SharedText::immortal, so each
    // operation that names one of these words gets a copy of the same text instead of its own.
    static const std::vector<SharedText> words = [] {
        std::vector<SharedText> out;
        for (const std::string_view word :
             {std::string_view("ethereum"), std::string_view("arbitrum"), std::string_view("optimism"),
              std::string_view("internal"), std::string_view("crosschain"), OPERATION_TYPE_CROSSCHAIN_LEG,
              OPERATION_TYPE_UTXO_OUTPUT, OPERATION_TYPE_XRP_PAYMENT, OPERATION_TYPE_TOKEN_TRANSFER,
              OPERATION_TYPE_INTERNAL_TRANSFER, OPERATION_TYPE_NATIVE_TRANSFER, OPERATION_SOURCE_CROSS_CHAIN_RESOLVER,
              OPERATION_SOURCE_BALANCE_DELTA_FALLBACK, OPERATION_SOURCE_PARSED_INSTRUCTION,
              OPERATION_SOURCE_INTERNAL_TRANSACTION, OPERATION_SOURCE_INTERNAL_TRACE, OPERATION_SOURCE_EVENT_LOG,
              OPERATION_SOURCE_TRANSACTION_VALUE}) {
            out.push_back(SharedText::immortal(word));
        }
        return out;
    }();
    // Views are cached in the same order as words, so that index i of views always names words[i]
    // and the loop below can compare plain views.
    static const std::vector<std::string_view> views = [] {
        std::vector<std::string_view> out;
        for (const SharedText& word : words) out.push_back(word.view());
        return out;
    }();
    // A linear scan that checks length before running sameShortText; "ethereum" returns the shared
    // word, and an unlisted eight-byte text returns a fresh SharedText.
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (views[i].size() == text.size() && sameShortText(views[i], text)) return words[i];
    }
    return SharedText(text);
}

// Matches by identity, meaning the same data pointer and size, not by content. Only a view that
// points into a pooled text gets that text back, and an equal string stored elsewhere gets a new
// SharedText.
SharedText SharedTextPool::make(std::string_view view) const {
    if (view.size() > 7) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (items_[i]->data() == view.data() && items_[i]->size() == view.size()) return *items_[i];
        }
    }
    return SharedText(view);
}

TextInterner::TextInterner() = default;

// Open addressing with linear probing, keyed by std::hash of the view; texts of seven bytes or
// fewer bypass the table.
SharedText TextInterner::intern(std::string_view text) {
    if (text.size() <= 7) return SharedText(text);
    const std::size_t hash = std::hash<std::string_view>{}(text);
    // Masking with size minus one reaches every slot only when the slot count is a power of two; a
    // table of 64 slots gives mask 63.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        // An empty slot ends the probe, which means the text is not stored yet.
        if (slot.text.empty()) {
            // The table stops taking texts once half the slots are used. Later new texts are
            // returned unshared, which keeps probe runs short and guarantees an empty slot ends
            // every search; with 64 slots, nothing new is stored after the 32nd text.
            if (used_ * 2 >= slots_.size()) return SharedText(text);
            slot.hash = hash;
            slot.text = SharedText(text);
            ++used_;
            return slot.text;
        }
        // Hashes are compared before texts, so most probes that collide skip the string compare.
        if (slot.hash == hash && slot.text.view() == text) return slot.text;
    }
}

// ---- Chains of records ----

namespace {

// A chain code written as one ("evm", "tron", ...) is its own chain code,
// which normalizeTransactionChainCode answers without reading the text as a name.
std::string_view transactionChainCodeOf(std::string_view text) { return normalizeTransactionChainCode(text); }

}  // namespace

// Infers a chain from the forms of the endpoint fields. When every recognised form agrees, that
// inferred chain takes precedence over the stated chainCode and over the fallback. When they
// disagree, or none is recognised, the stated code, then the fallback, then the chain, networkKey
// and network names decide. If chainCode states one code and every address reads as another chain,
// the other chain is returned.
std::string_view transactionEffectiveChainCode(const TransactionChainFields& tx, std::string_view normalizedFrom,
                                               std::string_view normalizedTo, std::string_view fallback) {
    // The normalised from and to addresses are classified once here, and formOf reuses the result
    // for every field that shows the same address.
    const std::string_view fromForm = detectAddressChain(normalizedFrom);
    const std::string_view toForm = detectAddressChain(normalizedTo);
    // The form a text has once normalised, as detectNormalizedAddressChain gives it.
    const auto formOf = [&](std::string_view text) -> std::string_view {
        // A raw address field takes the form of its normalised counterpart, so raw text that needs
        // normalising is still classified correctly.
        if (text == tx.fromAddress) return fromForm;
        if (text == tx.toAddress) return toForm;
        // A "prefix:rest" id whose prefix is a known network key or "evm", and whose rest contains
        // no further colon, reuses an endpoint's form when rest equals that normalised endpoint.
        // For example, "evm:X" takes fromForm when normalizedFrom is X.
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos && colon > 0) {
            const std::string_view prefix = text.substr(0, colon);
            const std::string_view rest = text.substr(colon + 1);
            if ((findNetworkInfo(prefix) != nullptr || prefix == "evm") && rest.find(':') == std::string_view::npos) {
                if (!rest.empty() && rest == normalizedFrom) return fromForm;
                if (!rest.empty() && rest == normalizedTo) return toForm;
            }
        }
        // Any other text is classified on its own by detectNormalizedAddressChain.
        return detectNormalizedAddressChain(text);
    };
    std::string_view inferred;
    bool disagree = false;
    // The scan order runs from the address fields to the plain fields to the node ids; only the
    // first recognised form is kept, and it is the one later forms must match.
    const std::string_view fields[] = {tx.fromAddress, tx.toAddress, tx.from, tx.to, tx.fromNodeId, tx.toNodeId};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const std::string_view field = fields[i];
        if (field.empty()) continue;
        // Records hold their ids twice (from and fromNodeId, one shared text or two equal ones): the
        // same text gives the same form, which adds nothing.
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j) {
            // Compares pointers first, so a shared text is skipped without a string compare, then
            // falls back to content for equal copies.
            seen = fields[j].size() == field.size() && (fields[j].data() == field.data() || fields[j] == field);
        }
        if (seen) continue;
        const std::string_view chain = formOf(field);
        // "other" adds no chain and is skipped, so an unrecognised field can never cause a
        // disagreement.
        if (chain == "other") continue;
        if (inferred.empty()) {
            inferred = chain;
        } else if (inferred != chain) {
            // A single disagreement discards the inference completely rather than picking one
            // side.
            disagree = true;
            break;
        }
    }
    if (disagree) inferred = {};
    const std::string_view stated = transactionChainCodeOf(tx.chainCode);
    // A stated code is only used when no inference exists; an agreeing inference overrides it.
    if (!stated.empty()) return !inferred.empty() ? inferred : stated;
    const std::string_view fallbackChain = fallback.empty() ? std::string_view() : transactionChainCodeOf(fallback);
    if (!fallbackChain.empty()) return !inferred.empty() ? inferred : fallbackChain;
    if (!inferred.empty()) return inferred;
    // Reached only when nothing above gave a code. The first non-empty name is normalised and
    // returned, even when normalising it yields an empty code.
    for (const std::string_view named : {tx.chain, tx.networkKey, tx.network}) {
        if (!named.empty()) return normalizeTransactionChainCode(named);
    }
    return {};
}

// ---- Loose values ----

LooseValue LooseValue::ofNumber(double value) {
    // NaN becomes Null, so isNullish treats it as missing. Infinities stay numbers, and callers
    // filter them with std::isfinite.
    if (std::isnan(value)) return {Kind::Null, 0, {}, nullptr};
    return {Kind::Number, value, {}, nullptr};
}

// Each call hands out a distinct, cleared string. Slots are held through unique_ptr, so strings
// handed out earlier keep their addresses when the vector grows.
std::string& TextScratch::next() {
    if (used_ == slots_.size()) slots_.push_back(std::make_unique<std::string>());
    std::string& slot = *slots_[used_++];
    slot.clear();
    return slot;
}

// The label form of a value: null, absent, false, 0 and NaN all give empty text, and true gives
// "true". Numbers are formatted as JavaScript would print them, so 1.5 gives "1.5". The returned
// view may point into scratch and is valid only until scratch changes.
std::string_view looseLabel(const LooseValue& value, std::string& scratch) {
    switch (value.kind) {
        case LooseValue::Kind::Absent:
        case LooseValue::Kind::Null: return {};
        case LooseValue::Kind::Text: return trim(value.text);
        case LooseValue::Kind::Bool: return value.number != 0 ? std::string_view("true") : std::string_view();
        case LooseValue::Kind::Number:
            if (value.number == 0 || std::isnan(value.number)) return {};
            scratch.clear();
            appendJsNumberText(scratch, value.number);
            return scratch;
        case LooseValue::Kind::Other: scratch = cleanLabel(*value.json); return scratch;
    }
    return {};
}

// Text is returned trimmed without any scratch. Only Number and Other write text, so only they
// take a fresh slot from scratch, and several labels from one TextScratch can be held at the same
// time. The other kinds never touch the throwaway string.
std::string_view looseLabelSlow(const LooseValue& value, TextScratch& scratch) {
    if (value.kind == LooseValue::Kind::Text) return trimText(value.text);
    if (value.kind != LooseValue::Kind::Number && value.kind != LooseValue::Kind::Other) {
        std::string unused;
        return looseLabel(value, unused);
    }
    return looseLabel(value, scratch.next());
}

// The String() form of a value: unlike looseLabel, false gives "false" and 0 gives "0". A JSON
// object gives "[object Object]" and an empty array gives empty text.
std::string_view looseText(const LooseValue& value, std::string& scratch) {
    switch (value.kind) {
        case LooseValue::Kind::Absent:
        case LooseValue::Kind::Null: return {};
        case LooseValue::Kind::Text: return trim(value.text);
        case LooseValue::Kind::Bool: return value.number != 0 ? std::string_view("true") : std::string_view("false");
        case LooseValue::Kind::Number:
            scratch.clear();
            appendJsNumberText(scratch, value.number);
            return scratch;
        case LooseValue::Kind::Other:
            // String() of a list joins its items; of a record it is "[object Object]".
            if (value.json->is_object()) return "[object Object]";
            if (value.json->get_array().empty()) return {};
            scratch = cleanLabel(*value.json);
            return scratch;
    }
    return {};
}

// Works like looseLabelSlow: only numbers and JSON values take a slot, so every view it returns
// stays valid while earlier ones are still in use.
std::string_view looseText(const LooseValue& value, TextScratch& scratch) {
    if (value.kind == LooseValue::Kind::Text) return trim(value.text);
    if (value.kind != LooseValue::Kind::Number && value.kind != LooseValue::Kind::Other) {
        std::string unused;
        return looseText(value, unused);
    }
    return looseText(value, scratch.next());
}

// Bools give their stored number. Blank text gives none rather than 0, unlike Number(""). The
// result can be non-finite, and callers that need a finite value check for it.
std::optional<double> looseNumber(const LooseValue& value) {
    switch (value.kind) {
        case LooseValue::Kind::Absent:
        case LooseValue::Kind::Null: return std::nullopt;
        case LooseValue::Kind::Bool:
        case LooseValue::Kind::Number: return value.number;
        case LooseValue::Kind::Text: {
            const std::string_view t = trim(value.text);
            if (t.empty()) return std::nullopt;
            return toNumber(t);
        }
        case LooseValue::Kind::Other: return toNumber(*value.json);
    }
    return std::nullopt;
}

// ---- Endpoint tags and memos ----

std::string normalizeTransactionEndpointTag(const LooseValue& value) {
    // Absent, null, blank and unreadable values give empty text.
    const auto number = looseNumber(value);
    if (!number) return {};
    // Truncates toward zero, then clamps at zero: 12.9 gives "12" and -5 gives "0".
    if (std::isfinite(*number)) return jsNumberToString(std::max(0.0, std::trunc(*number)));
    std::string scratch;
    // A value that reads as a non-finite number keeps its trimmed text form instead of a number.
    return std::string(looseText(value, scratch));
}

std::string normalizeTransactionEndpointTag(const boost::json::value& value) {
    return normalizeTransactionEndpointTag(LooseValue::of(&value));
}

std::string normalizeTransactionEndpointTag(std::string_view value) {
    return normalizeTransactionEndpointTag(LooseValue::ofText(value));
}

namespace {

// Covers C0 controls except tab, line feed and carriage return, plus DEL; those three kinds of
// white space survive, and trimming handles them at the ends.
bool isMemoControl(unsigned char c) { return (c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F; }

// The longest prefix of `text` of at most `units` UTF-16 units that does not
// split a character.
std::string_view utf16Prefix(std::string_view text, std::size_t units) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t cp = decodeUtf8(text, next);
        const std::size_t width = cp >= 0x10000 ? 2 : 1;
        if (count + width > units) break;
        count += width;
        pos = next;
    }
    return text.substr(0, pos);
}

// The last `units` UTF-16 units of `text`, not splitting a character.
std::string_view utf16Suffix(std::string_view text, std::size_t units) {
    // Finds the split by taking the prefix of total minus units: "abcdef" with 4 units cuts the
    // 2-unit prefix "ab" and returns "cdef". A character that straddles the cut goes to the
    // prefix, so the suffix may come out shorter than asked.
    const std::size_t total = utf16Length(text);
    if (total <= units) return text;
    const std::string_view head = utf16Prefix(text, total - units);
    return text.substr(head.size());
}

}  // namespace

// Control bytes are removed before trimming, so a control at an edge cannot shield white space
// from the trim. Removing single bytes cannot break UTF-8, because these byte values never occur
// inside multi-byte sequences.
std::string normalizeTransactionMemoText(std::string_view value, std::size_t maxLength) {
    std::string cleaned;
    cleaned.reserve(value.size());
    for (const char c : value) {
        if (!isMemoControl(static_cast<unsigned char>(c))) cleaned.push_back(c);
    }
    const std::string_view text = trim(cleaned);
    // The byte-size test is a shortcut: UTF-8 never takes fewer bytes than UTF-16 takes units, so
    // fitting in bytes means fitting in units.
    if (text.size() <= maxLength || utf16Length(text) <= maxLength) return std::string(text);
    // The text is cut to maxLength units and the ellipsis is then added, so a cut result is
    // maxLength plus one units long; with a limit of 5, "abcdefg" gives "abcde" followed by the
    // ellipsis.
    std::string out(utf16Prefix(text, maxLength));
    out += "\xE2\x80\xA6";  // …
    return out;
}

// ---- OP_RETURN payloads ----

bool isReadableOpReturnText(std::string_view text) {
    // Empty text is never readable, so callers fall back to decoding hex.
    if (text.empty()) return false;
    std::size_t units = 0;
    std::size_t printable = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = decodeUtf8(text, pos);
        // A decoded U+FFFD is rejected, whether it stands for invalid UTF-8 or was written in the
        // text itself.
        if (cp == 0xFFFD) return false;
        // These controls reject the whole text. DEL and non-ASCII characters are allowed but do
        // not count as printable.
        if (cp <= 0x08 || cp == 0x0B || cp == 0x0C || (cp >= 0x0E && cp <= 0x1F)) return false;
        units += cp >= 0x10000 ? 2 : 1;
        if ((cp >= 32 && cp <= 126) || cp == '\t' || cp == '\n' || cp == '\r') ++printable;
    }
    // Integer form of an 85% threshold over UTF-16 units: with 20 units, 17 printable passes (1700
    // ≥ 1700) and 16 fails.
    return printable * 100 >= units * 85;
}

namespace {

// "0x" (any case) and white space removed; lower-cased when it is non-empty
// even-length hexadecimal, else empty.
std::string normalizeOpReturnHex(std::string_view raw) {
    std::string_view t = trim(raw);
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
    std::string hex;
    hex.reserve(t.size());
    std::size_t pos = 0;
    while (pos < t.size()) {
        const std::size_t start = pos;
        const char32_t cp = decodeUtf8(t, pos);
        // White space is removed anywhere in the text, not only at the ends, using the JavaScript
        // white-space set; "0x DE AD" becomes "dead".
        if (isJsWhitespace(cp)) continue;
        hex.append(t.substr(start, pos - start));
    }
    // An odd digit count or any non-hex character empties the result; "abc" gives "".
    if (hex.empty() || hex.size() % 2 != 0 || !allHex(hex)) return {};
    for (char& c : hex) {
        // Adding 32 lower-cases an ASCII A to F; all characters here are already known to be hex
        // digits.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    }
    return hex;
}

// Callers pass only characters already checked as hex digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

std::string decodeHexBytes(std::string_view hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    // The i + 1 bound ignores a trailing odd character; callers pass only even-length hex from
    // normalizeOpReturnHex.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1])));
    }
    return bytes;
}


}  // namespace

// Each input becomes a payload with an output index, lower-case hex, readable decoded text and
// display text. Payloads with neither display text nor hex are dropped, repeats are dropped, and
// the rest are sorted by output index, then display text.
std::vector<OpReturnPayload> normalizeBitcoinOpReturnPayloads(const std::vector<OpReturnPayloadInput>& payloads) {
    std::vector<OpReturnPayload> out;
    // There are three scratch strings because firstNonEmpty holds up to three labels at once. s1
    // and s2 are reused for the text pair only after normalizeOpReturnHex has copied the hex out,
    // and s3 is reused for the display label after the hex label is no longer needed.
    std::string s1;
    std::string s2;
    std::string s3;
    for (const OpReturnPayloadInput& input : payloads) {
        OpReturnPayload payload;
        const auto index = wholeAtLeastZero(input.outputIndex);
        // A missing or unreadable output index falls back to the input's position. Negative values
        // clamp to 0 through wholeAtLeastZero, and the 9.0e18 cap keeps the cast within the int64
        // range.
        payload.outputIndex = index ? static_cast<std::int64_t>(std::min(*index, 9.0e18))
                                    : static_cast<std::int64_t>(input.position);

        const std::string_view hexText =
            firstNonEmpty({looseLabel(input.dataHex, s1), looseLabel(input.hex, s2), looseLabel(input.rawHex, s3)});
        payload.dataHex = normalizeOpReturnHex(hexText);

        const std::string_view given = firstNonEmpty({looseLabel(input.decodedText, s1), looseLabel(input.text, s2)});
        // Given text is used only when it is readable. Otherwise the hex is decoded to bytes, made
        // valid UTF-8 lossily, cleared of NUL bytes, trimmed and tested again.
        if (isReadableOpReturnText(given)) {
            payload.decodedText.assign(given);
        } else if (!payload.dataHex.empty()) {
            std::string decoded = toValidUtf8Lossy(decodeHexBytes(payload.dataHex));
            decoded.erase(std::remove(decoded.begin(), decoded.end(), '\0'), decoded.end());
            const std::string_view text = trim(decoded);
            if (isReadableOpReturnText(text)) payload.decodedText.assign(text);
        }

        // Display precedence: the given display text, then the decoded text, then "0x" followed by
        // the hex.
        const std::string_view display = looseLabel(input.displayText, s3);
        if (!display.empty()) {
            payload.displayText.assign(display);
        } else if (!payload.decodedText.empty()) {
            payload.displayText = payload.decodedText;
        } else if (!payload.dataHex.empty()) {
            payload.displayText = "0x" + payload.dataHex;
        }
        if (payload.displayText.empty() && payload.dataHex.empty()) continue;
        if (payload.displayText.empty()) payload.displayText = "OP_RETURN";

        // A repeat has the same index, hex and display text; the first one is kept, which is found
        // by scanning everything kept so far.
        const bool repeat = std::any_of(out.begin(), out.end(), [&](const OpReturnPayload& kept) {
            return kept.outputIndex == payload.outputIndex && kept.dataHex == payload.dataHex &&
                   kept.displayText == payload.displayText;
        });
        if (!repeat) out.push_back(std::move(payload));
    }
    // A stable sort, so payloads with equal index and display text keep their input order; display
    // texts are compared numerically where they hold digits.
    std::stable_sort(out.begin(), out.end(), [](const OpReturnPayload& a, const OpReturnPayload& b) {
        if (a.outputIndex != b.outputIndex) return a.outputIndex < b.outputIndex;
        return compareNumericAware(a.displayText, b.displayText) < 0;
    });
    return out;
}

std::vector<OpReturnPayload> normalizeBitcoinOpReturnPayloads(const boost::json::value& list) {
    // Anything other than a JSON array gives no payloads.
    if (!list.is_array()) return {};
    std::vector<OpReturnPayloadInput> inputs;
    const auto& array = list.get_array();
    inputs.reserve(array.size());
    for (std::size_t p = 0; p < array.size(); ++p) {
        if (!array[p].is_object()) continue;
        const auto& object = array[p].get_object();
        const auto field = [&](std::string_view name) { return LooseValue::of(object.if_contains(name)); };
        OpReturnPayloadInput input;
        // Positions count every array element, including skipped non-objects, so for [5, {...}]
        // the object falls back to index 1, matching its place in the JSON array.
        input.position = p;
        input.outputIndex = field("outputIndex");
        input.dataHex = field("dataHex");
        input.hex = field("hex");
        input.rawHex = field("rawHex");
        input.decodedText = field("decodedText");
        input.text = field("text");
        input.displayText = field("displayText");
        inputs.push_back(input);
    }
    return normalizeBitcoinOpReturnPayloads(inputs);
}

// Re-normalises stored payloads. Their index is always a number, so the position fallback is not
// used, and decoded and display texts are tested and chosen again exactly as for fresh input.
std::vector<OpReturnPayload> normalizeBitcoinOpReturnPayloads(const std::vector<OpReturnPayload>& list) {
    std::vector<OpReturnPayloadInput> inputs;
    inputs.reserve(list.size());
    for (std::size_t p = 0; p < list.size(); ++p) {
        OpReturnPayloadInput input;
        input.position = p;
        input.outputIndex = LooseValue::ofNumber(static_cast<double>(list[p].outputIndex));
        input.dataHex = LooseValue::ofText(list[p].dataHex);
        input.decodedText = LooseValue::ofText(list[p].decodedText);
        input.displayText = LooseValue::ofText(list[p].displayText);
        inputs.push_back(input);
    }
    return normalizeBitcoinOpReturnPayloads(inputs);
}

// ---- Operation inputs ----

OperationInput operationInputOf(const TransactionRecord& r) {
    // Every text field is trimmed, and the views point into the record, which must outlive the
    // input. Fields a record lacks, such as owners and amount texts, stay empty; NaN value or
    // timeMs become Null through ofNumber.
    OperationInput in;
    in.chainCode = trim(r.chainCode);
    in.chain = trim(r.chain);
    in.networkKey = trim(r.networkKey);
    in.txHash = trim(r.txHash);
    in.operationId = trim(r.operationId);
    in.logIndex = trim(r.logIndex);
    in.txIndex = trim(r.txIndex);
    in.key = trim(r.key);
    in.sourceLookupKey = trim(r.sourceLookupKey);
    in.from = trim(r.from);
    in.to = trim(r.to);
    in.fromAddress = trim(r.fromAddress);
    in.toAddress = trim(r.toAddress);
    in.fromNodeId = trim(r.fromNodeId);
    in.toNodeId = trim(r.toNodeId);
    in.token = trim(r.token);
    in.tokenSymbol = trim(r.tokenSymbol);
    in.tokenDisplay = trim(r.tokenDisplay);
    in.tokenCanonical = trim(r.tokenCanonical);
    in.tokenAddress = trim(r.tokenAddress);
    in.mint = trim(r.mint);
    in.valueExact = trim(r.valueExact);
    in.tabKey = trim(r.tabKey);
    in.sourceProvider = trim(r.sourceProvider);
    in.operationOrder = LooseValue::ofOptional(r.operationOrder);
    in.value = LooseValue::ofNumber(r.value);
    // valueDecimals stays absent when the record has none, so asset decimals are not read from a
    // default.
    if (r.valueDecimals) in.valueDecimals = LooseValue::ofNumber(*r.valueDecimals);
    in.timeMs = LooseValue::ofNumber(r.timeMs);
    return in;
}

// Fills the caller's asset, amount and source inputs and points the result at them, so those
// three, and op, must outlive the returned input.
OperationInput operationInputOf(const CanonicalOperation& op, OperationAssetInput& asset, OperationAmountInput& amount,
                                OperationSourceInput& source) {
    asset = {trim(op.asset.type), trim(op.asset.symbol), trim(op.asset.name), trim(op.asset.address),
             trim(op.asset.canonical), LooseValue::ofOptional(op.asset.decimals)};
    amount = {trim(op.amount.exact), LooseValue::ofNumber(op.amount.value), trim(op.amount.raw),
              LooseValue::ofOptional(op.amount.decimals)};
    source = {trim(op.source.kind), trim(op.source.provider), trim(op.source.tabKey), trim(op.source.rawId),
              trim(op.source.confidenceReason)};
    OperationInput in;
    in.chainCode = trim(op.chainCode);
    in.networkKey = trim(op.networkKey);
    in.txHash = trim(op.txHash);
    in.operationId = trim(op.operationId);
    in.operationOrder = LooseValue::ofOptional(op.operationOrder);
    in.from = trim(op.from);
    in.to = trim(op.to);
    in.fromNodeId = trim(op.fromNodeId);
    in.toNodeId = trim(op.toNodeId);
    in.operationType = trim(op.operationType);
    in.confidence = LooseValue::ofNumber(op.confidence);
    in.timestampMs = LooseValue::ofNumber(op.timestampMs);
    in.asset = &asset;
    in.amount = &amount;
    in.source = &source;
    return in;
}

namespace {

// A text of `top` replaces the one of `base`; equal text keeps base's view,
// so that a builder can still recognise where it came from.
void over(std::string_view& base, std::string_view top) {
    // For example, a base of "0xab" with a top of "0xab" stored elsewhere keeps base's view, so
    // pool and sameAs identity checks still find the record's text.
    if (!top.empty() && top != base) base = top;
}

void over(LooseValue& base, const LooseValue& top) {
    // A nullish or blank-text top never replaces base, so an empty stored field cannot erase a
    // known value.
    if (top.isNullish()) return;
    if (top.kind == LooseValue::Kind::Text && trim(top.text).empty()) return;
    base = top;
}

template <typename T>
void over(const T*& base, const T* top) {
    // An absent top record keeps base's asset, amount or source.
    if (top != nullptr) base = top;
}

}  // namespace

// Returns a copy of base in which each non-empty field of top replaces base's. The resolve
// functions pass the operation as base and the record as top, so record fields win. A field of
// OperationInput not listed here keeps base's value whatever top holds.
OperationInput overlayOperationInput(const OperationInput& base, const OperationInput& top) {
    OperationInput o = base;
    over(o.chainCode, top.chainCode);
    over(o.chain, top.chain);
    over(o.networkKey, top.networkKey);
    over(o.txHash, top.txHash);
    over(o.operationId, top.operationId);
    over(o.logIndex, top.logIndex);
    over(o.txIndex, top.txIndex);
    over(o.key, top.key);
    over(o.sourceLookupKey, top.sourceLookupKey);
    over(o.from, top.from);
    over(o.to, top.to);
    over(o.fromAddress, top.fromAddress);
    over(o.toAddress, top.toAddress);
    over(o.fromNodeId, top.fromNodeId);
    over(o.toNodeId, top.toNodeId);
    over(o.fromOwner, top.fromOwner);
    over(o.toOwner, top.toOwner);
    over(o.sourceAddress, top.sourceAddress);
    over(o.destinationAddress, top.destinationAddress);
    over(o.token, top.token);
    over(o.tokenSymbol, top.tokenSymbol);
    over(o.tokenDisplay, top.tokenDisplay);
    over(o.tokenCanonical, top.tokenCanonical);
    over(o.tokenAddress, top.tokenAddress);
    over(o.mint, top.mint);
    over(o.tokenName, top.tokenName);
    over(o.valueExact, top.valueExact);
    over(o.amountExact, top.amountExact);
    over(o.amountText, top.amountText);
    over(o.valueRaw, top.valueRaw);
    over(o.rawAmount, top.rawAmount);
    over(o.operationType, top.operationType);
    over(o.operationSourceKind, top.operationSourceKind);
    over(o.sourceKind, top.sourceKind);
    over(o.tabKey, top.tabKey);
    over(o.sourceProvider, top.sourceProvider);
    over(o.crossChainStatus, top.crossChainStatus);
    over(o.confidenceReason, top.confidenceReason);
    over(o.operationOrder, top.operationOrder);
    over(o.operationStep, top.operationStep);
    over(o.swapStep, top.swapStep);
    over(o.value, top.value);
    over(o.valueDecimals, top.valueDecimals);
    over(o.confidence, top.confidence);
    over(o.timestampMs, top.timestampMs);
    over(o.timeMs, top.timeMs);
    over(o.asset, top.asset);
    over(o.amount, top.amount);
    over(o.source, top.source);
    return o;
}

namespace {

// The fields an operation record carries. `top` is an operation's input.
template <typename Apply>
void forOperationFields(OperationInput& base, const OperationInput& top, Apply&& apply) {
    // Only these ten text fields; the loose values and record pointers that an operation input
    // also carries are merged by each caller.
    apply(base.chainCode, top.chainCode);
    apply(base.networkKey, top.networkKey);
    apply(base.txHash, top.txHash);
    apply(base.operationId, top.operationId);
    apply(base.from, top.from);
    apply(base.to, top.to);
    apply(base.fromNodeId, top.fromNodeId);
    apply(base.toNodeId, top.toNodeId);
    apply(base.operationType, top.operationType);
    apply(base.amountText, top.amountText);
}

// overlayOperationInput(operation, tx) for an operation's input: the
// operation's fields fill what `tx` lacks.
void underlayOperation(OperationInput& tx, const OperationInput& operation) {
    // Fills only empty fields; unlike over, there is no content test, because a non-empty field is
    // never replaced.
    forOperationFields(tx, operation, [](std::string_view& mine, std::string_view theirs) {
        if (mine.empty()) mine = theirs;
    });
    const auto fill = [](LooseValue& mine, const LooseValue& theirs) {
        // Blank text counts as empty, matching what over refuses to write.
        if (mine.isNullish() || (mine.kind == LooseValue::Kind::Text && trim(mine.text).empty())) mine = theirs;
    };
    fill(tx.operationOrder, operation.operationOrder);
    fill(tx.confidence, operation.confidence);
    fill(tx.timestampMs, operation.timestampMs);
    if (tx.asset == nullptr) tx.asset = operation.asset;
    if (tx.amount == nullptr) tx.amount = operation.amount;
    if (tx.source == nullptr) tx.source = operation.source;
}

// overlayOperationInput(record, operation) for an operation's input.
void overlayOperation(OperationInput& record, const OperationInput& operation) {
    // Every non-empty operation field replaces the record's, with over's equal-text rule keeping
    // the record's view.
    forOperationFields(record, operation, [](std::string_view& mine, std::string_view theirs) { over(mine, theirs); });
    over(record.operationOrder, operation.operationOrder);
    over(record.confidence, operation.confidence);
    over(record.timestampMs, operation.timestampMs);
    over(record.asset, operation.asset);
    over(record.amount, operation.amount);
    over(record.source, operation.source);
}

}  // namespace

// ---- Order and id ----

namespace {

// A Solana instruction path inside `text`: (native|token|tokens) ":"
// (outer|inner|balance-delta) ":" index ":" inner part, starting the text or
// after a ":".
std::optional<double> solanaInstructionOrder(std::string_view text) {
    static constexpr std::string_view kAssets[] = {"native:", "tokens:", "token:"};
    static constexpr std::string_view kKinds[] = {"outer:", "inner:", "balance-delta:"};
    // Every path holds a ":" after its asset.
    if (text.find(':') == std::string_view::npos) return std::nullopt;
    // A path may start at position 0 or just after a colon: "sig:token:inner:3:1" matches at
    // position 4, but "xtoken:inner:3:1" never does.
    for (std::size_t start = 0; start < text.size(); ++start) {
        if (start > 0 && text[start - 1] != ':') continue;
        for (const std::string_view asset : kAssets) {
            if (text.compare(start, asset.size(), asset) != 0) continue;
            const std::size_t kindAt = start + asset.size();
            for (const std::string_view kind : kKinds) {
                if (text.compare(kindAt, kind.size(), kind) != 0) continue;
                std::size_t at = kindAt + kind.size();
                const std::size_t digitsAt = at;
                while (at < text.size() && isDigit(text[at])) ++at;
                // The index must have at least one digit and be followed by a colon; otherwise the
                // next kind is tried.
                if (at == digitsAt || at >= text.size() || text[at] != ':') continue;
                const double index = jsStringToNumber(text.substr(digitsAt, at - digitsAt));
                const std::size_t innerAt = at + 1;
                // The inner part runs to the next colon or the end of the text, and may be empty.
                const std::size_t innerEnd = std::min(text.find(':', innerAt), text.size());
                const std::string_view inner = text.substr(innerAt, innerEnd - innerAt);
                // For example, "native:balance-delta:2:x" gives 900002; the inner part is ignored
                // for this kind.
                if (kind == "balance-delta:") return 900000 + index;
                // "token:inner:3:7" gives 3000 + 7 + 1 = 3008, while a non-numeric or empty inner
                // part leaves 3000.
                double order = index * 1000;
                if (allDigits(inner)) order += jsStringToNumber(inner) + 1;
                return order;
            }
        }
    }
    return std::nullopt;
}

// Plain decimal digits as a number, exactly as Number() reads them.
double digitsValue(std::string_view digits) {
    // Up to 15 digits stay below 2^53, so accumulating them is exact; longer runs go to
    // jsStringToNumber for correct rounding.
    if (digits.size() <= 15) {
        double value = 0;
        for (const char c : digits) value = value * 10 + (c - '0');
        return value;
    }
    return jsStringToNumber(digits);
}

}  // namespace

// Tries, in this order: a finite non-negative number, plain digits, a text read as a number, a
// Solana instruction path, hex, and finally the last run of digits anywhere. Results are whole and
// at least zero, or none.
std::optional<double> parseCanonicalOperationOrderValue(const LooseValue& value) {
    if (value.isNullish()) return std::nullopt;
    // The common case: a stored order, a finite number at least 0.
    if (value.kind == LooseValue::Kind::Number && std::isfinite(value.number) && value.number >= 0) {
        // Floored, so 4.7 gives 4.
        return std::floor(value.number);
    }
    // A text with a ":" (an instruction path, a composed id) never reads as a number.
    bool numeric = true;
    if (value.kind == LooseValue::Kind::Text) {
        const std::string_view t = trim(value.text);
        if (t.empty()) return std::nullopt;
        // The common case: an index written as digits.
        if (allDigits(t)) return digitsValue(t);
        // A colon marks text such as "log:12" that must not be read as a number.
        numeric = t.find(':') == std::string_view::npos;
    }
    if (const auto number = numeric ? looseNumber(value) : std::nullopt;
        number && std::isfinite(*number) && *number >= 0) {
        return std::floor(*number);
    }
    std::string scratch;
    const std::string_view text = looseText(value, scratch);
    if (const auto order = solanaInstructionOrder(text)) return order;
    // Hexadecimal and plain digits hold no ":"; a text with one goes straight to its last digits.
    if (numeric) {
        // Only lower-case "0x" is accepted here, and an all-hex tail is required.
        if (text.size() > 2 && text[0] == '0' && text[1] == 'x' && allHex(text.substr(2))) return jsStringToNumber(text);
        if (allDigits(text)) return digitsValue(text);
    }
    // The last run of digits anywhere: "log:12" gives 12, and "abc12def", which does not read as a
    // number, also gives 12. Text with no digit gives none.
    std::size_t end = text.size();
    while (end > 0 && !isDigit(text[end - 1])) --end;
    if (end == 0) return std::nullopt;
    std::size_t begin = end;
    while (begin > 0 && isDigit(text[begin - 1])) --begin;
    return digitsValue(text.substr(begin, end - begin));
}

std::optional<double> resolveCanonicalOperationOrder(const OperationInput& tx, const OperationInput* operation) {
    // The first candidate that parses wins; empty text fields become absent values, so they are
    // skipped rather than parsed.
    const LooseValue candidates[] = {
        tx.operationOrder,
        operation != nullptr ? operation->operationOrder : LooseValue{},
        tx.operationStep,
        tx.swapStep,
        tx.logIndex.empty() ? LooseValue{} : LooseValue::ofText(tx.logIndex),
        tx.txIndex.empty() ? LooseValue{} : LooseValue::ofText(tx.txIndex),
        tx.operationId.empty() ? LooseValue{} : LooseValue::ofText(tx.operationId),
    };
    for (const LooseValue& candidate : candidates) {
        if (candidate.isNullish()) continue;
        if (const auto order = parseCanonicalOperationOrderValue(candidate)) return order;
    }
    return std::nullopt;
}

std::optional<double> resolveCanonicalOperationOrder(const TransactionRecord& record) {
    const OperationInput in = operationInputOf(record);
    // Without an operation, the record alone decides. With one, the operation lies under the
    // record, and the operation's own order also comes second among the candidates.
    if (!record.operation) return resolveCanonicalOperationOrder(in);
    OperationAssetInput asset;
    OperationAmountInput amount;
    OperationSourceInput source;
    const OperationInput op = operationInputOf(*record.operation, asset, amount, source);
    return resolveCanonicalOperationOrder(overlayOperationInput(op, in), &op);
}

namespace {

// The exact amount of an operation: the amount record's, else valueExact,
// amountExact or amount, as canonical decimal text.
void operationExactAmount(const OperationInput& w, std::string& exact) {
    const std::string_view raw =
        firstNonEmpty({w.amount != nullptr ? w.amount->exact : std::string_view(), w.valueExact, w.amountExact,
                       w.amountText});
    exact.clear();
    // Empty input leaves exact empty, which composeOperationId writes as "amount".
    if (!raw.empty()) normalizeExactDecimalText(raw, exact);
}

// normalizeAddress, skipping texts the pool knows to be normalised already.
std::string_view normalizedAddress(std::string_view text, std::string& buffer, const SharedTextPool* pool) {
    if (pool != nullptr && pool->isNormalizedAddress(text)) return text;
    return normalizeAddress(text, buffer);
}

// The endpoint address of an operation, viewing its input where it can.
std::string_view endpointAddress(std::string_view address, std::string_view owner, std::string_view sideAddress,
                                 std::string_view nodeId, std::string& buffer, const SharedTextPool* pool = nullptr) {
    // The first of address, owner and side address is normalised; when that gives empty text, the
    // node id is normalised instead. The result may point into buffer, so it must be used before
    // buffer is reused.
    std::string_view normalized = normalizedAddress(firstNonEmpty({address, owner, sideAddress}), buffer, pool);
    if (normalized.empty()) normalized = normalizeAddress(nodeId, buffer);
    return normalized;
}

// The given operation id, or empty when it must be composed.
std::string_view givenOperationId(const OperationInput& w, const OperationInput* operation) {
    // A non-empty id from any of these six sources means no id is composed.
    return firstNonEmpty({w.operationId, operation != nullptr ? operation->operationId : std::string_view(),
                          w.logIndex, w.txIndex, w.key, w.sourceLookupKey});
}

std::string composeOperationId(const OperationInput& w, const OperationInput* operation, std::string_view exact) {
    // The id has the shape hash:from:to:asset:amount, with a placeholder word for each missing
    // part; with every field empty it is "hashless:from:to:asset:amount".
    std::string id;
    std::string buffer;
    const std::string_view hash = firstNonEmpty({w.txHash, operation != nullptr ? operation->txHash : std::string_view()});
    const std::string_view from =
        endpointAddress(w.fromAddress, w.fromOwner, w.sourceAddress, firstNonEmpty({w.fromNodeId, w.from}), buffer);
    id.append(hash.empty() ? std::string_view("hashless") : hash).push_back(':');
    id.append(from.empty() ? std::string_view("from") : from).push_back(':');
    // from has already been copied into id, which matters because both endpoints may point into
    // the same buffer.
    const std::string_view to =
        endpointAddress(w.toAddress, w.toOwner, w.destinationAddress, firstNonEmpty({w.toNodeId, w.to}), buffer);
    id.append(to.empty() ? std::string_view("to") : to).push_back(':');
    id.append(firstNonEmpty({w.tokenCanonical, w.tokenAddress, w.mint, w.token, w.tokenSymbol, "asset"})).push_back(':');
    id.append(exact.empty() ? std::string_view("amount") : exact);
    return id;
}

}  // namespace

std::string resolveCanonicalOperationId(const OperationInput& tx, const OperationInput* operation) {
    // The given id is copied whole; an exact amount is computed only when an id has to be
    // composed.
    if (const std::string_view given = givenOperationId(tx, operation); !given.empty()) return std::string(given);
    std::string exact;
    operationExactAmount(tx, exact);
    return composeOperationId(tx, operation, exact);
}

std::string resolveCanonicalOperationId(const TransactionRecord& record) {
    const OperationInput in = operationInputOf(record);
    if (!record.operation) return resolveCanonicalOperationId(in);
    OperationAssetInput asset;
    OperationAmountInput amount;
    OperationSourceInput source;
    const OperationInput op = operationInputOf(*record.operation, asset, amount, source);
    // The operation lies under the record, so record fields win, and the operation also supplies
    // its own id and hash as second choices.
    return resolveCanonicalOperationId(overlayOperationInput(op, in), &op);
}

// ---- Builder ----

namespace {

// Looser than solanaInstructionOrder: "outer" or "inner" just after an asset prefix anywhere in
// the id, with no position, index or colon check, so "xtoken:innerfoo" counts.
bool containsSolanaInstructionKind(std::string_view opId) {
    static constexpr std::string_view kAssets[] = {"native:", "tokens:", "token:"};
    for (const std::string_view asset : kAssets) {
        for (std::size_t at = opId.find(asset); at != std::string_view::npos; at = opId.find(asset, at + 1)) {
            const std::string_view rest = opId.substr(at + asset.size());
            if (rest.starts_with("outer") || rest.starts_with("inner")) return true;
        }
    }
    return false;
}

// The operation type an operation states, else the one its chain, tab and
// provider imply.
std::string_view inferredOperationType(std::string_view explicitType, std::string_view chain, std::string_view tab,
                                       std::string_view provider, bool crossChain, bool native) {
    // A stated type always wins. Next, a particular provider, the "crosschain" tab or any
    // cross-chain status make a cross-chain leg, followed by chain-specific types, the internal
    // tab, and finally native or token transfer.
    if (!explicitType.empty()) return explicitType;
    if (provider == "lifi" || tab == "crosschain" || crossChain) return OPERATION_TYPE_CROSSCHAIN_LEG;
    if (chain == "bitcoin") return OPERATION_TYPE_UTXO_OUTPUT;
    if (chain == "xrp") return native ? OPERATION_TYPE_XRP_PAYMENT : OPERATION_TYPE_TOKEN_TRANSFER;
    if (tab == "internal") return OPERATION_TYPE_INTERNAL_TRANSFER;
    return native ? OPERATION_TYPE_NATIVE_TRANSFER : OPERATION_TYPE_TOKEN_TRANSFER;
}

// The source kind an operation states, else the one its shape implies;
// `opId` is the first of its operation id, log index and transaction index.
std::string_view inferredSourceKind(std::string_view explicitKind, std::string_view opId, std::string_view chain,
                                    std::string_view tab, std::string_view provider, std::string_view type) {
    // A stated kind always wins. Cross-chain is checked first, then Solana ids; a balance-delta id
    // is checked before instruction paths, so an id holding both counts as balance-delta.
    if (!explicitKind.empty()) return explicitKind;
    if (provider == "lifi" || type == OPERATION_TYPE_CROSSCHAIN_LEG) return OPERATION_SOURCE_CROSS_CHAIN_RESOLVER;
    if (chain == "solana" && opId.find("balance-delta") != std::string_view::npos) {
        return OPERATION_SOURCE_BALANCE_DELTA_FALLBACK;
    }
    if (chain == "solana" && containsSolanaInstructionKind(opId)) return OPERATION_SOURCE_PARSED_INSTRUCTION;
    if (chain == "bitcoin") return OPERATION_SOURCE_VOUT;
    if (chain == "xrp") return OPERATION_SOURCE_PAYMENT;
    // The internal tab or internal type picks a chain-specific internal source kind, one for tron
    // and another for every other chain.
    if (tab == "internal" || type == OPERATION_TYPE_INTERNAL_TRANSFER) {
        return chain == "tron" ? OPERATION_SOURCE_INTERNAL_TRANSACTION : OPERATION_SOURCE_INTERNAL_TRACE;
    }
    if (type == OPERATION_TYPE_TOKEN_TRANSFER) return OPERATION_SOURCE_EVENT_LOG;
    return OPERATION_SOURCE_TRANSACTION_VALUE;
}

bool isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}


// The text in upper case, in `buffer` unless it is already.
std::string_view upperView(std::string_view text, std::string& buffer) {
    bool lower = false;
    for (const char c : text) {
        // Any byte at or above 0x80 forces a full upper-casing, since non-ASCII letters may change
        // case; text with nothing to change is returned as it is, without copying.
        if ((c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80) {
            lower = true;
            break;
        }
    }
    if (!lower) return text;
    buffer = toUpperText(text);
    return buffer;
}

// The text in lower case, in `buffer` unless it is already.
std::string_view lowerView(std::string_view text, std::string& buffer) {
    // As in upperView, non-ASCII text is always re-cased, and ASCII text without capitals is
    // returned without copying.
    bool upper = !isAscii(text);
    for (std::size_t i = 0; !upper && i < text.size(); ++i) upper = text[i] >= 'A' && text[i] <= 'Z';
    if (!upper) return text;
    buffer.clear();
    appendLowerText(buffer, text);
    return buffer;
}

// Expects upper-case input; "eth" does not match.
bool isEvmNativeSymbol(std::string_view upper) {
    return upper == "ETH" || upper == "BNB" || upper == "MATIC" || upper == "POL" || upper == "AVAX";
}

// Whether `text`, upper-cased, names the native asset of a chain whose native
// symbol is `nativeSymbol`.
bool namesNativeAsset(std::string_view text, std::string_view nativeSymbol, std::string_view chain) {
    // The text is upper-cased before comparing, so a match with nativeSymbol needs nativeSymbol
    // itself to be upper case. The ASCII path compares one letter at a time, with no allocation.
    if (isAscii(text)) {
        // ASCII upper-cases letter by letter: compare without making the text.
        const auto upperEquals = [text](std::string_view word) {
            if (word.size() != text.size()) return false;
            for (std::size_t i = 0; i < text.size(); ++i) {
                char c = text[i];
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                if (c != word[i]) return false;
            }
            return true;
        };
        // The EVM symbols count as native only when the chain is "evm"; "NATIVE" counts on every
        // chain.
        return upperEquals(nativeSymbol) || upperEquals("NATIVE") ||
               (chain == "evm" && (upperEquals("ETH") || upperEquals("BNB") || upperEquals("MATIC") ||
                                   upperEquals("POL") || upperEquals("AVAX")));
    }
    std::string buffer;
    const std::string_view upper = upperView(text, buffer);
    return upper == nativeSymbol || upper == "NATIVE" || (chain == "evm" && isEvmNativeSymbol(upper));
}

}  // namespace

namespace {

CanonicalOperation buildOperationFrom(OperationInput& w, const OperationInput* fallbackOperation,
                                      const SharedTextPool* pool);

}  // namespace

CanonicalOperation buildCanonicalOperation(const OperationInput& tx, const OperationInput* fallbackOperation,
                                           const SharedTextPool* pool) {
    // Copied because the builder fills the input from the fallback operation in place.
    OperationInput w = tx;
    return buildOperationFrom(w, fallbackOperation, pool);
}

namespace {

// The builder proper; `w` is the input, which it completes from the
// fallback operation in place.
CanonicalOperation buildOperationFrom(OperationInput& w, const OperationInput* fallbackOperation,
                                      const SharedTextPool* pool) {
    const OperationInput* op = fallbackOperation;
    const OperationInput& tx = w;
    // The input's own confidence is taken before the underlay can fill it from op, so op's
    // confidence is read only when the input's does not parse.
    const LooseValue txConfidence = w.confidence;
    // Only fields that are empty in w are filled from the operation; w's own values always stay.
    if (op != nullptr) underlayOperation(w, *op);
    // With a pool, the result reuses any pooled record text the view points into; without one,
    // every text is new.
    const auto share = [pool](std::string_view view) { return pool != nullptr ? pool->make(view) : SharedText(view); };
    CanonicalOperation out;

    // A chain code takes precedence over a chain name.
    const std::string_view chain = transactionChainCodeOf(firstNonEmpty({w.chainCode, w.chain}));
    const std::string_view networkText = firstNonEmpty({w.networkKey, w.chain});
    // A network key found exactly, on the same chain, names itself; otherwise normalizeNodeNetwork
    // derives a network from the text and the chain.
    const NetworkInfo* exactNetwork = findNetworkInfo(networkText);
    // A network key names itself on its own chain.
    const std::string_view network = exactNetwork != nullptr && exactNetwork->chainCode == chain
                                         ? exactNetwork->key
                                         : normalizeNodeNetwork(networkText, chain);
    out.chainCode = vocabularyText(chain);
    out.networkKey = vocabularyText(network);
    out.txHash = share(firstNonEmpty({w.txHash, op != nullptr ? op->txHash : std::string_view()}));

    // Asset.
    const OperationAssetInput* assetIn = w.asset;
    std::string addressBuffer;
    // Address sources in order: the token address, then the mint, then the asset record's address;
    // canonical text comes from the canonical token, then the token, then the asset record.
    const std::string_view addressText =
        firstNonEmpty({w.tokenAddress, w.mint, assetIn != nullptr ? assetIn->address : std::string_view()});
    const std::string_view canonicalText =
        firstNonEmpty({w.tokenCanonical, w.token, assetIn != nullptr ? assetIn->canonical : std::string_view()});
    const NetworkInfo* networkInfo = findNetworkInfo(network);
    const std::string_view nativeSymbol =
        networkInfo != nullptr ? networkInfo->nativeSymbol : getNativeSymbolForNetwork(network, chain);
    // The chain ends in "UNKNOWN", so the symbol is never empty.
    const std::string_view symbol =
        firstNonEmpty({assetIn != nullptr ? assetIn->symbol : std::string_view(), w.tokenSymbol, w.tokenDisplay,
                       canonicalText, w.token, nativeSymbol, "UNKNOWN"});
    const auto isNativeSymbol = [&](std::string_view text) { return namesNativeAsset(text, nativeSymbol, chain); };
    // A loaded record names its asset in tokenAddress even when it has no
    // address ("ETH" for ether); a native symbol there is no address, or a
    // native asset would never read as native after a reload.
    std::string_view address = normalizedAddress(addressText, addressBuffer, pool);
    // Uses the same native test as the symbol below, so an "ETH" stored in tokenAddress on an
    // "evm" chain is cleared and the asset can read as native.
    if (!address.empty() && isNativeSymbol(address)) address = {};
    std::string_view name = firstNonEmpty({assetIn != nullptr ? assetIn->name : std::string_view(), w.tokenName});
    // Display text becomes the name only when it differs from the symbol; a display of "USDC" with
    // symbol "USDC" leaves the name empty.
    if (name.empty() && w.tokenDisplay != symbol) name = w.tokenDisplay;
    std::optional<double> assetDecimals;
    // The asset record's decimals win, then valueDecimals; both are floored and at least 0.
    if (assetIn != nullptr) assetDecimals = wholeAtLeastZero(assetIn->decimals);
    if (!assetDecimals) assetDecimals = wholeAtLeastZero(w.valueDecimals);
    // Native needs both no address and a symbol that names the native asset; on an "evm" chain,
    // symbol "bnb" upper-cases to "BNB" and counts.
    const bool native = address.empty() && isNativeSymbol(symbol);
    out.asset.type = vocabularyText(native ? "native" : "token");
    out.asset.symbol = share(symbol);
    out.asset.name = share(name);
    out.asset.address = share(address);
    const std::string_view canonical = firstNonEmpty({address, canonicalText, symbol});
    // When the canonical id is the address, both fields share one text.
    out.asset.canonical = canonical == address ? out.asset.address : share(canonical);
    out.asset.decimals = assetDecimals;

    // Amount.
    const OperationAmountInput* amountIn = w.amount;
    std::string exact;
    operationExactAmount(w, exact);
    const std::string_view exactSource = firstNonEmpty(
        {amountIn != nullptr ? amountIn->exact : std::string_view(), w.valueExact, w.amountExact, w.amountText});
    // The record's own exact amount is the usual one: share its text.
    if (!exact.empty() && exact == w.valueExact) out.amount.exact = share(w.valueExact);
    else out.amount.exact = exact == exactSource ? share(exactSource) : SharedText(exact);
    std::optional<double> value;
    // Precedence: the amount record's finite value, then the input value, then an approximation
    // parsed from the exact text; with none of them, NaN.
    if (amountIn != nullptr) value = finiteNumber(amountIn->value);
    if (!value) value = finiteNumber(w.value);
    if (!value && !exact.empty()) value = decimalTextToApproxNumber(exact);
    out.amount.value = value ? *value : kNaN;
    out.amount.raw =
        share(firstNonEmpty({amountIn != nullptr ? amountIn->raw : std::string_view(), w.valueRaw, w.rawAmount}));
    std::optional<double> amountDecimals;
    if (amountIn != nullptr) amountDecimals = wholeAtLeastZero(amountIn->decimals);
    // Amount decimals fall back to the asset's decimals, so both agree unless the amount record
    // states its own.
    out.amount.decimals = amountDecimals ? amountDecimals : assetDecimals;

    // Type.
    std::string tabBuffer;
    std::string providerBuffer;
    // Tab and provider are lower-cased before both inference and storage, so "Internal" matches
    // "internal".
    const std::string_view tab = lowerView(w.tabKey, tabBuffer);
    const std::string_view provider = lowerView(w.sourceProvider, providerBuffer);
    const std::string_view explicitType =
        firstNonEmpty({w.operationType, op != nullptr ? op->operationType : std::string_view()});
    const std::string_view type =
        inferredOperationType(explicitType, chain, tab, provider, !w.crossChainStatus.empty(), native);
    out.operationType = vocabularyText(type);

    // Source.
    const std::string_view explicitKind = firstNonEmpty(
        {w.operationSourceKind, w.sourceKind, w.source != nullptr ? w.source->kind : std::string_view()});
    // The id used for inference is the first of operation id, log index and transaction index, not
    // the key.
    const std::string_view kind = inferredSourceKind(explicitKind, firstNonEmpty({w.operationId, w.logIndex, w.txIndex}),
                                                     chain, tab, provider, type);
    out.source.kind = vocabularyText(kind);
    out.source.provider = share(provider);
    out.source.tabKey = share(tab);
    out.source.rawId = share(firstNonEmpty({w.operationId, w.logIndex, w.txIndex, w.key}));
    out.source.confidenceReason =
        share(firstNonEmpty({w.source != nullptr ? w.source->confidenceReason : std::string_view(), w.confidenceReason}));

    // Confidence and time.
    (void)tx;
    // Clamped to [0, 1]: 1.7 gives 1 and -0.2 gives 0. Without a finite confidence, balance-delta
    // sources get their own default and all others get the general one.
    std::optional<double> confidence = finiteNumber(txConfidence);
    if (!confidence && op != nullptr) confidence = finiteNumber(op->confidence);
    if (confidence) {
        out.confidence = std::clamp(*confidence, 0.0, 1.0);
    } else {
        out.confidence = kind == OPERATION_SOURCE_BALANCE_DELTA_FALLBACK ? OPERATION_BALANCE_DELTA_CONFIDENCE
                                                                        : OPERATION_DEFAULT_CONFIDENCE;
    }
    // timestampMs wins over timeMs; with neither finite, NaN.
    std::optional<double> timestamp = finiteNumber(w.timestampMs);
    if (!timestamp) timestamp = finiteNumber(w.timeMs);
    out.timestampMs = timestamp ? *timestamp : kNaN;

    // Id, order and endpoints.
    if (const std::string_view given = givenOperationId(w, op); !given.empty()) out.operationId = share(given);
    else out.operationId = SharedText(composeOperationId(w, op, exact));
    out.operationOrder = resolveCanonicalOperationOrder(w, op);
    std::string buffer;
    const std::string_view fromNode = firstNonEmpty({w.fromNodeId, w.from});
    const std::string_view toNode = firstNonEmpty({w.toNodeId, w.to});
    std::string_view endpoint = endpointAddress(w.fromAddress, w.fromOwner, w.sourceAddress, fromNode, buffer, pool);
    // Shared before the next call reuses buffer, because endpoint may point into it.
    out.from = share(endpoint);
    endpoint = endpointAddress(w.toAddress, w.toOwner, w.destinationAddress, toNode, buffer, pool);
    out.to = share(endpoint);
    // Node ids are kept as given, not normalised.
    out.fromNodeId = share(fromNode);
    out.toNodeId = share(toNode);
    return out;
}

}  // namespace

void addRecordTextsToPool(const TransactionRecord& r, SharedTextPool& pool) {
    // Pools these record texts so the builder's share() returns the record's own text when a view
    // points into one of them.
    for (const SharedText* text : {&r.from, &r.to, &r.fromAddress, &r.toAddress, &r.txHash, &r.tokenCanonical,
                                   &r.tokenAddress, &r.token, &r.tokenSymbol, &r.tokenDisplay, &r.valueExact,
                                   &r.operationId, &r.logIndex, &r.txIndex, &r.sourceProvider, &r.tabKey,
                                   &r.sourceLookupKey, &r.key}) {
        pool.add(*text);
    }
}

namespace {

// A record just normalised: its addresses are normalizeAddress outputs.
void addNormalizedRecordTextsToPool(const TransactionRecord& r, SharedTextPool& pool) {
    // These three fields were normalised when the record was loaded, so normalizedAddress returns
    // them as they are instead of normalising them again.
    pool.addNormalizedAddress(r.fromAddress);
    pool.addNormalizedAddress(r.toAddress);
    pool.addNormalizedAddress(r.tokenAddress);
    for (const SharedText* text : {&r.from, &r.to, &r.txHash, &r.tokenCanonical, &r.token, &r.tokenSymbol,
                                   &r.tokenDisplay, &r.valueExact, &r.operationId, &r.logIndex, &r.txIndex,
                                   &r.sourceProvider, &r.tabKey, &r.sourceLookupKey}) {
        pool.add(*text);
    }
}

}  // namespace

CanonicalOperation buildCanonicalOperationFromTransaction(const TransactionRecord& record,
                                                          const CanonicalOperationOptions& options) {
    // The record's own operation takes precedence over the option's fallback operation.
    const CanonicalOperation* fallback = record.operation ? &*record.operation : options.fallbackOperation;
    // A new pool per call, filled from this record only.
    SharedTextPool pool;
    addRecordTextsToPool(record, pool);
    const OperationInput in = operationInputOf(record);
    if (fallback == nullptr) return buildCanonicalOperation(in, nullptr, &pool);
    OperationAssetInput asset;
    OperationAmountInput amount;
    OperationSourceInput source;
    const OperationInput op = operationInputOf(*fallback, asset, amount, source);
    return buildCanonicalOperation(in, &op, &pool);
}

namespace {

// The record overlaid by the operation, keeping the operation's records.
CanonicalOperation buildFromOperationOverRecord(const OperationInput& record, const OperationInput& operation,
                                                const OperationInput* fallback, const SharedTextPool* pool) {
    // The operation's fields replace the record's; the fallback then fills only what both lack.
    OperationInput merged = record;
    overlayOperation(merged, operation);
    return buildOperationFrom(merged, fallback, pool);
}

}  // namespace

CanonicalOperation normalizeCanonicalOperation(const CanonicalOperation* rawOperation,
                                               const TransactionRecord& fallbackRecord,
                                               const CanonicalOperationOptions& options) {
    // A given operation lies over the record. Without one, the option's fallback is used, and
    // without that, the operation is built from the record alone.
    const CanonicalOperation* operation = rawOperation != nullptr ? rawOperation : options.fallbackOperation;
    if (operation == nullptr) return buildCanonicalOperationFromTransaction(fallbackRecord, options);
    SharedTextPool pool;
    addRecordTextsToPool(fallbackRecord, pool);
    const OperationInput record = operationInputOf(fallbackRecord);
    OperationAssetInput asset;
    OperationAmountInput amount;
    OperationSourceInput source;
    const OperationInput op = operationInputOf(*operation, asset, amount, source);
    // Inside the build the record's own operation (else the option's) lies under everything.
    const CanonicalOperation* under = fallbackRecord.operation ? &*fallbackRecord.operation : options.fallbackOperation;
    // When the operation beneath is the one being normalised, its converted input serves as both
    // top and fallback, with no second conversion.
    if (under == operation || under == nullptr) {
        return buildFromOperationOverRecord(record, op, under != nullptr ? &op : nullptr, &pool);
    }
    OperationAssetInput underAsset;
    OperationAmountInput underAmount;
    OperationSourceInput underSource;
    const OperationInput underOp = operationInputOf(*under, underAsset, underAmount, underSource);
    return buildFromOperationOverRecord(record, op, &underOp, &pool);
}

CanonicalOperation normalizeCanonicalOperation(const boost::json::value* rawOperation,
                                               const TransactionRecord& fallbackRecord,
                                               const CanonicalOperationOptions& options) {
    StoredOperationInput stored;
    // An absent or non-object JSON value is handled as if no raw operation were given, so the
    // record, or the option's fallback, decides.
    if (rawOperation == nullptr || !readStoredOperation(*rawOperation, stored)) {
        return normalizeCanonicalOperation(static_cast<const CanonicalOperation*>(nullptr), fallbackRecord, options);
    }
    SharedTextPool pool;
    addRecordTextsToPool(fallbackRecord, pool);
    const OperationInput record = operationInputOf(fallbackRecord);
    const CanonicalOperation* under = fallbackRecord.operation ? &*fallbackRecord.operation : options.fallbackOperation;
    // The stored fields lie over the record, and the record's own operation, or the option's
    // fallback, lies under both.
    if (under == nullptr) return buildFromOperationOverRecord(record, stored.fields, nullptr, &pool);
    OperationAssetInput underAsset;
    OperationAmountInput underAmount;
    OperationSourceInput underSource;
    const OperationInput underOp = operationInputOf(*under, underAsset, underAmount, underSource);
    return buildFromOperationOverRecord(record, stored.fields, &underOp, &pool);
}

void attachCanonicalOperationToTransaction(TransactionRecord& record, const CanonicalOperationOptions& options) {
    // Built into a local first, because normalising reads record.operation, which the assignment
    // then replaces.
    CanonicalOperation operation =
        normalizeCanonicalOperation(record.operation ? &*record.operation : nullptr, record, options);
    record.operation = std::move(operation);
}

namespace {

// `view` as a SharedText: a copy of the first of `likes` that holds the same
// characters, so that the operation shares the record's text instead of
// copying it. Texts of up to seven bytes live inline and are simply made.
SharedText sameAs(std::string_view view, std::initializer_list<const SharedText*> likes,
                  SharedTextArena* arena = nullptr) {
    // Short texts are made directly with no search; a longer one reuses the first like that has
    // the same characters, checking pointer identity before content.
    if (view.size() <= 7) return SharedText(view);
    for (const SharedText* like : likes) {
        const std::string_view text = like->view();
        if (text.size() == view.size() && (text.data() == view.data() || sameShortText(text, view))) return *like;
    }
    // With an arena, an unmatched text is stored there instead of being allocated on its own.
    return arena != nullptr ? SharedText(view, *arena) : SharedText(view);
}

bool isTextOf(std::string_view view, const SharedText& text) {
    // Identity, not content: true only when the view points at this text's own characters.
    return view.data() == text.data() && view.size() == text.size();
}

// Mirrors over for text, except that equal text still takes top.
std::string_view overText(std::string_view base, std::string_view top) { return top.empty() ? base : top; }

// The stored operation `s` laid over a record `r` that has just been loaded
// and has no operation of its own, with `s` also as the fallback operation:
// buildFromOperationOverRecord(operationInputOf(r), s, &s) field by field,
// reading the record's fields directly. False (and `out` untouched) when the
// operation id would have to be composed; the general builder does that.
bool buildStoredOperationOverLoadedRecord(const TransactionRecord& r, const OperationInput& s,
                                          std::string& exact, SharedTextArena* arena,
                                          std::optional<CanonicalOperation>& target) {
    // Texts that match nothing in the record are stored in the arena when one is given.
    const auto make = [arena](std::string_view view) {
        return arena != nullptr ? SharedText(view, *arena) : SharedText(view);
    };
    // The record's fields as operationInputOf reads them.
    const std::string_view rChainCode = trim(r.chainCode);
    const std::string_view rChain = trim(r.chain);
    const std::string_view rNetworkKey = trim(r.networkKey);
    const std::string_view rTxHash = trim(r.txHash);
    const std::string_view rOperationId = trim(r.operationId);
    const std::string_view rLogIndex = trim(r.logIndex);
    const std::string_view rTxIndex = trim(r.txIndex);
    const std::string_view rKey = trim(r.key);
    const std::string_view rSourceLookupKey = trim(r.sourceLookupKey);
    const std::string_view rFrom = trim(r.from);
    const std::string_view rTo = trim(r.to);
    const std::string_view rFromAddress = trim(r.fromAddress);
    const std::string_view rToAddress = trim(r.toAddress);
    const std::string_view rFromNodeId = trim(r.fromNodeId);
    const std::string_view rToNodeId = trim(r.toNodeId);
    const std::string_view rToken = trim(r.token);
    const std::string_view rTokenSymbol = trim(r.tokenSymbol);
    const std::string_view rTokenDisplay = trim(r.tokenDisplay);
    const std::string_view rTokenCanonical = trim(r.tokenCanonical);
    const std::string_view rTokenAddress = trim(r.tokenAddress);
    const std::string_view rMint = trim(r.mint);
    const std::string_view rValueExact = trim(r.valueExact);
    const std::string_view rTabKey = trim(r.tabKey);
    const std::string_view rSourceProvider = trim(r.sourceProvider);

    // The operation's fields over them.
    const std::string_view wOperationId = overText(rOperationId, s.operationId);
    // Mirrors givenOperationId with the stored operation as both overlay and fallback; when
    // nothing gives an id, the function returns false before target is touched.
    const std::string_view given =
        firstNonEmpty({wOperationId, s.operationId, rLogIndex, rTxIndex, rKey, rSourceLookupKey});
    if (given.empty()) return false;
    // The fields below the operation records are never empty text when present.
    const std::string_view wChainCode = overText(rChainCode, s.chainCode);
    const std::string_view wNetworkKey = overText(rNetworkKey, s.networkKey);
    const std::string_view wTxHash = overText(rTxHash, s.txHash);
    const std::string_view wFrom = overText(rFrom, s.from);
    const std::string_view wTo = overText(rTo, s.to);
    const std::string_view wFromNodeId = overText(rFromNodeId, s.fromNodeId);
    const std::string_view wToNodeId = overText(rToNodeId, s.toNodeId);
    const auto overValue = [](const LooseValue& base, const LooseValue& top) {
        if (top.isNullish()) return base;
        if (top.kind == LooseValue::Kind::Text && trim(top.text).empty()) return base;
        return top;
    };
    // The stored order replaces the record's unless it is nullish or blank text.
    const LooseValue wOrder = overValue(LooseValue::ofOptional(r.operationOrder), s.operationOrder);

    // Emplaced only after the id check has passed, so target is untouched on every false return.
    CanonicalOperation& out = target.emplace();

    const std::string_view chain = transactionChainCodeOf(firstNonEmpty({wChainCode, rChain}));
    const std::string_view networkText = firstNonEmpty({wNetworkKey, rChain});
    const NetworkInfo* exactNetwork = findNetworkInfo(networkText);
    const std::string_view network = exactNetwork != nullptr && exactNetwork->chainCode == chain
                                         ? exactNetwork->key
                                         : normalizeNodeNetwork(networkText, chain);
    // When the resolved code equals the record's text, the record's own SharedText is reused.
    out.chainCode = chain == r.chainCode.view() ? r.chainCode : vocabularyText(chain);
    out.networkKey = network == r.networkKey.view() ? r.networkKey : vocabularyText(network);
    out.txHash = sameAs(wTxHash, {&r.txHash}, arena);

    // Asset.
    const OperationAssetInput* assetIn = s.asset;
    const std::string_view addressText =
        firstNonEmpty({rTokenAddress, rMint, assetIn != nullptr ? assetIn->address : std::string_view()});
    const std::string_view canonicalText =
        firstNonEmpty({rTokenCanonical, rToken, assetIn != nullptr ? assetIn->canonical : std::string_view()});
    const NetworkInfo* networkInfo = findNetworkInfo(network);
    const std::string_view nativeSymbol =
        networkInfo != nullptr ? networkInfo->nativeSymbol : getNativeSymbolForNetwork(network, chain);
    const std::string_view symbol =
        firstNonEmpty({assetIn != nullptr ? assetIn->symbol : std::string_view(), rTokenSymbol, rTokenDisplay,
                       canonicalText, rToken, nativeSymbol, "UNKNOWN"});
    // The record's token address is normalizeAddress output already.
    std::string addressBuffer;
    // The record's token address is taken as already normalised when the view is that very text;
    // any other source is normalised.
    std::string_view address = addressText.data() == r.tokenAddress.data() && addressText.size() == r.tokenAddress.size()
                                   ? addressText
                                   : normalizeAddress(addressText, addressBuffer);
    if (!address.empty() && namesNativeAsset(address, nativeSymbol, chain)) address = {};
    std::string_view name = assetIn != nullptr ? assetIn->name : std::string_view();
    if (name.empty() && rTokenDisplay != symbol) name = rTokenDisplay;
    std::optional<double> assetDecimals;
    if (assetIn != nullptr) assetDecimals = wholeAtLeastZero(assetIn->decimals);
    // The record's integer decimals are floored and clamped at zero, as wholeAtLeastZero would do
    // with a number.
    if (!assetDecimals && r.valueDecimals) assetDecimals = std::max(0.0, std::floor(static_cast<double>(*r.valueDecimals)));
    const bool native = address.empty() && namesNativeAsset(symbol, nativeSymbol, chain);
    // Both words are at most seven bytes, so they are made inline with no vocabulary lookup.
    out.asset.type = SharedText(native ? std::string_view("native") : std::string_view("token"));
    out.asset.symbol = sameAs(symbol, {&r.tokenSymbol, &r.token}, arena);
    out.asset.name = sameAs(name, {&r.tokenDisplay}, arena);
    out.asset.address = sameAs(address, {&r.tokenAddress}, arena);
    const std::string_view canonical = firstNonEmpty({address, canonicalText, symbol});
    out.asset.canonical =
        canonical == address ? out.asset.address : sameAs(canonical, {&r.tokenCanonical, &r.token}, arena);
    out.asset.decimals = assetDecimals;

    // Amount.
    const OperationAmountInput* amountIn = s.amount;
    const std::string_view exactSource = firstNonEmpty(
        {amountIn != nullptr ? amountIn->exact : std::string_view(), rValueExact, s.amountText});
    // The record's exact amount is canonical text already, which reads as itself.
    std::string_view exactText;
    // The record's exact text is taken as already canonical and is used without normalising; any
    // other source is normalised into exact.
    if (!exactSource.empty() && exactSource == r.valueExact.view()) {
        exactText = r.valueExact.view();
    } else {
        exact.clear();
        if (!exactSource.empty()) normalizeExactDecimalText(exactSource, exact);
        exactText = exact;
    }
    if (!exactText.empty() && exactText == r.valueExact.view()) out.amount.exact = r.valueExact;
    else out.amount.exact = make(exactText);
    std::optional<double> value;
    if (amountIn != nullptr) value = finiteNumber(amountIn->value);
    // NaN is skipped before conversion; finiteNumber then rejects infinities.
    if (!value && !std::isnan(r.value)) value = finiteNumber(LooseValue::ofNumber(r.value));
    if (!value && !exactText.empty()) value = decimalTextToApproxNumber(exactText);
    out.amount.value = value ? *value : kNaN;
    // The record carries no raw amount, so only the amount record can supply one.
    out.amount.raw = make(amountIn != nullptr ? amountIn->raw : std::string_view());
    std::optional<double> amountDecimals;
    if (amountIn != nullptr) amountDecimals = wholeAtLeastZero(amountIn->decimals);
    out.amount.decimals = amountDecimals ? amountDecimals : assetDecimals;

    // Type.
    std::string tabBuffer;
    std::string providerBuffer;
    const std::string_view tab = lowerView(rTabKey, tabBuffer);
    const std::string_view provider = lowerView(rSourceProvider, providerBuffer);
    // No cross-chain status is passed, since neither the record input nor the stored fields set
    // one, which matches the general builder.
    const std::string_view type = inferredOperationType(s.operationType, chain, tab, provider, false, native);
    out.operationType = vocabularyText(type);

    // Source.
    const OperationSourceInput* sourceIn = s.source;
    const std::string_view explicitKind = sourceIn != nullptr ? sourceIn->kind : std::string_view();
    const std::string_view kind =
        inferredSourceKind(explicitKind, firstNonEmpty({wOperationId, rLogIndex, rTxIndex}), chain, tab, provider, type);
    out.source.kind = vocabularyText(kind);
    out.source.provider = sameAs(provider, {&r.sourceProvider}, arena);
    out.source.tabKey = sameAs(tab, {&r.tabKey}, arena);
    const std::string_view rawId = firstNonEmpty({wOperationId, rLogIndex, rTxIndex, rKey});
    out.source.rawId = sameAs(rawId, {&r.operationId, &r.logIndex, &r.txIndex}, arena);
    out.source.confidenceReason = make(sourceIn != nullptr ? sourceIn->confidenceReason : std::string_view());

    // Confidence and time.
    if (const std::optional<double> confidence = finiteNumber(s.confidence)) {
        out.confidence = std::clamp(*confidence, 0.0, 1.0);
    } else {
        out.confidence = kind == OPERATION_SOURCE_BALANCE_DELTA_FALLBACK ? OPERATION_BALANCE_DELTA_CONFIDENCE
                                                                        : OPERATION_DEFAULT_CONFIDENCE;
    }
    std::optional<double> timestamp = finiteNumber(s.timestampMs);
    // Falls back to the record's timeMs when no finite stored timestamp exists.
    if (!timestamp && std::isfinite(r.timeMs)) timestamp = r.timeMs;
    out.timestampMs = timestamp ? *timestamp : kNaN;

    // Id, order and endpoints.
    out.operationId = isTextOf(given, r.operationId) ? r.operationId
                      : isTextOf(given, r.logIndex)  ? r.logIndex
                      : isTextOf(given, r.txIndex)   ? r.txIndex
                                                     : sameAs(given, {&r.operationId, &r.sourceLookupKey}, arena);
    // The same candidates as resolveCanonicalOperationOrder, less the step fields, which neither a
    // record nor a stored operation sets.
    const LooseValue orderCandidates[] = {
        wOrder,
        s.operationOrder,
        rLogIndex.empty() ? LooseValue{} : LooseValue::ofText(rLogIndex),
        rTxIndex.empty() ? LooseValue{} : LooseValue::ofText(rTxIndex),
        wOperationId.empty() ? LooseValue{} : LooseValue::ofText(wOperationId),
    };
    // Reset before the search, so an order left by emplace's default cannot remain when no
    // candidate parses.
    out.operationOrder.reset();
    for (const LooseValue& candidate : orderCandidates) {
        if (candidate.isNullish()) continue;
        if (const auto order = parseCanonicalOperationOrderValue(candidate)) {
            out.operationOrder = order;
            break;
        }
    }
    // The record's endpoint addresses are normalizeAddress output already.
    const std::string_view fromNode = firstNonEmpty({wFromNodeId, wFrom});
    const std::string_view toNode = firstNonEmpty({wToNodeId, wTo});
    const auto endpoint = [&](std::string_view address, std::string_view node, std::string& buffer) {
        // An address that is one of the record's own address texts is taken as normalised; any
        // other is normalised, and the node id is used when that gives empty text.
        std::string_view normalized = isTextOf(address, r.fromAddress) || isTextOf(address, r.toAddress) ||
                                              isTextOf(address, r.tokenAddress)
                                          ? address
                                          : normalizeAddress(address, buffer);
        if (normalized.empty()) normalized = normalizeAddress(node, buffer);
        return normalized;
    };
    std::string buffer;
    // sameAs copies or shares the from endpoint before the to endpoint reuses buffer.
    out.from = sameAs(endpoint(rFromAddress, fromNode, buffer), {&r.fromAddress}, arena);
    out.to = sameAs(endpoint(rToAddress, toNode, buffer), {&r.toAddress}, arena);
    out.fromNodeId = sameAs(fromNode, {&r.fromNodeId, &r.from}, arena);
    out.toNodeId = sameAs(toNode, {&r.toNodeId, &r.to}, arena);
    return true;
}

}  // namespace

void attachStoredCanonicalOperation(TransactionRecord& record, const boost::json::value* storedOperation,
                                    StoredOperationInput& scratch) {
    // A record that already has an operation goes through the general normaliser, which ignores
    // storedOperation.
    if (record.operation) {
        attachCanonicalOperationToTransaction(record);
        return;
    }
    if (storedOperation == nullptr || !readStoredOperation(*storedOperation, scratch)) {
        // Absent or unreadable stored data builds the operation from the record alone.
        attachLoadedCanonicalOperation(record, nullptr);
        return;
    }
    // The fast path writes straight into record.operation; on false it has not touched it, and the
    // general build below composes the id.
    if (buildStoredOperationOverLoadedRecord(record, scratch.fields, scratch.exact, scratch.arena, record.operation)) return;
    SharedTextPool pool;
    // The record has just been loaded, so its addresses count as normalised and are pooled that
    // way.
    addNormalizedRecordTextsToPool(record, pool);
    const OperationInput in = operationInputOf(record);
    // The stored fields are passed twice: as the overlay and as the fallback beneath it.
    record.operation = buildFromOperationOverRecord(in, scratch.fields, &scratch.fields, &pool);
}

void attachLoadedCanonicalOperation(TransactionRecord& record, const CanonicalOperation* fallbackOperation) {
    SharedTextPool pool;
    addNormalizedRecordTextsToPool(record, pool);
    const OperationInput in = operationInputOf(record);
    // Without a fallback operation, the operation is built from the record alone.
    if (fallbackOperation == nullptr) {
        record.operation = buildCanonicalOperation(in, nullptr, &pool);
        return;
    }
    OperationAssetInput asset;
    OperationAmountInput amount;
    OperationSourceInput source;
    const OperationInput op = operationInputOf(*fallbackOperation, asset, amount, source);
    // The fallback is both overlay and underlay, as in attachStoredCanonicalOperation.
    record.operation = buildFromOperationOverRecord(in, op, &op, &pool);
}

namespace {

// Calls `visit(index, value)` for each member of `object` whose key is one
// of `names`; members in the order of `names` are found without searching.
template <std::size_t N, typename Visit>
void forEachKnownMember(const boost::json::object& object, const std::string_view (&names)[N], Visit&& visit) {
    // next is the index expected for the following member. When keys come in the order of names,
    // keyIs matches at once; otherwise all names are searched. With chainCode followed by txHash,
    // chainCode matches index 1, but txHash is not names[2], so a search finds index 3.
    std::size_t next = 0;
    for (const auto& member : object) {
        const std::string_view key = member.key();
        std::size_t found = N;
        if (next < N && keyIs(names[next], key)) {
            found = next;
        } else {
            for (std::size_t i = 0; i < N; ++i) {
                if (sameShortText(names[i], key)) {
                    found = i;
                    break;
                }
            }
        }
        // Unknown keys are skipped. A repeated key is visited again, so its later value overwrites
        // the earlier one.
        if (found == N) continue;
        next = found + 1;
        visit(found, member.value());
    }
}

// Indices matter: readStoredOperation switches on a member's position in this list, and index 0 is
// read but ignored.
constexpr std::string_view kOperationMembers[] = {
    "schemaVersion", "chainCode", "networkKey", "txHash", "operationId", "operationOrder", "from", "to",
    "fromNodeId", "toNodeId", "asset", "amount", "operationType", "source", "confidence", "timestampMs",
};
constexpr std::string_view kAssetMembers[] = {"type", "symbol", "name", "address", "canonical", "decimals"};
constexpr std::string_view kAmountMembers[] = {"exact", "value", "raw", "decimals"};
constexpr std::string_view kSourceMembers[] = {"kind", "provider", "tabKey", "rawId", "confidenceReason"};

}  // namespace

bool readStoredOperation(const boost::json::value& json, StoredOperationInput& out) {
    // Only non-objects give false; an object with no known members still reads, leaving every
    // field empty.
    if (!json.is_object()) return false;
    out.scratch.clear();
    // Fields are reset, so nothing from a previous read carries over; asset, amount and source are
    // reset only when present and are pointed at only when they are objects.
    out.fields = {};
    OperationInput& f = out.fields;
    // Labels are written into out.scratch, which the start of each read clears.
    const auto label = [&](const boost::json::value& value) { return storedLabel(&value, out.scratch); };
    forEachKnownMember(json.get_object(), kOperationMembers, [&](std::size_t index, const boost::json::value& value) {
        switch (index) {
            case 1: f.chainCode = label(value); break;
            case 2: f.networkKey = label(value); break;
            case 3: f.txHash = label(value); break;
            case 4: f.operationId = label(value); break;
            case 5: f.operationOrder = LooseValue::of(&value); break;
            case 6: f.from = label(value); break;
            case 7: f.to = label(value); break;
            case 8: f.fromNodeId = label(value); break;
            case 9: f.toNodeId = label(value); break;
            case 10:
                if (value.is_object()) {
                    out.asset = {};
                    forEachKnownMember(value.get_object(), kAssetMembers,
                                       [&](std::size_t i, const boost::json::value& v) {
                                           switch (i) {
                                               case 0: out.asset.type = label(v); break;
                                               case 1: out.asset.symbol = label(v); break;
                                               case 2: out.asset.name = label(v); break;
                                               case 3: out.asset.address = label(v); break;
                                               case 4: out.asset.canonical = label(v); break;
                                               // Index 5, decimals, is kept as a loose value rather
                                               // than a label.
                                               default: out.asset.decimals = LooseValue::of(&v); break;
                                           }
                                       });
                    f.asset = &out.asset;
                }
                break;
            case 11:
                if (value.is_object()) {
                    out.amount = {};
                    forEachKnownMember(value.get_object(), kAmountMembers,
                                       [&](std::size_t i, const boost::json::value& v) {
                                           switch (i) {
                                               case 0: out.amount.exact = label(v); break;
                                               case 1: out.amount.value = LooseValue::of(&v); break;
                                               case 2: out.amount.raw = label(v); break;
                                               default: out.amount.decimals = LooseValue::of(&v); break;
                                           }
                                       });
                    f.amount = &out.amount;
                } else {
                    // A non-object amount is taken as amount text, which the builder reads as an
                    // exact amount.
                    f.amountText = label(value);
                }
                break;
            case 12: f.operationType = label(value); break;
            case 13:
                if (value.is_object()) {
                    out.source = {};
                    forEachKnownMember(value.get_object(), kSourceMembers,
                                       [&](std::size_t i, const boost::json::value& v) {
                                           switch (i) {
                                               case 0: out.source.kind = label(v); break;
                                               case 1: out.source.provider = label(v); break;
                                               case 2: out.source.tabKey = label(v); break;
                                               case 3: out.source.rawId = label(v); break;
                                               default: out.source.confidenceReason = label(v); break;
                                           }
                                       });
                    f.source = &out.source;
                }
                break;
            case 14: f.confidence = LooseValue::of(&value); break;
            case 15: f.timestampMs = LooseValue::of(&value); break;
            default: break;
        }
    });
    return true;
}

// ---- XRP Ledger issued tokens ----

std::string decodeXrplCurrencyCode(std::string_view currency) {
    // Upper-cased first, so a short code such as "usd" becomes "USD" and lower-case hex is
    // accepted too.
    std::string upper = toUpperText(trim(currency));
    if (upper.size() != 40 || !allHex(upper)) return upper;
    std::string decoded;
    for (std::size_t i = 0; i < 40; i += 2) {
        const int byte = hexValue(upper[i]) * 16 + hexValue(upper[i + 1]);
        // Zero bytes are skipped, so padding in any position does not end the code; any other
        // non-printable byte returns the hex as it is.
        if (byte == 0) continue;
        if (byte < 32 || byte > 126) return upper;
        decoded.push_back(static_cast<char>(byte));
    }
    const std::string_view text = trim(decoded);
    // A code that decodes to nothing but spaces falls back to the upper-case hex.
    return text.empty() ? upper : std::string(text);
}

namespace {

std::string abbreviateIssuer(std::string_view address) {
    // Fourteen units or fewer are kept whole; longer texts keep 6 leading and 4 trailing units
    // around "...": "abcdefghijklmnopqrst" gives "abcdef...qrst".
    if (utf16Length(address) <= 14) return std::string(address);
    std::string out(utf16Prefix(address, 6));
    out += "...";
    out += utf16Suffix(address, 4);
    return out;
}

}  // namespace

std::string formatXrplIssuedTokenDisplay(std::string_view currency, std::string_view issuer) {
    std::string out = decodeXrplCurrencyCode(currency);
    // An empty currency code shows as "TOKEN".
    if (out.empty()) out = "TOKEN";
    const std::string_view trimmedIssuer = trim(issuer);
    // The issuer is appended after a dot only when present, so no trailing dot appears.
    if (!trimmedIssuer.empty()) {
        out.push_back('.');
        out += abbreviateIssuer(trimmedIssuer);
    }
    return out;
}

std::string buildXrplTokenDisplayFromCanonical(std::string_view token) {
    const std::string_view t = trim(token);
    if (t.empty()) return "XRP";
    // Any case of "xrp" is returned as written, not upper-cased.
    if (equalsLowerWord(t, "xrp")) return std::string(t);
    // The search starts at index 1, so a leading dot never splits; the text is split at its last
    // dot into currency and issuer, and "USD.issuer" gives "USD.issuer".
    if (t.find('.', 1) != std::string_view::npos) {
        const std::size_t last = t.rfind('.');
        return formatXrplIssuedTokenDisplay(t.substr(0, last), t.substr(last + 1));
    }
    // Without a dot, the text is a bare currency code, decoded as decodeXrplCurrencyCode does.
    return decodeXrplCurrencyCode(t);
}

}  // namespace zarev::wb
