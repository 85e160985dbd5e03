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
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace zarev::wb {

// ---- Lower case ----

namespace {

// Lower-case mappings to one code point above U+007F: `first` to `last` in
// steps of `step` map to cp + delta. Generated from String.prototype.toLowerCase
// of a JavaScript engine with Unicode 15.
struct LowerRun {
    std::uint32_t first;
    std::uint32_t last;
    std::int32_t delta;
    std::uint32_t step;
};

constexpr LowerRun kLowerRuns[] = {
    {0x00C0, 0x00D6, 32, 1}, {0x00D8, 0x00DE, 32, 1}, {0x0100, 0x012E, 1, 2},
    {0x0132, 0x0136, 1, 2}, {0x0139, 0x0147, 1, 2}, {0x014A, 0x0176, 1, 2},
    {0x0178, 0x0178, -121, 1}, {0x0179, 0x017D, 1, 2}, {0x0181, 0x0181, 210, 1},
    {0x0182, 0x0184, 1, 2}, {0x0186, 0x0186, 206, 1}, {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 205, 1}, {0x018B, 0x018B, 1, 1}, {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1}, {0x0190, 0x0190, 203, 1}, {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 205, 1}, {0x0194, 0x0194, 207, 1}, {0x0196, 0x0196, 211, 1},
    {0x0197, 0x0197, 209, 1}, {0x0198, 0x0198, 1, 1}, {0x019C, 0x019C, 211, 1},
    {0x019D, 0x019D, 213, 1}, {0x019F, 0x019F, 214, 1}, {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1}, {0x01A7, 0x01A7, 1, 1}, {0x01A9, 0x01A9, 218, 1},
    {0x01AC, 0x01AC, 1, 1}, {0x01AE, 0x01AE, 218, 1}, {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 217, 1}, {0x01B3, 0x01B5, 1, 2}, {0x01B7, 0x01B7, 219, 1},
    {0x01B8, 0x01B8, 1, 1}, {0x01BC, 0x01BC, 1, 1}, {0x01C4, 0x01C4, 2, 1},
    {0x01C5, 0x01C5, 1, 1}, {0x01C7, 0x01C7, 2, 1}, {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 2, 1}, {0x01CB, 0x01DB, 1, 2}, {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1}, {0x01F2, 0x01F4, 1, 2}, {0x01F6, 0x01F6, -97, 1},
    {0x01F7, 0x01F7, -56, 1}, {0x01F8, 0x021E, 1, 2}, {0x0220, 0x0220, -130, 1},
    {0x0222, 0x0232, 1, 2}, {0x023A, 0x023A, 10795, 1}, {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, -163, 1}, {0x023E, 0x023E, 10792, 1}, {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1}, {0x0244, 0x0244, 69, 1}, {0x0245, 0x0245, 71, 1},
    {0x0246, 0x024E, 1, 2}, {0x0370, 0x0372, 1, 2}, {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 116, 1}, {0x0386, 0x0386, 38, 1}, {0x0388, 0x038A, 37, 1},
    {0x038C, 0x038C, 64, 1}, {0x038E, 0x038F, 63, 1}, {0x0391, 0x03A1, 32, 1},
    {0x03A3, 0x03AB, 32, 1}, {0x03CF, 0x03CF, 8, 1}, {0x03D8, 0x03EE, 1, 2},
    {0x03F4, 0x03F4, -60, 1}, {0x03F7, 0x03F7, 1, 1}, {0x03F9, 0x03F9, -7, 1},
    {0x03FA, 0x03FA, 1, 1}, {0x03FD, 0x03FF, -130, 1}, {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1}, {0x0460, 0x0480, 1, 2}, {0x048A, 0x04BE, 1, 2},
    {0x04C0, 0x04C0, 15, 1}, {0x04C1, 0x04CD, 1, 2}, {0x04D0, 0x052E, 1, 2},
    {0x0531, 0x0556, 48, 1}, {0x10A0, 0x10C5, 7264, 1}, {0x10C7, 0x10C7, 7264, 1},
    {0x10CD, 0x10CD, 7264, 1}, {0x13A0, 0x13EF, 38864, 1}, {0x13F0, 0x13F5, 8, 1},
    {0x1C89, 0x1C89, 1, 1}, {0x1C90, 0x1CBA, -3008, 1}, {0x1CBD, 0x1CBF, -3008, 1},
    {0x1E00, 0x1E94, 1, 2}, {0x1E9E, 0x1E9E, -7615, 1}, {0x1EA0, 0x1EFE, 1, 2},
    {0x1F08, 0x1F0F, -8, 1}, {0x1F18, 0x1F1D, -8, 1}, {0x1F28, 0x1F2F, -8, 1},
    {0x1F38, 0x1F3F, -8, 1}, {0x1F48, 0x1F4D, -8, 1}, {0x1F59, 0x1F5F, -8, 2},
    {0x1F68, 0x1F6F, -8, 1}, {0x1F88, 0x1F8F, -8, 1}, {0x1F98, 0x1F9F, -8, 1},
    {0x1FA8, 0x1FAF, -8, 1}, {0x1FB8, 0x1FB9, -8, 1}, {0x1FBA, 0x1FBB, -74, 1},
    {0x1FBC, 0x1FBC, -9, 1}, {0x1FC8, 0x1FCB, -86, 1}, {0x1FCC, 0x1FCC, -9, 1},
    {0x1FD8, 0x1FD9, -8, 1}, {0x1FDA, 0x1FDB, -100, 1}, {0x1FE8, 0x1FE9, -8, 1},
    {0x1FEA, 0x1FEB, -112, 1}, {0x1FEC, 0x1FEC, -7, 1}, {0x1FF8, 0x1FF9, -128, 1},
    {0x1FFA, 0x1FFB, -126, 1}, {0x1FFC, 0x1FFC, -9, 1}, {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1}, {0x212B, 0x212B, -8262, 1}, {0x2132, 0x2132, 28, 1},
    {0x2160, 0x216F, 16, 1}, {0x2183, 0x2183, 1, 1}, {0x24B6, 0x24CF, 26, 1},
    {0x2C00, 0x2C2F, 48, 1}, {0x2C60, 0x2C60, 1, 1}, {0x2C62, 0x2C62, -10743, 1},
    {0x2C63, 0x2C63, -3814, 1}, {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},
    {0x2C6D, 0x2C6D, -10780, 1}, {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1},
    {0x2C70, 0x2C70, -10782, 1}, {0x2C72, 0x2C72, 1, 1}, {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, -10815, 1}, {0x2C80, 0x2CE2, 1, 2}, {0x2CEB, 0x2CED, 1, 2},
    {0x2CF2, 0x2CF2, 1, 1}, {0xA640, 0xA66C, 1, 2}, {0xA680, 0xA69A, 1, 2},
    {0xA722, 0xA72E, 1, 2}, {0xA732, 0xA76E, 1, 2}, {0xA779, 0xA77B, 1, 2},
    {0xA77D, 0xA77D, -35332, 1}, {0xA77E, 0xA786, 1, 2}, {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, -42280, 1}, {0xA790, 0xA792, 1, 2}, {0xA796, 0xA7A8, 1, 2},
    {0xA7AA, 0xA7AA, -42308, 1}, {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1},
    {0xA7AD, 0xA7AD, -42305, 1}, {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1},
    {0xA7B1, 0xA7B1, -42282, 1}, {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1},
    {0xA7B4, 0xA7C2, 1, 2}, {0xA7C4, 0xA7C4, -48, 1}, {0xA7C5, 0xA7C5, -42307, 1},
    {0xA7C6, 0xA7C6, -35384, 1}, {0xA7C7, 0xA7C9, 1, 2}, {0xA7CB, 0xA7CB, -42343, 1},
    {0xA7CC, 0xA7DA, 1, 2}, {0xA7DC, 0xA7DC, -42561, 1}, {0xA7F5, 0xA7F5, 1, 1},
    {0xFF21, 0xFF3A, 32, 1}, {0x10400, 0x10427, 40, 1}, {0x104B0, 0x104D3, 40, 1},
    {0x10570, 0x1057A, 39, 1}, {0x1057C, 0x1058A, 39, 1}, {0x1058C, 0x10592, 39, 1},
    {0x10594, 0x10595, 39, 1}, {0x10C80, 0x10CB2, 64, 1}, {0x10D50, 0x10D65, 32, 1},
    {0x118A0, 0x118BF, 32, 1}, {0x16E40, 0x16E5F, 32, 1}, {0x16EA0, 0x16EB8, 27, 1},
    {0x1E900, 0x1E921, 34, 1},
};

char32_t lowerCodePoint(char32_t cp) {
    const auto run = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                                      [](char32_t c, const LowerRun& r) { return c < r.first; });
    if (run == std::begin(kLowerRuns)) return cp;
    const LowerRun& r = *(run - 1);
    if (cp <= r.last && (cp - r.first) % r.step == 0) {
        return static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta);
    }
    return cp;
}

