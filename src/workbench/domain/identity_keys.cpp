/*
 * Turns transaction records into normalized identity descriptors, and turns those into the text
 * keys and 64-bit key hashes used to match one transaction against others.
 * buildTransactionIdentityDescriptor normalizes the chain, network, endpoints, hash, token
 * variants, amount, time, source and indexes once. The append*Key functions join descriptor fields
 * with "|" under a leading word, and the collect* functions gather whole key families without
 * repeats. writeTransactionIdentitySearchKeys writes the search family into caller memory. The
 * hashing section folds per-field hashes so that each key hash equals hashIdentityKey of the key's
 * text, without building that text.
 */
#include "workbench/domain/identity_keys.h"

#include "common/js_number.h"
#include "common/text.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/operation_schema.h"
#include "workbench/domain/text_rules.h"
#include "workbench/utils/amounts.h"
#include "workbench/utils/times.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace zarev::wb {

// ---- Character classes ----

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isBase58(char c) {
    return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'H') || (c >= 'J' && c <= 'N') || (c >= 'P' && c <= 'Z') ||
           (c >= 'a' && c <= 'k') || (c >= 'm' && c <= 'z');
}

// An empty text fails, so the all* helpers reject an empty remainder such as the part after a bare
// prefix.
template <typename Pred>
bool allOf(std::string_view text, Pred pred) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!pred(c)) return false;
    }
    return true;
}

bool allDigits(std::string_view t) { return allOf(t, isDigit); }
bool allHex(std::string_view t) { return allOf(t, isHexDigit); }
bool allBase58(std::string_view t) { return allOf(t, isBase58); }

// Lowers A-Z only. Bytes at 0x80 and above pass through, so UTF-8 sequences stay intact. The
// string is resized once and then written through data().
void appendAsciiLower(std::string& out, std::string_view text) {
    const std::size_t at = out.size();
    out.resize(at + text.size());
    char* to = out.data() + at;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        to[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
}

// appendUpperText, with ASCII text written in one step.
void appendUpper(std::string& out, std::string_view text) {
    // A single byte at or above 0x80 sends the whole text to appendUpperText. Otherwise the loop
    // below maps a-z to A-Z, so "usdc" becomes "USDC".
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            appendUpperText(out, text);
            return;
        }
    }
    const std::size_t at = out.size();
    out.resize(at + text.size());
    char* to = out.data() + at;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        to[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
}

std::string_view trim(std::string_view text) { return trimText(text); }

// Returns the first non-empty view in argument order, or an empty view. A whitespace-only text
// counts as non-empty unless the caller has trimmed it.
std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts) {
    for (const std::string_view t : texts) {
        if (!t.empty()) return t;
    }
    return {};
}

// "0x" + 64 hexadecimal digits.
bool isPrefixedHash64(std::string_view t) { return t.size() == 66 && t[0] == '0' && t[1] == 'x' && allHex(t.substr(2)); }

// Solana hashes keep their case. On tron, bitcoin and xrp, a hash of "0x" plus 64 hexadecimal
// digits loses its prefix and is lowered, the same rule the explorer links use. Every other hash,
// prefix included, goes through appendLowerText.
void hashInto(std::string_view value, std::string_view chain, std::string& out) {
    out.clear();
    const std::string_view t = trim(value);
    if (chain == "solana") {
        out.assign(t);
    } else if ((chain == "tron" || chain == "bitcoin" || chain == "xrp") && isPrefixedHash64(t)) {
        appendAsciiLower(out, t.substr(2));
    } else {
        appendLowerText(out, t);
    }
}

// Empty text, or "unknown" in any case, becomes IDENTITY_UNKNOWN_TOKEN. EVM hexadecimal contracts
// are lowered. Solana mints (32-44 base58 characters) and Tron addresses ("T" then base58, 21
// characters or more) keep their case. An XRP token with a dot has only the part before its first
// dot uppercased, so "usd.rX" becomes "USD.rX". Anything else, such as a symbol, is uppercased
// whole.
void tokenInto(std::string_view value, std::string_view chain, std::string& out) {
    out.clear();
    const std::string_view t = trim(value);
    if (t.empty() || equalsLowerWord(t, "unknown")) {
        out.assign(IDENTITY_UNKNOWN_TOKEN);
        return;
    }
    if (chain == "evm" && t.size() > 2 && t[0] == '0' && t[1] == 'x' && allHex(t.substr(2))) {
        appendAsciiLower(out, t);
    } else if (chain == "solana" && t.size() >= 32 && t.size() <= 44 && allBase58(t)) {
        out.assign(t);
    } else if (chain == "tron" && t.size() >= 21 && t[0] == 'T' && allBase58(t.substr(1))) {
        out.assign(t);
    } else if (chain == "xrp" && t.find('.') != std::string_view::npos) {
        const std::size_t dot = t.find('.');
        appendUpper(out, t.substr(0, dot));
        out.append(t.substr(dot));
    } else {
        appendUpper(out, t);
    }
}

// The authoritative asset identity of one token text, or false.
bool authoritativeInto(std::string_view value, std::string_view chain, std::string& out) {
    // Each path that rejects the text returns before touching `out`, so only a field that succeeds
    // writes there.
    const std::string_view t = trim(value);
    if (t.empty()) return false;
    // Only texts that name a contract or an issued asset pass. On evm that is "0x" plus 40
    // hexadecimal digits, either alone or followed by "#…". On solana it is 32-44 base58
    // characters, on tron a contract or an all-digit id, and on xrp any text with a dot. Every
    // other chain, bitcoin included, has no authoritative form.
    if (chain == "evm") {
        // A text of 43 characters whose last character is a hexadecimal digit fails, because index
        // 42 must be "#".
        if (t.size() < 42 || t[0] != '0' || t[1] != 'x' || !allHex(t.substr(2, 40))) return false;
        if (t.size() > 42 && t[42] != '#') return false;
        out.clear();
        appendLowerText(out, t);
        return true;
    }
    if (chain == "solana") {
        if (t.size() < 32 || t.size() > 44 || !allBase58(t)) return false;
        out.assign(t);
        return true;
    }
    if (chain == "tron") {
        // The contract form is "T" plus 33 base58 characters (34 in all), either alone or followed
        // by "#". Failing that, only an all-digit id passes.
        const bool contract = t.size() >= 34 && t[0] == 'T' && allBase58(t.substr(1, 33)) && (t.size() == 34 || t[34] == '#');
        if (!contract && !allDigits(t)) return false;
        out.assign(t);
        return true;
    }
    if (chain == "xrp") {
        if (t.find('.') == std::string_view::npos) return false;
        tokenInto(t, chain, out);
        return true;
    }
    return false;
}

// Candidates are tried in this order: the caller's chain code, the record's chainCode, then its
// chain text. The first that normalizes to a non-empty code wins, so a caller's argument outranks
// the record's own fields.
std::string_view authoritativeChain(const TransactionRecord& record, std::string_view chainCode) {
    for (const std::string_view named : {chainCode, std::string_view(record.chainCode), std::string_view(record.chain)}) {
        if (const auto chain = normalizeTransactionChainCode(named); !chain.empty()) return chain;
    }
    return {};
}

void authoritativeIdentityInto(const TransactionRecord& record, std::string_view chain, std::string& out) {
    out.clear();
    // Fields are tried in priority order. The first that passes wins even when a later field names
    // something else, and an empty result means no field names an asset.
    for (const SharedText* field : {&record.tokenCanonical, &record.tokenAddress, &record.mint, &record.token}) {
        if (authoritativeInto(*field, chain, out)) return;
    }
    out.clear();
}

}  // namespace

std::string normalizeTransactionHash(std::string_view value, std::string_view chainCode) {
    std::string out;
    normalizeTransactionHash(value, chainCode, out);
    return out;
}

void normalizeTransactionHash(std::string_view value, std::string_view chainCode, std::string& out) {
    hashInto(value, normalizeTransactionChainCode(chainCode), out);
}

std::string normalizeTransactionToken(std::string_view value, std::string_view chainCode) {
    std::string out;
    normalizeTransactionToken(value, chainCode, out);
    return out;
}

void normalizeTransactionToken(std::string_view value, std::string_view chainCode, std::string& out) {
    tokenInto(value, normalizeTransactionChainCode(chainCode), out);
}

std::string getTransactionAuthoritativeAssetIdentity(const TransactionRecord& record, std::string_view chainCode) {
    std::string out;
    authoritativeIdentityInto(record, authoritativeChain(record, chainCode), out);
    return out;
}

