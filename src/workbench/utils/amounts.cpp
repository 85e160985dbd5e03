/*
 * Converts amount texts and doubles into canonical exact decimal text, and from that into display
 * strings. Plain decimals are scanned once by scanPlainDecimal and rebuilt from their own digit
 * characters, so long digit strings never pass through a double. Other texts go through the
 * JavaScript number reading of js_number.h and are kept only when the result is finite and written
 * without an exponent. Rounding and grouping then work on the canonical string: viewCanonical
 * splits it, appendRounded carries on the digit characters, and appendGrouped inserts the commas.
 * CSV cells that are not numbers fall back to the last number token, which a backward state scan
 * finds.
 */
#include "workbench/utils/amounts.h"

#include "common/js_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace zarev::wb {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Upper bound on the fraction digits resolveAmountFractionDigits returns, both for the caller's
// base and for the adaptive count.
constexpr int kMaxDisplayFractionDigits = 18;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the parts of a plain decimal lie in a text that may carry commas
// anywhere: [sign] digits [. digits], commas ignored.
struct PlainDecimal {
    // True only when the whole trimmed text was consumed; a bare sign, a "." with no digits after
    // it, or any other character leaves it false.
    bool matched = false;
    bool negative = false;
    bool hasCommas = false;
    std::size_t intBegin = 0;             // first integer digit
    std::size_t intFirstNonZero = npos;   // first non-zero integer digit
    std::size_t intEnd = 0;               // one past the integer digits
    std::size_t fracBegin = npos;         // first fraction digit
    std::size_t fracEnd = npos;           // one past the last non-zero fraction digit

    // True when no digit on either side is non-zero, so "-0,00.000" counts as zero and
    // appendCanonical drops its sign.
    bool isZero() const { return intFirstNonZero == npos && fracEnd == npos; }
};

PlainDecimal scanPlainDecimal(std::string_view t) {
    PlainDecimal r;
    const std::size_t n = t.size();
    std::size_t i = 0;
    while (i < n && t[i] == ',') ++i, r.hasCommas = true;
    if (i < n && (t[i] == '+' || t[i] == '-')) r.negative = t[i++] == '-';
    r.intBegin = i;
    std::size_t intDigits = 0;
    for (; i < n; ++i) {
        const char c = t[i];
        if (c == ',') {
            r.hasCommas = true;
            continue;
        }
        if (!isDigit(c)) break;
        ++intDigits;
        if (c != '0' && r.intFirstNonZero == npos) r.intFirstNonZero = i;
    }
    // A text without integer digits, such as ".5", "-" or "abc", is not plain, and
    // normalizeExactDecimalText then reads it as a number.
    if (intDigits == 0) return r;
    // intEnd lies past any commas that trail the integer run; appendDigits drops them.
    r.intEnd = i;
    if (i < n && t[i] == '.') {
        ++i;
        r.fracBegin = i;
        std::size_t fracDigits = 0;
        for (; i < n; ++i) {
            const char c = t[i];
            if (c == ',') {
                r.hasCommas = true;
                continue;
            }
            if (!isDigit(c)) break;
            ++fracDigits;
            // fracEnd moves only past non-zero digits, so trailing zeros and the commas among them
            // fall outside the canonical fraction; in "2.50" fracEnd is 3.
            if (c != '0') r.fracEnd = i + 1;
        }
        // A "." must be followed by at least one digit, so "5." stays unmatched.
        if (fracDigits == 0) return r;
    }
    r.matched = i == n;
    return r;
}

// Copies the range in one append when the text has no commas at all; otherwise it copies character
// by character and skips the commas.
void appendDigits(std::string& out, std::string_view t, std::size_t begin, std::size_t end, bool hasCommas) {
    if (!hasCommas) {
        out.append(t.data() + begin, end - begin);
        return;
    }
    for (std::size_t i = begin; i < end; ++i) {
        if (t[i] != ',') out.push_back(t[i]);
    }
}

// For example, "-001,200.500" gives "-1200.5": the integer digits start at the first non-zero one,
// the fraction stops at fracEnd, and an all-zero integer part becomes a single "0".
void appendCanonical(std::string& out, std::string_view t, const PlainDecimal& d) {
    if (d.negative && !d.isZero()) out.push_back('-');
    if (d.intFirstNonZero == npos) {
        out.push_back('0');
    } else {
        appendDigits(out, t, d.intFirstNonZero, d.intEnd, d.hasCommas);
    }
    if (d.fracEnd != npos) {
        out.push_back('.');
        appendDigits(out, t, d.fracBegin, d.fracEnd, d.hasCommas);
    }
}