// Whether a code point has case: it changes under lower or upper casing.
bool isCased(char32_t cp) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return true;
    if (cp < 0x80) return false;
    if (lowerCodePoint(cp) != cp) return true;
    std::string one;
    appendUtf8(one, cp);
    return toUpperText(one) != one;
}

// Decodes the well-formed sequence at `pos`, or 0 when ill-formed.
std::size_t sequenceAt(std::string_view s, std::size_t pos, char32_t& cp) {
    std::size_t next = pos;
    cp = decodeUtf8(s, next);
    const std::size_t len = next - pos;
    if (cp == 0xFFFD && len != 3) return 0;
    return len;
}

// The code point before `pos`, or 0.
char32_t codePointBefore(std::string_view s, std::size_t pos) {
    std::size_t start = pos;
    while (start > 0) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    }
    if (start == pos) return 0;
    char32_t cp;
    return sequenceAt(s, start, cp) == pos - start ? cp : 0;
}

}  // namespace

void appendLowerText(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
            ++pos;
            continue;
        }
        char32_t cp;
        const std::size_t len = sequenceAt(text, pos, cp);
        if (len == 0) {
            out.push_back(static_cast<char>(c));
            ++pos;
            continue;
        }
        if (cp == 0x0130) {
            out += "i\xCC\x87";
        } else if (cp == 0x03A3) {
            // Final sigma: after a cased letter and not before one.
            char32_t next = 0;
            if (pos + len < text.size()) sequenceAt(text, pos + len, next);
            const bool final = isCased(codePointBefore(text, pos)) && !isCased(next);
            appendUtf8(out, final ? 0x03C2 : 0x03C3);
        } else {
            appendUtf8(out, lowerCodePoint(cp));
        }
        pos += len;
    }
}

