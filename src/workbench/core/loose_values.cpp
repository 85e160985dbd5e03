#include "workbench/core/loose_values.h"

#include "common/text.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>

namespace zarev::wb {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// JavaScript's white space and line terminators: Unicode White_Space without
// U+0085, plus the byte order mark.
bool isNumberSpace(char32_t cp) { return cp == 0xFEFF || (cp != 0x85 && cp != 0xFFFD && isUnicodeWhitespace(cp)); }

std::string_view trimForNumber(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        const char32_t cp = decodeUtf8(text, pos);
        if (!isNumberSpace(cp)) break;
        begin = pos;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        const char32_t cp = decodeUtf8(text, pos);
        if (pos != end || !isNumberSpace(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

double radixInteger(std::string_view digits, int radix) {
    if (digits.empty()) return kNaN;
    double value = 0;
    for (char c : digits) {
        int d;
        if (isDigit(c)) d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        else return kNaN;
        if (d >= radix) return kNaN;
        value = value * radix + d;
    }
    return value;
}

}  // namespace

double toNumber(std::string_view text) {
    std::string_view s = trimForNumber(text);
    if (s.empty()) return 0;
    if (s.size() > 2 && s[0] == '0') {
        const char p = static_cast<char>(s[1] | 0x20);
        if (p == 'x') return radixInteger(s.substr(2), 16);
        if (p == 'o') return radixInteger(s.substr(2), 8);
        if (p == 'b') return radixInteger(s.substr(2), 2);
    }
    bool negative = false;
    std::string_view body = s;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body == "Infinity") return negative ? -std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::infinity();
    // digits [. digits] | . digits, then an optional exponent.
    std::size_t i = 0;
    std::size_t intDigits = 0;
    while (i < body.size() && isDigit(body[i])) ++i, ++intDigits;
    std::size_t fracDigits = 0;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && isDigit(body[i])) ++i, ++fracDigits;
    }
    if (intDigits + fracDigits == 0) return kNaN;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < body.size() && isDigit(body[i])) ++i, ++expDigits;
        if (expDigits == 0) return kNaN;
    }
    if (i != body.size()) return kNaN;
    double value = 0;
    const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Past the range of a double: infinity when the leading digit's power of
        // ten is positive, else zero.
        long long exponent = 0;
        const std::size_t e = body.find_first_of("eE");
        if (e != std::string_view::npos) {
            std::string_view digits = body.substr(e + 1);
            const bool negativeExponent = !digits.empty() && digits.front() == '-';
            if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
            for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
            if (negativeExponent) exponent = -exponent;
        }
        long long lead = 0;
        std::size_t seen = 0;
        for (std::size_t k = 0; k < body.size() && body[k] != 'e' && body[k] != 'E'; ++k) {
            if (body[k] == '.') continue;
            if (body[k] != '0') {
                lead = static_cast<long long>(intDigits) - 1 - static_cast<long long>(seen);
                break;
            }
            ++seen;
        }
        value = lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc()) {
        return kNaN;
    }
    return negative ? -value : value;
}

double toNumber(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null: return 0;
        case boost::json::kind::bool_: return value.get_bool() ? 1 : 0;
        case boost::json::kind::int64: return static_cast<double>(value.get_int64());
        case boost::json::kind::uint64: return static_cast<double>(value.get_uint64());
        case boost::json::kind::double_: return value.get_double();
        case boost::json::kind::string: return toNumber(std::string_view(value.get_string()));
        case boost::json::kind::array: {
            const auto& list = value.get_array();
            if (list.empty()) return 0;
            if (list.size() == 1 && !list[0].is_array() && !list[0].is_object()) {
                // One element reads as its text; null reads as the empty text.
                return list[0].is_null() ? 0 : toNumber(list[0]);
            }
            return kNaN;
        }
        case boost::json::kind::object: return kNaN;
    }
    return kNaN;
}

bool isTruthy(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null: return false;
        case boost::json::kind::bool_: return value.get_bool();
        case boost::json::kind::int64: return value.get_int64() != 0;
        case boost::json::kind::uint64: return value.get_uint64() != 0;
        case boost::json::kind::double_: {
            const double d = value.get_double();
            return d != 0 && !std::isnan(d);
        }
        case boost::json::kind::string: return !value.get_string().empty();
        case boost::json::kind::array:
        case boost::json::kind::object: return true;
    }
    return false;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string trimmed(std::string_view text) { return std::string(trimWhitespace(text)); }

}  // namespace zarev::wb