// Accepts "network:address" when findNetworkInfo knows the network and the address is already in
// normalizeAddress form. A second colon after the first fails unless the address equals
// `knownCanonical` and that has none. When the address equals `knownCanonical`, normalization is
// skipped.
bool isCanonicalNetworkNodeId(std::string_view text, std::string_view knownCanonical) {
    const std::size_t colon = text.find(':');
    // A missing colon, or nothing after it as in "ethereum:", fails.
    if (colon == std::string_view::npos || colon + 1 >= text.size()) return false;
    if (findNetworkInfo(text.substr(0, colon)) == nullptr) return false;
    const std::string_view address = text.substr(colon + 1);
    if (!knownCanonical.empty() && address == knownCanonical) return knownCanonical.find(':') == std::string_view::npos;
    if (address.find(':') != std::string_view::npos) return false;
    std::string buffer;
    const std::string_view normalized = normalizeAddress(address, buffer);
    // The address counts as canonical only when normalizeAddress hands back a view of `address`
    // itself, with the same start and length. A view into `buffer` means the text was rewritten.
    return normalized.data() == address.data() && normalized.size() == address.size();
}

// Two records can match unless both name an authoritative asset and the two differ. When
// `existing` has no chainCode it is read under the candidate's chain, because that argument ranks
// first in authoritativeChain.
bool canMatchTransactionAssetIdentity(const TransactionRecord& candidate, const TransactionRecord& existing,
                                      const TransactionIdentityOptions& options) {
    const std::string_view candidateChain = authoritativeChain(candidate, options.chainCode);
    const std::string_view existingChain =
        !trim(existing.chainCode).empty() ? authoritativeChain(existing, existing.chainCode)
                                          : authoritativeChain(existing, candidateChain);
    std::string a;
    std::string b;
    authoritativeIdentityInto(candidate, candidateChain, a);
    // When the candidate names no asset, the existing record's asset is never built.
    if (a.empty()) return true;
    authoritativeIdentityInto(existing, existingChain, b);
    return b.empty() || a == b;
}

namespace {

// Lists the distinct normalized forms of the six token fields in field order, so variant 0 comes
// from the first field whose form is not unknown. Raw texts already seen are skipped before
// normalizing, and addTokenVariant drops repeated normal forms. When nothing else remains, the
// single variant is IDENTITY_UNKNOWN_TOKEN, so this always leaves at least one variant.
void tokenVariantsInto(const TransactionRecord& record, std::string_view chain, TransactionIdentityDescriptor& d,
                       std::string& buffer) {
    d.clearTokenVariants();
    const SharedText* fields[] = {&record.token,  &record.tokenCanonical, &record.tokenAddress,
                                  &record.mint,   &record.tokenSymbol,    &record.tokenDisplay};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // An empty text reads as "UNKNOWN", which is never listed.
        if (fields[i]->empty()) continue;
        // The same text gives the same form, which is listed already.
        bool repeat = false;
        for (std::size_t j = 0; j < i && !repeat; ++j) repeat = *fields[j] == *fields[i];
        if (repeat) continue;
        tokenInto(*fields[i], chain, buffer);
        if (buffer == IDENTITY_UNKNOWN_TOKEN) continue;
        d.addTokenVariant(buffer);
    }
    if (d.tokenVariantCount() == 0) d.addTokenVariant(IDENTITY_UNKNOWN_TOKEN);
}

}  // namespace

std::vector<std::string> getTransactionTokenIdentityVariants(const TransactionRecord& record,
                                                             std::string_view chainCode) {
    TransactionIdentityDescriptor d;
    std::string buffer;
    // The temporary descriptor serves only as the variant store.
    tokenVariantsInto(record, normalizeTransactionChainCode(chainCode), d, buffer);
    return d.tokenVariants();
}

// ---- Descriptor ----

std::vector<std::string> TransactionIdentityDescriptor::tokenVariants() const {
    std::vector<std::string> out;
    out.reserve(tokenVariantCount());
    for (std::size_t i = 0; i < tokenVariantCount(); ++i) out.emplace_back(tokenVariant(i));
    return out;
}

// The most specific label present names the key scope: network, then chain code, then chain label.
// Records with none of these all share the scope "unknown".
std::string_view TransactionIdentityDescriptor::scope() const {
    if (!networkKey.empty()) return networkKey;
    if (!chainCode.empty()) return chainCode;
    if (!chainLabel.empty()) return chainLabel;
    return "unknown";
}

void TransactionIdentityDescriptor::clearTokenVariants() {
    tokenText_.clear();
    tokenSpans_.clear();
}

// Variants are packed into one string with (offset, length) spans held as 32-bit values. A linear
// scan drops repeats, which suits the at most six variants tokenVariantsInto adds.
void TransactionIdentityDescriptor::addTokenVariant(std::string_view variant) {
    for (std::size_t i = 0; i < tokenVariantCount(); ++i) {
        if (tokenVariant(i) == variant) return;
    }
    tokenSpans_.emplace_back(static_cast<std::uint32_t>(tokenText_.size()), static_cast<std::uint32_t>(variant.size()));
    tokenText_.append(variant);
}

namespace {

// The chains whose index texts may come as hexadecimal or as decimal and are read as numbers.
bool isIndexChain(std::string_view chain) {
    return chain == "evm" || chain == "tron" || chain == "bitcoin" || chain == "xrp";
}

// Hexadecimal digits as decimal text, exactly.
void appendHexAsDecimal(std::string& out, std::string_view hex) {
    while (hex.size() > 1 && hex[0] == '0') hex.remove_prefix(1);
    // Up to 15 hexadecimal digits (60 bits) fit a uint64, so from_chars and to_chars convert
    // directly: "ff" gives "255". Leading zeros were stripped above but one digit is kept, so
    // "000" gives "0".
    if (hex.size() <= 15) {
        std::uint64_t value = 0;
        std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        out.append(buffer, end);
        return;
    }
    // Base 1e9 limbs, least significant first.
    std::vector<std::uint32_t> limbs{0};
    // Each digit multiplies the base-1e9 number by 16 and adds the digit, carrying through the
    // limbs. A limb times 16 plus the carry stays far below 2^64. (c | 0x20) lowers A-F, so both
    // cases map to 10-15.
    for (const char c : hex) {
        std::uint64_t carry = static_cast<std::uint64_t>(isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t v = static_cast<std::uint64_t>(limb) * 16 + carry;
            limb = static_cast<std::uint32_t>(v % 1000000000);
            carry = v / 1000000000;
        }
        if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    // The top limb prints unpadded and each lower limb as exactly nine digits. Limbs [5, 1], least
    // significant first, print "1000000005".
    out += std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%09u", limbs[i]);
        out += buffer;
    }
}

// On index chains "0x1a" becomes "26" and "007" becomes "7", so hexadecimal and decimal spellings
// of one index compare equal. Other chains, and non-numeric text, keep the trimmed text, and an
// empty value stays empty.
void normalizedIndexInto(std::string_view value, std::string_view chain, std::string& out) {
    out.clear();
    const std::string_view t = trim(value);
    if (isIndexChain(chain)) {
        if (t.size() > 2 && t[0] == '0' && t[1] == 'x' && allHex(t.substr(2))) {
            appendHexAsDecimal(out, t.substr(2));
            return;
        }
        if (allDigits(t)) {
            std::string_view digits = t;
            while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
            out.assign(digits);
            return;
        }
    }
    out.assign(t);
}

// "tron-op-" + digits.
bool isLegacyTronIndex(std::string_view t) { return t.starts_with("tron-op-") && allDigits(t.substr(8)); }

// Digit groups joined by "_" (0_1_2), or "internal:...".
bool isTronTraceIndex(std::string_view t) {
    // Any text starting with "internal:" passes. Otherwise "0_1_2" and "12_3" pass, while "12"
    // (nothing joined), "_1", "1__2" and "1_" fail.
    if (t.starts_with("internal:")) return true;
    bool joined = false;
    std::size_t run = 0;
    for (const char c : t) {
        if (isDigit(c)) {
            ++run;
        } else if (c == '_' && run > 0) {
            joined = true;
            run = 0;
        } else {
            return false;
        }
    }
    return joined && run > 0;
}

// getCanonicalChainLabel, for the few combinations of chain, network and
// chain text a workspace holds: each thread keeps the last ones it derived.
const std::string& canonicalChainLabel(std::string_view chainCode, std::string_view networkKey,
                                       std::string_view fallback) {
    // A per-thread ring of 16 entries. A lookup scans every used entry, and a miss overwrites the
    // next slot in round-robin order. The returned reference points into that slot, whose label a
    // later miss that reaches the slot replaces.
    struct Entry {
        std::string chainCode;
        std::string networkKey;
        std::string fallback;
        std::string label;
        bool used = false;
    };
    thread_local std::array<Entry, 16> entries;
    thread_local std::size_t next = 0;
    for (const Entry& e : entries) {
        if (e.used && e.chainCode == chainCode && e.networkKey == networkKey && e.fallback == fallback) return e.label;
    }
    Entry& e = entries[next];
    next = (next + 1) % entries.size();
    e.chainCode.assign(chainCode);
    e.networkKey.assign(networkKey);
    e.fallback.assign(fallback);
    e.label = getCanonicalChainLabel(chainCode, networkKey, fallback);
    e.used = true;
    return e.label;
}

// True only when findNetworkInfo knows the scope as a network and that network's chain code is
// "evm".
bool isRealEvmNetwork(std::string_view scope) {
    const NetworkInfo* info = findNetworkInfo(scope);
    return info != nullptr && info->chainCode == "evm";
}

// One endpoint: its node id under the scope and its raw address.
// `normalizedAddress` is normalizeAddress of the address text.
void endpointInto(const NodeMaps& maps, std::string_view nodeText, std::string_view addressText,
                  std::string_view normalizedAddress, std::string_view nodeScope, std::string& id,
                  std::string& rawAddress, bool& rawCanonical) {
    // The usual shape: a network id over the record's own canonical address,
    // which is no generic "evm:" id and is its own node id.
    if (!nodeText.empty() && !normalizedAddress.empty() && isCanonicalNetworkNodeId(nodeText, normalizedAddress)) {
        id.assign(nodeText);
        rawAddress.assign(normalizedAddress);
        rawCanonical = true;
        return;
    }
    // A composite id whose chain is evm and whose hint is "evm" is rebuilt under a concrete EVM
    // network scope. The record's address field is preferred over the id's own address part.
    const auto parts = splitCompositeParts(nodeText);
    const bool genericEvm =
        parts && !parts->unknown && parts->chain == "evm" && equalsLowerWord(trim(parts->hint), "evm");
    if (genericEvm && isRealEvmNetwork(nodeScope)) {
        id = buildNodeIdentityKey(maps, !addressText.empty() ? addressText : parts->address, nodeScope);
    } else {
        // Without node text the address text stands in. It is kept verbatim when it is already a
        // canonical network id, and otherwise normalized with the maps under the scope.
        const std::string_view text = !nodeText.empty() ? nodeText : addressText;
        if (isCanonicalNetworkNodeId(text, normalizedAddress)) id.assign(text);
        else id = normalizeNodeIdentityKey(maps, text, nodeScope);
    }
    std::string buffer;
    // The raw address is the normalized address field, else the normalized address part of a
    // composite id. rawCanonical reports whether either one existed, and when neither did, the
    // node text itself is stored.
    std::string_view raw = normalizedAddress;
    if (raw.empty() && parts) raw = normalizeAddress(parts->address, buffer);
    rawCanonical = !raw.empty();
    if (raw.empty()) raw = nodeText;
    rawAddress.assign(raw);
}

}  // namespace

