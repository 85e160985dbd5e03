/*
 * Implements the rules declared in text_rules.h over UTF-8 text, decoding each non-ASCII sequence
 * with sequenceAt and copying ill-formed bytes unchanged. Upper casing looks a code point up first
 * in kUpperMulti, whose mappings expand to several code points, then in the run table kUpperRuns.
 * Lower casing uses kLowerRuns plus two cases handled in code: U+0130 and the final-sigma choice
 * for U+03A3. isCased ties the two directions together by asking both lowerCodePoint and
 * toUpperText whether a code point changes. Label text comes from appendValueText and
 * appendJoined, which call each other to flatten nested lists.
 */
#include "workbench/domain/text_rules.h"

#include "common/text.h"
#include "common/js_number.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <cstdint>

namespace zarev::wb {

namespace {

// Decodes the well-formed sequence at `pos`; 0 when ill-formed.
std::size_t sequenceAt(std::string_view s, std::size_t pos, char32_t& cp) {
    // next starts at pos so that, once decodeUtf8 has advanced it, next - pos is the byte length
    // of the sequence just read.
    std::size_t next = pos;
    cp = decodeUtf8(s, next);
    const std::size_t len = next - pos;
    // decodeUtf8 gives U+FFFD and one byte for an ill-formed sequence; a real
    // U+FFFD takes three.
    if (cp == 0xFFFD && len != 3) return 0;
    // Callers advance by this length; 0 tells them to copy one raw byte and move on by one. Even
    // when 0 is returned, cp still holds what decodeUtf8 produced.
    return len;
}

// Upper-case mappings to one code point: `first` to `last` in steps of `step`
// map to cp + delta. Unicode 15.0.
struct UpperRun {
    // kUpperRuns must stay sorted by this field with no overlapping runs, because the lookup only
    // checks the one run starting at or before cp.
    std::uint32_t first;
    std::uint32_t last;
    // Signed because many mappings move down; it is added in 64-bit arithmetic at the lookup.
    std::int32_t delta;
    // 1 maps every code point of the run; 2 maps only those an even distance from `first` and
    // leaves the others unmapped.
    std::uint32_t step;
};

// Searched with std::upper_bound on `first`, so entries must stay in ascending order.
constexpr UpperRun kUpperRuns[] = {
    {0x00B5, 0x00B5, 743, 1}, {0x00E0, 0x00F6, -32, 1}, {0x00F8, 0x00FE, -32, 1},
    {0x00FF, 0x00FF, 121, 1}, {0x0101, 0x012F, -1, 2}, {0x0131, 0x0131, -232, 1},
    {0x0133, 0x0137, -1, 2}, {0x013A, 0x0148, -1, 2}, {0x014B, 0x0177, -1, 2},
    {0x017A, 0x017E, -1, 2}, {0x017F, 0x017F, -300, 1}, {0x0180, 0x0180, 195, 1},
    {0x0183, 0x0185, -1, 2}, {0x0188, 0x0188, -1, 1}, {0x018C, 0x018C, -1, 1},
    {0x0192, 0x0192, -1, 1}, {0x0195, 0x0195, 97, 1}, {0x0199, 0x0199, -1, 1},
    {0x019A, 0x019A, 163, 1}, {0x019E, 0x019E, 130, 1}, {0x01A1, 0x01A5, -1, 2},
    {0x01A8, 0x01A8, -1, 1}, {0x01AD, 0x01AD, -1, 1}, {0x01B0, 0x01B0, -1, 1},
    {0x01B4, 0x01B6, -1, 2}, {0x01B9, 0x01B9, -1, 1}, {0x01BD, 0x01BD, -1, 1},
    {0x01BF, 0x01BF, 56, 1}, {0x01C5, 0x01C5, -1, 1}, {0x01C6, 0x01C6, -2, 1},
    {0x01C8, 0x01C8, -1, 1}, {0x01C9, 0x01C9, -2, 1}, {0x01CB, 0x01CB, -1, 1},
    {0x01CC, 0x01CC, -2, 1}, {0x01CE, 0x01DC, -1, 2}, {0x01DD, 0x01DD, -79, 1},
    {0x01DF, 0x01EF, -1, 2}, {0x01F2, 0x01F2, -1, 1}, {0x01F3, 0x01F3, -2, 1},
    {0x01F5, 0x01F5, -1, 1}, {0x01F9, 0x021F, -1, 2}, {0x0223, 0x0233, -1, 2},
    {0x023C, 0x023C, -1, 1}, {0x023F, 0x0240, 10815, 1}, {0x0242, 0x0242, -1, 1},
    {0x0247, 0x024F, -1, 2}, {0x0250, 0x0250, 10783, 1}, {0x0251, 0x0251, 10780, 1},
    {0x0252, 0x0252, 10782, 1}, {0x0253, 0x0253, -210, 1}, {0x0254, 0x0254, -206, 1},
    {0x0256, 0x0257, -205, 1}, {0x0259, 0x0259, -202, 1}, {0x025B, 0x025B, -203, 1},
    {0x025C, 0x025C, 42319, 1}, {0x0260, 0x0260, -205, 1}, {0x0261, 0x0261, 42315, 1},
    {0x0263, 0x0263, -207, 1}, {0x0265, 0x0265, 42280, 1}, {0x0266, 0x0266, 42308, 1},
    {0x0268, 0x0268, -209, 1}, {0x0269, 0x0269, -211, 1}, {0x026A, 0x026A, 42308, 1},
    {0x026B, 0x026B, 10743, 1}, {0x026C, 0x026C, 42305, 1}, {0x026F, 0x026F, -211, 1},
    {0x0271, 0x0271, 10749, 1}, {0x0272, 0x0272, -213, 1}, {0x0275, 0x0275, -214, 1},
    {0x027D, 0x027D, 10727, 1}, {0x0280, 0x0280, -218, 1}, {0x0282, 0x0282, 42307, 1},
    {0x0283, 0x0283, -218, 1}, {0x0287, 0x0287, 42282, 1}, {0x0288, 0x0288, -218, 1},
    {0x0289, 0x0289, -69, 1}, {0x028A, 0x028B, -217, 1}, {0x028C, 0x028C, -71, 1},
    {0x0292, 0x0292, -219, 1}, {0x029D, 0x029D, 42261, 1}, {0x029E, 0x029E, 42258, 1},
    {0x0345, 0x0345, 84, 1}, {0x0371, 0x0373, -1, 2}, {0x0377, 0x0377, -1, 1},
    {0x037B, 0x037D, 130, 1}, {0x03AC, 0x03AC, -38, 1}, {0x03AD, 0x03AF, -37, 1},
    {0x03B1, 0x03C1, -32, 1}, {0x03C2, 0x03C2, -31, 1}, {0x03C3, 0x03CB, -32, 1},
    {0x03CC, 0x03CC, -64, 1}, {0x03CD, 0x03CE, -63, 1}, {0x03D0, 0x03D0, -62, 1},
    {0x03D1, 0x03D1, -57, 1}, {0x03D5, 0x03D5, -47, 1}, {0x03D6, 0x03D6, -54, 1},
    {0x03D7, 0x03D7, -8, 1}, {0x03D9, 0x03EF, -1, 2}, {0x03F0, 0x03F0, -86, 1},
    {0x03F1, 0x03F1, -80, 1}, {0x03F2, 0x03F2, 7, 1}, {0x03F3, 0x03F3, -116, 1},
    {0x03F5, 0x03F5, -96, 1}, {0x03F8, 0x03F8, -1, 1}, {0x03FB, 0x03FB, -1, 1},
    {0x0430, 0x044F, -32, 1}, {0x0450, 0x045F, -80, 1}, {0x0461, 0x0481, -1, 2},
    {0x048B, 0x04BF, -1, 2}, {0x04C2, 0x04CE, -1, 2}, {0x04CF, 0x04CF, -15, 1},
    {0x04D1, 0x052F, -1, 2}, {0x0561, 0x0586, -48, 1}, {0x10D0, 0x10FA, 3008, 1},
    {0x10FD, 0x10FF, 3008, 1}, {0x13F8, 0x13FD, -8, 1}, {0x1C80, 0x1C80, -6254, 1},
    {0x1C81, 0x1C81, -6253, 1}, {0x1C82, 0x1C82, -6244, 1}, {0x1C83, 0x1C84, -6242, 1},
    {0x1C85, 0x1C85, -6243, 1}, {0x1C86, 0x1C86, -6236, 1}, {0x1C87, 0x1C87, -6181, 1},
    {0x1C88, 0x1C88, 35266, 1}, {0x1D79, 0x1D79, 35332, 1}, {0x1D7D, 0x1D7D, 3814, 1},
    {0x1D8E, 0x1D8E, 35384, 1}, {0x1E01, 0x1E95, -1, 2}, {0x1E9B, 0x1E9B, -59, 1},
    {0x1EA1, 0x1EFF, -1, 2}, {0x1F00, 0x1F07, 8, 1}, {0x1F10, 0x1F15, 8, 1},
    {0x1F20, 0x1F27, 8, 1}, {0x1F30, 0x1F37, 8, 1}, {0x1F40, 0x1F45, 8, 1},
    {0x1F51, 0x1F57, 8, 2}, {0x1F60, 0x1F67, 8, 1}, {0x1F70, 0x1F71, 74, 1},
    {0x1F72, 0x1F75, 86, 1}, {0x1F76, 0x1F77, 100, 1}, {0x1F78, 0x1F79, 128, 1},
    {0x1F7A, 0x1F7B, 112, 1}, {0x1F7C, 0x1F7D, 126, 1}, {0x1FB0, 0x1FB1, 8, 1},
    {0x1FBE, 0x1FBE, -7205, 1}, {0x1FD0, 0x1FD1, 8, 1}, {0x1FE0, 0x1FE1, 8, 1},
    {0x1FE5, 0x1FE5, 7, 1}, {0x214E, 0x214E, -28, 1}, {0x2170, 0x217F, -16, 1},
    {0x2184, 0x2184, -1, 1}, {0x24D0, 0x24E9, -26, 1}, {0x2C30, 0x2C5F, -48, 1},
    {0x2C61, 0x2C61, -1, 1}, {0x2C65, 0x2C65, -10795, 1}, {0x2C66, 0x2C66, -10792, 1},
    {0x2C68, 0x2C6C, -1, 2}, {0x2C73, 0x2C73, -1, 1}, {0x2C76, 0x2C76, -1, 1},
    {0x2C81, 0x2CE3, -1, 2}, {0x2CEC, 0x2CEE, -1, 2}, {0x2CF3, 0x2CF3, -1, 1},
    {0x2D00, 0x2D25, -7264, 1}, {0x2D27, 0x2D27, -7264, 1}, {0x2D2D, 0x2D2D, -7264, 1},
    {0xA641, 0xA66D, -1, 2}, {0xA681, 0xA69B, -1, 2}, {0xA723, 0xA72F, -1, 2},
    {0xA733, 0xA76F, -1, 2}, {0xA77A, 0xA77C, -1, 2}, {0xA77F, 0xA787, -1, 2},
    {0xA78C, 0xA78C, -1, 1}, {0xA791, 0xA793, -1, 2}, {0xA794, 0xA794, 48, 1},
    {0xA797, 0xA7A9, -1, 2}, {0xA7B5, 0xA7C3, -1, 2}, {0xA7C8, 0xA7CA, -1, 2},
    {0xA7D1, 0xA7D1, -1, 1}, {0xA7D7, 0xA7D9, -1, 2}, {0xA7F6, 0xA7F6, -1, 1},
    {0xAB53, 0xAB53, -928, 1}, {0xAB70, 0xABBF, -38864, 1}, {0xFF41, 0xFF5A, -32, 1},
    {0x10428, 0x1044F, -40, 1}, {0x104D8, 0x104FB, -40, 1}, {0x10597, 0x105A1, -39, 1},
    {0x105A3, 0x105B1, -39, 1}, {0x105B3, 0x105B9, -39, 1}, {0x105BB, 0x105BC, -39, 1},
    {0x10CC0, 0x10CF2, -64, 1}, {0x118C0, 0x118DF, -32, 1}, {0x16E60, 0x16E7F, -32, 1},
    {0x1E922, 0x1E943, -34, 1},
};

// Upper-case mappings to several code points (SpecialCasing.txt, unconditional).
struct UpperMulti {
    std::uint32_t cp;
    // Unused trailing slots are 0, which appendUpperCodePoint skips; no mapping holds more than
    // three code points.
    std::array<char32_t, 3> to;
};

// Sorted by cp for the std::lower_bound in appendUpperCodePoint; an entry here wins over any run
// covering the same code point because it is checked first.
constexpr UpperMulti kUpperMulti[] = {
    {0x00DF, {0x0053, 0x0053}}, {0x0149, {0x02BC, 0x004E}},
    {0x01F0, {0x004A, 0x030C}}, {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}}, {0x1E97, {0x0054, 0x0308}},
    {0x1E98, {0x0057, 0x030A}}, {0x1E99, {0x0059, 0x030A}},
    {0x1E9A, {0x0041, 0x02BE}}, {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}},
    {0x1F56, {0x03A5, 0x0313, 0x0342}}, {0x1F80, {0x1F08, 0x0399}},
    {0x1F81, {0x1F09, 0x0399}}, {0x1F82, {0x1F0A, 0x0399}},
    {0x1F83, {0x1F0B, 0x0399}}, {0x1F84, {0x1F0C, 0x0399}},
    {0x1F85, {0x1F0D, 0x0399}}, {0x1F86, {0x1F0E, 0x0399}},
    {0x1F87, {0x1F0F, 0x0399}}, {0x1F88, {0x1F08, 0x0399}},
    {0x1F89, {0x1F09, 0x0399}}, {0x1F8A, {0x1F0A, 0x0399}},
    {0x1F8B, {0x1F0B, 0x0399}}, {0x1F8C, {0x1F0C, 0x0399}},
    {0x1F8D, {0x1F0D, 0x0399}}, {0x1F8E, {0x1F0E, 0x0399}},
    {0x1F8F, {0x1F0F, 0x0399}}, {0x1F90, {0x1F28, 0x0399}},
    {0x1F91, {0x1F29, 0x0399}}, {0x1F92, {0x1F2A, 0x0399}},
    {0x1F93, {0x1F2B, 0x0399}}, {0x1F94, {0x1F2C, 0x0399}},
    {0x1F95, {0x1F2D, 0x0399}}, {0x1F96, {0x1F2E, 0x0399}},
    {0x1F97, {0x1F2F, 0x0399}}, {0x1F98, {0x1F28, 0x0399}},
    {0x1F99, {0x1F29, 0x0399}}, {0x1F9A, {0x1F2A, 0x0399}},
    {0x1F9B, {0x1F2B, 0x0399}}, {0x1F9C, {0x1F2C, 0x0399}},
    {0x1F9D, {0x1F2D, 0x0399}}, {0x1F9E, {0x1F2E, 0x0399}},
    {0x1F9F, {0x1F2F, 0x0399}}, {0x1FA0, {0x1F68, 0x0399}},
    {0x1FA1, {0x1F69, 0x0399}}, {0x1FA2, {0x1F6A, 0x0399}},
    {0x1FA3, {0x1F6B, 0x0399}}, {0x1FA4, {0x1F6C, 0x0399}},
    {0x1FA5, {0x1F6D, 0x0399}}, {0x1FA6, {0x1F6E, 0x0399}},
    {0x1FA7, {0x1F6F, 0x0399}}, {0x1FA8, {0x1F68, 0x0399}},
    {0x1FA9, {0x1F69, 0x0399}}, {0x1FAA, {0x1F6A, 0x0399}},
    {0x1FAB, {0x1F6B, 0x0399}}, {0x1FAC, {0x1F6C, 0x0399}},
    {0x1FAD, {0x1F6D, 0x0399}}, {0x1FAE, {0x1F6E, 0x0399}},
    {0x1FAF, {0x1F6F, 0x0399}}, {0x1FB2, {0x1FBA, 0x0399}},
    {0x1FB3, {0x0391, 0x0399}}, {0x1FB4, {0x0386, 0x0399}},
    {0x1FB6, {0x0391, 0x0342}}, {0x1FB7, {0x0391, 0x0342, 0x0399}},
    {0x1FBC, {0x0391, 0x0399}}, {0x1FC2, {0x1FCA, 0x0399}},
    {0x1FC3, {0x0397, 0x0399}}, {0x1FC4, {0x0389, 0x0399}},
    {0x1FC6, {0x0397, 0x0342}}, {0x1FC7, {0x0397, 0x0342, 0x0399}},
    {0x1FCC, {0x0397, 0x0399}}, {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}}, {0x1FE4, {0x03A1, 0x0313}},
    {0x1FE6, {0x03A5, 0x0342}}, {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399}}, {0x1FF3, {0x03A9, 0x0399}},
    {0x1FF4, {0x038F, 0x0399}}, {0x1FF6, {0x03A9, 0x0342}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399}},
    {0xFB00, {0x0046, 0x0046}}, {0xFB01, {0x0046, 0x0049}},
    {0xFB02, {0x0046, 0x004C}}, {0xFB03, {0x0046, 0x0046, 0x0049}},
    {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054}},
    {0xFB06, {0x0053, 0x0054}}, {0xFB13, {0x0544, 0x0546}},
    {0xFB14, {0x0544, 0x0535}}, {0xFB15, {0x0544, 0x053B}},
    {0xFB16, {0x054E, 0x0546}}, {0xFB17, {0x0544, 0x053D}},
};

