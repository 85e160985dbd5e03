#include "workbench/graph/graph_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zarev::wb {
namespace {

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The folded hash is the hash of the text with its ASCII letters lowered, at
// every length around the word size and at the edges of the letter ranges.
TEST(GraphIndex, FoldedHashIsTheHashOfTheLoweredText) {
    const std::vector<std::string> texts = {
        "",
        "A",
        "@AZ[`az{",
        "0xABCDEF12",
        "0xAbCdEf123",
        "TWzvLxSHRJ4Rrj1Z3BiNUhGHbwLB8kyVKm",
        "\xC3\x84\xC3\x96-\xE2\x84\xAA-Stra\xC3\x9F" "E",
        "ethereum:0xAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
        std::string("A\0B\x7F\x80\xFFZ", 7),
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(hashFoldedText64(text), hashText64(lowerAscii(text))) << text;
        EXPECT_EQ(hashFoldedText64(text), hashFoldedText64(lowerAscii(text))) << text;
    }
    EXPECT_NE(hashText64("0xABC"), hashText64("0xabc"));
    EXPECT_NE(hashText64("abcdefgh1"), hashText64("abcdefgh2"));
    EXPECT_NE(hashText64("abcdefgh"), hashText64(std::string("abcdefgh\0", 9)));
}

// Keys and values live side by side; every key, zero included, finds its value
// after the table has grown many times.
TEST(GraphIndex, FlatIndexKeepsEveryKeyThroughGrowth) {
    FlatIndex<std::uint32_t> index(1);
    for (std::uint32_t i = 0; i < 5000; ++i) {
        const auto [value, inserted] = index.insert(static_cast<std::uint64_t>(i) * 0x10000, i);
        EXPECT_TRUE(inserted);
        EXPECT_EQ(*value, i);
    }
    EXPECT_FALSE(index.insert(0, 99).second);
    EXPECT_EQ(index.size(), 5000u);
    for (std::uint32_t i = 0; i < 5000; ++i) {
        const std::uint32_t* value = index.find(static_cast<std::uint64_t>(i) * 0x10000);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, i);
    }
    EXPECT_EQ(index.find(12345), nullptr);
}

}  // namespace
}  // namespace zarev::wb
