/*
 * Tests the decimal-amount helpers: turning cell text or doubles into canonical exact decimal
 * text, rounding and grouping that text, pulling a number out of free text, and choosing how many
 * fraction digits to show. Each test runs a table of inputs against expected outputs and quotes
 * the input when a case fails. The cases follow one path: raw text becomes canonical digits, then
 * rounded digits, then grouped display text. An empty result or "-" marks input that holds no
 * amount.
 */
#include "workbench/utils/amounts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zarev::wb {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Canonical text drops a sign on zero, leading zeros, trailing fraction zeros, commas and
// surrounding white space. It also expands exponents and reads 0x, 0b and 0o prefixes; "+007.2500"
// loses the plus and both runs of zeros to give "7.25". Text with an exponent goes through a
// double and comes back as its shortest text, so "1.23456789012345678901e2" loses digits. Exponent
// results of 1e21 or more, or nonzero results below 1e-6, are refused, while "1e-400" underflows
// to "0".
TEST(ExactDecimal, CanonicalTextOfCells) {
    // An empty expected text means the cell is refused.
    const struct {
        const char* value;
        const char* canonical;
    } cases[] = {
        {"+007.2500", "7.25"},
        {"-0.000", "0"},
        {"-0", "0"},
        {"000", "0"},
        {"1,234,567.10", "1234567.1"},
        {"1,5", "15"},  // a comma is always a grouping mark
        {",-,5,", "-5"},
        {"1.,5", "1.5"},
        {"  42\t", "42"},
        {"\xC2\xA0" "42\xEF\xBB\xBF", "42"},  // NBSP and BOM are trimmed like any white space
        {"1e5", "100000"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"1.", "1"},
        {"0.1e1", "1"},
        {"0x1F", "31"},
        {"0b101", "5"},
        {"0o17", "15"},
        {"1e20", "100000000000000000000"},
        {"1e-6", "0.000001"},
        {"0.0000001", "0.0000001"},  // plain digits never pass through a double
        {"1.23456789012345678901e2", "123.45678901234568"},
        {"1e-400", "0"},
        // Digit strings of any length stay exact.
        {"000123456789012345678901234567890.1234567890123456789000",
         "123456789012345678901234567890.1234567890123456789"},
        {"-99999999999999999999999999999999999999", "-99999999999999999999999999999999999999"},
        // No amount.
        {"1.5e-7", ""},
        {"1e21", ""},
        {"1e400", ""},
        {"Infinity", ""},
        {"-0x10", ""},
        {"abc", ""},
        {"12 ETH", ""},
        {"1 000", ""},
        {"1.2.3", ""},
        {"+", ""},
        {"", ""},
        {"   ", ""},
        {",", ""},
        {", ,", ""},
    };
    // The failure message quotes the raw input because several cases differ only in white space.
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeExactDecimalText(c.value), c.canonical) << "for \"" << c.value << "\"";
    }
}

// The output-parameter form overwrites out completely and clears it when input is refused, so a
// buffer reused across cells never keeps text from an earlier cell.
TEST(ExactDecimal, OutputFormReusesAndReplacesThePreviousText) {
    // At this length the string exceeds any small-string buffer, so the test covers reusing an
    // existing heap allocation.
    std::string out = "previous content that is long enough to live on the heap";
    normalizeExactDecimalText("1,000.50", out);
    EXPECT_EQ(out, "1000.5");
    normalizeExactDecimalText("n/a", out);
    EXPECT_EQ(out, "");
}

// A double is written as its shortest round-trip text, so 0.1 + 0.2 keeps its binary error as
// "0.30000000000000004". Values whose shortest text needs an exponent, such as 1e21 or 1e-7, and
// non-finite values give empty text.
TEST(ExactDecimal, NumberValuesUseTheirShortestText) {
    const struct {
        double value;
        const char* canonical;
    } cases[] = {
        {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "0"}, {123.0, "123"}, {-2.5, "-2.5"},
        {1e20, "100000000000000000000"},    {1e21, ""},  {1e-7, ""},     {kNaN, ""},
        {kInf, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeExactDecimalText(c.value), c.canonical) << "for " << c.value;
    }
}