// Fills `d` in place, so reusing one descriptor across records keeps its buffers. The trimmed
// views below point into `record` and into the two local buffers, so they serve only for the
// length of this call.
void buildTransactionIdentityDescriptor(const TransactionRecord& record, const TransactionIdentityOptions& options,
                                        TransactionIdentityDescriptor& d) {
    TransactionChainFields fields;
    fields.chainCode = trim(record.chainCode);
    fields.networkKey = trim(record.networkKey);
    fields.network = trim(record.network);
    fields.chain = trim(record.chain);
    fields.from = trim(record.from);
    fields.to = trim(record.to);
    fields.fromAddress = trim(record.fromAddress);
    fields.toAddress = trim(record.toAddress);
    fields.fromNodeId = trim(record.fromNodeId);
    fields.toNodeId = trim(record.toNodeId);
    std::string fromBuffer;
    std::string toBuffer;
    const std::string_view normalizedFrom = normalizeAddress(fields.fromAddress, fromBuffer);
    const std::string_view normalizedTo = normalizeAddress(fields.toAddress, toBuffer);

    // Chain, network and label.
    std::string_view chainText = transactionEffectiveChainCode(fields, normalizedFrom, normalizedTo, options.chainCode);
    if (chainText.empty()) {
        chainText = firstNonEmpty({fields.chainCode, trim(options.chainCode)});
        if (chainText.empty()) chainText = inferTransactionEndpointChain(fields);
        if (chainText.empty()) chainText = fields.chain;
    }
    d.chainCode = normalizeTransactionChainCode(chainText);
    // The network is the first of networkKey, network, chain text or option, normalized against
    // the chain code.
    d.networkKey = normalizeNodeNetwork(
        firstNonEmpty({fields.networkKey, fields.network, fields.chain, trim(options.networkKey)}), d.chainCode);
    d.chainLabel = canonicalChainLabel(d.chainCode, d.networkKey,
                                       !fields.chain.empty() ? fields.chain : trim(options.chainLabel));

    // Endpoints.
    std::string_view nodeScope;
    // EVM nodes are scoped per network, so one address on two EVM networks gives two node ids.
    // Other chains scope by chain code, and both endpoints share the scope.
    if (d.chainCode == "evm") nodeScope = firstNonEmpty({d.networkKey, d.chainCode, d.chainLabel});
    else nodeScope = firstNonEmpty({d.chainCode, d.chainLabel});
    // An explicit node id field is preferred over the from/to text.
    endpointInto(options.nodeMaps, firstNonEmpty({fields.fromNodeId, fields.from}), fields.fromAddress, normalizedFrom,
                 nodeScope, d.from, d.fromAddress, d.fromAddressCanonical);
    endpointInto(options.nodeMaps, firstNonEmpty({fields.toNodeId, fields.to}), fields.toAddress, normalizedTo,
                 nodeScope, d.to, d.toAddress, d.toAddressCanonical);

    // Hash and tokens.
    hashInto(record.txHash, d.chainCode, d.txHash);
    tokenVariantsInto(record, d.chainCode, d, d.hashPart);  // hashPart is free until the end

    // Amount and time.
    normalizeExactDecimalText(record.valueExact, d.valueExact);
    // A numeric value stands in only when no exact text is present after normalizing and the
    // number is finite. NaN or infinity leaves the amount empty.
    if (d.valueExact.empty() && std::isfinite(record.value)) d.valueExact = normalizeExactDecimalText(record.value);
    // Values that differ only in sign give the same amount text.
    if (!d.valueExact.empty() && d.valueExact[0] == '-') d.valueExact.erase(0, 1);
    d.timeMs = record.timeMs;
    d.timeText.clear();
    // Whole values in [1, 1e15) are exact doubles that fit int64, and print as plain digits:
    // 1234567890123.0 gives "1234567890123". Zero, negatives, fractions and larger finite values
    // go through appendJsNumberText, and NaN and infinity give "na".
    if (d.timeMs >= 1 && d.timeMs < 1e15 && d.timeMs == std::floor(d.timeMs)) {
        // Whole milliseconds, as times almost always are: their digits.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(d.timeMs)).ptr;
        d.timeText.assign(digits, end);
    } else if (std::isfinite(d.timeMs)) {
        appendJsNumberText(d.timeText, d.timeMs);
    } else {
        d.timeText = "na";
    }

    // Source.
    d.sourceProvider.clear();
    // The provider is always lowercased. The lookup key is lowercased too, except on Solana, where
    // its case is kept.
    appendLowerText(d.sourceProvider, firstNonEmpty({trim(record.sourceProvider), trim(options.sourceProvider)}));
    const std::string_view lookupKey =
        firstNonEmpty({trim(record.sourceLookupKey), trim(record.key), trim(options.sourceLookupKey)});
    d.sourceLookupKey.clear();
    if (d.chainCode == "solana") d.sourceLookupKey.assign(lookupKey);
    else appendLowerText(d.sourceLookupKey, lookupKey);

    // Indexes.
    const std::string_view rawTx = trim(record.txIndex);
    const bool tron = d.chainCode == "tron";
    // A Tron legacy txIndex ("tron-op-" plus digits) or trace txIndex clears the log index. A
    // legacy form also clears txIndex, while a trace form keeps it as trimmed text. On EVM a log
    // index or the "native" tab clears txIndex, and on Tron a log index does.
    const bool legacy = tron && isLegacyTronIndex(rawTx);
    const bool trace = tron && isTronTraceIndex(rawTx);
    if (legacy || trace) d.logIndex.clear();
    else normalizedIndexInto(record.logIndex, d.chainCode, d.logIndex);
    const bool nativeTab = equalsLowerWord(trim(record.tabKey), "native");
    if (legacy || (d.chainCode == "evm" && (!d.logIndex.empty() || nativeTab)) || (tron && !d.logIndex.empty())) {
        d.txIndex.clear();
    } else {
        normalizedIndexInto(rawTx, d.chainCode, d.txIndex);
    }

    // Hash part.
    d.hashPart.clear();
    if (!d.txHash.empty()) {
        d.hashPart.append(d.txHash).push_back(':');
        if (!d.logIndex.empty() || !d.txIndex.empty()) {
            d.hashPart.append(d.logIndex);
            if (!d.logIndex.empty() && !d.txIndex.empty()) d.hashPart.push_back(':');
            d.hashPart.append(d.txIndex);
        } else {
            d.hashPart.append(d.amountText());
        }
    }
}

