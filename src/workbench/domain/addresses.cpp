#include "workbench/domain/addresses.h"

#include "common/text.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/node_identity.h"
#include "workbench/domain/text_rules.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zarev::wb {

namespace {

enum CharClass : std::uint8_t {
    kHex = 1,
    kBase58 = 2,
    kBech32 = 4,  // either case
    kControl = 8,  // U+0000 to U+001F and U+007F
    kUpper = 16,
    kAlnum = 32,  // ASCII letters and digits
};

constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 0x20; ++c) classes[c] |= kControl;
    classes[0x7F] |= kControl;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= kUpper | kAlnum;
    for (int c = 'a'; c <= 'z'; ++c) classes[c] |= kAlnum;
    for (int c = '0'; c <= '9'; ++c) classes[c] |= kAlnum;
    for (char c : std::string_view("0123456789abcdefABCDEF")) classes[static_cast<unsigned char>(c)] |= kHex;
    for (char c : std::string_view("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz")) {
        classes[static_cast<unsigned char>(c)] |= kBase58;
    }
    for (char c : std::string_view("qpzry9x8gf2tvdw0s3jn54khce6mua7l")) {
        classes[static_cast<unsigned char>(c)] |= kBech32;
        if (c >= 'a' && c <= 'z') classes[static_cast<unsigned char>(c - 32)] |= kBech32;
    }
    return classes;
}

constexpr std::array<std::uint8_t, 256> kClasses = makeClasses();

bool allOf(std::string_view text, std::uint8_t cls) {
    for (char c : text) {
        if ((kClasses[static_cast<unsigned char>(c)] & cls) == 0) return false;
    }
    return true;
}

// Hexadecimal digits of either case, eight characters at a time: for a word
// of bytes below 0x80, the high bit of each byte within [lo, hi].
constexpr std::uint64_t kByteOnes = 0x0101010101010101ull;
constexpr std::uint64_t kByteHighs = 0x8080808080808080ull;
constexpr std::uint64_t bytesWithin(std::uint64_t word, unsigned char lo, unsigned char hi) {
    return (word + (0x80 - lo) * kByteOnes) & ~(word + (0x7F - hi) * kByteOnes) & kByteHighs;
}

bool allHex(std::string_view text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if ((word & kByteHighs) != 0) return false;
        // Letters only gain the 0x20 bit; no other byte reaches "a" to "f" by it.
        const std::uint64_t digits = bytesWithin(word, '0', '9');
        const std::uint64_t letters = bytesWithin(word | (0x20 * kByteOnes), 'a', 'f');
        if ((digits | letters) != kByteHighs) return false;
    }
    return allOf(text.substr(at), kHex);
}

bool startsWithBc1(std::string_view text) {
    return text.size() >= 3 && (text[0] == 'b' || text[0] == 'B') && (text[1] == 'c' || text[1] == 'C') && text[2] == '1';
}

// A plain address: trimmed, at most 256 UTF-16 units, no control character.
struct PlainAddress {
    std::string_view text;  // empty when the value is no address
    bool lower = false;     // hexadecimal or bech32 form with upper-case letters
};

PlainAddress plainAddress(std::string_view value) {
    const std::string_view t = trimJsWhitespace(value);
    // A UTF-8 text of more than 768 bytes has more than 256 UTF-16 units.
    if (t.empty() || t.size() > 768) return {};
    if (t.size() > 256 && utf16Length(t) > 256) return {};
    // Control characters and upper-case letters anywhere, and whether every
    // character after a "0x" or "bc1" prefix is hexadecimal or bech32.
    const bool hexPrefix = t.size() > 2 && t[0] == '0' && t[1] == 'x';
    const bool bech32Prefix = !hexPrefix && t.size() > 3 && startsWithBc1(t);
    const std::size_t bodyStart = hexPrefix ? 2 : bech32Prefix ? 3 : t.size();
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < bodyStart; ++i) seen |= kClasses[static_cast<unsigned char>(t[i])];
    std::uint8_t bodyClasses = kHex | kBech32;
    for (std::size_t i = bodyStart; i < t.size(); ++i) {
        const std::uint8_t cls = kClasses[static_cast<unsigned char>(t[i])];
        seen |= cls;
        bodyClasses &= cls;
    }
    if ((seen & kControl) != 0) return {};
    const bool upper = (seen & kUpper) != 0;
    const bool canonicalLower = (hexPrefix && (bodyClasses & kHex) != 0) || (bech32Prefix && (bodyClasses & kBech32) != 0);
    return {t, canonicalLower && upper};
}

// The canonical address of a value that is not a bridge id: the plain address
// of the innermost composite level that has one. "tron:unknown:T..." peels to
// "T...", while "tron:" keeps its own text because its address part is empty.
PlainAddress peelAddress(std::string_view value) {
    // Split down to the innermost level, then test the levels from the inside out.
    std::array<std::string_view, 8> shallow;
    std::vector<std::string_view> deep;  // only for absurdly nested ids
    std::size_t count = 0;
    for (std::string_view level = value;;) {
        if (count < shallow.size()) shallow[count] = level;
        else deep.push_back(level);
        ++count;
        const auto parts = splitCompositeParts(level);
        if (!parts) break;
        level = parts->address;
    }
    while (count > 0) {
        --count;
        const std::string_view level = count < shallow.size() ? shallow[count] : deep[count - shallow.size()];
        if (const PlainAddress plain = plainAddress(level); !plain.text.empty()) return plain;
    }
    return {};
}