// Appends the upper case of one well-formed code point. Example with the run {0x0101, 0x012F, -1,
// 2}: 0x0103 is in range and (0x0103 - 0x0101) % 2 == 0, so 0x0102 is appended; 0x0102 fails the
// step test and is copied unchanged.
void appendUpperCodePoint(std::string& out, char32_t cp) {
    const auto multi = std::lower_bound(std::begin(kUpperMulti), std::end(kUpperMulti), cp,
                                        [](const UpperMulti& m, char32_t c) { return m.cp < c; });
    // lower_bound returns the first entry whose cp is not below the target, so the equality check
    // tells a hit from a neighbour.
    if (multi != std::end(kUpperMulti) && multi->cp == cp) {
        for (char32_t c : multi->to) {
            // Skips the zero padding of the shorter mappings.
            if (c != 0) appendUtf8(out, c);
        }
        return;
    }
    // upper_bound finds the first run starting after cp; the only candidate is the run just before
    // it, if any.
    const auto run = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                                      [](char32_t c, const UpperRun& r) { return c < r.first; });
    if (run != std::begin(kUpperRuns)) {
        const UpperRun& r = *(run - 1);
        // The unsigned subtraction cannot wrap because upper_bound guarantees r.first <= cp.
        if (cp <= r.last && (cp - r.first) % r.step == 0) {
            // Widened to signed 64 bits so that a negative delta subtracts instead of mixing
            // signed and unsigned 32-bit operands.
            appendUtf8(out, static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta));
            return;
        }
    }
    // Code points below the first run, in gaps, past a run's end or off its step have no upper
    // case and are copied.
    appendUtf8(out, cp);
}