// countDecimalFractionDigits ignores trailing zeros, so "1.2300" counts 2, and unreadable text
// counts 0. decimalTextToApproxNumber gives NaN only for unreadable text; out-of-range digits
// saturate to an infinity or underflow to zero instead of being refused.
TEST(ExactDecimal, FractionDigitsApproximationAndParts) {
    EXPECT_EQ(countDecimalFractionDigits("1.2300"), 2);
    EXPECT_EQ(countDecimalFractionDigits("1,234.567"), 3);
    EXPECT_EQ(countDecimalFractionDigits("5"), 0);
    EXPECT_EQ(countDecimalFractionDigits("abc"), 0);

    EXPECT_EQ(decimalTextToApproxNumber("0.1"), 0.1);
    EXPECT_EQ(decimalTextToApproxNumber("-1,234.5"), -1234.5);
    EXPECT_TRUE(std::isnan(decimalTextToApproxNumber("abc")));
    // A one followed by 400 zeros is past the double range, so the approximation becomes infinity
    // rather than NaN.
    const std::string huge = "1" + std::string(400, '0');
    EXPECT_EQ(decimalTextToApproxNumber(huge), kInf);
    EXPECT_EQ(decimalTextToApproxNumber("-" + huge), -kInf);
    EXPECT_EQ(decimalTextToApproxNumber("0." + std::string(400, '0') + "1"), 0.0);

    // "-001.50" splits into the negative sign, "1" and "5", with leading integer zeros and
    // trailing fraction zeros removed.
    const auto parts = splitDecimalText("-001.50");
    ASSERT_TRUE(parts);
    EXPECT_TRUE(parts->negative);
    EXPECT_EQ(parts->integerPart, "1");
    EXPECT_EQ(parts->fractionPart, "5");
    // Negative zero loses its sign and keeps "0" as its integer part, with an empty fraction.
    const auto zero = splitDecimalText("-0.000");
    ASSERT_TRUE(zero);
    EXPECT_FALSE(zero->negative);
    EXPECT_EQ(zero->integerPart, "0");
    EXPECT_EQ(zero->fractionPart, "");
    // Refused text gives an empty optional, not empty parts.
    EXPECT_FALSE(splitDecimalText("abc"));
}

// Rounding works on the digit string, half away from zero, and carries can add a digit: "999.9996"
// to 3 digits becomes 1000.000, printed as "1000". Trailing zeros are trimmed, so "1.0001" gives
// "1". A rounded zero loses its minus, so "-0.0004" gives "0". Asking for more digits than the
// fraction has leaves the text unchanged.
TEST(ExactDecimal, RoundsHalfAwayFromZeroOnDigitStrings) {
    const struct {
        const char* value;
        int digits;
        const char* rounded;
    } cases[] = {
        {"0.9995", 3, "1"},
        {"-0.0004", 3, "0"},
        {"999.9996", 3, "1000"},
        {"9.995", 2, "10"},
        {"1.2345", 3, "1.235"},
        {"-1.2345", 3, "-1.235"},
        {"1.2344", 3, "1.234"},
        {"1.0001", 3, "1"},
        {"2.5", 0, "3"},
        {"-2.5", 0, "-3"},
        {"0.4", 0, "0"},
        {"-0.5", 0, "-1"},
        {"1.99", -2, "2"},  // negative digits count as none
        {"12.3456", 10, "12.3456"},
        {"99999999999999999999999.9999", 3, "100000000000000000000000"},
        {"0.000000000000000000000000000000000005", 35, "0.00000000000000000000000000000000001"},
        {"abc", 3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundNormalizedDecimalText(c.value, c.digits), c.rounded)
            << "for \"" << c.value << "\" to " << c.digits;
    }
    EXPECT_EQ(roundNormalizedDecimalText("1.23456"), "1.235");  // three digits by default
}