// Issues a read prefetch with low temporal locality for each text's characters, to be called
// before the descriptor build reads them. __builtin_prefetch is a GCC/Clang builtin and does not
// fault on its address.
void prefetchTransactionIdentityFields(const TransactionRecord& record) {
    for (const SharedText* field :
         {&record.chainCode, &record.networkKey, &record.chain, &record.fromAddress, &record.toAddress,
          &record.fromNodeId, &record.toNodeId, &record.from, &record.to, &record.txHash, &record.token,
          &record.tokenCanonical, &record.tokenAddress, &record.mint, &record.tokenSymbol, &record.tokenDisplay,
          &record.valueExact, &record.sourceProvider, &record.sourceLookupKey, &record.logIndex, &record.txIndex}) {
        __builtin_prefetch(field->data(), 0, 1);
    }
}

void prefetchTransactionRecordFields(const TransactionRecord& record) {
    const char* begin = reinterpret_cast<const char*>(&record);
    const char* end = reinterpret_cast<const char*>(&record.tabKey + 1);
    // Prefetches the record object in 64-byte steps from its start to the end of tabKey, plus the
    // last byte so the tail is covered when the span is not a multiple of 64.
    for (const char* at = begin; at < end; at += 64) __builtin_prefetch(at, 0, 1);
    __builtin_prefetch(end - 1, 0, 1);
}

TransactionIdentityDescriptor buildTransactionIdentityDescriptor(const TransactionRecord& record,
                                                                 const TransactionIdentityOptions& options) {
    TransactionIdentityDescriptor d;
    buildTransactionIdentityDescriptor(record, options, d);
    return d;
}

// ---- Single keys ----

namespace {

// Writes fields joined by "|" from `to`; returns the end.
template <typename... Fields>
char* putKey(char* to, const Fields&... fields) {
    // The destination must already be sized to the field sizes plus one separator between
    // neighbours. memcpy is skipped on empty parts, whose data() may be null.
    const std::string_view parts[] = {std::string_view(fields)...};
    bool first = true;
    for (const std::string_view part : parts) {
        if (!first) *to++ = '|';
        first = false;
        if (!part.empty()) std::memcpy(to, part.data(), part.size());
        to += part.size();
    }
    return to;
}

// Appends fields joined by "|", sized once.
template <typename... Fields>
void writeKey(std::string& out, const Fields&... fields) {
    // Fields "hash", "s" and "p" need 4 + 1 + 1 + 2 separators = 8 bytes: "hash|s|p".
    std::size_t total = sizeof...(Fields) - 1;
    for (const std::string_view part : {std::string_view(fields)...}) total += part.size();
    const std::size_t at = out.size();
    out.resize(at + total);
    putKey(out.data() + at, fields...);
}

// An empty token argument means the descriptor's own first token.
std::string_view tokenOr(const TransactionIdentityDescriptor& d, std::string_view token) {
    return token.empty() ? d.token() : token;
}

}  // namespace

// Returns false without writing when the descriptor lacks endpoints; the other append functions
// follow the same rule for their own conditions.
bool appendFallbackIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token) {
    if (!d.hasEndpoints()) return false;
    writeKey(out, "fallback", d.scope(), d.from, d.to, tokenOr(d, token), d.amountText(), d.timeText);
    return true;
}

// Uses the strongest evidence present: a hash key, else a lookup key whose provider slot falls
// back to "source", else the fallback key. The lookup form holds no scope, endpoints or token.
bool appendCanonicalIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token) {
    if (!d.hasEndpoints()) return false;
    if (d.hasHash()) {
        writeKey(out, "hash", d.scope(), d.hashPart, d.from, d.to, tokenOr(d, token));
        return true;
    }
    if (!d.sourceLookupKey.empty()) {
        writeKey(out, "lookup", (d.sourceProvider.empty() ? std::string_view("source") : d.sourceProvider), d.sourceLookupKey);
        return true;
    }
    return appendFallbackIdentityKey(d, out, token);
}

bool appendHashIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token) {
    if (!d.hasEndpoints() || !d.hasHash()) return false;
    writeKey(out, "txhash", d.scope(), d.hashPart, d.from, d.to, tokenOr(d, token));
    return true;
}

bool appendLooseHashIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token) {
    if (!d.hasEndpoints() || !d.hasHash()) return false;
    // Uses the bare hash rather than hashPart and adds the amount, so records of one hash whose
    // indexes disagree can still meet.
    writeKey(out, "txhash-loose", d.scope(), d.txHash, d.from, d.to, tokenOr(d, token), d.amountText());
    return true;
}

bool appendProviderLookupIdentityKey(const TransactionIdentityDescriptor& d, std::string& out) {
    // Unlike the canonical lookup form, this key needs a real provider and does not substitute
    // "source".
    if (!d.hasEndpoints() || d.sourceProvider.empty() || d.sourceLookupKey.empty()) return false;
    writeKey(out, "lookup", d.sourceProvider, d.sourceLookupKey);
    return true;
}

bool appendHashlessPairIdentityKey(const TransactionIdentityDescriptor& d, bool fromHashed, std::string& out,
                                   std::string_view token) {
    if (!d.hasEndpoints()) return false;
    // The text after the first "|" is exactly the fallback key. writeTransactionIdentitySearchKeys
    // relies on this to list both keys from one write.
    writeKey(out, fromHashed ? std::string_view("hashless-pair-from-hashed") : std::string_view("hashless-pair-from-hashless"),
             "fallback", d.scope(), d.from, d.to, tokenOr(d, token), d.amountText(), d.timeText);
    return true;
}

bool appendOperationCoreKey(const TransactionIdentityDescriptor& d, std::string& out) {
    if (!d.hasEndpoints() || !d.hasHash()) return false;
    // Operation-core keys leave the token out, so records that differ only in token fields share
    // them.
    writeKey(out, "operation-core", d.scope(), d.hashPart, d.from, d.to);
    return true;
}

bool appendLooseOperationCoreKey(const TransactionIdentityDescriptor& d, std::string& out) {
    if (!d.hasEndpoints() || !d.hasHash()) return false;
    writeKey(out, IDENTITY_KEY_OPERATION_CORE_LOOSE, d.scope(), d.txHash, d.from, d.to, d.amountText());
    return true;
}

bool appendFallbackOperationCoreKey(const TransactionIdentityDescriptor& d, std::string& out) {
    if (!d.hasEndpoints()) return false;
    writeKey(out, "operation-core-fallback", d.scope(), d.from, d.to, d.amountText(), d.timeText);
    return true;
}

// Cross-network keys carry no scope or node ids, only raw addresses, so one hash between the same
// addresses under two network scopes gives one key.
bool appendCrossNetworkKey(const TransactionIdentityDescriptor& d, std::string& out) {
    if (!d.hasEndpoints() || !d.hasHash() || d.fromAddress.empty() || d.toAddress.empty()) return false;
    writeKey(out, "operation-cross-network", d.hashPart, d.fromAddress, d.toAddress);
    return true;
}

bool appendLooseCrossNetworkKey(const TransactionIdentityDescriptor& d, std::string& out) {
    if (!d.hasEndpoints() || !d.hasHash() || d.fromAddress.empty() || d.toAddress.empty()) return false;
    writeKey(out, "operation-cross-network-loose", d.txHash, d.fromAddress, d.toAddress, d.amountText());
    return true;
}

bool appendTransactionOperationIdentity(const TransactionIdentityDescriptor& d, std::string_view authoritativeAsset,
                                        std::string& out) {
    // The authoritative asset takes the token slot. An empty asset falls back to the descriptor's
    // first token.
    return appendCanonicalIdentityKey(d, out, authoritativeAsset);
}

// ---- Key lists ----

bool IdentityKeyList::contains(std::string_view key) const {
    for (std::size_t i = 0; i < size(); ++i) {
        if ((*this)[i] == key) return true;
    }
    return false;
}

std::vector<std::string> IdentityKeyList::toStrings() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
    return out;
}