// A canonical text taken apart, as views into it.
struct DecimalView {
    bool negative = false;
    std::string_view integer;
    std::string_view fraction;
};

// The views point into `canonical`, so the caller must keep that string alive while it uses them.
DecimalView viewCanonical(std::string_view canonical) {
    DecimalView v;
    if (!canonical.empty() && canonical[0] == '-') {
        v.negative = true;
        canonical.remove_prefix(1);
    }
    const std::size_t dot = canonical.find('.');
    v.integer = canonical.substr(0, dot);
    if (dot != npos) v.fraction = canonical.substr(dot + 1);
    return v;
}

double canonicalToNumber(std::string_view canonical) {
    if (canonical.empty()) return kNaN;
    double value = 0;
    // from_chars takes the canonical form as it is (only '-', no whitespace) and leaves `value`
    // untouched when it reports out of range, so that case is set by hand: "1" followed by 400
    // zeros gives infinity, and "0." then 400 zeros then "1" gives 0.
    const auto r = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range: an integer part means overflow, else underflow.
        const DecimalView v = viewCanonical(canonical);
        value = v.integer == "0" ? 0.0 : std::numeric_limits<double>::infinity();
        if (v.negative) value = -value;
    }
    return value;
}

// Appends the canonical text of sign/integer/fraction rounded half away from
// zero to `digits` fraction digits, carrying on the digit strings.
void appendRounded(std::string& out, bool negative, std::string_view integer, std::string_view fraction, int digits) {
    const std::size_t start = out.size();
    if (negative) out.push_back('-');
    const std::size_t intBegin = out.size();
    out += integer;
    // Every caller passes `digits` of zero or more, either clamped or fixed at 3.
    const auto keep = static_cast<std::size_t>(digits);
    bool roundUp = false;
    if (fraction.size() > keep) {
        // Only the first dropped digit decides, and it is a digit of the magnitude, so halves go
        // away from zero for both signs: 2.345 to two digits is 2.35 and -2.345 is -2.35.
        roundUp = fraction[keep] >= '5';
        fraction = fraction.substr(0, keep);
    }
    if (!fraction.empty()) {
        out.push_back('.');
        out += fraction;
    }
    if (roundUp) {
        bool carry = true;
        // The carry runs leftwards over the kept digits and skips the point: 9.996 kept as "9.99"
        // becomes "0.00" with a carry left over, the inserted "1" makes "10.00", and the trimming
        // below leaves "10".
        for (std::size_t i = out.size(); carry && i > intBegin;) {
            char& c = out[--i];
            if (c == '.') continue;
            if (c == '9') {
                c = '0';
            } else {
                ++c;
                carry = false;
            }
        }
        if (carry) out.insert(out.begin() + static_cast<std::ptrdiff_t>(intBegin), '1');
    }
    // Carrying can leave trailing zeros and a bare point, which the canonical form does not allow,
    // so both are removed.
    const std::size_t dot = out.find('.', intBegin);
    if (dot != npos) {
        while (out.size() > dot + 1 && out.back() == '0') out.pop_back();
        if (out.size() == dot + 1) out.pop_back();
    }
    // A negative amount that rounds to zero, such as -0.0004 to three digits, would otherwise read
    // "-0"; the sign is dropped so that zero stays unsigned.
    if (negative && out.size() == intBegin + 1 && out[intBegin] == '0') out.erase(start, 1);
}

// Appends a canonical text with "," between groups of three integer digits.
void appendGrouped(std::string& out, std::string_view canonical) {
    if (!canonical.empty() && canonical[0] == '-') {
        out.push_back('-');
        canonical.remove_prefix(1);
    }
    const std::size_t dot = canonical.find('.');
    const std::size_t intLen = dot == npos ? canonical.size() : dot;
    // The first group takes the leftover digits, or three when the length divides evenly:
    // "1234567.5" gives "1,234,567.5" and "123" stays as it is. The min guards against an empty
    // integer part.
    std::size_t lead = intLen % 3;
    if (lead == 0) lead = 3;
    out.append(canonical.data(), std::min(lead, intLen));
    for (std::size_t i = lead; i < intLen; i += 3) {
        out.push_back(',');
        out.append(canonical.data() + i, 3);
    }
    if (dot != npos) out.append(canonical.data() + dot, canonical.size() - dot);
}