// Grouping is applied after rounding, so a carry can add a group: "-999999.9999" rounds to
// "-1,000,000". Refused input shows "-" here instead of empty text.
TEST(ExactDecimal, FormatGroupsTheRoundedText) {
    const struct {
        const char* value;
        int digits;
        const char* text;
    } cases[] = {
        {"1234567.8915", 3, "1,234,567.892"},
        {"-1234.5", 3, "-1,234.5"},
        {"999.9996", 3, "1,000"},
        {"-999999.9999", 3, "-1,000,000"},
        {"123456", 3, "123,456"},
        {"100", 3, "100"},
        {"-0.0004", 3, "0"},
        {"abc", 3, "-"},
        {"", 3, "-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatExactDecimalText(c.value, c.digits), c.text) << "for \"" << c.value << "\"";
    }
}

// The token is the longest valid number that ends at the last digit of the text, so "sent 5, kept
// 7 BTC" gives "7". A sign and a complete exponent join the token ("-12.5e3"). A bare trailing "e"
// does not, and only one decimal point is allowed, so "1.5.3" gives "5.3".
TEST(LooseDecimalToken, FindsTheNumberThatEndsAtTheLastDigit) {
    const struct {
        const char* raw;
        const char* token;
    } cases[] = {
        {"1,234.50 USDT", "1,234.50"},
        {"12 ETH", "12"},
        {"sent 5, kept 7 BTC", "7"},
        {"-12.5e3 units", "-12.5e3"},
        {"fee +3 (est.)", "+3"},
        {"1,234,567", "1,234,567"},
        {"1234,567", "234,567"},  // groups after the first comma have exactly three digits
        {"12,34", "34"},
        {"1.5.3", "5.3"},
        {"ratio 1:2", "2"},
        {"v2 token 1e", "1"},
        {"no digits", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extractLooseDecimalToken(c.raw), c.token) << "for \"" << c.raw << "\"";
    }
}

// Each "1." begins a candidate number, so a scan that restarted at every candidate would take
// quadratic time on this text.
TEST(LooseDecimalToken, LongTextsStayLinear) {
    // A text where every position starts a candidate number.
    std::string text;
    // 400,000 characters of "1." and a final "5". Because "1.1.5" holds two points, only the last
    // "1.5" can be the token.
    for (int i = 0; i < 200000; ++i) text += "1.";
    text += "5";
    EXPECT_EQ(extractLooseDecimalToken(text), "1.5");
}

// buildExactDecimalAmount extracts the token, canonicalises it and derives an approximate value
// and a fraction-digit count. For "1,234.50 USDT" the result is exact "1234.5", approx 1234.5 and
// decimals 1, because the trailing zero is not counted. A refused cell gives empty text, NaN and
// no decimals.
TEST(ExactDecimalAmount, CellsOfCsvImport) {
    const struct {
        const char* raw;
        const char* exact;
        double approx;
        std::optional<int> decimals;
    } cases[] = {
        {"1,234.50 USDT", "1234.5", 1234.5, 1},
        {"12 ETH", "12", 12.0, 0},
        {"-0.25", "-0.25", -0.25, 2},
        {"moved 5 then 7 BTC", "7", 7.0, 0},
        {"0.000000000000000000123456789", "0.000000000000000000123456789", 1.23456789e-19, 27},
        {"1e5 wei", "100000", 100000.0, 0},
        {"n/a", "", kNaN, std::nullopt},
        {"", "", kNaN, std::nullopt},
    };
    for (const auto& c : cases) {
        const ExactDecimalAmount a = buildExactDecimalAmount(c.raw);
        EXPECT_EQ(a.exactText, c.exact) << "for \"" << c.raw << "\"";
        // NaN never compares equal to itself, so refused cells are checked with isnan.
        if (std::isnan(c.approx)) {
            EXPECT_TRUE(std::isnan(a.approxValue)) << "for \"" << c.raw << "\"";
        } else {
            EXPECT_EQ(a.approxValue, c.approx) << "for \"" << c.raw << "\"";
        }
        EXPECT_EQ(a.decimals, c.decimals) << "for \"" << c.raw << "\"";
    }
}

// Canonical exact text overrides the value: with "0.000" as the text, a value of 5.0 still counts
// as zero. Text with no canonical form ("abc", "1e-9") leaves the decision to the value. In every
// case here, a non-finite value paired with text that has no canonical form gives no display data.
TEST(AmountPresence, ExactTextDecidesWhenItIsCanonicalisable) {
    const struct {
        double value;
        const char* exact;
        bool nonZero;
        bool display;
    } cases[] = {
        {5.0, "0.000", false, true},  // the exact text wins over the value
        {0.0, "-0.001", true, true},
        {2.0, "abc", true, true},
        {2.0, "1e-9", true, true},  // no canonical form, so the value decides
        {0.0, "", false, true},
        {kNaN, "", false, false},
        {kInf, "", false, false},
        {kNaN, "abc", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasNonZeroAmount(c.value, c.exact), c.nonZero) << c.value << " \"" << c.exact << "\"";
        EXPECT_EQ(hasDisplayAmountData(c.value, c.exact), c.display) << c.value << " \"" << c.exact << "\"";
    }
}

// For amounts below one, the digit count grows until three significant digits show. "0.000012345"
// has four zeros after the point, so it needs 4 + 3 = 7 digits. max acts as a floor and the result
// is clamped to 0..18: 21 leading zeros plus 3 gives 18, and a max of -4 gives 0. A value whose
// shortest text has an exponent counts no leading zeros.
TEST(AmountDisplay, FractionDigitsShowThreeSignificantDigitsOfSmallAmounts) {
    const struct {
        double value;
        const char* exact;
        int max;
        int digits;
    } cases[] = {
        {kNaN, "0.000012345", 3, 7},
        {kNaN, "-0.000012345", 3, 7},
        {kNaN, "5.0001", 3, 3},
        {kNaN, "0.5", 3, 3},
        {kNaN, "0.00012", 7, 7},
        {kNaN, "0.0000000000000000000001", 3, 18},
        {0.001234, "", 0, 5},
        {0.001234, "abc", 0, 5},
        {1e-7, "", 3, 3},  // the value's shortest text has an exponent
        {kNaN, "", 25, 18},
        {kNaN, "", -4, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveAmountFractionDigits(c.value, c.exact, c.max), c.digits)
            << c.value << " \"" << c.exact << "\" max " << c.max;
    }
}

// The 18-digit ceiling decides what survives. "0.000000000000000001" still shows, but a 1 at the
// twentieth place rounds to "0". "0.00000001234" with max 7 needs 7 + 3 digits, giving
// "0.0000000123". The value 1e21 prints in full even though its canonical text is empty. A
// non-finite value with no text gives "-".
TEST(AmountDisplay, FormatsExactTextOrValueInUsEnglish) {
    const struct {
        double value;
        const char* exact;
        int max;
        const char* text;
    } cases[] = {
        {kNaN, "0.000000000000000001", 3, "0.000000000000000001"},
        {kNaN, "0.00000000000000000001", 3, "0"},
        {1e-7, "", 3, "0"},
        {-1e-7, "", 3, "0"},
        {kNaN, "0.000012345", 3, "0.0000123"},
        {kNaN, "1234567.8915", 3, "1,234,567.892"},
        {kNaN, "12.3456789", 7, "12.3456789"},
        {kNaN, "0.00000001234", 7, "0.0000000123"},
        {kNaN, "-0.0005", 3, "-0.0005"},
        {999.0, "1000000", 3, "1,000,000"},  // the exact text wins
        {123.456, "abc", 3, "123.456"},
        {1234.5678, "", 3, "1,234.568"},
        {1.0005, "", 3, "1.001"},  // rounding works on the shortest digits, not the binary value
        {0.000123456, "", 3, "0.000123"},
        {-1234.5, "", 3, "-1,234.5"},
        {1e21, "", 3, "1,000,000,000,000,000,000,000"},
        {-0.0, "", 3, "0"},
        {kNaN, "", 3, "-"},
        {kInf, "", 3, "-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatAmountValue(c.value, c.exact, c.max), c.text)
            << c.value << " \"" << c.exact << "\" max " << c.max;
    }
    // The value-only form follows the same rules, including "-" for non-finite values.
    EXPECT_EQ(formatAmountNumber(0.5), "0.5");
    EXPECT_EQ(formatAmountNumber(12.34567891, 7), "12.3456789");
    EXPECT_EQ(formatAmountNumber(-kInf), "-");
}

// formatNumber shows 0 for NaN and a symbol of its own for infinity, while formatFloat shows "-"
// for both. Both helpers drop the minus on a rounded zero (-0.00025) and carry into a new group
// (999.9995 to "1,000"). They differ on negative halves, where formatNumber rounds -0.0015 away
// from zero.
TEST(NumberDisplay, CountsAndFloats) {
    const struct {
        double value;
        const char* number;
        const char* floatText;
    } cases[] = {
        {kNaN, "0", "-"},
        {kInf, "\u221E", "-"},
        {0.0, "0", "0"},
        {-0.0, "0", "0"},
        {12.0, "12", "12"},
        {1234567.0, "1,234,567", "1,234,567"},
        {-1234.5, "-1,234.5", "-1,234.5"},
        {1234.5678, "1,234.568", "1,234.568"},
        {0.0015, "0.002", "0.002"},
        {-0.0015, "-0.002", "-0.001"},  // formatFloat rounds halves upward
        {-0.00025, "0", "0"},
        {999.9995, "1,000", "1,000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatNumber(c.value), c.number) << c.value;
        EXPECT_EQ(formatFloat(c.value), c.floatText) << c.value;
    }
}

}  // namespace
}  // namespace zarev::wb