// Declared ahead because it and appendValueText call each other for lists nested in lists.
void appendJoined(std::string& out, const boost::json::value& value);

// Appends a value's text the way JavaScript's String conversion of an array's items gives it.
void appendValueText(std::string& out, const boost::json::value& value) {
    switch (value.kind()) {
        // Null adds nothing, so [1, null, 2] becomes "1,,2".
        case boost::json::kind::null: break;
        case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
        // Integers pass through double, so those beyond 2^53 print as the nearest double.
        case boost::json::kind::int64: appendJsNumberText(out, static_cast<double>(value.get_int64())); break;
        case boost::json::kind::uint64: appendJsNumberText(out, static_cast<double>(value.get_uint64())); break;
        case boost::json::kind::double_: appendJsNumberText(out, value.get_double()); break;
        case boost::json::kind::string: out += value.get_string(); break;
        // Nested lists flatten: [[1, 2], 3] gives "1,2,3".
        case boost::json::kind::array: appendJoined(out, value); break;
        case boost::json::kind::object: out += "[object Object]"; break;
    }
}

// Commas go only between items, so an empty list appends nothing and [5] appends just "5".
void appendJoined(std::string& out, const boost::json::value& value) {
    bool first = true;
    for (const auto& item : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        appendValueText(out, item);
    }
}


