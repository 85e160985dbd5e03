/*
 * Converts between text and doubles by JavaScript's rules. jsStringToNumber trims the text and
 * sends 0x/0o/0b texts to a bit-by-bit integer reader that rounds to nearest even. Decimal syntax
 * is checked by hand before from_chars reads it, with a magnitude estimate used when from_chars
 * reports out of range. shortestDecimal takes the shortest round-trip digits and point position
 * from to_chars' scientific form. appendJsNumberText lays them out in Number's four toString
 * forms, and jsNumberTextIsPlain tests the same bounds.
 */
#include "common/js_number.h"

#include "common/text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace zarev {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Value of a digit in base 2, 8 or 16, or -1.
int radixDigit(char c, int radix) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return -1;
    return v < radix ? v : -1;
}

// An unsigned integer written in base 2, 8 or 16, rounded to the nearest
// double (ties to even) as a JavaScript engine does; NaN when a digit is bad.
double parsePowerOfTwoInteger(std::string_view digits, int radix) {
    // countr_zero of 2, 8 or 16 gives 1, 3 or 4 bits per digit.
    const int bitsPerDigit = std::countr_zero(static_cast<unsigned>(radix));
    std::uint64_t mantissa = 0;
    int mantissaBits = 0;
    std::int64_t droppedBits = 0;  // bits below the 64 kept ones
    bool sticky = false;           // any of those dropped bits set
    bool started = false;
    for (char c : digits) {
        const int d = radixDigit(c, radix);
        if (d < 0) return kNaN;
        int bits = bitsPerDigit;
        if (!started) {
            if (d == 0) continue;
            started = true;
            // Leading zeros are skipped, and the first non-zero digit adds only its significant
            // bits, so hex "1F" keeps 1 and then 1111: five bits.
            bits = std::bit_width(static_cast<unsigned>(d));
        }
        for (int b = bits - 1; b >= 0; --b) {
            const unsigned bit = (static_cast<unsigned>(d) >> b) & 1U;
            // Only the top 64 bits are kept; later bits just raise the exponent and may set
            // sticky.
            if (mantissaBits < 64) {
                mantissa = (mantissa << 1) | bit;
                ++mantissaBits;
            } else {
                ++droppedBits;
                sticky = sticky || bit != 0;
            }
        }
    }
    // Digits that are all zero, such as "0x000", give zero.
    if (!started) return 0.0;
    // Cut to 53 bits: lost holds the bits shifted out and half is the highest of them. The value
    // rounds up when it is above half, or exactly half with an odd mantissa (ties to even).
    if (mantissaBits > 53) {
        const int drop = mantissaBits - 53;
        const std::uint64_t lost = mantissa & ((std::uint64_t{1} << drop) - 1);
        const std::uint64_t half = std::uint64_t{1} << (drop - 1);
        mantissa >>= drop;
        droppedBits += drop;
        const bool below = sticky || (lost & (half - 1)) != 0;
        if ((lost & half) != 0 && (below || (mantissa & 1U) != 0)) {
            ++mantissa;
            // Rounding 53 one-bits up reaches 2^53; halving it keeps 53 bits and moves the carry
            // into the exponent.
            if (mantissa == (std::uint64_t{1} << 53)) {
                mantissa >>= 1;
                ++droppedBits;
            }
        }
    }
    // ldexp already overflows to infinity well before this; the cap keeps droppedBits inside int
    // for the cast.
    if (droppedBits > 1100) return kInfinity;
    return std::ldexp(static_cast<double>(mantissa), static_cast<int>(droppedBits));
}

}  // namespace