std::string toLowerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendLowerText(out, text);
    return out;
}

// ---- Character classes ----

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isBase58(char c) {
    return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'H') || (c >= 'J' && c <= 'N') || (c >= 'P' && c <= 'Z') ||
           (c >= 'a' && c <= 'k') || (c >= 'm' && c <= 'z');
}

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

void appendAsciiLower(std::string& out, std::string_view text) {
    for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
}

std::string_view trim(std::string_view text) { return trimText(text); }

std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts) {
    for (const std::string_view t : texts) {
        if (!t.empty()) return t;
    }
    return {};
}

// "0x" + 64 hexadecimal digits.
bool isPrefixedHash64(std::string_view t) { return t.size() == 66 && t[0] == '0' && t[1] == 'x' && allHex(t.substr(2)); }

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
        appendUpperText(out, t.substr(0, dot));
        out.append(t.substr(dot));
    } else {
        appendUpperText(out, t);
    }
}

// The authoritative asset identity of one token text, or false.
bool authoritativeInto(std::string_view value, std::string_view chain, std::string& out) {
    const std::string_view t = trim(value);
    if (t.empty()) return false;
    if (chain == "evm") {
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

std::string_view authoritativeChain(const TransactionRecord& record, std::string_view chainCode) {
    for (const std::string_view named : {chainCode, std::string_view(record.chainCode), std::string_view(record.chain)}) {
        if (const auto chain = normalizeTransactionChainCode(named); !chain.empty()) return chain;
    }
    return {};
}

void authoritativeIdentityInto(const TransactionRecord& record, std::string_view chain, std::string& out) {
    out.clear();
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

bool canMatchTransactionAssetIdentity(const TransactionRecord& candidate, const TransactionRecord& existing,
                                      const TransactionIdentityOptions& options) {
    const std::string_view candidateChain = authoritativeChain(candidate, options.chainCode);
    const std::string_view existingChain =
        !trim(existing.chainCode).empty() ? authoritativeChain(existing, existing.chainCode)
                                          : authoritativeChain(existing, candidateChain);
    std::string a;
    std::string b;
    authoritativeIdentityInto(candidate, candidateChain, a);
    if (a.empty()) return true;
    authoritativeIdentityInto(existing, existingChain, b);
    return b.empty() || a == b;
}

namespace {

void tokenVariantsInto(const TransactionRecord& record, std::string_view chain, TransactionIdentityDescriptor& d,
                       std::string& buffer) {
    d.clearTokenVariants();
    const SharedText* fields[] = {&record.token,  &record.tokenCanonical, &record.tokenAddress,
                                  &record.mint,   &record.tokenSymbol,    &record.tokenDisplay};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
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

void TransactionIdentityDescriptor::addTokenVariant(std::string_view variant) {
    for (std::size_t i = 0; i < tokenVariantCount(); ++i) {
        if (tokenVariant(i) == variant) return;
    }
    tokenSpans_.emplace_back(static_cast<std::uint32_t>(tokenText_.size()), static_cast<std::uint32_t>(variant.size()));
    tokenText_.append(variant);
}

namespace {

bool isIndexChain(std::string_view chain) {
    return chain == "evm" || chain == "tron" || chain == "bitcoin" || chain == "xrp";
}

// Hexadecimal digits as decimal text, exactly.
void appendHexAsDecimal(std::string& out, std::string_view hex) {
    while (hex.size() > 1 && hex[0] == '0') hex.remove_prefix(1);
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
    for (const char c : hex) {
        std::uint64_t carry = static_cast<std::uint64_t>(isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t v = static_cast<std::uint64_t>(limb) * 16 + carry;
            limb = static_cast<std::uint32_t>(v % 1000000000);
            carry = v / 1000000000;
        }
        if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    out += std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%09u", limbs[i]);
        out += buffer;
    }
}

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

// A network id as every normalisation leaves it: a known network key, ":",
// and an address in canonical form with no further ":". `knownCanonical` is
// an address already known to be canonical.
bool isCanonicalNetworkNodeId(std::string_view text, std::string_view knownCanonical) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon + 1 >= text.size()) return false;
    if (findNetworkInfo(text.substr(0, colon)) == nullptr) return false;
    const std::string_view address = text.substr(colon + 1);
    if (!knownCanonical.empty() && address == knownCanonical) return knownCanonical.find(':') == std::string_view::npos;
    if (address.find(':') != std::string_view::npos) return false;
    std::string buffer;
    const std::string_view normalized = normalizeAddress(address, buffer);
    return normalized.data() == address.data() && normalized.size() == address.size();
}

bool isRealEvmNetwork(std::string_view scope) {
    const NetworkInfo* info = findNetworkInfo(scope);
    return info != nullptr && info->chainCode == "evm";
}

// One endpoint: its node id under the scope and its raw address.
// `normalizedAddress` is normalizeAddress of the address text.
void endpointInto(const NodeMaps& maps, std::string_view nodeText, std::string_view addressText,
                  std::string_view normalizedAddress, std::string_view nodeScope, std::string& id,
                  std::string& rawAddress) {
    const auto parts = splitCompositeParts(nodeText);
    const bool genericEvm =
        parts && !parts->unknown && parts->chain == "evm" && equalsLowerWord(trim(parts->hint), "evm");
    if (genericEvm && isRealEvmNetwork(nodeScope)) {
        id = buildNodeIdentityKey(maps, !addressText.empty() ? addressText : parts->address, nodeScope);
    } else {
        const std::string_view text = !nodeText.empty() ? nodeText : addressText;
        if (isCanonicalNetworkNodeId(text, normalizedAddress)) id.assign(text);
        else id = normalizeNodeIdentityKey(maps, text, nodeScope);
    }
    std::string buffer;
    std::string_view raw = normalizedAddress;
    if (raw.empty() && parts) raw = normalizeAddress(parts->address, buffer);
    if (raw.empty()) raw = nodeText;
    rawAddress.assign(raw);
}

}  // namespace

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
    d.networkKey = normalizeNodeNetwork(
        firstNonEmpty({fields.networkKey, fields.network, fields.chain, trim(options.networkKey)}), d.chainCode);
    d.chainLabel = getCanonicalChainLabel(d.chainCode, d.networkKey,
                                          !fields.chain.empty() ? fields.chain : trim(options.chainLabel));

    // Endpoints.
    std::string_view nodeScope;
    if (d.chainCode == "evm") nodeScope = firstNonEmpty({d.networkKey, d.chainCode, d.chainLabel});
    else nodeScope = firstNonEmpty({d.chainCode, d.chainLabel});
    endpointInto(options.nodeMaps, firstNonEmpty({fields.fromNodeId, fields.from}), fields.fromAddress, normalizedFrom,
                 nodeScope, d.from, d.fromAddress);
    endpointInto(options.nodeMaps, firstNonEmpty({fields.toNodeId, fields.to}), fields.toAddress, normalizedTo,
                 nodeScope, d.to, d.toAddress);

    // Hash and tokens.
    hashInto(record.txHash, d.chainCode, d.txHash);
    tokenVariantsInto(record, d.chainCode, d, d.hashPart);  // hashPart is free until the end

    // Amount and time.
    normalizeExactDecimalText(record.valueExact, d.valueExact);
    if (d.valueExact.empty() && std::isfinite(record.value)) d.valueExact = normalizeExactDecimalText(record.value);
    if (!d.valueExact.empty() && d.valueExact[0] == '-') d.valueExact.erase(0, 1);
    d.timeMs = record.timeMs;
    d.timeText.clear();
    if (std::isfinite(d.timeMs)) appendJsNumberText(d.timeText, d.timeMs);
    else d.timeText = "na";

    // Source.
    d.sourceProvider.clear();
    appendLowerText(d.sourceProvider, firstNonEmpty({trim(record.sourceProvider), trim(options.sourceProvider)}));
    const std::string_view lookupKey =
        firstNonEmpty({trim(record.sourceLookupKey), trim(record.key), trim(options.sourceLookupKey)});
    d.sourceLookupKey.clear();
    if (d.chainCode == "solana") d.sourceLookupKey.assign(lookupKey);
    else appendLowerText(d.sourceLookupKey, lookupKey);

    // Indexes.
    const std::string_view rawTx = trim(record.txIndex);
    const bool tron = d.chainCode == "tron";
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

TransactionIdentityDescriptor buildTransactionIdentityDescriptor(const TransactionRecord& record,
                                                                 const TransactionIdentityOptions& options) {
    TransactionIdentityDescriptor d;
    buildTransactionIdentityDescriptor(record, options, d);
    return d;
}

// ---- Single keys ----

namespace {

struct KeyWriter {
    std::string& out;
    bool first = true;
    KeyWriter& operator<<(std::string_view field) {
        if (!first) out.push_back('|');
        first = false;
        out.append(field);
        return *this;
    }
};

std::string_view tokenOr(const TransactionIdentityDescriptor& d, std::string_view token) {
    return token.empty() ? d.token() : token;
}

}  // namespace

bool appendFallbackIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token) {
    if (!d.hasEndpoints()) return false;
    KeyWriter{out} << "fallback" << d.scope() << d.from << d.to << tokenOr(d, token) << d.amountText() << d.timeText;
    return true;
}

bool appendCanonicalIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token) {
    if (!d.hasEndpoints()) return false;
    if (d.hasHash()) {
        KeyWriter{out} << "hash" << d.scope() << d.hashPart << d.from << d.to << tokenOr(d, token);
        return true;
    }
    if (!d.sourceLookupKey.empty()) {
        KeyWriter{out} << "lookup" << (d.sourceProvider.empty() ? std::string_view("source") : d.sourceProvider)
                       << d.sourceLookupKey;
        return true;
    }
    return appendFallbackIdentityKey(d, out, token);
}

bool appendHashIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token) {
    if (!d.hasEndpoints() || !d.hasHash()) return false;
    KeyWriter{out} << "txhash" << d.scope() << d.hashPart << d.from << d.to << tokenOr(d, token);
    return true;
}

