#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zarev {
namespace {

TEST(Text, Utf8Validity) {
    EXPECT_TRUE(isValidUtf8("plain"));
    EXPECT_TRUE(isValidUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xC3"));              // truncated
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_EQ(toValidUtf8Lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

// Long ASCII runs are skipped in strides: a sequence anywhere in them, valid
// or not, must still be judged.
TEST(Text, Utf8ValidityAtEveryPlaceInLongText) {
    // A text that ends where a stride ends, read from a longer one.
    const std::string padded = std::string(64, 'a') + "\xFF";
    EXPECT_TRUE(isValidUtf8(std::string_view(padded).substr(0, 64)));
    for (std::size_t at = 0; at < 72; ++at) {
        std::string text(80, 'a');
        text.replace(at, 2, "\xC3\xA9");
        EXPECT_TRUE(isValidUtf8(text)) << at;
        text[at + 1] = 'a';  // truncated
        EXPECT_FALSE(isValidUtf8(text)) << at;
        text[at] = '\xFF';
        EXPECT_FALSE(isValidUtf8(text)) << at;
    }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimWhitespace("  \t\n x y \r\n"), "x y");
    EXPECT_EQ(trimWhitespace("\xC2\xA0\xE3\x80\x80name\xE2\x80\x8A"), "name");  // NBSP, ideographic, hair space
    EXPECT_EQ(trimWhitespace("\xE2\x80\x8Bzero-width\xE2\x80\x8B"), "\xE2\x80\x8Bzero-width\xE2\x80\x8B");
    EXPECT_EQ(trimWhitespace("   "), "");
    EXPECT_EQ(trimWhitespace("\xFF "), "\xFF");
}

}  // namespace
}  // namespace zarev
