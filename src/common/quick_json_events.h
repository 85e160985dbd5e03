#pragma once
// A quick reader that gives a boost::json::basic_parser handler the events
// the parser would give it, for the common run of JSON text: strings with the
// usual escapes (\u escapes outside the surrogate range), numbers, literals,
// objects and lists. Long escaped strings are unescaped a
// word at a time and handed over in large parts, where the parser goes byte
// by byte. Anything else (integers of more than 18 digits, "-0", surrogate
// escapes, invalid UTF-8, deep nesting, and every syntax error) is left to the
// parser: the reader then answers that it could not read the text, and the
// caller reads it again with the parser. Whatever the reader does read, it
// reads as the parser does, so a handler reaches the same verdict.

#include "common/text.h"

#include <boost/json/error.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/string_view.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarev {

// The first byte from `p` on that ends a run of plain string text: a quote,
// a backslash or a control character; `end` when there is none. Eight bytes
// at a time.
inline const char* skipPlainStringText(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        if (((((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & highs) != 0) {
            break;
        }
        p += 8;
    }
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p;
    }
    return p;
}

// JSON white space skipped from `p` on.
inline const char* skipJsonSpace(const char* p, const char* end) {
    while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
}

// After a member or an element, from `p` on: a "," (more follow) or `close`
// (`closed`), with the white space around it; false for anything else.
inline bool jsonSeparator(const char*& p, const char* end, char close, bool& closed) {
    p = skipJsonSpace(p, end);
    if (p == end || (*p != close && *p != ',')) return false;
    closed = *p++ == close;
    p = skipJsonSpace(p, end);
    return true;
}

// What the letter of a one-letter escape stands for; 0 for the rest (\u
// escapes and anything that is no escape), which the careful path reads.
inline char shortEscapeValue(char letter) {
    switch (letter) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

// Escaped text is unescaped 64 bytes at a time; a chunk reads up to
// kChunkRoom bytes from where it starts and writes up to as many.
inline constexpr std::size_t kChunk = 64;
inline constexpr std::size_t kChunkRoom = kChunk + 16;

#if defined(__SSE2__)
// Bytes read and written by one chunk; `stopped` when it ended early, at a
// quote, a control character or an escape it leaves to the careful path.
struct UnescapedChunk {
    std::size_t read;
    std::size_t written;
    bool stopped;
};

// `count` bytes (at most kChunk) from `from` to `to`, sixteen at a time:
// up to fifteen more are read and written.
inline void copyInBlocks(const char* from, char* to, std::size_t count) {
    for (std::size_t i = 0; i < count; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
}

// Unescapes the kChunk bytes at `p` (kChunkRoom readable) into `out`
// (kChunkRoom writable) up to the first quote, control character, or escape
// other than a one-letter escape wholly inside the chunk. The positions of
// quotes, backslashes and control characters are found for the whole chunk
// first, so that the runs between them are copied without a byte-by-byte
// search. `wide` notes any byte of the chunk that is not ASCII.
// A bit for each quote, backslash and control character among the kChunk
// bytes at `p`; `high` gets a bit for each byte that is not ASCII.
inline std::uint64_t stringStopsOfChunk(const char* p, std::uint64_t& high) {
    std::uint64_t stops = 0;
    high = 0;
    const __m128i controlMax = _mm_set1_epi8(0x1F);
    for (std::size_t i = 0; i < kChunk / 16; ++i) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i found = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))),
            _mm_cmpeq_epi8(_mm_max_epu8(block, controlMax), controlMax));
        stops |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(found))) << (16 * i);
        high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(block))) << (16 * i);
    }
    return stops;
}

inline UnescapedChunk unescapeChunk(const char* p, char* out, bool& wide) {
    std::uint64_t high = 0;
    std::uint64_t stops = stringStopsOfChunk(p, high);
    wide = wide || high != 0;
    std::size_t read = 0;
    std::size_t written = 0;
    while (stops != 0) {
        const auto at = static_cast<std::size_t>(__builtin_ctzll(stops));
        copyInBlocks(p + read, out + written, at - read);
        written += at - read;
        read = at;
        if (p[at] != '\\' || at + 1 == kChunk) return {read, written, true};
        const char value = shortEscapeValue(p[at + 1]);
        if (value == 0) return {read, written, true};
        out[written++] = value;
        read = at + 2;
        // The escaped letter may be a quote or a backslash itself.
        stops &= read >= kChunk ? 0 : ~std::uint64_t(0) << read;
    }
    copyInBlocks(p + read, out + written, kChunk - read);
    return {kChunk, written + (kChunk - read), false};
}
#endif