// A finite double in US English with at most `maxFractionDigits` fraction
// digits, rounded half away from zero on its shortest round-trip digits. A
// result of zero carries no sign.
std::string formatUsNumber(double value, int maxFractionDigits) {
    // Zero of either sign returns here, since -0 == 0.
    if (value == 0) return "0";
    // The branches read pointPos as the place of the point among the digits: digits "125" with
    // pointPos 1 give 1.25, with -2 give 0.00125, and with 5 give 12500.
    const ShortestDecimal d = shortestDecimal(value);
    const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
    const int n = d.pointPos;
    const int k = d.count;
    std::string integer;
    std::string fraction;
    if (n <= 0) {
        integer = "0";
        fraction.assign(static_cast<std::size_t>(-n), '0');
        fraction += digits;
    } else if (n < k) {
        integer = digits.substr(0, static_cast<std::size_t>(n));
        fraction = digits.substr(static_cast<std::size_t>(n));
    } else {
        integer = digits;
        integer.append(static_cast<std::size_t>(n - k), '0');
    }
    std::string rounded;
    appendRounded(rounded, d.negative, integer, fraction, maxFractionDigits);
    std::string out;
    appendGrouped(out, rounded);
    return out;
}

std::string formatInfinity(double value) { return value < 0 ? "-\u221E" : "\u221E"; }

// Whether `value` has a canonical text and whether that is "0", without
// building the text for plain decimals.
struct CanonicalCheck {
    bool valid = false;
    bool zero = false;
};

CanonicalCheck checkCanonical(std::string_view value) {
    const std::string_view t = trimJsWhitespace(value);
    const PlainDecimal d = scanPlainDecimal(t);
    if (d.matched) return {true, d.isZero()};
    std::string canonical;
    normalizeExactDecimalText(value, canonical);
    return {!canonical.empty(), canonical == "0"};
}

}  // namespace

void normalizeExactDecimalText(std::string_view value, std::string& out) {
    out.clear();
    const std::string_view t = trimJsWhitespace(value);
    if (t.empty()) return;
    const PlainDecimal d = scanPlainDecimal(t);
    if (d.matched) {
        appendCanonical(out, t, d);
        return;
    }
    // Any other number text: read it as a number, with `out` as scratch space.
    for (char c : t) {
        if (c != ',') out.push_back(c);
    }
    // Without digits there is no amount, also when only white space is left
    // between the commas (which a number reading would take for 0).
    if (trimJsWhitespace(out).empty()) {
        out.clear();
        return;
    }
    const double number = jsStringToNumber(out);
    // `out` is cleared only after the number has been read, because until then it holds the input
    // of that reading.
    out.clear();
    // A NaN or infinite result, or one whose shortest text needs an exponent, yields empty text;
    // "1e5" yields "100000".
    if (std::isfinite(number) && jsNumberTextIsPlain(number)) appendJsNumberText(out, number);
}

std::string normalizeExactDecimalText(std::string_view value) {
    std::string out;
    normalizeExactDecimalText(value, out);
    return out;
}

std::string normalizeExactDecimalText(double value) {
    std::string out;
    // NaN, the infinities and values whose shortest text needs an exponent all give empty text.
    if (std::isfinite(value) && jsNumberTextIsPlain(value)) appendJsNumberText(out, value);
    return out;
}

int countDecimalFractionDigits(std::string_view value) {
    const std::string canonical = normalizeExactDecimalText(value);
    const std::size_t dot = canonical.find('.');
    // Canonical text has no trailing zeros, so "1.50" counts 1 digit and invalid text counts 0.
    return dot == npos ? 0 : static_cast<int>(canonical.size() - dot - 1);
}

double decimalTextToApproxNumber(std::string_view value) {
    return canonicalToNumber(normalizeExactDecimalText(value));
}

std::optional<DecimalParts> splitDecimalText(std::string_view value) {
    const std::string canonical = normalizeExactDecimalText(value);
    if (canonical.empty()) return std::nullopt;
    const DecimalView v = viewCanonical(canonical);
    // The views are copied into strings before `canonical` goes out of scope.
    return DecimalParts{v.negative, std::string(v.integer), std::string(v.fraction)};
}

