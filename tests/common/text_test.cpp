#include "common/text.h"

#include <gtest/gtest.h>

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

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimWhitespace("  \t\n x y \r\n"), "x y");
    EXPECT_EQ(trimWhitespace("\xC2\xA0\xE3\x80\x80name\xE2\x80\x8A"), "name");  // NBSP, ideographic, hair space
    EXPECT_EQ(trimWhitespace("\xE2\x80\x8Bzero-width\xE2\x80\x8B"), "\xE2\x80\x8Bzero-width\xE2\x80\x8B");
    EXPECT_EQ(trimWhitespace("   "), "");
    EXPECT_EQ(trimWhitespace("\xFF "), "\xFF");
}

}  // namespace
}  // namespace zarev
