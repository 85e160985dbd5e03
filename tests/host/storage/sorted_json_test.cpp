#include "common/json_writer.h"
#include "host/storage/host_error.h"
#include "host/storage/json_checks.h"
#include "host/storage/sorted_json.h"

#include <gtest/gtest.h>

#include <string>

namespace zarev::host {
namespace {

struct Reference {
    std::string text;
    std::string error;
    std::string protectedMessage;
};

// What a tree gives: parse, write out with sorted keys, check the keys.
Reference throughATree(std::string_view input, unsigned depth) {
    Reference out;
    boost::json::parse_options options;
    options.max_depth = depth;
    boost::json::error_code ec;
    const boost::json::value parsed = boost::json::parse(input, ec, {}, options);
    if (ec) {
        out.error = ec.message();
        return out;
    }
    out.text = writeJsonCompact(parsed, true);
    try {
        checkProtectedKeys(parsed, "Recovery data");
    } catch (const HostError& error) {
        out.protectedMessage = error.what();
    }
    return out;
}

std::string longText() {
    std::string text;
    for (int i = 0; i < 300000; ++i) text += i % 97 == 0 ? "\\\"q\\\\\\n\\u00e9\\ud83d\\ude00" : "abcdefg";
    return text;
}

TEST(SortedJson, GivesWhatATreeGives) {
    const std::string big = longText();
    const std::string cases[] = {
        R"({"b":[1,{"z":1,"y":2}],"a":"x"})",
        "  {\n \"b\" : true , \"a\" : null, \"\" : [ ] , \"c\": {} }  ",
        R"({"k":1,"k":2,"j":{"k":3,"k":{"x":[4]}}})",
        R"([1,-2,18446744073709551615,-9223372036854775808,1.0,1e21,1e-7,0.1,-0.0,3.14159,1E400])",
        R"({"\u00e9":1,"e":2,"\u0000":3,"Z":4,"\ud83d\ude00":5,"\/":"\/\b\f\r\t\u001f"})",
        R"("just a string")",
        "42",
        "{\"s\":\"" + big + "\",\"a\":[\"" + big + "\",{\"b\":\"" + big + "\"}]}",
        // Protected keys at the top, nested, in arrays, hidden by a later duplicate, and in a kept duplicate.
        R"({"api_key":1,"a":2})",
        R"({"z":{"password":1},"a":{"b":[{"ok":1},{"accountEmail":"x"}]}})",
        R"([[{"x":{"etherscanApiKey":""}}]])",
        R"({"a":{"password":1},"a":{"fine":2}})",
        R"({"a":{"fine":2},"a":{"keyringPath":2}})",
        // Faults the parser names.
        "{\"a\":",
        "{\"a\":1} trailing",
        "[1,]",
        "",
        "{\"a\":\"\xff\"}",
        std::string(600, '[') + std::string(600, ']'),
    };
    for (const std::string& input : cases) {
        const Reference expected = throughATree(input, 512);
        std::string error;
        const auto sorted = writeSortedCompactJson(input, 512, error);
        const std::string label = input.substr(0, 80);
        if (!expected.error.empty()) {
            EXPECT_FALSE(sorted) << label;
            EXPECT_EQ(error, expected.error) << label;
            continue;
        }
        ASSERT_TRUE(sorted) << label << ": " << error;
        EXPECT_EQ(sorted->joined(), expected.text) << label;
        EXPECT_EQ(sorted->size, expected.text.size()) << label;
        const std::string message = sorted->protectedPath ? "Recovery data contains a protected credential or account "
                                                            "field: " + *sorted->protectedPath + "."
                                                          : std::string();
        EXPECT_EQ(message, expected.protectedMessage) << label;
    }
}

TEST(SortedJson, TheQuickReadingTakesOnlyTextItGivesBackUnchanged) {
    // A long string as this writer writes it: quotes, backslashes, short and
    // long control escapes, and raw UTF-8.
    std::string canonical;
    for (int i = 0; i < 200000; ++i) canonical += i % 13 == 0 ? "\\\"k\\\"\\\\\\n\\u0001\\t\xC3\xA9" : "abcdefg";
    const std::string taken[] = {
        "{\"s\":\"" + canonical + "\",\"a\":[1,-2,{\"b\":\"" + canonical + "\"}],\"c\":null}",
        " { \"k\" : [ true , false , 123456789012345678 , -5 ] } ",
        R"({"k":1,"k":{"password":2},"a":[[{"x":{"apiKey":""}}]]})",
        R"([{"z":1},{"accountEmail":"x"}])",
    };
    const std::string declined[] = {
        R"({"k":"\/"})",        R"({"k":""})", R"({"k":""})",  R"({"k":"é"})",
        R"({"
":1})",          R"({"k":1.0})",      R"({"k":-0})",        R"({"k":1234567890123456789})",
        R"({"k":01})",          R"({"k":1e2})",      "{\"k\":\"\xC0\xAF\"}", "{\"k\":\"\x01\"}",
        R"({"k":1} x)",         "",                  std::string(600, '[') + std::string(600, ']'),
        R"({"k":tru})",
    };
    for (const std::string& input : taken) {
        const std::string label = input.substr(0, 60);
        const Reference expected = throughATree(input, 512);
        ASSERT_TRUE(expected.error.empty()) << label;
        const auto quick = detail::sortCanonicalJson(input, 512);
        ASSERT_TRUE(quick) << label;
        EXPECT_EQ(quick->joined(), expected.text) << label;
        const std::string message = quick->protectedPath ? "Recovery data contains a protected credential or account "
                                                           "field: " + *quick->protectedPath + "."
                                                         : std::string();
        EXPECT_EQ(message, expected.protectedMessage) << label;
    }
    for (const std::string& input : declined) {
        const auto quick = detail::sortCanonicalJson(input, 512);
        if (!quick) continue;
        // Whatever it does take must still read as the tree does.
        const Reference expected = throughATree(input, 512);
        EXPECT_TRUE(expected.error.empty() && quick->joined() == expected.text) << input.substr(0, 60);
    }
}

// Strings are scanned 64 bytes at a time: each escape, and each byte the
// quick reading declines, at every place around the edges of those chunks.
TEST(SortedJson, EscapesAtEveryPlaceAroundChunkEdges) {
    const struct {
        const char* piece;
        bool taken;
    } pieces[] = {
        {"\\\"", true}, {"\\\\", true}, {"\\n", true},  {"\\t", true},   {"\\u0001", true},
        {"\\\\\\\"", true}, {"\xC3\xA9", true}, {"\\/", false}, {"\x01", false}, {"\\u0041", false},
    };
    for (const auto& piece : pieces) {
        for (std::size_t at = 0; at < 150; ++at) {
            const std::string input =
                "{\"k\":\"" + std::string(at, 'a') + piece.piece + std::string(170 - at, 'x') + "\",\"b\":\"y\"}";
            const auto quick = detail::sortCanonicalJson(input, 512);
            ASSERT_EQ(quick.has_value(), piece.taken) << piece.piece << " at " << at;
            if (quick) {
                EXPECT_EQ(quick->joined(), throughATree(input, 512).text) << piece.piece << " at " << at;
            }
        }
    }
}

// Strings of many megabytes are scanned in two halves on two threads: the
// verdict and the text must be those of one scan from the start, wherever a
// fault or the string's end falls.
TEST(SortedJson, LongStringsScannedInHalvesReadAsOneScan) {
    std::string body;  // about 9 MiB as this writer writes it
    while (body.size() < (std::size_t(9) << 20)) body += "{\\\"id\\\":\\\"1:0\\\",\\n\\u0001\xC3\xA9xyz";
    const std::size_t half = body.size() / 2;
    const auto with = [&](std::size_t at, std::string_view inserted) {
        std::string changed = body;
        changed.insert(at, inserted);
        return "{\"s\":\"" + changed + "\",\"a\":1}";
    };
    const struct {
        const char* name;
        std::string input;
        bool taken;
    } cases[] = {
        {"valid", "{\"s\":\"" + body + "\",\"a\":1}", true},
        {"bad escape in the second half", with(half + 1000, "\\/"), false},
        {"bad escape in the first half", with(1000, "\\/"), false},
        {"invalid UTF-8 in the second half", with(half + 1000, "\xC0\xAF"), false},
        {"raw control character in the first half", with(10, "\x01"), false},
        {"string ending before the middle, another after it",
         "{\"s\":\"" + body.substr(0, body.find("xyz", half - 100)) + "\",\"t\":\"" + body + "\"}", true},
        {"unterminated", "{\"s\":\"" + body, false},
        {"many short strings before the long one", [&] {
             std::string text = "{\"labels\":[";
             for (int i = 0; i < 20000; ++i) text += "\"label " + std::to_string(i) + "\",";
             return text + "\"\"],\"s\":\"" + body + "\"}";
         }(),
         true},
    };
    for (const auto& c : cases) {
        const auto quick = detail::sortCanonicalJson(c.input, 512);
        EXPECT_EQ(quick.has_value(), c.taken) << c.name;
        std::string error;
        const auto sorted = writeSortedCompactJson(c.input, 512, error);
        const Reference expected = throughATree(c.input, 512);
        EXPECT_EQ(sorted.has_value(), expected.error.empty()) << c.name;
        if (sorted && expected.error.empty()) {
            EXPECT_TRUE(sorted->joined() == expected.text) << c.name;
        }
    }
}

}  // namespace
}  // namespace zarev::host