std::string roundNormalizedDecimalText(std::string_view value, int maxFractionDigits) {
    const std::string canonical = normalizeExactDecimalText(value);
    std::string out;
    if (canonical.empty()) return out;
    const DecimalView v = viewCanonical(canonical);
    // A negative count becomes 0, the lower bound that appendRounded relies on.
    appendRounded(out, v.negative, v.integer, v.fraction, std::max(maxFractionDigits, 0));
    return out;
}

std::string formatExactDecimalText(std::string_view value, int maxFractionDigits) {
    const std::string rounded = roundNormalizedDecimalText(value, maxFractionDigits);
    if (rounded.empty()) return "-";
    std::string out;
    appendGrouped(out, rounded);
    return out;
}

void buildExactDecimalAmount(std::string_view raw, ExactDecimalAmount& out) {
    // The whole cell is tried first, so a cell that is a number keeps its exact digits; only when
    // that fails is the last number inside the text used.
    normalizeExactDecimalText(raw, out.exactText);
    if (out.exactText.empty()) {
        const std::string_view token = extractLooseDecimalToken(raw);
        if (!token.empty()) normalizeExactDecimalText(token, out.exactText);
    }
    if (out.exactText.empty()) {
        out.approxValue = kNaN;
        out.decimals.reset();
        return;
    }
    out.approxValue = canonicalToNumber(out.exactText);
    const std::size_t dot = out.exactText.find('.');
    // decimals counts canonical fraction digits, so "1,234.50 USDT" stores 1234.5 with 1 decimal.
    out.decimals = dot == npos ? 0 : static_cast<int>(out.exactText.size() - dot - 1);
}

ExactDecimalAmount buildExactDecimalAmount(std::string_view raw) {
    ExactDecimalAmount out;
    buildExactDecimalAmount(raw, out);
    return out;
}

std::string_view extractLooseDecimalToken(std::string_view raw) {
    // A number always ends in a digit, and only non-digits may follow it, so
    // it ends at the last digit of the text. Its leftmost start is found by
    // reading backwards from there through the reversed number pattern
    //   [digits [sign] e|E] [digits .] (ddd,)+ d{1,3} | digits   [sign]
    // and keeping the last position where a whole number has been read.
    enum : std::uint16_t {
        Start = 1 << 0,
        ExpDigits = 1 << 1,    // exponent digits
        ExpSign = 1 << 2,      // exponent sign
        ExpMark = 1 << 3,      // "e": the mantissa comes next
        FracDigits = 1 << 4,   // fraction digits
        FracPoint = 1 << 5,    // ".": the integer part comes next
        IntDigits = 1 << 6,    // plain integer digits
        Group1 = 1 << 7,       // one, two, three digits of a comma group
        Group2 = 1 << 8,
        Group3 = 1 << 9,
        GroupComma = 1 << 10,  // the comma before a group
        Lead1 = 1 << 11,       // one, two, three leading digits before the first comma
        Lead2 = 1 << 12,
        Lead3 = 1 << 13,
        Sign = 1 << 14,
    };
    constexpr std::uint16_t kComplete = IntDigits | Lead1 | Lead2 | Lead3 | Sign;

    // For "1,234.50 USDT", `last` stops after "0". Reading back, "0" and "5" are fraction or
    // integer digits, "." leaves only FracPoint, "4", "3" and "2" form a group, "," needs leading
    // digits, and "1" completes them as Lead1, which gives "1,234.50".
    std::size_t last = raw.size();
    while (last > 0 && !isDigit(raw[last - 1])) --last;
    if (last == 0) return {};

    // Each bit is a state of the reversed pattern that the characters read so far can be in. All
    // live states advance together on each character, so no backtracking is needed.
    std::uint16_t states = Start;
    std::size_t begin = npos;
    for (std::size_t i = last; i-- > 0;) {
        const char c = raw[i];
        std::uint16_t next = 0;
        if (isDigit(c)) {
            if (states & Start) next |= ExpDigits | FracDigits | IntDigits | Group1;
            if (states & ExpDigits) next |= ExpDigits;
            if (states & ExpMark) next |= FracDigits | IntDigits | Group1;
            if (states & FracDigits) next |= FracDigits;
            if (states & FracPoint) next |= IntDigits | Group1;
            if (states & IntDigits) next |= IntDigits;
            if (states & Group1) next |= Group2;
            if (states & Group2) next |= Group3;
            if (states & GroupComma) next |= Group1 | Lead1;
            if (states & Lead1) next |= Lead2;
            // Leading digits stop after three, so in "1234,567" the scan dies at "1" and the token
            // is "234,567".
            if (states & Lead2) next |= Lead3;
        } else if (c == '+' || c == '-') {
            if (states & ExpDigits) next |= ExpSign;
            // A sign completes a number only in front of integer digits or the leading digits of a
            // grouped number; in front of exponent digits it is the exponent's sign instead.
            if (states & (IntDigits | Lead1 | Lead2 | Lead3)) next |= Sign;
        } else if (c == 'e' || c == 'E') {
            // An exponent mark needs exponent digits to its right, and after it the mantissa must
            // end in a digit.
            if (states & (ExpDigits | ExpSign)) next |= ExpMark;
        } else if (c == '.') {
            if (states & FracDigits) next |= FracPoint;
        } else if (c == ',') {
            if (states & Group3) next |= GroupComma;
        }
        states = next;
        // Once no state is live, no start further left can be valid.
        if (states == 0) break;
        // Any complete state means the text from i to `last` is a whole number, and the last such
        // i is the leftmost start. The first digit read already reaches IntDigits, so `begin` is
        // always set before the return.
        if (states & kComplete) begin = i;
    }
    return raw.substr(begin, last - begin);
}