// Lower-case mappings to one code point above U+007F: `first` to `last` in
// steps of `step` map to cp + delta. Generated from String.prototype.toLowerCase
// of a JavaScript engine with Unicode 15.
struct LowerRun {
    // Same layout and sorting rule as UpperRun; the table has no ASCII entries, so callers lower A
    // to Z themselves.
    std::uint32_t first;
    std::uint32_t last;
    std::int32_t delta;
    std::uint32_t step;
};

// Kept ascending by `first` for the std::upper_bound in lowerCodePoint.
constexpr LowerRun kLowerRuns[] = {
    {0x00C0, 0x00D6, 32, 1}, {0x00D8, 0x00DE, 32, 1}, {0x0100, 0x012E, 1, 2},
    {0x0132, 0x0136, 1, 2}, {0x0139, 0x0147, 1, 2}, {0x014A, 0x0176, 1, 2},
    {0x0178, 0x0178, -121, 1}, {0x0179, 0x017D, 1, 2}, {0x0181, 0x0181, 210, 1},
    {0x0182, 0x0184, 1, 2}, {0x0186, 0x0186, 206, 1}, {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 205, 1}, {0x018B, 0x018B, 1, 1}, {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1}, {0x0190, 0x0190, 203, 1}, {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 205, 1}, {0x0194, 0x0194, 207, 1}, {0x0196, 0x0196, 211, 1},
    {0x0197, 0x0197, 209, 1}, {0x0198, 0x0198, 1, 1}, {0x019C, 0x019C, 211, 1},
    {0x019D, 0x019D, 213, 1}, {0x019F, 0x019F, 214, 1}, {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1}, {0x01A7, 0x01A7, 1, 1}, {0x01A9, 0x01A9, 218, 1},
    {0x01AC, 0x01AC, 1, 1}, {0x01AE, 0x01AE, 218, 1}, {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 217, 1}, {0x01B3, 0x01B5, 1, 2}, {0x01B7, 0x01B7, 219, 1},
    {0x01B8, 0x01B8, 1, 1}, {0x01BC, 0x01BC, 1, 1}, {0x01C4, 0x01C4, 2, 1},
    {0x01C5, 0x01C5, 1, 1}, {0x01C7, 0x01C7, 2, 1}, {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 2, 1}, {0x01CB, 0x01DB, 1, 2}, {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1}, {0x01F2, 0x01F4, 1, 2}, {0x01F6, 0x01F6, -97, 1},
    {0x01F7, 0x01F7, -56, 1}, {0x01F8, 0x021E, 1, 2}, {0x0220, 0x0220, -130, 1},
    {0x0222, 0x0232, 1, 2}, {0x023A, 0x023A, 10795, 1}, {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, -163, 1}, {0x023E, 0x023E, 10792, 1}, {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1}, {0x0244, 0x0244, 69, 1}, {0x0245, 0x0245, 71, 1},
    {0x0246, 0x024E, 1, 2}, {0x0370, 0x0372, 1, 2}, {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 116, 1}, {0x0386, 0x0386, 38, 1}, {0x0388, 0x038A, 37, 1},
    {0x038C, 0x038C, 64, 1}, {0x038E, 0x038F, 63, 1}, {0x0391, 0x03A1, 32, 1},
    {0x03A3, 0x03AB, 32, 1}, {0x03CF, 0x03CF, 8, 1}, {0x03D8, 0x03EE, 1, 2},
    {0x03F4, 0x03F4, -60, 1}, {0x03F7, 0x03F7, 1, 1}, {0x03F9, 0x03F9, -7, 1},
    {0x03FA, 0x03FA, 1, 1}, {0x03FD, 0x03FF, -130, 1}, {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1}, {0x0460, 0x0480, 1, 2}, {0x048A, 0x04BE, 1, 2},
    {0x04C0, 0x04C0, 15, 1}, {0x04C1, 0x04CD, 1, 2}, {0x04D0, 0x052E, 1, 2},
    {0x0531, 0x0556, 48, 1}, {0x10A0, 0x10C5, 7264, 1}, {0x10C7, 0x10C7, 7264, 1},
    {0x10CD, 0x10CD, 7264, 1}, {0x13A0, 0x13EF, 38864, 1}, {0x13F0, 0x13F5, 8, 1},
    {0x1C89, 0x1C89, 1, 1}, {0x1C90, 0x1CBA, -3008, 1}, {0x1CBD, 0x1CBF, -3008, 1},
    {0x1E00, 0x1E94, 1, 2}, {0x1E9E, 0x1E9E, -7615, 1}, {0x1EA0, 0x1EFE, 1, 2},
    {0x1F08, 0x1F0F, -8, 1}, {0x1F18, 0x1F1D, -8, 1}, {0x1F28, 0x1F2F, -8, 1},
    {0x1F38, 0x1F3F, -8, 1}, {0x1F48, 0x1F4D, -8, 1}, {0x1F59, 0x1F5F, -8, 2},
    {0x1F68, 0x1F6F, -8, 1}, {0x1F88, 0x1F8F, -8, 1}, {0x1F98, 0x1F9F, -8, 1},
    {0x1FA8, 0x1FAF, -8, 1}, {0x1FB8, 0x1FB9, -8, 1}, {0x1FBA, 0x1FBB, -74, 1},
    {0x1FBC, 0x1FBC, -9, 1}, {0x1FC8, 0x1FCB, -86, 1}, {0x1FCC, 0x1FCC, -9, 1},
    {0x1FD8, 0x1FD9, -8, 1}, {0x1FDA, 0x1FDB, -100, 1}, {0x1FE8, 0x1FE9, -8, 1},
    {0x1FEA, 0x1FEB, -112, 1}, {0x1FEC, 0x1FEC, -7, 1}, {0x1FF8, 0x1FF9, -128, 1},
    {0x1FFA, 0x1FFB, -126, 1}, {0x1FFC, 0x1FFC, -9, 1}, {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1}, {0x212B, 0x212B, -8262, 1}, {0x2132, 0x2132, 28, 1},
    {0x2160, 0x216F, 16, 1}, {0x2183, 0x2183, 1, 1}, {0x24B6, 0x24CF, 26, 1},
    {0x2C00, 0x2C2F, 48, 1}, {0x2C60, 0x2C60, 1, 1}, {0x2C62, 0x2C62, -10743, 1},
    {0x2C63, 0x2C63, -3814, 1}, {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},
    {0x2C6D, 0x2C6D, -10780, 1}, {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1},
    {0x2C70, 0x2C70, -10782, 1}, {0x2C72, 0x2C72, 1, 1}, {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, -10815, 1}, {0x2C80, 0x2CE2, 1, 2}, {0x2CEB, 0x2CED, 1, 2},
    {0x2CF2, 0x2CF2, 1, 1}, {0xA640, 0xA66C, 1, 2}, {0xA680, 0xA69A, 1, 2},
    {0xA722, 0xA72E, 1, 2}, {0xA732, 0xA76E, 1, 2}, {0xA779, 0xA77B, 1, 2},
    {0xA77D, 0xA77D, -35332, 1}, {0xA77E, 0xA786, 1, 2}, {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, -42280, 1}, {0xA790, 0xA792, 1, 2}, {0xA796, 0xA7A8, 1, 2},
    {0xA7AA, 0xA7AA, -42308, 1}, {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1},
    {0xA7AD, 0xA7AD, -42305, 1}, {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1},
    {0xA7B1, 0xA7B1, -42282, 1}, {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1},
    {0xA7B4, 0xA7C2, 1, 2}, {0xA7C4, 0xA7C4, -48, 1}, {0xA7C5, 0xA7C5, -42307, 1},
    {0xA7C6, 0xA7C6, -35384, 1}, {0xA7C7, 0xA7C9, 1, 2}, {0xA7CB, 0xA7CB, -42343, 1},
    {0xA7CC, 0xA7DA, 1, 2}, {0xA7DC, 0xA7DC, -42561, 1}, {0xA7F5, 0xA7F5, 1, 1},
    {0xFF21, 0xFF3A, 32, 1}, {0x10400, 0x10427, 40, 1}, {0x104B0, 0x104D3, 40, 1},
    {0x10570, 0x1057A, 39, 1}, {0x1057C, 0x1058A, 39, 1}, {0x1058C, 0x10592, 39, 1},
    {0x10594, 0x10595, 39, 1}, {0x10C80, 0x10CB2, 64, 1}, {0x10D50, 0x10D65, 32, 1},
    {0x118A0, 0x118BF, 32, 1}, {0x16E40, 0x16E5F, 32, 1}, {0x16EA0, 0x16EB8, 27, 1},
    {0x1E900, 0x1E921, 34, 1},
};

