/*
 * Validates, decodes, encodes and repairs UTF-8, and trims white space from both ends under two
 * definitions, all built on one strict decoder, sequenceLength. That decoder rejects overlong
 * forms, surrogates and values past U+10FFFF. isValidUtf8 skips ASCII a word at a time and calls
 * the decoder only at bytes with the top bit set. toValidUtf8Lossy returns valid input as it is
 * and otherwise re-encodes it through decodeUtf8 and appendUtf8. The trims return views into the
 * caller's text, so that text must outlive them.
 */
#include "common/text.h"

#include <cstdint>
#include <cstring>

#include <chrono>

namespace zarev {

namespace {

// Length of the well-formed sequence starting at `pos`, 0 when ill-formed.
std::size_t sequenceLength(std::string_view s, std::size_t pos, char32_t& cp) {
    // The caller keeps pos below s.size(). The lead byte alone sets the length: 0xxxxxxx is one
    // byte, 110xxxxx two, 1110xxxx three and 11110xxx four, while continuation bytes and 11111xxx
    // are ill-formed.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is ill-formed, so nothing past the end is ever
    // read.
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six payload bits; for example C3 A9 gives (0x03 << 6) | 0x29
        // = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, which is below the two-byte minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Fast paths over ASCII runs: 32 bytes, then eight bytes at a time.
        while (text.size() - pos >= 32) {
            std::uint64_t words[4];
            std::memcpy(words, text.data() + pos, 32);
            // Any byte with its top bit set ends the fast run. memcpy reads the bytes with no
            // alignment requirement.
            if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) != 0) break;
            pos += 32;
        }
        if (pos == text.size()) break;
        if (text.size() - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += 8;
                continue;
            }
        }
        // A single ASCII byte, left over after a word check failed, advances by one so the word
        // checks can resume at the next byte.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp;
        const std::size_t len = sequenceLength(text, pos, cp);
        // One ill-formed sequence anywhere makes the whole text invalid, while empty text is
        // valid.
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    char32_t cp;
    const std::size_t len = sequenceLength(text, pos, cp);
    // An ill-formed sequence consumes only one byte, so its trailing bytes are judged again one by
    // one; E2 82 followed by 'A' gives U+FFFD twice, then 'A'.
    if (len == 0) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    // The branch is chosen by code point range so that each value gets its shortest form; values
    // from decodeUtf8 are always well-formed scalars, so they re-encode to valid bytes.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string toValidUtf8Lossy(std::string_view text) {
    // Valid input is copied as it is, skipping the decode and re-encode pass.
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    // Each ill-formed byte becomes the three bytes of U+FFFD, so the output may outgrow this
    // reservation, and the string then grows as needed.
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) appendUtf8(out, decodeUtf8(text, pos));
    return out;
}

bool isUnicodeWhitespace(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // The range U+2000 to U+200A adds eleven more code points to the listed ones.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trimWhitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        char32_t cp;
        const std::size_t len = sequenceLength(text, begin, cp);
        // An ill-formed byte stops the scan, so it stays at the front of the result.
        if (len == 0 || !isUnicodeWhitespace(cp)) break;
        next += len;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t cp;
        const std::size_t len = sequenceLength(text, start, cp);
        // The walk back goes over at most three continuation bytes and never below begin. If the
        // sequence found does not end exactly at end, the tail is kept; for "a" followed by a
        // stray 0x80, start lands on 'a', whose length 1 is not 2.
        if (len != end - start || !isUnicodeWhitespace(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool isJsWhitespace(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trimJsWhitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        // ASCII bytes are tested directly, which skips the decoder in the common case.
        const auto b = static_cast<unsigned char>(text[begin]);
        if (b < 0x80) {
            if (!isJsWhitespace(b)) break;
            ++begin;
            continue;
        }
        char32_t cp;
        const std::size_t len = sequenceLength(text, begin, cp);
        if (len == 0 || !isJsWhitespace(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The same ASCII shortcut applies from the back; only a non-ASCII last byte needs the walk
        // back.
        const auto b = static_cast<unsigned char>(text[end - 1]);
        if (b < 0x80) {
            if (!isJsWhitespace(b)) break;
            --end;
            continue;
        }
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t cp;
        const std::size_t len = sequenceLength(text, start, cp);
        // As in trimWhitespace, a tail that does not decode to exactly one sequence ending at end
        // is treated as non-white space and kept.
        if (len != end - start || !isJsWhitespace(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string unixSecondsText() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // Times before the epoch give a negative count, which is clamped to 0.
    return std::to_string(secs < 0 ? 0 : secs);
}

}  // namespace zarev