bool appendLooseHashIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token) {
    if (!d.hasEndpoints() || !d.hasHash()) return false;
    KeyWriter{out} << "txhash-loose" << d.scope() << d.txHash << d.from << d.to << tokenOr(d, token) << d.amountText();
    return true;
}

bool appendProviderLookupIdentityKey(const TransactionIdentityDescriptor& d, std::string& out) {
    if (!d.hasEndpoints() || d.sourceProvider.empty() || d.sourceLookupKey.empty()) return false;
    KeyWriter{out} << "lookup" << d.sourceProvider << d.sourceLookupKey;
    return true;
}

bool appendHashlessPairIdentityKey(const TransactionIdentityDescriptor& d, bool fromHashed, std::string& out,
                                   std::string_view token) {
    if (!d.hasEndpoints()) return false;
    out.append(fromHashed ? "hashless-pair-from-hashed|" : "hashless-pair-from-hashless|");
    return appendFallbackIdentityKey(d, out, token);
}

bool appendOperationCoreKey(const TransactionIdentityDescriptor& d, std::string& out) {
    if (!d.hasEndpoints() || !d.hasHash()) return false;
    KeyWriter{out} << "operation-core" << d.scope() << d.hashPart << d.from << d.to;
    return true;
}

bool appendLooseOperationCoreKey(const TransactionIdentityDescriptor& d, std::string& out) {
    if (!d.hasEndpoints() || !d.hasHash()) return false;
    KeyWriter{out} << IDENTITY_KEY_OPERATION_CORE_LOOSE << d.scope() << d.txHash << d.from << d.to << d.amountText();
    return true;
}

