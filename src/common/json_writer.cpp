#include "common/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zarev {

namespace {


}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    // Room for the text and a few escapes up front, so long texts do not grow
    // the output step by step.
    if (text.size() > 4096) out.reserve(out.size() + text.size() + text.size() / 8 + 2);
    out.push_back('"');
    appendJsonStringContent(out, text);
    out.push_back('"');
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;

// 0x80 in exactly the bytes of `x` that are zero.
inline std::uint64_t zeroBytes(std::uint64_t x) { return ~(((x & kLows) + kLows) | x | kLows); }

// 0x80 in exactly the bytes of `w` that are a quote or a backslash, and
// separately in those below 0x20.
inline std::uint64_t quoteBytes(std::uint64_t w) {
    return zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\'));
}
inline std::uint64_t controlBytes(std::uint64_t w) { return zeroBytes(w & (kOnes * 0xE0)); }

inline std::uint64_t loadWord(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Bytes an escaped character adds to the text.
inline std::size_t escapeGrowth(unsigned char c) {
    if (c == '"' || c == '\\') return 1;
    if (c >= 0x20) return 0;
    return c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' ? 1 : 5;
}

inline char* writeEscaped(char* dst, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (c >= 0x20 && c != '"' && c != '\\') {
        *dst++ = static_cast<char>(c);
        return dst;
    }
    *dst++ = '\\';
    switch (c) {
        case '"': *dst++ = '"'; break;
        case '\\': *dst++ = '\\'; break;
        case '\b': *dst++ = 'b'; break;
        case '\f': *dst++ = 'f'; break;
        case '\n': *dst++ = 'n'; break;
        case '\r': *dst++ = 'r'; break;
        case '\t': *dst++ = 't'; break;
        default:
            *dst++ = 'u';
            *dst++ = '0';
            *dst++ = '0';
            *dst++ = kHex[c >> 4];
            *dst++ = kHex[c & 0xF];
    }
    return dst;
}

}  // namespace

namespace {

// Bytes the escapes of `size` bytes at `data` add to them. Whole words are
// looked at eight bytes at a time, as long as a word read up to seven bytes
// further stays inside the text; the rest one by one.
std::size_t escapeGrowthOf(const char* data, std::size_t size) {
    const std::size_t words = size >= 16 ? size - 15 : 0;
    std::size_t growth = 0;
    std::size_t i = 0;
    for (; i < words; i += 8) {
        const std::uint64_t w = loadWord(data + i);
        if (controlBytes(w) != 0) {
            for (std::size_t k = 0; k < 8; ++k) growth += escapeGrowth(static_cast<unsigned char>(data[i + k]));
        } else {
            // One high bit per quote or backslash: their count, without a popcount instruction.
            growth += static_cast<std::size_t>(((quoteBytes(w) >> 7) * kOnes) >> 56);
        }
    }
    for (; i < size; ++i) growth += escapeGrowth(static_cast<unsigned char>(data[i]));
    return growth;
}

// Writes the escaped text at `dst` and returns its end. Words are stored
// whole, but nothing lands past the end returned.
char* writeEscapedText(char* dst, const char* data, std::size_t size) {
    const std::size_t words = size >= 16 ? size - 15 : 0;
    std::size_t i = 0;
    for (; i < words; i += 8) {
        const std::uint64_t w = loadWord(data + i);
        std::uint64_t quotes = quoteBytes(w);
        if (controlBytes(w) != 0) {
            for (std::size_t k = 0; k < 8; ++k) dst = writeEscaped(dst, static_cast<unsigned char>(data[i + k]));
            continue;
        }
        // Each quote or backslash gets a backslash before it; the bytes
        // between are moved a word at a time (reading at most up to the
        // last word's end, which `words` keeps inside the text). What a
        // whole word writes past the new end is overwritten by the at least
        // eight bytes still to come.
        std::size_t from = 0;
        while (quotes != 0) {
            const std::size_t at = static_cast<std::size_t>(__builtin_ctzll(quotes)) >> 3;
            std::memcpy(dst, data + i + from, 8);
            dst += at - from;
            *dst++ = '\\';
            from = at;
            quotes &= quotes - 1;
        }
        std::memcpy(dst, data + i + from, 8);
        dst += 8 - from;
    }
    for (; i < size; ++i) dst = writeEscaped(dst, static_cast<unsigned char>(data[i]));
    return dst;
}

// From this size on, the two halves of a text are escaped on two threads.
constexpr std::size_t kSplitEscapeMinimum = std::size_t(4) << 20;

}  // namespace