// Single-code-point lower case from kLowerRuns. ASCII falls below the first run and comes back
// unchanged; U+0130 has no entry and U+03A3 gets only its non-final form, so appendLowerText
// handles both before it reaches this.
char32_t lowerCodePoint(char32_t cp) {
    const auto run = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                                      [](char32_t c, const LowerRun& r) { return c < r.first; });
    // cp lies below the first run.
    if (run == std::begin(kLowerRuns)) return cp;
    const LowerRun& r = *(run - 1);
    // Same range and step test as for the upper runs; (cp - r.first) cannot wrap since r.first <=
    // cp.
    if (cp <= r.last && (cp - r.first) % r.step == 0) {
        return static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta);
    }
    return cp;
}

// Whether a code point has case: it changes under lower or upper casing.
bool isCased(char32_t cp) {
    // ASCII letters are answered without any lookup.
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return true;
    // 0 lands here, so the 0 that codePointBefore gives, or an absent next code point, counts as
    // uncased.
    if (cp < 0x80) return false;
    if (lowerCodePoint(cp) != cp) return true;
    // Upper case can expand to several code points, so the test runs the full toUpperText on a
    // one-code-point string and compares texts.
    std::string one;
    appendUtf8(one, cp);
    return toUpperText(one) != one;
}


