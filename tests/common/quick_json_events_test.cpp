#include "common/quick_json_events.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>

namespace zarev {
namespace {

namespace json = boost::json;

// What the quick reader builds is what the parser builds, member order and
// number kinds included; what it declines the parser still reads.
TEST(QuickParseJson, BuildsWhatTheParserBuildsOrLeavesTheText) {
    std::string longEscaped = "\"";
    for (int i = 0; i < 20000; ++i) longEscaped += "{\\\"k" + std::to_string(i) + "\\\":\\\"v\\u00e9\\n\\\"},";
    longEscaped += "\"";
    const struct {
        const char* name;
        std::string text;
        bool quick;
    } cases[] = {
        {"object in order with duplicates", R"({"b":1,"a":[true,false,null],"b":{"c":"d"}})", true},
        {"numbers of each kind", R"([0,-0.0,7,-12,123456789012345678,1.5,-2e-3,1E2,0.1])", true},
        {"escapes in keys and values", R"({"k\u00e9\/\"":"a\b\f\n\r\t\\\/\u0041\u20ac\u0000"})", true},
        {"long escaped string in parts", "{\"snapshot\":" + longEscaped + "}", true},
        {"white space", " \n[ 1 ,\t{ \"a\" : \"b\" } ]\r\n", true},
        {"empty containers", R"({"a":{},"b":[],"c":""})", true},
        {"large integer", "[9223372036854775807,18446744073709551615]", false},
        {"minus zero", "[-0]", false},
        {"surrogates", R"(["\ud83d\ude00"])", false},
        {"invalid", "[1,", false},
    };
    for (const auto& c : cases) {
        const auto quick = quickParseJson(c.text, 64, json::make_shared_resource<json::monotonic_resource>());
        EXPECT_EQ(quick.has_value(), c.quick) << c.name;
        json::error_code ec;
        const json::value parsed = json::parse(c.text, ec);
        if (quick) {
            ASSERT_FALSE(ec) << c.name;
            EXPECT_EQ(json::serialize(*quick), json::serialize(parsed)) << c.name;
        }
    }
}

// Escaped strings are read in chunks: every kind of escape and stray byte,
// at every place around the chunks' edges, in values and in keys, reads as
// the parser reads it, or is left to the parser when the quick reader cannot.
TEST(QuickParseJson, EscapesAtEveryPlaceAroundChunkEdges) {
    const struct {
        const char* piece;
        bool quick;  // false: declined (the parser decides)
    } pieces[] = {
        {"\\\"", true}, {"\\\\", true}, {"\\/", true},     {"\\n", true},      {"\\t", true},
        {"\\u00e9", true}, {"\\u0041", true}, {"\xC3\xA9", true}, {"\\\\\\\"", true}, {"\\ud83d\\ude00", false},
        {"\x01", false},   {"\\q", false},    {"\xFF", false},     {"\\u12", false},
    };
    for (const auto& piece : pieces) {
        for (std::size_t at = 0; at < 150; ++at) {
            const std::string inner = std::string(at, 'a') + piece.piece + std::string(170 - at, 'x') + "\\\"";
            for (const std::string& text : {"[\"" + inner + "\",\"c\"]", "{\"" + inner + "\":1}"}) {
                const auto quick = quickParseJson(text, 64, {});
                json::error_code ec;
                const json::value parsed = json::parse(text, ec);
                if (piece.quick) {
                    ASSERT_TRUE(quick.has_value()) << piece.piece << " at " << at;
                    EXPECT_EQ(json::serialize(*quick), json::serialize(parsed)) << piece.piece << " at " << at;
                } else {
                    EXPECT_FALSE(quick.has_value()) << piece.piece << " at " << at;
                }
            }
        }
    }
}

TEST(QuickParseJson, DeepNestingIsLeftToTheParser) {
    const std::string deep = std::string(10, '[') + std::string(10, ']');
    EXPECT_TRUE(quickParseJson(deep, 11, {}).has_value());
    EXPECT_FALSE(quickParseJson(deep, 10, {}).has_value());
}

}  // namespace
}  // namespace zarev