void IdentityKeyList::closeKey() {
    // The text from pending_ to the end is the key being closed. An empty key is dropped, and one
    // equal to a listed key is cut off again, so each key is held once in first-seen order. ends_
    // holds end offsets: key i spans [ends_[i-1], ends_[i]).
    const std::size_t length = text_.size() - pending_;
    if (length == 0) return;
    const char* key = text_.data() + pending_;
    std::size_t begin = 0;
    for (const std::uint32_t end : ends_) {
        if (end - begin == length && std::memcmp(text_.data() + begin, key, length) == 0) {
            text_.resize(pending_);
            return;
        }
        begin = end;
    }
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

namespace {

template <typename Append>
void addKey(IdentityKeyList& list, Append&& append) {
    // An append that returns false writes nothing, so the empty key is dropped; the vector form
    // below does the same.
    std::string& buffer = list.openKey();
    append(buffer);
    list.closeKey();
}

// Keys written straight into strings of their own, with the same rules.
template <typename Append>
void addKey(std::vector<std::string>& list, Append&& append) {
    std::string key;
    append(key);
    if (key.empty()) return;
    for (const std::string& listed : list) {
        if (listed == key) return;
    }
    list.push_back(std::move(key));
}

}  // namespace

// The canonical key first: `canonical` when the caller has built it.
namespace {

template <typename List>
void addCanonicalKey(const TransactionIdentityDescriptor& d, const std::string* canonical, List& out) {
    // Copying a prebuilt canonical key avoids rebuilding it. Either way it is the first key
    // listed.
    if (canonical != nullptr) addKey(out, [&](std::string& b) { b.append(*canonical); });
    else addKey(out, [&](std::string& b) { appendCanonicalIdentityKey(d, b); });
}

// The stored family, in order: the canonical key; per token, the hash and loose hash keys when
// there is a hash; the provider lookup key; then per token either the fallback and "from-hashless"
// pair keys (no hash) or a "from-hashed" pair key (hash without index).
void collectLookupKeys(const TransactionIdentityDescriptor& d, const std::string* canonical, IdentityKeyList& out) {
    out.clear();
    if (!d.hasEndpoints()) return;
    addCanonicalKey(d, canonical, out);
    const std::size_t variants = d.tokenVariantCount();
    if (d.hasHash()) {
        for (std::size_t i = 0; i < variants; ++i) {
            addKey(out, [&](std::string& b) { appendHashIdentityKey(d, b, d.tokenVariant(i)); });
            addKey(out, [&](std::string& b) { appendLooseHashIdentityKey(d, b, d.tokenVariant(i)); });
        }
    }
    addKey(out, [&](std::string& b) { appendProviderLookupIdentityKey(d, b); });
    for (std::size_t i = 0; i < variants; ++i) {
        if (!d.hasHash()) {
            addKey(out, [&](std::string& b) { appendFallbackIdentityKey(d, b, d.tokenVariant(i)); });
            addKey(out, [&](std::string& b) { appendHashlessPairIdentityKey(d, false, b, d.tokenVariant(i)); });
        } else if (!d.hasIndex()) {
            addKey(out, [&](std::string& b) { appendHashlessPairIdentityKey(d, true, b, d.tokenVariant(i)); });
        }
    }
}

// Room for every search key of the descriptor, of which only repeats are left out.
void reserveSearchKeys(const TransactionIdentityDescriptor& d, IdentityKeyList&) { (void)d; }
// Upper bound: one canonical key and one provider lookup key, then per token one or three keys
// with a hash, or two without. Two tokens with a hash and no index give 1 + 2 × 3 = 7, plus 1 with
// a provider lookup.
void reserveSearchKeys(const TransactionIdentityDescriptor& d, std::vector<std::string>& out) {
    const std::size_t variants = d.tokenVariantCount();
    std::size_t count = 1;  // the canonical key
    if (!d.sourceProvider.empty() && !d.sourceLookupKey.empty()) ++count;
    if (d.hasHash()) count += variants * (d.hasIndex() ? 1 : 3);
    else count += variants * 2;
    out.reserve(count);
}

// Differs from the stored family in two ways. The loose hash key is searched only when there is no
// index, and the pair words are crossed. A stored hashless record lists "…-from-hashless", which a
// hashed, unindexed incoming record searches for, and the reverse also holds, so pair keys meet
// only across a hashed/hashless pair.
template <typename List>
void collectSearchKeys(const TransactionIdentityDescriptor& d, const std::string* canonical, List& out) {
    out.clear();
    if (!d.hasEndpoints()) return;
    reserveSearchKeys(d, out);
    addCanonicalKey(d, canonical, out);
    const std::size_t variants = d.tokenVariantCount();
    if (d.hasHash()) {
        for (std::size_t i = 0; i < variants; ++i) {
            addKey(out, [&](std::string& b) { appendHashIdentityKey(d, b, d.tokenVariant(i)); });
            if (!d.hasIndex()) addKey(out, [&](std::string& b) { appendLooseHashIdentityKey(d, b, d.tokenVariant(i)); });
        }
    }
    addKey(out, [&](std::string& b) { appendProviderLookupIdentityKey(d, b); });
    for (std::size_t i = 0; i < variants; ++i) {
        if (!d.hasHash()) {
            addKey(out, [&](std::string& b) { appendFallbackIdentityKey(d, b, d.tokenVariant(i)); });
            addKey(out, [&](std::string& b) { appendHashlessPairIdentityKey(d, true, b, d.tokenVariant(i)); });
        } else if (!d.hasIndex()) {
            addKey(out, [&](std::string& b) { appendHashlessPairIdentityKey(d, false, b, d.tokenVariant(i)); });
        }
    }
}

}  // namespace

void collectTransactionIdentityLookupKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out) {
    collectLookupKeys(d, nullptr, out);
}

void collectTransactionIdentitySearchKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out) {
    collectSearchKeys(d, nullptr, out);
}

void collectTransactionIdentitySearchKeyTexts(const TransactionIdentityDescriptor& d, std::vector<std::string>& out) {
    collectSearchKeys(d, nullptr, out);
}

namespace {

constexpr std::string_view kPairFromHashed = "hashless-pair-from-hashed";
constexpr std::string_view kPairFromHashless = "hashless-pair-from-hashless";

// Search keys written one after the other into caller memory, each listed
// once, in order, as a view; a text may be viewed whole and by its end.
class SearchKeyWriter {
public:
    // views_ must have room for every listed key, and chars for every written byte; the two bound
    // functions below give both sizes.
    SearchKeyWriter(char* chars, std::string_view* views) : begin_(chars), at_(chars), views_(views) {}

    // Writes a key's text at the end, to be listed next.
    template <typename... Fields>
    std::string_view write(const Fields&... fields) {
        last_ = at_;
        at_ = putKey(at_, fields...);
        return {last_, static_cast<std::size_t>(at_ - last_)};
    }
    // Lists `key` unless it is listed already; true when listed.
    bool list(std::string_view key) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (views_[i] == key) return false;
        }
        views_[count_++] = key;
        return true;
    }
    // Lists a text just written, giving back its room when it is a repeat.
    void listWritten(std::string_view key) {
        if (!list(key)) takeBack(key);
    }
    // Gives back the room of the text just written, which nothing views.
    void takeBack(std::string_view key) {
        // Only the latest write can be reclaimed. A view that starts anywhere else leaves at_
        // unchanged.
        if (key.data() == last_) at_ = last_;
    }

    std::size_t count() const { return count_; }
    std::size_t used() const { return static_cast<std::size_t>(at_ - begin_); }

private:
    char* begin_;
    char* at_;
    char* last_ = nullptr;
    std::string_view* views_;
    std::size_t count_ = 0;
};

}  // namespace

std::size_t transactionIdentitySearchKeysCountBound(const TransactionIdentityDescriptor& d) {
    // Covers the canonical and provider lookup keys, plus at most three keys per token.
    return 2 + 3 * d.tokenVariantCount();
}

std::size_t transactionIdentitySearchKeysTextBound(const TransactionIdentityDescriptor& d) {
    std::size_t longestToken = 0;
    for (std::size_t i = 0; i < d.tokenVariantCount(); ++i) longestToken = std::max(longestToken, d.tokenVariant(i).size());
    // Any key of one token variant holds at most these fields, its words
    // ("hashless-pair-from-hashless" and "fallback" at most, 35 characters)
    // and seven separators.
    const std::size_t perKey = 48 + d.scope().size() + d.hashPart.size() + d.txHash.size() + d.from.size() + d.to.size() +
                               longestToken + d.amountText().size() + d.timeText.size();
    // A lookup key is its word, a provider (or the six-character "source") and the key, with
    // separators inside the 16 spare bytes. It is counted twice, once as canonical and once as
    // provider lookup.
    const std::size_t lookup = 16 + std::max<std::size_t>(d.sourceProvider.size(), 6) + d.sourceLookupKey.size();
    // Two tokens with a perKey of 200 give 1200, plus twice the lookup size.
    return 3 * d.tokenVariantCount() * perKey + 2 * lookup;
}