// The code point before `pos`, or 0.
char32_t codePointBefore(std::string_view s, std::size_t pos) {
    // Steps back over continuation bytes (10xxxxxx) to the byte that starts the sequence ending at
    // pos.
    std::size_t start = pos;
    while (start > 0) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    }
    // pos is 0, so there is nothing before it.
    if (start == pos) return 0;
    char32_t cp;
    // Accepts the code point only when its well-formed sequence ends exactly at pos; a stray
    // continuation byte or an ill-formed sequence gives 0. Example: in "AΣ" with pos 1, start
    // stops at 0 on 'A', whose length 1 equals pos - start, so 'A' is returned.
    return sequenceAt(s, start, cp) == pos - start ? cp : 0;
}

}  // namespace

// One unit per code point below U+10000 and two, a surrogate pair, above it. Example: "a" followed
// by a four-byte sequence gives 1 + 2 = 3.
std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII bytes skip decoding.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++units;
            ++pos;
            continue;
        }
        // decodeUtf8 advances pos itself; an ill-formed byte yields U+FFFD over one byte and so
        // counts as one unit.
        const char32_t cp = decodeUtf8(text, pos);
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

void appendUpperText(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            // ASCII upper case subtracts 32 from a to z only.
            out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c));
            ++pos;
            continue;
        }
        char32_t cp;
        const std::size_t len = sequenceAt(text, pos, cp);
        // An ill-formed lead byte is copied alone; the next iteration looks at the byte after it.
        if (len == 0) {
            out.push_back(static_cast<char>(c));
            ++pos;
            continue;
        }
        appendUpperCodePoint(out, cp);
        pos += len;
    }
}