bool hasNonZeroAmount(double value, std::string_view exactText) {
    // A canonical exact text decides even against `value`: text "0" with value 5 counts as zero.
    const CanonicalCheck c = checkCanonical(exactText);
    if (c.valid) return !c.zero;
    return std::isfinite(value) && value != 0;
}

bool hasDisplayAmountData(double value, std::string_view exactText) {
    return checkCanonical(exactText).valid || std::isfinite(value);
}

int resolveAmountFractionDigits(double value, std::string_view exactText, int maxFractionDigits) {
    const int base = std::clamp(maxFractionDigits, 0, kMaxDisplayFractionDigits);
    std::string canonical = normalizeExactDecimalText(exactText);
    if (canonical.empty()) canonical = normalizeExactDecimalText(value);
    if (canonical.empty()) return base;
    const DecimalView v = viewCanonical(canonical);
    // Only amounts below one that have a fraction are widened; 12.0004 keeps the base.
    if (v.integer != "0" || v.fraction.empty()) return base;
    const std::size_t firstNonZero = v.fraction.find_first_not_of('0');
    if (firstNonZero == npos) return base;
    // Keeps three significant digits from the first non-zero fraction digit: 0.000123 with base 3
    // gives 6 and shows in full, while 0.5 gives 3.
    const int adaptive = std::min(kMaxDisplayFractionDigits, static_cast<int>(firstNonZero) + 3);
    return std::max(base, adaptive);
}

std::string formatAmountNumber(double value, int maxFractionDigits) {
    if (!std::isfinite(value)) return "-";
    // The empty exact text makes the digit count depend on `value` alone.
    return formatUsNumber(value, resolveAmountFractionDigits(value, {}, maxFractionDigits));
}

std::string formatAmountValue(double value, std::string_view exactText, int maxFractionDigits) {
    const int digits = resolveAmountFractionDigits(value, exactText, maxFractionDigits);
    const std::string canonical = normalizeExactDecimalText(exactText);
    if (!canonical.empty()) return formatExactDecimalText(canonical, digits);
    // With no canonical exact text, resolving again inside formatAmountNumber finds the same
    // adaptive count from `value`, and `digits` is already within 0..18, so the count does not
    // change.
    return formatAmountNumber(value, digits);
}

std::string formatNumber(double value) {
    // NaN and zero of either sign show as "0"; the infinities show as the infinity sign, with "-"
    // when negative.
    if (std::isnan(value) || value == 0) return "0";
    if (std::isinf(value)) return formatInfinity(value);
    return formatUsNumber(value, 3);
}

std::string formatFloat(double value) {
    if (!std::isfinite(value)) return "-";
    // Scaling by 1000 can overflow a large finite value to infinity, which is then shown as the
    // infinity sign rather than "-". A rounded result of -0 prints as "0" through the zero check
    // in formatUsNumber.
    const double rounded = jsMathRound(value * 1000) / 1000;
    if (std::isinf(rounded)) return formatInfinity(rounded);
    return formatUsNumber(rounded, 3);
}

}  // namespace zarev::wb
