/*
 * Tests the text helpers against fixed cases: length in UTF-16 units, full Unicode upper-casing
 * that can lengthen text, lowered word matching, and turning JSON values into trimmed label text.
 * Labels follow a rule visible in the cases: falsy values (null, false, zero and an empty array)
 * give empty text, while other values render as JavaScript stringification would. Examples are a
 * number losing its trailing zero, an array joined by commas with null as nothing, and an object
 * giving its generic name.
 */
#include "workbench/domain/text_rules.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zarev::wb {
namespace {

// Counts are UTF-16 code units, not bytes or code points, so a character beyond the basic plane
// counts as two units.
TEST(TextRulesTest, LengthsCountUtf16Units) {
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("\xC3\xA9\xE2\x82\xAC"), 2u);
    EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80x"), 3u);
}

// A full mapping can turn one character into several, so the expected text may be longer than the
// input; scripts without case pass through unchanged.
TEST(TextRulesTest, UpperCaseUsesTheFullUnicodeMapping) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"avax c-chain 1", "AVAX C-CHAIN 1"},
        {"stra\xC3\x9F" "e", "STRASSE"},               // ß
        {"\xEF\xAC\x81", "FI"},                          // ﬁ
        {"\xC5\x89", "\xCA\xBC" "N"},                    // ŉ
        {"\xC4\xB1", "I"},                               // dotless i
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},      // été
        {"\xCE\xB1\xCF\x82", "\xCE\x91\xCE\xA3"},        // ας
        {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},            // ᾳ
        {"\xD5\xA1", "\xD4\xB1"},                        // Armenian
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},        // Deseret
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"a\xFF" "b", "A\xFF" "B"},                       // ill-formed bytes are kept
    };
    for (const auto& c : cases) EXPECT_EQ(toUpperText(c.input), c.expected) << c.input;
}

// The lowered form must equal the word exactly, so a letter whose lowering adds a combining mark
// fails even though it looks alike, and a longer word never matches a prefix.
TEST(TextRulesTest, LowerForMatchingAgreesWithFullLowerCaseOnAsciiWords) {
    EXPECT_TRUE(equalsLowerWord("BiTcOiN", "bitcoin"));
    EXPECT_TRUE(equalsLowerWord("\xE2\x84\xAA" "ey", "key"));   // KELVIN SIGN lowers to k
    EXPECT_FALSE(equalsLowerWord("B\xC4\xB0TCOIN", "bitcoin"));  // İ lowers to i + U+0307
    EXPECT_FALSE(equalsLowerWord("bitcoins", "bitcoin"));
    EXPECT_EQ(MatchText("SATOSH\xC4\xB0").view(), "satoshi\xCC\x87");
    EXPECT_EQ(MatchText("\xC3\x84X").view(), "\xC3\x84x");
}

// Surrounding spaces are trimmed after conversion, as the array case shows: its last element keeps
// its inner leading space but loses the trailing one.
TEST(TextRulesTest, CleanLabelReadsValuesAsText) {
    struct Case {
        const char* json;
        std::string_view expected;
    };
    const Case cases[] = {
        {R"("  Hot wallet ")", "Hot wallet"},
        {"null", ""},
        {"false", ""},
        {"true", "true"},
        {"0", ""},
        {"-0.0", ""},
        {"12.50", "12.5"},
        {"1e21", "1e+21"},
        {"[1, null, \" a \"]", "1,, a"},
        {"[]", ""},
        {"{}", "[object Object]"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanLabel(boost::json::parse(c.json)), c.expected) << c.json;
    EXPECT_EQ(cleanLabel(std::string_view("  x  ")), "x");
}

}  // namespace
}  // namespace zarev::wb