std::string toUpperText(std::string_view text) {
    std::string out;
    // The reserve is only a starting guess; upper case can grow the text, as with the
    // multi-code-point mappings.
    out.reserve(text.size());
    appendUpperText(out, text);
    return out;
}

void appendLowerForMatching(std::string& out, std::string_view text) {
    // Works byte by byte: non-ASCII bytes other than the two sequences below are copied one at a
    // time, so multibyte sequences come out intact.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
        } else if (text.compare(pos, 2, "\xC4\xB0") == 0) {  // U+0130
            out += "i\xCC\x87";
            // This and the loop's ++pos skip both bytes of U+0130, which grow to three.
            ++pos;
        } else if (text.compare(pos, 3, "\xE2\x84\xAA") == 0) {  // U+212A
            out.push_back('k');
            // With the loop's ++pos this skips all three bytes of U+212A, which shrink to one.
            pos += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

MatchText::MatchText(std::string_view text) {
    // The fast path takes only short all-ASCII text, which lowers byte for byte into inline_
    // without touching the heap.
    bool plain = text.size() <= kInline;
    for (std::size_t i = 0; plain && i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) plain = false;
    }
    if (plain) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            inline_[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        }
        // view_ points into the object itself, so it is valid only while this MatchText lives,
        // which is why copying is deleted.
        view_ = std::string_view(inline_, text.size());
        return;
    }
    // Long or non-ASCII text goes to heap_, reserved a few bytes above its length since each
    // U+0130 grows by one byte.
    heap_.reserve(text.size() + 4);
    appendLowerForMatching(heap_, text);
    // view_ now refers to heap_'s buffer.
    view_ = heap_;
}