// Lists the same keys, in the same order, as collectSearchKeys with each view listed once, and
// returns the count. One write can serve two views when one key ends another: "hash|…" is
// "txhash|…" from its third character, and a fallback key is the tail of its "from-hashed" pair
// text.
std::size_t writeTransactionIdentitySearchKeys(const TransactionIdentityDescriptor& d, char* chars,
                                               std::string_view* views, std::size_t& charsUsed) {
    charsUsed = 0;
    if (!d.hasEndpoints()) return 0;
    SearchKeyWriter out(chars, views);
    const std::size_t variants = d.tokenVariantCount();
    const std::string_view scope = d.scope();
    const std::string_view amount = d.amountText();
    // The first hash key, or the first hashless pair key, when the canonical key ends it.
    std::string_view firstHashKey;
    std::string_view firstPairKey;
    if (d.hasHash()) {
        // "hash|..." is "txhash|..." of the first token without its first two characters.
        firstHashKey = out.write("txhash", scope, d.hashPart, d.from, d.to, d.tokenVariant(0));
        // The full "txhash|…" text is listed as the hash key of token 0 in the loop below.
        out.list(firstHashKey.substr(2));
    } else if (!d.sourceLookupKey.empty()) {
        out.listWritten(
            out.write("lookup", d.sourceProvider.empty() ? std::string_view("source") : std::string_view(d.sourceProvider),
                      d.sourceLookupKey));
    } else {
        // The fallback key of the first token ends its hashless pair key.
        firstPairKey = out.write(kPairFromHashed, "fallback", scope, d.from, d.to, d.tokenVariant(0), amount, d.timeText);
        // The offset skips the word and its "|", leaving "fallback|…", which is listed as the
        // canonical key.
        out.list(firstPairKey.substr(kPairFromHashed.size() + 1));
    }
    if (d.hasHash()) {
        for (std::size_t i = 0; i < variants; ++i) {
            const std::string_view token = d.tokenVariant(i);
            if (i == 0) out.list(firstHashKey);
            else out.listWritten(out.write("txhash", scope, d.hashPart, d.from, d.to, token));
            if (!d.hasIndex()) out.listWritten(out.write("txhash-loose", scope, d.txHash, d.from, d.to, token, amount));
        }
    }
    if (!d.sourceProvider.empty() && !d.sourceLookupKey.empty()) {
        out.listWritten(out.write("lookup", d.sourceProvider, d.sourceLookupKey));
    }
    for (std::size_t i = 0; i < variants; ++i) {
        const std::string_view token = d.tokenVariant(i);
        if (!d.hasHash()) {
            // The fallback key, then the hashless pair key it ends.
            const bool written = i > 0 || firstPairKey.empty();
            const std::string_view pair =
                written ? out.write(kPairFromHashed, "fallback", scope, d.from, d.to, token, amount, d.timeText)
                        : firstPairKey;
            const bool fallbackListed = out.list(pair.substr(kPairFromHashed.size() + 1));
            const bool pairListed = out.list(pair);
            // Room is given back only when neither view was listed, because a listed view still
            // points into the text.
            if (written && !fallbackListed && !pairListed) out.takeBack(pair);
        } else if (!d.hasIndex()) {
            out.listWritten(out.write(kPairFromHashless, "fallback", scope, d.from, d.to, token, amount, d.timeText));
        }
    }
    charsUsed = out.used();
    return out.count();
}

// Without endpoints each append returns false and the list stays empty.
void collectTransactionMetadataAgnosticIdentityKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out) {
    out.clear();
    if (d.hasHash()) {
        addKey(out, [&](std::string& b) { appendOperationCoreKey(d, b); });
        addKey(out, [&](std::string& b) { appendLooseOperationCoreKey(d, b); });
    } else {
        addKey(out, [&](std::string& b) { appendFallbackOperationCoreKey(d, b); });
    }
}

void collectTransactionCrossNetworkConflictKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out) {
    out.clear();
    // Both keys need a hash, both endpoints and both raw addresses; otherwise the list stays
    // empty.
    addKey(out, [&](std::string& b) { appendCrossNetworkKey(d, b); });
    addKey(out, [&](std::string& b) { appendLooseCrossNetworkKey(d, b); });
}

void collectTransactionLooseHashKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out) {
    out.clear();
    for (std::size_t i = 0; i < d.tokenVariantCount(); ++i) {
        addKey(out, [&](std::string& b) { appendLooseHashIdentityKey(d, b, d.tokenVariant(i)); });
    }
}

void buildTransactionIdentityKeys(const TransactionRecord& record, const TransactionIdentityOptions& options,
                                  IdentityKeyUse use, TransactionIdentityKeys& out) {
    // Builds every text form into `out`, reusing its buffers. The stored or search family is
    // seeded with the canonical key built here.
    buildTransactionIdentityDescriptor(record, options, out.descriptor);
    const TransactionIdentityDescriptor& d = out.descriptor;
    out.canonical.clear();
    appendCanonicalIdentityKey(d, out.canonical);
    authoritativeIdentityInto(record, authoritativeChain(record, options.chainCode), out.authoritativeAsset);
    out.operationIdentity.clear();
    // tokenVariantCount is at least one after the build above. When the asset equals token 0, the
    // canonical key is copied instead of built a second time.
    if (out.authoritativeAsset.empty() || (d.tokenVariantCount() > 0 && out.authoritativeAsset == d.token())) {
        out.operationIdentity = out.canonical;  // the same token, so the same key
    } else {
        appendTransactionOperationIdentity(d, out.authoritativeAsset, out.operationIdentity);
    }
    if (use == IdentityKeyUse::Stored) collectLookupKeys(d, &out.canonical, out.identityKeys);
    else collectSearchKeys(d, &out.canonical, out.identityKeys);
    collectTransactionMetadataAgnosticIdentityKeys(d, out.metadataAgnosticKeys);
    collectTransactionCrossNetworkConflictKeys(d, out.crossNetworkKeys);
}

// ---- Key hashes ----