void appendJsonStringContent(std::string& out, std::string_view text) {
    const char* data = text.data();
    const std::size_t size = text.size();
    // First the exact length, so the text is written straight into its place;
    // eight bytes of slack, as words are stored whole and the length set after.
    const std::size_t start = out.size();
    if (size < kSplitEscapeMinimum) {
        const std::size_t growth = escapeGrowthOf(data, size);
        if (growth == 0) {
            // Nothing to escape, as with most texts: they are copied whole.
            out.append(data, size);
            return;
        }
        out.resize(start + size + growth + 8);
        char* end = writeEscapedText(out.data() + start, data, size);
        out.resize(static_cast<std::size_t>(end - out.data()));
        return;
    }
    // Escapes depend on single bytes only, so each half is escaped on its
    // own, into its own stretch of the output.
    const std::size_t half = size / 2;
    std::size_t secondGrowth = 0;
    std::thread counter([&] { secondGrowth = escapeGrowthOf(data + half, size - half); });
    const std::size_t firstGrowth = escapeGrowthOf(data, half);
    counter.join();
    const std::size_t total = size + firstGrowth + secondGrowth;
    out.resize(start + total + 8);
    char* dst = out.data() + start;
    std::thread writer([&] { writeEscapedText(dst + half + firstGrowth, data + half, size - half); });
    writeEscapedText(dst, data, half);
    writer.join();
    out.resize(start + total);
}

void appendJsonNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        out.push_back('0');
        return;
    }
    // Shortest round-trip digits, then laid out as Number.prototype.toString does.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(n - 1 >= 0 ? '+' : '-');
        out += std::to_string(std::abs(n - 1));
    }
}

void appendJsonValue(std::string& out, const boost::json::value& value, bool sortKeys) {
    switch (value.kind()) {
        case boost::json::kind::null: out += "null"; break;
        case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
        case boost::json::kind::int64: out += std::to_string(value.get_int64()); break;
        case boost::json::kind::uint64: out += std::to_string(value.get_uint64()); break;
        case boost::json::kind::double_: appendJsonNumber(out, value.get_double()); break;
        case boost::json::kind::string: appendJsonString(out, value.get_string()); break;
        case boost::json::kind::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value.get_array()) {
                if (!first) out.push_back(',');
                first = false;
                appendJsonValue(out, item, sortKeys);
            }
            out.push_back(']');
            break;
        }
        case boost::json::kind::object: {
            const auto& object = value.get_object();
            out.push_back('{');
            if (!sortKeys) {
                bool first = true;
                for (const auto& member : object) {
                    if (!first) out.push_back(',');
                    first = false;
                    appendJsonString(out, member.key());
                    out.push_back(':');
                    appendJsonValue(out, member.value(), sortKeys);
                }
            } else {
                std::vector<const boost::json::key_value_pair*> members;
                members.reserve(object.size());
                for (const auto& member : object) members.push_back(&member);
                std::sort(members.begin(), members.end(), [](auto* a, auto* b) {
                    // Byte order: compare as unsigned so UTF-8 sorts by code point.
                    const auto ka = a->key();
                    const auto kb = b->key();
                    return std::lexicographical_compare(
                        ka.begin(), ka.end(), kb.begin(), kb.end(),
                        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
                });
                bool first = true;
                for (const auto* member : members) {
                    if (!first) out.push_back(',');
                    first = false;
                    appendJsonString(out, member->key());
                    out.push_back(':');
                    appendJsonValue(out, member->value(), sortKeys);
                }
            }
            out.push_back('}');
            break;
        }
    }
}

std::string writeJsonCompact(const boost::json::value& value, bool sortKeys) {
    std::string out;
    appendJsonValue(out, value, sortKeys);
    return out;
}

void JsonWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasItem_.empty()) {
        if (hasItem_.back()) out_.push_back(',');
        hasItem_.back() = true;
    }
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    out_.push_back('{');
    hasItem_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    out_.push_back('}');
    hasItem_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    separate();
    out_.push_back('[');
    hasItem_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_.push_back(']');
    hasItem_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    appendJsonString(out_, name);
    out_.push_back(':');
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    appendJsonString(out_, text);
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    separate();
    appendJsonNumber(out_, value);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    separate();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::unsignedInteger(std::uint64_t value) {
    separate();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::value(const boost::json::value& value, bool sortKeys) {
    separate();
    appendJsonValue(out_, value, sortKeys);
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

}  // namespace zarev