// Lowering shrinks text at most to a third (U+212A, three bytes to one), so text longer than three
// times the word can never match; for the word "k" the limit is three bytes.
bool equalsLowerWord(std::string_view text, std::string_view lowerWord) {
    // Lowering changes the byte length only for U+0130 (2 -> 3) and U+212A (3 -> 1).
    if (text.size() > lowerWord.size() * 3) return false;
    bool ascii = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Non-ASCII text goes through MatchText; since lowerWord is ASCII, lowering only for matching
    // answers equality as full lowering would.
    if (!ascii) return MatchText(text).view() == lowerWord;
    // ASCII lowering keeps the length, so texts of unequal size cannot be equal.
    if (text.size() != lowerWord.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        if (lower != lowerWord[i]) return false;
    }
    return true;
}

// Trims only; a text view has no falsy values to drop.
std::string_view cleanLabel(std::string_view value) { return trimJsWhitespace(value); }

// Falsy values give empty text; everything else gives its String text, trimmed.
std::string cleanLabel(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null: return {};
        // false gives empty text, not "false".
        case boost::json::kind::bool_: return value.get_bool() ? "true" : "";
        case boost::json::kind::int64:
            if (value.get_int64() == 0) return {};
            break;
        case boost::json::kind::uint64:
            if (value.get_uint64() == 0) return {};
            break;
        case boost::json::kind::double_: {
            const double d = value.get_double();
            // -0 compares equal to 0 and so is empty too.
            if (d == 0 || std::isnan(d)) return {};
            break;
        }
        case boost::json::kind::string: return std::string(trimJsWhitespace(value.get_string()));
        default: break;
    }
    // Remaining numbers, lists and objects are converted and then trimmed: [" a "] gives "a" and
    // an empty list gives "".
    std::string text;
    appendValueText(text, value);
    return std::string(trimJsWhitespace(text));
}

void appendLowerText(std::string& out, std::string_view text) {
    // The ASCII run at the start (usually the whole text) in one step.
    std::size_t pos = 0;
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    // Resizes once and writes the lowered prefix in place instead of one push_back per byte.
    if (pos > 0) {
        const std::size_t at = out.size();
        out.resize(at + pos);
        char* to = out.data() + at;
        for (std::size_t i = 0; i < pos; ++i) {
            const char c = text[i];
            to[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        }
    }
    // The rest handles ASCII, ill-formed bytes and well-formed sequences one at a time, as
    // appendUpperText does.
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
            ++pos;
            continue;
        }
        char32_t cp;
        const std::size_t len = sequenceAt(text, pos, cp);
        if (len == 0) {
            out.push_back(static_cast<char>(c));
            ++pos;
            continue;
        }
        // U+0130 lowers to two code points, which kLowerRuns cannot express.
        if (cp == 0x0130) {
            out += "i\xCC\x87";
        } else if (cp == 0x03A3) {
            // Final sigma: after a cased letter and not before one.
            char32_t next = 0;
            // next stays 0 at the end of the text, which isCased treats as uncased.
            if (pos + len < text.size()) sequenceAt(text, pos + len, next);
            // Only the single code points directly before and after are examined. Example: in "ΟΣ"
            // the Σ follows a cased letter and nothing follows it, so 0x03C2 is written; a lone
            // "Σ" has 0 before it and gets 0x03C3.
            const bool final = isCased(codePointBefore(text, pos)) && !isCased(next);
            appendUtf8(out, final ? 0x03C2 : 0x03C3);
        } else {
            // lowerCodePoint returns code points without a mapping unchanged.
            appendUtf8(out, lowerCodePoint(cp));
        }
        pos += len;
    }
}

std::string toLowerText(std::string_view text) {
    std::string out;
    // The reserve is a guess; lowering can grow the text (U+0130) or shrink it.
    out.reserve(text.size());
    appendLowerText(out, text);
    return out;
}

// Example: for "a2" and "a10", once "a" matches, the digit runs "2" and "10" differ in length, so
// the result is -1; "x007" and "x7" compare equal because leading zeros are stripped.
int compareNumericAware(std::string_view a, std::string_view b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ie = i;
            while (ie < a.size() && digit(a[ie])) ++ie;
            std::size_t je = j;
            while (je < b.size() && digit(b[je])) ++je;
            std::string_view da = a.substr(i, ie - i);
            std::string_view db = b.substr(j, je - j);
            while (da.size() > 1 && da[0] == '0') da.remove_prefix(1);
            while (db.size() > 1 && db[0] == '0') db.remove_prefix(1);
            // Without leading zeros a shorter run is a smaller number, so runs of any length
            // compare without integer conversion; equal lengths fall to text order, which then
            // matches numeric order.
            if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0) return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        // At most one side is a digit here; characters compare as unsigned bytes after ASCII
        // folding, so a digit sorts before any letter and non-ASCII bytes after all ASCII.
        const char ca = fold(a[i]);
        const char cb = fold(b[j]);
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        ++i;
        ++j;
    }
    // When one text is a prefix of the other, the shorter sorts first.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace zarev::wb