// The usual shape of an address: 1 to 256 ASCII letters and digits. Such a
// text holds no ":" (so it is neither a bridge id nor composite), no white
// space and no control character, and is its own plain address; with no
// upper-case letter it is also its own canonical form.
enum class PlainShape { Other, Alnum, AlnumLower };

PlainShape plainShape(std::string_view value) {
    if (value.empty() || value.size() > 256) return PlainShape::Other;
    // One character at a time, leaving at the first other one (a loop the
    // compiler keeps scalar: its vector form gathers the classes through
    // the stack and waits on them).
    std::uint8_t any = 0;
    for (char c : value) {
        const std::uint8_t cls = kClasses[static_cast<unsigned char>(c)];
        if ((cls & kAlnum) == 0) return PlainShape::Other;
        any |= cls;
    }
    return (any & kUpper) == 0 ? PlainShape::AlnumLower : PlainShape::Alnum;
}

}  // namespace

std::optional<CompositeParts> splitCompositeParts(std::string_view value) {
    const std::string_view t = trimJsWhitespace(value);
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = t.substr(0, colon);
    CompositeParts parts;
    if (equalsLowerWord(prefix, "unknown")) {
        parts.unknown = true;
        parts.hint = prefix;
        parts.address = t.substr(colon + 1);
        return parts;
    }
    parts.chain = normalizeNodeChain(prefix);
    if (parts.chain.empty()) return std::nullopt;
    const std::size_t second = parts.chain == "evm" ? t.find(':', colon + 1) : std::string_view::npos;
    if (second != std::string_view::npos) {
        parts.hint = t.substr(colon + 1, second - colon - 1);
        parts.address = t.substr(second + 1);
    } else {
        parts.hint = prefix;
        parts.address = t.substr(colon + 1);
    }
    return parts;
}

std::string_view detectAddressChain(std::string_view a) {
    const std::size_t n = a.size();
    if (n == 0) return "other";
    if (n == 42 && a[0] == '0' && a[1] == 'x' && allHex(a.substr(2))) return "evm";
    const std::string_view tail = a.substr(1);
    if (a[0] == 'T' && n == 34 && allOf(tail, kBase58)) return "tron";
    if (a[0] == 'r' && n >= 25 && n <= 35 && allOf(tail, kBase58)) return "xrp";
    if ((a[0] == '1' || a[0] == '3') && n >= 26 && n <= 35 && allOf(tail, kBase58)) return "bitcoin";
    if (n >= 14 && n <= 74 && startsWithBc1(a) && allOf(a.substr(3), kBech32)) return "bitcoin";
    if (n >= 32 && n <= 44 && allOf(a, kBase58)) return "solana";
    return "other";
}

bool isLikelySolanaAddress(std::string_view value) {
    const std::string_view t = trimJsWhitespace(value);
    if (t.size() < 32 || t.size() > 44 || !allOf(t, kBase58)) return false;
    constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // Big-endian base-256 digits; 44 base58 digits need at most 33 bytes.
    std::array<std::uint8_t, 40> bytes{};
    std::size_t used = 0;  // significant bytes, counted from the end
    for (char c : t) {
        std::uint32_t carry = static_cast<std::uint32_t>(alphabet.find(c));
        for (std::size_t i = 0; i < used || carry != 0; ++i) {
            std::uint8_t& byte = bytes[bytes.size() - 1 - i];
            carry += static_cast<std::uint32_t>(byte) * 58;
            byte = static_cast<std::uint8_t>(carry & 0xFF);
            carry >>= 8;
            if (i + 1 > used) used = i + 1;
        }
    }
    std::size_t leadingOnes = 0;
    while (leadingOnes < t.size() && t[leadingOnes] == '1') ++leadingOnes;
    const std::size_t count = used + leadingOnes;
    return count >= 31 && count <= 33;
}

std::string_view normalizeAddress(std::string_view value, std::string& buffer) {
    // Letters and digits only: the value itself, unless a "0x" or "bc1"
    // form has upper-case letters to lower (left to the general path).
    const PlainShape shape = plainShape(value);
    if (shape == PlainShape::AlnumLower) return value;
    if (shape == PlainShape::Alnum && !(value.size() > 1 && value[0] == '0' && value[1] == 'x') &&
        !startsWithBc1(value)) {
        return value;
    }
    if (std::string bridge = normalizeBridgeNodeIdentity(value); !bridge.empty()) {
        buffer = std::move(bridge);
        return buffer;
    }
    const PlainAddress plain = peelAddress(value);
    if (!plain.lower) return plain.text;
    buffer.assign(plain.text);
    for (char& c : buffer) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return buffer;
}

std::string normalizeAddress(std::string_view value) {
    std::string buffer;
    const std::string_view result = normalizeAddress(value, buffer);
    if (result.data() == buffer.data()) return buffer;
    return std::string(result);
}

std::string_view detectNormalizedAddressChain(std::string_view value) {
    // A bridge id contains ":" and so has no address form; the letter case of
    // a canonical address never changes the form it is detected as.
    if (plainShape(value) != PlainShape::Other) return detectAddressChain(value);
    if (isBridgeNodeIdentity(value)) return "other";
    return detectAddressChain(peelAddress(value).text);
}

std::string_view inferChainLabel(std::string_view fromAddress, std::string_view toAddress) {
    std::string_view chain = detectNormalizedAddressChain(fromAddress);
    if (chain == "other") chain = detectNormalizedAddressChain(toAddress);
    return chainCodeToShortLabel(chain);
}

}  // namespace zarev::wb