template <class Handler>
class QuickJsonEvents {
public:
    QuickJsonEvents(std::string_view text, std::size_t maxDepth, Handler& handler)
        : p_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth), handler_(handler) {}

    // True when the whole text was read and every event given; false when the
    // text is for the parser (the handler may then have seen some events).
    bool read() {
        if (!handler_.on_document_begin(ec_)) return false;
        skipSpace();
        if (!value(0)) return false;
        skipSpace();
        return p_ == end_ && handler_.on_document_end(ec_);
    }

private:
    // Unescaped text is handed over in parts of this size.
    static constexpr std::size_t kPartSize = std::size_t(1) << 16;
    // A buffer keeps room for one chunk beyond its limit.
    static constexpr std::size_t kSlack = kChunkRoom;

    void skipSpace() { p_ = skipJsonSpace(p_, end_); }

    bool value(std::size_t depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': return string(false);
            case 't': return literal("true") && handler_.on_bool(true, ec_);
            case 'f': return literal("false") && handler_.on_bool(false, ec_);
            case 'n': return literal("null") && handler_.on_null(ec_);
            default: return number();
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // A number: integers of up to 18 digits as the parser's int64, numbers
    // with a fraction or an exponent as a double; longer integers, "-0" and
    // doubles out of range are for the parser.
    bool number() {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        const char* digits = p_;
        while (p_ != end_ && isDigit(*p_)) ++p_;
        const std::size_t count = static_cast<std::size_t>(p_ - digits);
        if (count == 0 || (count > 1 && *digits == '0')) return false;
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            const char* fraction = ++p_;
            while (p_ != end_ && isDigit(*p_)) ++p_;
            if (p_ == fraction) return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* exponent = p_;
            while (p_ != end_ && isDigit(*p_)) ++p_;
            if (p_ == exponent) return false;
        }
        const boost::json::string_view raw(start, static_cast<std::size_t>(p_ - start));
        if (!integral) {
            // The parser's own value, so that no rounding can differ.
            boost::json::error_code ec;
            const boost::json::value parsed = boost::json::parse(raw, ec);
            if (ec || !parsed.is_double()) return false;
            return handler_.on_double(parsed.get_double(), raw, ec_);
        }
        if (count > 18 || (negative && count == 1 && *digits == '0')) return false;
        std::int64_t magnitude = 0;
        for (const char* d = digits; d != p_; ++d) magnitude = magnitude * 10 + (*d - '0');
        return handler_.on_int64(negative ? -magnitude : magnitude, raw, ec_);
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The escape at `p` (its backslash) written at `out`, `p` moved past it;
    // the bytes written, 0 for an escape the reader leaves to the parser.
    std::size_t escape(const char*& p, char* out) const {
        if (end_ - p < 2) return 0;
        switch (p[1]) {
            case '"': *out = '"'; break;
            case '\\': *out = '\\'; break;
            case '/': *out = '/'; break;
            case 'b': *out = '\b'; break;
            case 'f': *out = '\f'; break;
            case 'n': *out = '\n'; break;
            case 'r': *out = '\r'; break;
            case 't': *out = '\t'; break;
            case 'u': return unicodeEscape(p, out);
            default: return 0;
        }
        p += 2;
        return 1;
    }

    std::size_t unicodeEscape(const char*& p, char* out) const {
        if (end_ - p < 6) return 0;
        int code = 0;
        for (int i = 2; i < 6; ++i) {
            const int digit = hexValue(p[i]);
            if (digit < 0) return 0;
            code = code * 16 + digit;
        }
        if (code >= 0xD800 && code <= 0xDFFF) return 0;
        p += 6;
        if (code < 0x80) {
            out[0] = static_cast<char>(code);
            return 1;
        }
        if (code < 0x800) {
            out[0] = static_cast<char>(0xC0 | (code >> 6));
            out[1] = static_cast<char>(0x80 | (code & 0x3F));
            return 2;
        }
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }

    // The string at p_ (its opening quote), as a key or as a value.
    bool string(bool isKey) {
        const char* start = ++p_;
        const char* run = skipPlainStringText(p_, end_);
        if (run != end_ && *run == '"') {
            // No escape: the text itself.
            p_ = run + 1;
            const std::string_view text(start, static_cast<std::size_t>(run - start));
            if (!isValidUtf8(text)) return false;
            const boost::json::string_view view(text.data(), text.size());
            return isKey ? handler_.on_key(view, view.size(), ec_) : handler_.on_string(view, view.size(), ec_);
        }
        // Unescaped into a buffer: a value's is handed over whenever it
        // fills, a key's grows. Room is left for one chunk beyond the limit.
        std::string& buffer = isKey ? key_ : part_;
        if (buffer.size() < kPartSize + kSlack) buffer.resize(kPartSize + kSlack);
        std::size_t limit = buffer.size() - kSlack;
        char* out = buffer.data();
        std::size_t used = 0;
        std::size_t total = 0;
        const auto makeRoom = [&]() -> bool {
            if (isKey) {
                buffer.resize(buffer.size() * 2);
                out = buffer.data();
                limit = buffer.size() - kSlack;
                return true;
            }
            total += used;
            const bool going = handler_.on_string_part(boost::json::string_view(out, used), total, ec_);
            used = 0;
            return going;
        };
        // Whether any byte of the plain text is not ASCII: only then does
        // the text need a check for valid UTF-8.
        bool wide = false;
        // The position is kept in a local while the buffer is written.
        const char* p = p_;
        const char* const end = end_;
        for (;;) {
            // Plain text and one-letter escapes up to the next quote, control
            // character or other escape, a chunk at a time; in the text's last
            // bytes one byte at a time.
            for (;;) {
                if (used >= limit && !makeRoom()) return false;
#if defined(__SSE2__)
                if (end - p >= static_cast<std::ptrdiff_t>(kChunkRoom)) {
                    const UnescapedChunk chunk = unescapeChunk(p, out + used, wide);
                    p += chunk.read;
                    used += chunk.written;
                    if (chunk.stopped) break;
                    continue;
                }
#endif
                if (p == end) return false;
                const auto c = static_cast<unsigned char>(*p);
                if (c == '"' || c == '\\' || c < 0x20) break;
                wide = wide || c >= 0x80;
                out[used++] = *p++;
            }
            if (*p == '"') break;
            if (*p != '\\') return false;  // a control character
            if (used >= limit && !makeRoom()) return false;
            const std::size_t written = escape(p, out + used);
            if (written == 0) return false;
            used += written;
        }
        p_ = p;
        // Escapes are ASCII, so the raw text is valid UTF-8 exactly when the
        // runs between them are.
        if (wide && !isValidUtf8(std::string_view(start, static_cast<std::size_t>(p_ - start)))) return false;
        ++p_;
        total += used;
        const boost::json::string_view last(out, used);
        return isKey ? handler_.on_key(last, total, ec_) : handler_.on_string(last, total, ec_);
    }

    bool separator(char close, bool& closed) { return jsonSeparator(p_, end_, close, closed); }

    bool object(std::size_t depth) {
        if (depth >= maxDepth_) return false;  // the parser's limit, less one to be safe
        ++p_;
        if (!handler_.on_object_begin(ec_)) return false;
        skipSpace();
        std::size_t members = 0;
        bool closed = p_ != end_ && *p_ == '}';
        if (closed) ++p_;
        while (!closed) {
            if (p_ == end_ || *p_ != '"' || !string(true)) return false;
            skipSpace();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skipSpace();
            if (!value(depth)) return false;
            ++members;
            if (!separator('}', closed)) return false;
        }
        return handler_.on_object_end(members, ec_);
    }

    bool array(std::size_t depth) {
        if (depth >= maxDepth_) return false;  // the parser's limit, less one to be safe
        ++p_;
        if (!handler_.on_array_begin(ec_)) return false;
        skipSpace();
        std::size_t elements = 0;
        bool closed = p_ != end_ && *p_ == ']';
        if (closed) ++p_;
        while (!closed) {
            if (!value(depth)) return false;
            ++elements;
            if (!separator(']', closed)) return false;
        }
        return handler_.on_array_end(elements, ec_);
    }

    const char* p_;
    const char* end_;
    std::size_t maxDepth_;
    Handler& handler_;
    boost::json::error_code ec_;
    std::string key_;
    std::string part_;
};