namespace {

// The high bit of each byte of `word` that is "|" (any byte set means one is).
std::uint64_t barBytes(std::uint64_t word) {
    // "|" is 0x7C, so XOR with eight copies turns exactly the bar bytes into zero. The
    // subtract-and-mask test then sets high bits where zero bytes are.
    const std::uint64_t v = word ^ 0x7C7C7C7C7C7C7C7Cull;
    return (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
}

// One field of a key: four independent lanes over 32-byte blocks, then eight
// bytes at a time, then a final mix so that the low bits spread. With
// `bars`, also gathers whether any byte is "|" from the words it reads.
// The last `n` (< 8) bytes of a text as the low bytes of a word, the others
// zero, as a copy of them into a zeroed word gives. With `readBack`, at least
// 8 - n bytes of the text come before `p`, and one load of the 8 bytes that
// end the text does; else at most two loads of what lies in [p, p + n).
// (A copy of a variable length goes through byte stores, and the load of
// the whole word after them waits for those stores.)
std::uint64_t partialWord(const char* p, std::size_t n, bool readBack) {
    if (n == 0) return 0;
    if (readBack) {
        std::uint64_t w;
        std::memcpy(&w, p + n - 8, 8);
        return w >> (64 - 8 * n);
    }
    if (n >= 4) {
        std::uint32_t lo;
        std::uint32_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        return std::uint64_t{lo} | (std::uint64_t{hi} << (8 * (n - 4)));
    }
    // With n = 3, bytes 0, 1 and 2 land in byte lanes 0, 1 and 2, and n = 1 or 2 repeats lanes
    // harmlessly. For n from 4 to 7 the two 4-byte loads overlap on equal bytes, so the OR is
    // unaffected.
    return std::uint64_t{static_cast<unsigned char>(p[0])} |
           (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << (8 * (n / 2))) |
           (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << (8 * (n - 1)));
}

template <bool kFindBars>
std::uint64_t fieldHashOf(const char* p, std::size_t n, std::uint64_t* bars) {
    // Taken before p and n advance. A text of 8 bytes or more has at least 8 - n bytes before its
    // tail, so the tail can come from one backward load.
    const bool longText = n >= 8;
    constexpr std::uint64_t kA = 0x87c37b91114253d5ull;
    constexpr std::uint64_t kB = 0x4cf5ad432745937full;
    const auto step = [](std::uint64_t h, std::uint64_t word) {
        h = (h ^ (word * kA)) * kB;
        return h ^ (h >> 29);
    };
    std::uint64_t found = 0;
    const auto word = [&found](const char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        if constexpr (kFindBars) found |= barBytes(w);
        return w;
    };
    // The length is mixed into the seed, so texts that differ only by trailing zero bytes, which
    // the zero-padded tail word cannot tell apart, still hash differently.
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (n * 0xff51afd7ed558ccdull);
    // Texts of 32 bytes or more run four independent chains over each 32-byte block and merge them
    // once by rotated XOR. Shorter texts go straight to 8-byte steps.
    if (n >= 32) {
        std::uint64_t b = 0xc2b2ae3d27d4eb4full;
        std::uint64_t c = 0x165667b19e3779f9ull;
        std::uint64_t d = 0x27d4eb2f165667c5ull;
        for (; n >= 32; p += 32, n -= 32) {
            h = step(h, word(p));
            b = step(b, word(p + 8));
            c = step(c, word(p + 16));
            d = step(d, word(p + 24));
        }
        h ^= std::rotl(b, 17) ^ std::rotl(c, 31) ^ std::rotl(d, 47);
    }
    for (; n >= 8; p += 8, n -= 8) h = step(h, word(p));
    // `n` is now 0 to 7.
    const std::uint64_t tail = partialWord(p, n, longText);
    // The zero bytes past the end are no bars.
    if constexpr (kFindBars) found |= barBytes(tail);
    h = (h ^ (tail * kA)) * kB;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    if constexpr (kFindBars) *bars |= found;
    return h;
}

std::uint64_t fieldHash(const char* p, std::size_t n) { return fieldHashOf<false>(p, n, nullptr); }

constexpr std::uint64_t kKeySeed = 0x243f6a8885a308d3ull;

// Folds the next field into the hash of the fields before it (order counts).
std::uint64_t foldField(std::uint64_t h, std::uint64_t field) {
    h = (std::rotl(h, 23) ^ field) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 31);
}

std::uint64_t finishKey(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// Folds a text that may hold "|" as the fields it reads as.
std::uint64_t foldText(std::uint64_t h, std::string_view text) {
    // Splitting at every "|" makes "a|b" hash as the folded fields a and b, so a key hashed from
    // its text equals one folded from its fields. Empty pieces fold as empty fields: "a||" folds
    // a, "", "".
    for (;;) {
        const std::size_t bar = text.find('|');
        if (bar == std::string_view::npos) return foldField(h, fieldHash(text.data(), text.size()));
        h = foldField(h, fieldHash(text.data(), bar));
        text.remove_prefix(bar + 1);
    }
}

// A field of a record, hashed once; a text holding "|" is several fields.
struct HashedField {
    std::string_view text;
    std::uint64_t hash = 0;
    bool plain = true;

    HashedField() = default;
    // Hashed as one field and read for "|" in the same pass; a text that
    // holds one keeps the hash unused.
    explicit HashedField(std::string_view t) : text(t) {
        std::uint64_t bars = 0;
        hash = fieldHashOf<true>(t.data(), t.size(), &bars);
        plain = bars == 0;
    }
};

bool holdsBar(std::string_view text) { return !text.empty() && std::memchr(text.data(), '|', text.size()) != nullptr; }

// A plain field folds its precomputed hash. A field holding "|" folds as its pieces, as foldText
// of the whole key would.
std::uint64_t fold(std::uint64_t h, const HashedField& f) { return f.plain ? foldField(h, f.hash) : foldText(h, f.text); }

template <typename... Fields>
std::uint64_t foldAll(std::uint64_t h, const Fields&... fields) {
    ((h = fold(h, fields)), ...);
    return h;
}

struct KeyWords {
    HashedField hash{"hash"}, lookup{"lookup"}, source{"source"}, fallback{"fallback"}, txhash{"txhash"},
        txhashLoose{"txhash-loose"}, pairFromHashed{"hashless-pair-from-hashed"},
        pairFromHashless{"hashless-pair-from-hashless"}, operationCore{"operation-core"},
        operationCoreLoose{IDENTITY_KEY_OPERATION_CORE_LOOSE}, operationCoreFallback{"operation-core-fallback"},
        crossNetwork{"operation-cross-network"}, crossNetworkLoose{"operation-cross-network-loose"};
};

const KeyWords& keyWords() {
    // Hashed once per process and shared by every DescriptorFields.
    static const KeyWords words;
    return words;
}

// Every field a key of the descriptor may hold, hashed once.
struct DescriptorFields {
    // Every HashedField views a descriptor string, so `d` must outlive this object and stay
    // unchanged while it is used.
    const TransactionIdentityDescriptor& d;
    const KeyWords& w = keyWords();
    HashedField scope{d.scope()};
    HashedField hashPart{d.hashPart};
    HashedField txHash{d.txHash};
    HashedField from{d.from};
    HashedField to{d.to};
    HashedField amount{d.amountText()};
    HashedField time{d.timeText};
    // Moved in from a per-thread buffer and swapped back by giveBack, so the token storage is
    // reused across calls.
    std::vector<HashedField> tokens;
    // The raw addresses, hashed when the descriptor has cross-network keys.
    bool crossNetwork = d.hasHash() && !d.fromAddress.empty() && !d.toAddress.empty();
    HashedField fromAddress = crossNetwork ? HashedField(d.fromAddress) : HashedField();
    HashedField toAddress = crossNetwork ? HashedField(d.toAddress) : HashedField();
    // No "|" in any field a key of the descriptor may hold.
    bool plain = true;
    // Shared beginnings of the keys.
    std::uint64_t fallbackHead = 0;  // "fallback"|scope|from|to
    std::uint64_t hashTail = 0;      // scope|hashPart|from|to, after a word

    explicit DescriptorFields(const TransactionIdentityDescriptor& descriptor, std::vector<HashedField>& tokenBuffer)
        : d(descriptor) {
        tokenBuffer.clear();
        for (std::size_t i = 0; i < d.tokenVariantCount(); ++i) tokenBuffer.emplace_back(d.tokenVariant(i));
        tokens.swap(tokenBuffer);
        fallbackHead = foldAll(kKeySeed, w.fallback, scope, from, to);
        // Provider, lookup key and any unhashed addresses are scanned with memchr, since they are
        // not pre-hashed here.
        plain = scope.plain && hashPart.plain && txHash.plain && from.plain && to.plain && amount.plain && time.plain &&
                !holdsBar(d.sourceProvider) && !holdsBar(d.sourceLookupKey);
        if (crossNetwork) plain = plain && fromAddress.plain && toAddress.plain;
        else plain = plain && !holdsBar(d.fromAddress) && !holdsBar(d.toAddress);
        for (const HashedField& t : tokens) plain = plain && t.plain;
    }
    void giveBack(std::vector<HashedField>& tokenBuffer) { tokenBuffer.swap(tokens); }

    // The fallback key's fields after its head, for token `t`.
    std::uint64_t fallbackFrom(std::uint64_t head, const HashedField& t) const { return foldAll(head, t, amount, time); }
    std::uint64_t fallbackKey(const HashedField& t) const { return finishKey(fallbackFrom(fallbackHead, t)); }
    std::uint64_t hashlessPairKey(bool fromHashed, const HashedField& t) const {
        // The pair word, then "fallback", then the fallback fields: the same field sequence as the
        // text form.
        const std::uint64_t head =
            foldAll(kKeySeed, fromHashed ? w.pairFromHashed : w.pairFromHashless, w.fallback, scope, from, to);
        return finishKey(fallbackFrom(head, t));
    }
    std::uint64_t hashKey(const HashedField& t) const {
        return finishKey(foldAll(kKeySeed, w.txhash, scope, hashPart, from, to, t));
    }
    std::uint64_t looseHashKey(const HashedField& t) const {
        return finishKey(foldAll(kKeySeed, w.txhashLoose, scope, txHash, from, to, t, amount));
    }
    // The canonical key for token `t` (endpoints present).
    std::uint64_t canonicalKey(const HashedField& t) const {
        // Mirrors appendCanonicalIdentityKey field for field, so the result equals hashIdentityKey
        // of that text.
        if (d.hasHash()) return finishKey(foldAll(kKeySeed, w.hash, scope, hashPart, from, to, t));
        if (!d.sourceLookupKey.empty()) {
            const HashedField provider = d.sourceProvider.empty() ? w.source : HashedField(d.sourceProvider);
            return finishKey(foldAll(kKeySeed, w.lookup, provider, HashedField(d.sourceLookupKey)));
        }
        return fallbackKey(t);
    }
    bool hasProviderLookupKey() const { return !d.sourceProvider.empty() && !d.sourceLookupKey.empty(); }
    std::uint64_t providerLookupKey() const {
        return finishKey(foldAll(kKeySeed, w.lookup, HashedField(d.sourceProvider), HashedField(d.sourceLookupKey)));
    }
};

// Linear check from index `from`. Keys whose hashes collide collapse even when their texts differ.
void addOnce(std::vector<std::uint64_t>& out, std::size_t from, std::uint64_t hash) {
    for (std::size_t i = from; i < out.size(); ++i) {
        if (out[i] == hash) return;
    }
    out.push_back(hash);
}

// Hashes the same family, in the same order, that collectLookupKeys (Stored) or collectSearchKeys
// (other use) lists as text, with the same crossed pair words. `canonical` must already be that
// family's canonical hash.
void hashKeyFamily(const DescriptorFields& f, std::uint64_t canonical, IdentityKeyUse use,
                   std::vector<std::uint64_t>& out) {
    const TransactionIdentityDescriptor& d = f.d;
    out.clear();
    if (!d.hasEndpoints()) return;
    const bool stored = use == IdentityKeyUse::Stored;
    out.push_back(canonical);
    if (d.hasHash()) {
        for (const HashedField& t : f.tokens) {
            addOnce(out, 0, f.hashKey(t));
            if (stored || !d.hasIndex()) addOnce(out, 0, f.looseHashKey(t));
        }
    }
    if (f.hasProviderLookupKey()) addOnce(out, 0, f.providerLookupKey());
    for (const HashedField& t : f.tokens) {
        if (!d.hasHash()) {
            addOnce(out, 0, f.fallbackKey(t));
            addOnce(out, 0, f.hashlessPairKey(!stored, t));
        } else if (!d.hasIndex()) {
            addOnce(out, 0, f.hashlessPairKey(stored, t));
        }
    }
}

// Per-thread storage lent to each DescriptorFields, so its token vector reuses capacity once it
// has grown.
thread_local std::vector<HashedField> tokenFieldBuffer;

}  // namespace

std::uint64_t hashIdentityKey(std::string_view key) { return finishKey(foldText(kKeySeed, key)); }

// Hashes the whole text as one field without splitting at "|". It differs from hashIdentityKey
// only when the field holds a "|".
std::uint64_t hashSingleFieldIdentityKey(std::string_view field) {
    return finishKey(foldField(kKeySeed, fieldHash(field.data(), field.size())));
}

void hashTransactionIdentityKeyFamily(const TransactionIdentityDescriptor& d, IdentityKeyUse use,
                                      std::vector<std::uint64_t>& out) {
    DescriptorFields f(d, tokenFieldBuffer);
    // Without endpoints the family is empty, and the 0 passed for the canonical hash is unused.
    hashKeyFamily(f, d.hasEndpoints() ? f.canonicalKey(f.tokens.front()) : 0, use, out);
    f.giveBack(tokenFieldBuffer);
}

namespace {

void hashKeysFrom(DescriptorFields& f, std::string_view authoritativeAsset, IdentityKeyUse use, bool withLooseHash,
                  TransactionIdentityKeyHashes& out, std::vector<std::uint64_t>* otherFamily);

}  // namespace

void hashTransactionIdentityKeys(const TransactionIdentityDescriptor& d, std::string_view authoritativeAsset,
                                 IdentityKeyUse use, bool withLooseHash, TransactionIdentityKeyHashes& out) {
    DescriptorFields f(d, tokenFieldBuffer);
    hashKeysFrom(f, authoritativeAsset, use, withLooseHash, out, nullptr);
    f.giveBack(tokenFieldBuffer);
}

void hashTransactionIdentityKeys(const TransactionIdentityDescriptor& d, std::string_view authoritativeAsset,
                                 IdentityKeyUse use, bool withLooseHash, TransactionIdentityKeyHashes& out,
                                 std::vector<std::uint64_t>& otherFamily) {
    // Also fills `otherFamily` with the opposite use's family, reusing the field hashes already
    // computed.
    DescriptorFields f(d, tokenFieldBuffer);
    hashKeysFrom(f, authoritativeAsset, use, withLooseHash, out, &otherFamily);
    f.giveBack(tokenFieldBuffer);
}

namespace {

void hashKeysFrom(DescriptorFields& f, std::string_view authoritativeAsset, IdentityKeyUse use, bool withLooseHash,
                  TransactionIdentityKeyHashes& out, std::vector<std::uint64_t>* otherFamily) {
    const TransactionIdentityDescriptor& d = f.d;
    out.metadataAgnosticKeys.clear();
    out.crossNetworkKeys.clear();
    out.looseHashKeys.clear();
    out.plainFields = f.plain;
    // The hash as a key of its own field, from its field hash when it holds no "|".
    out.txHashKey = !d.hasHash()      ? 0
                    : f.txHash.plain ? finishKey(foldField(kKeySeed, f.txHash.hash))
                                     : hashIdentityKey(d.txHash);
    // txHashKey is set above even when the descriptor has no endpoints. Everything else is zeroed,
    // cleared or set to false.
    if (!d.hasEndpoints()) {
        out.canonical = 0;
        out.operationIdentity = 0;
        out.identityKeys.clear();
        out.endpointScopeKey = 0;
        out.keysWithoutEndpoints = false;
        if (otherFamily != nullptr) otherFamily->clear();
        return;
    }
    // Hash of the three-field text scope|from|to, with no leading word.
    out.endpointScopeKey = finishKey(foldAll(kKeySeed, f.scope, f.from, f.to));
    // Set when a listed key holds no endpoints: the lookup canonical key of a hashless record, or
    // a provider lookup key.
    out.keysWithoutEndpoints = (!d.hasHash() && !d.sourceLookupKey.empty()) || f.hasProviderLookupKey();
    out.canonical = f.canonicalKey(f.tokens.front());
    // The asset is hashed into the token slot only when it differs from token 0, as in
    // buildTransactionIdentityKeys.
    out.operationIdentity = authoritativeAsset.empty() || authoritativeAsset == d.token()
                                ? out.canonical
                                : f.canonicalKey(HashedField(authoritativeAsset));
    hashKeyFamily(f, out.canonical, use, out.identityKeys);
    if (otherFamily != nullptr) {
        hashKeyFamily(f, out.canonical, use == IdentityKeyUse::Stored ? IdentityKeyUse::Incoming : IdentityKeyUse::Stored,
                      *otherFamily);
    }
    const KeyWords& w = f.w;
    if (d.hasHash()) {
        out.metadataAgnosticKeys.push_back(finishKey(foldAll(kKeySeed, w.operationCore, f.scope, f.hashPart, f.from, f.to)));
        out.metadataAgnosticKeys.push_back(
            finishKey(foldAll(kKeySeed, w.operationCoreLoose, f.scope, f.txHash, f.from, f.to, f.amount)));
        if (f.crossNetwork) {
            out.crossNetworkKeys.push_back(
                finishKey(foldAll(kKeySeed, w.crossNetwork, f.hashPart, f.fromAddress, f.toAddress)));
            out.crossNetworkKeys.push_back(
                finishKey(foldAll(kKeySeed, w.crossNetworkLoose, f.txHash, f.fromAddress, f.toAddress, f.amount)));
        }
        // Filled only when requested, and only for hashed records.
        if (withLooseHash) {
            for (const HashedField& t : f.tokens) addOnce(out.looseHashKeys, 0, f.looseHashKey(t));
        }
    } else {
        out.metadataAgnosticKeys.push_back(
            finishKey(foldAll(kKeySeed, w.operationCoreFallback, f.scope, f.from, f.to, f.amount, f.time)));
    }
}

}  // namespace

std::string_view transactionAuthoritativeChain(const TransactionRecord& record, std::string_view chainCode) {
    return authoritativeChain(record, chainCode);
}

void transactionAuthoritativeAssetIdentity(const TransactionRecord& record, const TransactionIdentityOptions& options,
                                           std::string& out) {
    authoritativeIdentityInto(record, authoritativeChain(record, options.chainCode), out);
}

// ---- Record-level conveniences ----

std::string buildCanonicalTransactionIdentity(const TransactionRecord& record,
                                              const TransactionIdentityOptions& options) {
    std::string out;
    appendCanonicalIdentityKey(buildTransactionIdentityDescriptor(record, options), out);
    return out;
}

std::string buildTransactionOperationIdentity(const TransactionRecord& record,
                                              const TransactionIdentityOptions& options) {
    std::string out;
    // Builds the descriptor and the asset separately for this one call.
    appendTransactionOperationIdentity(buildTransactionIdentityDescriptor(record, options),
                                       getTransactionAuthoritativeAssetIdentity(record, options.chainCode), out);
    return out;
}

namespace {

// Each call builds a fresh descriptor and key list and returns the keys as strings.
template <typename Collect>
std::vector<std::string> collectKeys(const TransactionRecord& record, const TransactionIdentityOptions& options,
                                     Collect collect) {
    IdentityKeyList list;
    collect(buildTransactionIdentityDescriptor(record, options), list);
    return list.toStrings();
}

}  // namespace

std::vector<std::string> getTransactionIdentityLookupKeys(const TransactionRecord& record,
                                                          const TransactionIdentityOptions& options) {
    return collectKeys(record, options, collectTransactionIdentityLookupKeys);
}

std::vector<std::string> getTransactionIdentitySearchKeys(const TransactionRecord& record,
                                                          const TransactionIdentityOptions& options) {
    return collectKeys(record, options, collectTransactionIdentitySearchKeys);
}

std::vector<std::string> buildTransactionMetadataAgnosticIdentityKeys(const TransactionRecord& record,
                                                                      const TransactionIdentityOptions& options) {
    return collectKeys(record, options, collectTransactionMetadataAgnosticIdentityKeys);
}

std::vector<std::string> buildTransactionCrossNetworkConflictKeys(const TransactionRecord& record,
                                                                  const TransactionIdentityOptions& options) {
    return collectKeys(record, options, collectTransactionCrossNetworkConflictKeys);
}

bool transactionIdentityHasUnknownToken(const TransactionRecord& record, const TransactionIdentityOptions& options) {
    // Builds a full descriptor just to read its token state.
    return buildTransactionIdentityDescriptor(record, options).hasUnknownToken();
}

}  // namespace zarev::wb