double jsStringToNumber(std::string_view text) {
    text = trimJsWhitespace(text);
    if (text.empty()) return 0.0;

    // A radix prefix needs at least one more character and takes no sign. "0x" alone fails the
    // decimal check and gives NaN, as does "-0x1".
    if (text.size() > 2 && text[0] == '0') {
        // OR-ing with 0x20 lower-cases an ASCII letter, so "0X", "0O" and "0B" are accepted too.
        const char prefix = static_cast<char>(text[1] | 0x20);
        if (prefix == 'x') return parsePowerOfTwoInteger(text.substr(2), 16);
        if (prefix == 'o') return parsePowerOfTwoInteger(text.substr(2), 8);
        if (prefix == 'b') return parsePowerOfTwoInteger(text.substr(2), 2);
    }

    bool negative = false;
    std::string_view body = text;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Only this exact spelling is read; "infinity" fails the digit check and gives NaN.
    if (body == "Infinity") return negative ? -kInfinity : kInfinity;

    // StrUnsignedDecimalLiteral: digits [. [digits]] | . digits, then [e|E [sign] digits].
    const std::size_t n = body.size();
    std::size_t p = 0;
    std::size_t intDigits = 0;
    while (p < n && isDigit(body[p])) ++p, ++intDigits;
    std::size_t fracDigits = 0;
    if (p < n && body[p] == '.') {
        ++p;
        while (p < n && isDigit(body[p])) ++p, ++fracDigits;
    }
    // A digit must stand on one side of the point: "." and a bare sign give NaN, while "1." and
    // ".5" pass.
    if (intDigits + fracDigits == 0) return kNaN;
    const std::size_t mantissaEnd = p;
    if (p < n && (body[p] == 'e' || body[p] == 'E')) {
        ++p;
        if (p < n && (body[p] == '+' || body[p] == '-')) ++p;
        std::size_t expDigits = 0;
        while (p < n && isDigit(body[p])) ++p, ++expDigits;
        if (expDigits == 0) return kNaN;
    }
    if (p != n) return kNaN;

    double value = 0.0;
    // The sign is removed beforehand because from_chars rejects a leading '+'.
    const auto result = std::from_chars(body.data(), body.data() + n, value, std::chars_format::general);
    // Magnitude is the decimal position of the first significant digit plus the exponent. For
    // example, "0.001e-400" gives -2 - 400 = -402, hence 0, and "12e400" gives 2 + 400, hence
    // Infinity.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: decide by the decimal magnitude.
        std::int64_t magnitude = 0;
        std::size_t i = 0;
        bool seenNonZero = false;
        for (; i < intDigits; ++i) {
            if (body[i] != '0') seenNonZero = true;
            if (seenNonZero) ++magnitude;
        }
        if (!seenNonZero) {
            for (std::size_t j = intDigits + 1; j < mantissaEnd && body[j] == '0'; ++j) --magnitude;
        }
        if (mantissaEnd < n) {
            std::size_t e = mantissaEnd + 1;
            bool expNegative = false;
            if (body[e] == '+' || body[e] == '-') expNegative = body[e++] == '-';
            std::int64_t exponent = 0;
            for (; e < n; ++e) {
                exponent = exponent * 10 + (body[e] - '0');
                if (exponent > 1'000'000'000) break;  // saturated: far beyond any double
            }
            magnitude += expNegative ? -exponent : exponent;
        }
        // Zero or below means the value lies under 1 and underflowed, so it becomes zero; the sign
        // is applied on return.
        value = magnitude > 0 ? kInfinity : 0.0;
    }
    return negative ? -value : value;
}

ShortestDecimal shortestDecimal(double value) {
    ShortestDecimal out;
    if (value == 0) {
        out.digits[0] = '0';
        out.count = 1;
        out.pointPos = 1;
        return out;
    }
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    if (*p == '-') {
        out.negative = true;
        ++p;
    }
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') out.digits[out.count++] = *p;
    }
    while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
    int exponent = 0;
    ++p;  // 'e'
    const bool expNegative = *p == '-';
    ++p;  // sign
    std::from_chars(p, end, exponent);
    // to_chars writes d.ddd e±XX, so the point falls one place after the first digit. For example,
    // 1234.5 becomes "1.2345e+03", giving digits 12345 and pointPos 4.
    out.pointPos = (expNegative ? -exponent : exponent) + 1;
    return out;
}

bool jsNumberTextIsPlain(double value) {
    if (value == 0) return true;
    const int n = shortestDecimal(value).pointPos;
    // These are the bounds of appendJsNumberText's first three layouts: 1e-6 has pointPos -5 and
    // prints "0.000001".
    return n > -6 && n <= 21;
}

void appendJsNumberText(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    const ShortestDecimal d = shortestDecimal(value);
    if (d.negative) out.push_back('-');
    const int k = d.count;
    const int n = d.pointPos;
    const std::string_view digits(d.digits, static_cast<std::size_t>(k));
    // The layout depends on digit count k and point position n. For example, 1.5e20 (k 2, n 21)
    // gives 150000000000000000000, 12.5 (n 2) gives 12.5, 0.001 (n -2) gives 0.001, and 1e21 (n
    // 22) gives 1e+21.
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out.push_back(n - 1 < 0 ? '-' : '+');
        char exp[8];
        // The exponent n - 1 is written without its sign, e.g. 1.5e-7 has n -6 and writes 7.
        const auto r = std::to_chars(exp, exp + sizeof exp, n - 1 < 0 ? 1 - n : n - 1);
        out.append(exp, r.ptr);
    }
}

std::string jsNumberToString(double value) {
    std::string out;
    appendJsNumberText(out, value);
    return out;
}

double jsMathRound(double value) {
    // NaN, the infinities and both zeros come back unchanged, so -0 stays -0.
    if (!std::isfinite(value) || value == 0) return value;
    // Halves go up: 2.5 has floor 2 and fraction 0.5, so it gives 3; -2.5 has floor -3 and
    // fraction 0.5, so it gives -2.
    const double floor = std::floor(value);
    // value - floor is exact for every double, so halves are recognised exactly.
    const double rounded = value - floor >= 0.5 ? floor + 1 : floor;
    // Math.round keeps the sign of a result of zero: -0.4 gives -0.
    return rounded == 0 && value < 0 ? -0.0 : rounded;
}

}  // namespace zarev