// Strings that come in parts, gathered so that each is pushed onto a
// boost::json::value_stack whole: the stack's own buffer would grow by
// doubling, and every size it passes through would stay in the arena. The
// buffer is sized once for the longest string the text can hold; only the
// bytes written use memory.
class WholeStrings {
public:
    explicit WholeStrings(std::size_t textSize) : textSize_(textSize) {}

    void part(std::string_view s) {
        if (chars_.capacity() < textSize_) chars_.reserve(textSize_);
        chars_.append(s);
    }
    // Pushes the string whose last part is `last`.
    template <typename Stack>
    void push(Stack& stack, std::string_view last) {
        if (chars_.empty()) {
            stack.push_string(boost::json::string_view(last.data(), last.size()));
            return;
        }
        chars_.append(last);
        stack.push_string(boost::json::string_view(chars_.data(), chars_.size()));
        chars_.clear();
    }

private:
    std::size_t textSize_;
    std::string chars_;
};

// The value boost::json::parse would give for `text` (nesting up to
// `maxDepth`), read by the quick reader into `storage`; nothing when the text
// is one the quick reader leaves to the parser.
std::optional<boost::json::value> quickParseJson(std::string_view text, std::size_t maxDepth,
                                                 boost::json::storage_ptr storage);

}  // namespace zarev
