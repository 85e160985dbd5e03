/*
 * Tests the JSON output helpers: appendJsonNumber against JavaScript number formatting, and
 * appendJsonString against a plain byte-by-byte escaper, including its word-at-a-time scan and the
 * split of long texts into halves. It also covers writeJsonCompact with and without key sorting,
 * and the streaming JsonWriter.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>
#include <limits>

namespace zarev {
namespace {

// JavaScript prints plain decimals from 1e-6 up to below 1e21 and exponent form outside that
// range, hence 1e20 in full but 1e+21, and 0.000001 plain but 1.25e-7; -0 prints as 0, and NaN and
// infinity become null.
TEST(JsonWriter, NumbersAreWrittenAsJavaScriptWritesThem) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},          {-0.0, "0"},           {1.0, "1"},
        {-42.0, "-42"},      {0.1, "0.1"},          {1.5, "1.5"},
        {123456789012.0, "123456789012"},           {1e21, "1e+21"},
        {1e20, "100000000000000000000"},            {1.25e-7, "1.25e-7"},
        {0.000001, "0.000001"}, {2.5e-6, "0.0000025"}, {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        std::string out;
        appendJsonNumber(out, c.value);
        EXPECT_EQ(out, c.text) << "for " << c.value;
    }
}

TEST(JsonWriter, StringsEscapeQuotesBackslashesAndControlsOnly) {
    std::string out;
    appendJsonString(out, "a\"b\\c\n\t\x01 \xC3\xA9/");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001 \xC3\xA9/\"");
}

// Escapes character by character, the plain way.
std::string referenceEscape(std::string_view text) {
    std::string out = "\"";
    // Iterating as unsigned char keeps bytes from 0x80 up out of the control range; as signed char
    // they would be negative and fall below 0x20.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            const char* named = c == '\b' ? "\\b" : c == '\f' ? "\\f" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += named ? named : hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

TEST(JsonWriter, EveryByteEscapesAlikeAtEveryPositionOfAWord) {
    // Plain text is skipped a word at a time; a byte to escape must be found wherever it sits.
    const auto reference = referenceEscape;
    // Each of the 256 byte values is placed at each of 19 positions in a run of 'x', 4864 texts in
    // all, so it lands at every offset inside a word and in the tail.
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'x');
            text[at] = static_cast<char>(byte);
            std::string out;
            appendJsonString(out, text);
            // ASSERT stops at the first mismatch instead of reporting thousands of failures.
            ASSERT_EQ(out, reference(text)) << "byte " << byte << " at " << at;
        }
    }
}

TEST(JsonWriter, TextsDenseWithEscapesMatchThePlainWay) {
    // Several escapes in one word, next to each other and at word ends, at every length.
    const char alphabet[] = {'"', '\\', 'a', '\n', '\x01', '\x1f', ' ', '\xC3', '\xA9', '/'};
    // A fixed-seed linear congruential generator makes the texts the same on every run; its high
    // bits pick from the ten-character alphabet.
    std::uint64_t state = 12345;
    // Lengths 0 to 69, with 40 texts each, give 2800 texts.
    for (std::size_t length = 0; length < 70; ++length) {
        for (int round = 0; round < 40; ++round) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) {
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                text += alphabet[(state >> 33) % sizeof alphabet];
            }
            // Starting from "prefix" checks that appending leaves the existing output intact.
            std::string out = "prefix";
            appendJsonString(out, text);
            ASSERT_EQ(out, "prefix" + referenceEscape(text)) << "length " << length << " round " << round;
        }
    }
}

// Long texts are escaped in two halves at once: escapes right at the split,
// dense or sparse, land where the plain way puts them.
TEST(JsonWriter, LongTextsEscapedInHalvesMatchThePlainWay) {
    // Four MiB plus 13 bytes, an odd length, so the two halves cannot be equal.
    const std::size_t length = (std::size_t(4) << 20) + 13;
    const char alphabet[] = {'"', '\\', 'a', '\n', '\x01', 'b', 'c', '\xC3', '\xA9', 'd'};
    std::uint64_t state = 99;
    for (const bool dense : {true, false}) {
        std::string text(length, 'x');
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The dense text replaces every byte; the sparse one replaces a byte only when the top
            // four bits are zero, about one byte in sixteen.
            if (dense || (state >> 60) == 0) text[i] = alphabet[(state >> 33) % sizeof alphabet];
        }
        // Eighteen quotes straddle the middle, so an escape sits on each side of any split near
        // it.
        for (std::size_t at = length / 2 - 9; at < length / 2 + 9; ++at) text[at] = '"';
        std::string out = "prefix";
        appendJsonString(out, text);
        ASSERT_EQ(out, "prefix" + referenceEscape(text)) << (dense ? "dense" : "sparse");
    }
}

TEST(JsonWriter, SortedCompactOutputOrdersKeysByBytesAtEveryDepth) {
    const auto value = boost::json::parse(R"({ "b": 1, "a": {"z": [ {"y": 2, "x": 1.0} ], "A": null}, "é": true })");
    // Sorting by bytes puts "A" before "z" and the UTF-8 key "é" after every ASCII key; 1.0 is
    // written as 1 in both modes.
    EXPECT_EQ(writeJsonCompact(value, true), R"({"a":{"A":null,"z":[{"x":1,"y":2}]},"b":1,"é":true})");
    // Unsorted output keeps the key order of the source.
    EXPECT_EQ(writeJsonCompact(value, false), R"({"b":1,"a":{"z":[{"y":2,"x":1}],"A":null},"é":true})");
}

TEST(JsonWriter, StreamingWriterKeepsKeyOrderAndSeparators) {
    JsonWriter w;
    w.beginObject().key("path").string("/x").key("list").beginArray().integer(1).null().boolean(false).endArray();
    // number() given NaN writes null, as appendJsonNumber does.
    w.key("nested").beginObject().endObject().key("n").number(std::nan("")).endObject();
    EXPECT_EQ(w.text(), R"({"path":"/x","list":[1,null,false],"nested":{},"n":null})");
}

}  // namespace
}  // namespace zarev