bool appendFallbackOperationCoreKey(const TransactionIdentityDescriptor& d, std::string& out) {
    if (!d.hasEndpoints()) return false;
    KeyWriter{out} << "operation-core-fallback" << d.scope() << d.from << d.to << d.amountText() << d.timeText;
    return true;
}

bool appendCrossNetworkKey(const TransactionIdentityDescriptor& d, std::string& out) {
    if (!d.hasEndpoints() || !d.hasHash() || d.fromAddress.empty() || d.toAddress.empty()) return false;
    KeyWriter{out} << "operation-cross-network" << d.hashPart << d.fromAddress << d.toAddress;
    return true;
}

bool appendLooseCrossNetworkKey(const TransactionIdentityDescriptor& d, std::string& out) {
    if (!d.hasEndpoints() || !d.hasHash() || d.fromAddress.empty() || d.toAddress.empty()) return false;
    KeyWriter{out} << "operation-cross-network-loose" << d.txHash << d.fromAddress << d.toAddress << d.amountText();
    return true;
}

bool appendTransactionOperationIdentity(const TransactionIdentityDescriptor& d, std::string_view authoritativeAsset,
                                        std::string& out) {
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
    std::string& buffer = list.openKey();
    append(buffer);
    list.closeKey();
}

}  // namespace

void collectTransactionIdentityLookupKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out) {
    out.clear();
    if (!d.hasEndpoints()) return;
    addKey(out, [&](std::string& b) { appendCanonicalIdentityKey(d, b); });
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

void collectTransactionIdentitySearchKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out) {
    out.clear();
    if (!d.hasEndpoints()) return;
    addKey(out, [&](std::string& b) { appendCanonicalIdentityKey(d, b); });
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
    buildTransactionIdentityDescriptor(record, options, out.descriptor);
    const TransactionIdentityDescriptor& d = out.descriptor;
    out.canonical.clear();
    appendCanonicalIdentityKey(d, out.canonical);
    authoritativeIdentityInto(record, authoritativeChain(record, options.chainCode), out.authoritativeAsset);
    out.operationIdentity.clear();
    appendTransactionOperationIdentity(d, out.authoritativeAsset, out.operationIdentity);
    if (use == IdentityKeyUse::Stored) collectTransactionIdentityLookupKeys(d, out.identityKeys);
    else collectTransactionIdentitySearchKeys(d, out.identityKeys);
    collectTransactionMetadataAgnosticIdentityKeys(d, out.metadataAgnosticKeys);
    collectTransactionCrossNetworkConflictKeys(d, out.crossNetworkKeys);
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
    appendTransactionOperationIdentity(buildTransactionIdentityDescriptor(record, options),
                                       getTransactionAuthoritativeAssetIdentity(record, options.chainCode), out);
    return out;
}

namespace {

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
    return buildTransactionIdentityDescriptor(record, options).hasUnknownToken();
}

}  // namespace zarev::wb
