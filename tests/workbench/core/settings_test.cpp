// Workspace settings laid over the defaults, general settings, stroke widths and
// the loose number reading they rely on.
#include "workbench/core/constants.h"
#include "workbench/core/loose_values.h"
#include "workbench/core/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace zarev::wb {
namespace {

// Parses a JSON literal so the cases can be written as plain text.
boost::json::value json(const std::string& text) { return boost::json::parse(text); }

struct SettingsCase {
    const char* input;
    // expect edits a default WorkspaceSettings into the expected result. A null expect means the
    // result must equal the defaults exactly.
    std::function<void(WorkspaceSettings&)> expect;  // applied to the defaults
};

class NormalizeWorkspaceSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(NormalizeWorkspaceSettings, LaysTheObjectOverTheDefaults) {
    WorkspaceSettings expected;
    if (GetParam().expect) GetParam().expect(expected);
    EXPECT_EQ(normalizeWorkspaceSettings(json(GetParam().input)), expected) << GetParam().input;
}

// What the cases fix: tracePathLimit is cut to an integer and clamped to 1..20, but 0 or
// unreadable text keeps the default. Text such as " 12 " is read as a number. A timeEndPct of 0
// keeps the default while -5 clamps to 0. Choice values are lower-cased only when they match
// exactly, so " first" is rejected. Unknown keys, even ones that differ from a real key only in
// case, are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeWorkspaceSettings,
    ::testing::Values(
        // Not an object, or empty: the fourteen defaults.
        SettingsCase{"{}", nullptr}, SettingsCase{"null", nullptr}, SettingsCase{"[1,2]", nullptr},
        SettingsCase{"\"showGrid\"", nullptr},
        // Unknown keys are ignored.
        SettingsCase{R"({"theme":"dark","api":1,"tracepathlimit":9})", nullptr},
        // Ranges.
        SettingsCase{R"({"tracePathLimit":0})", nullptr},
        SettingsCase{R"({"tracePathLimit":99})", [](auto& s) { s.tracePathLimit = 20; }},
        SettingsCase{R"({"tracePathLimit":7.9})", [](auto& s) { s.tracePathLimit = 7; }},
        SettingsCase{R"({"tracePathLimit":-3})", [](auto& s) { s.tracePathLimit = 1; }},
        SettingsCase{R"({"tracePathLimit":" 12 "})", [](auto& s) { s.tracePathLimit = 12; }},
        SettingsCase{R"({"tracePathLimit":"many"})", nullptr},
        SettingsCase{R"({"timeEndPct":0})", nullptr},
        SettingsCase{R"({"timeEndPct":150,"timeStartPct":-20})", nullptr},
        SettingsCase{R"({"timeEndPct":-5})", [](auto& s) { s.timeEndPct = 0; }},
        SettingsCase{R"({"timeStartPct":12.5,"timeEndPct":"80"})",
                     [](auto& s) { s.timeStartPct = 12.5, s.timeEndPct = 80; }},
        SettingsCase{R"({"timeStartPct":null,"timeEndPct":null})", nullptr},
        // Choices are lower-cased; anything else is the default.
        SettingsCase{R"({"defaultWorkspaceOnLaunch":"FIRST"})", [](auto& s) { s.defaultWorkspaceOnLaunch = "first"; }},
        SettingsCase{R"({"defaultWorkspaceOnLaunch":"New"})", [](auto& s) { s.defaultWorkspaceOnLaunch = "new"; }},
        SettingsCase{R"({"defaultWorkspaceOnLaunch":" first"})", nullptr},
        SettingsCase{R"({"defaultWorkspaceOnLaunch":1,"defaultGraphLayout":["fit"]})", nullptr},
        SettingsCase{R"({"defaultGraphLayout":"Preserve","autoLayoutMode":"FLOW"})",
                     [](auto& s) { s.defaultGraphLayout = "preserve", s.autoLayoutMode = "flow"; }},
        SettingsCase{R"({"autoLayoutMode":"grid"})", nullptr},
        // "True unless exactly false".
        SettingsCase{R"({"autoSaveWorkspace":null,"confirmBeforeDeleteNodes":0,"restorePreviousWorkspace":"false"})",
                     nullptr},
        SettingsCase{R"({"autoSaveWorkspace":false,"confirmBeforeDeleteNodes":false,"restorePreviousWorkspace":false})",
                     [](auto& s) {
                         // The comma operator makes these three assignments one statement. Only a
                         // literal false turns these flags off; null, 0 and the text "false" leave
                         // them true.
                         s.autoSaveWorkspace = false, s.confirmBeforeDeleteNodes = false,
                         s.restorePreviousWorkspace = false;
                     }},
        // Truthiness.
        SettingsCase{R"({"showGrid":"0","collapseLeaves":[],"layoutLocked":{},"timeFilterEnabled":1})",
                     [](auto& s) { s.showGrid = s.collapseLeaves = s.layoutLocked = s.timeFilterEnabled = true; }},
        SettingsCase{R"({"showGrid":"","collapseLeaves":0,"layoutLocked":null,"autoHideGraphTextOnZoomOut":false})",
                     nullptr}));

// Settings already in memory go through the same ranges: 0 becomes the default limit 5, 140 clamps
// to 100, NaN becomes 100, "FIT" is lower-cased, and the unknown "tree" becomes "investigation".
TEST(WorkspaceSettings, SettingsInMemoryAreBroughtBackIntoRange) {
    WorkspaceSettings settings;
    settings.tracePathLimit = 0;
    settings.timeStartPct = 140;
    settings.timeEndPct = std::nan("");
    settings.defaultGraphLayout = "FIT";
    settings.autoLayoutMode = "tree";
    const WorkspaceSettings out = normalizeWorkspaceSettings(settings);
    EXPECT_EQ(out.tracePathLimit, 5);
    EXPECT_EQ(out.timeStartPct, 100);
    EXPECT_EQ(out.timeEndPct, 100);
    EXPECT_EQ(out.defaultGraphLayout, "fit");
    EXPECT_EQ(out.autoLayoutMode, "investigation");
}

// The general snapshot keeps only the device-level fields, normalised. showGrid and tracePathLimit
// from the input do not appear in it. The invalid layout "x" keeps the default, and 1 counts as
// true for autoHideGraphTextOnZoomOut.
TEST(WorkspaceSettings, TheGeneralSnapshotHoldsTheDeviceSettingsNormalised) {
    const GeneralSettings general = getGeneralSettingsSnapshot(json(
        R"({"showGrid":true,"tracePathLimit":3,"defaultWorkspaceOnLaunch":"NEW","defaultGraphLayout":"x",
            "autoLayoutMode":"Flow","autoHideGraphTextOnZoomOut":1,"autoSaveWorkspace":false})"));
    GeneralSettings expected;
    expected.defaultWorkspaceOnLaunch = "new";
    expected.autoLayoutMode = "flow";
    expected.autoHideGraphTextOnZoomOut = true;
    expected.autoSaveWorkspace = false;
    EXPECT_EQ(general, expected);

    // Built from settings held in memory, only restorePreviousWorkspace carries over, while
    // showGrid is left out.
    WorkspaceSettings held;
    held.restorePreviousWorkspace = false;
    held.showGrid = true;
    GeneralSettings fromHeld;
    fromHeld.restorePreviousWorkspace = false;
    EXPECT_EQ(getGeneralSettingsSnapshot(held), fromHeld);
}

// Non-numbers and infinities give 2, and finite numbers clamp to 1..10. For example, 0.5 becomes
// 1, 25 becomes 10, -2 becomes 1, and the text "0x6" reads as 6.
TEST(ElementStrokeWidth, NonNumbersGiveTwoAndNumbersAreClamped) {
    const struct {
        const char* input;
        double expected;
    } cases[] = {
        {R"("thick")", 2}, {"0.5", 1}, {"3.5", 3.5}, {"25", 10}, {R"(" 4 ")", 4}, {"{}", 2},
        {R"("1e400")", 2}, {R"("-Infinity")", 2}, {"-2", 1}, {R"("0x6")", 6},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeElementStrokeWidth(json(c.input)), c.expected) << c.input;
    // A NaN double is treated like a non-number.
    EXPECT_EQ(normalizeElementStrokeWidth(std::numeric_limits<double>::quiet_NaN()), 2);
}

// toNumber reads text loosely. Empty or blank text is 0. The 0x, 0b and 0o prefixes are read, but
// not with a sign. Only the exact spelling "Infinity" is accepted. Overflow gives infinity and
// underflow gives 0. Trailing units, commas, a lone "." or "e" and an unfinished exponent give
// NaN.
TEST(LooseValues, TextsConvertToNumbersLikeTheProductReadsThem) {
    const struct {
        const char* text;
        double expected;  // NaN: not a number
    } cases[] = {
        {"", 0},         {"  ", 0},       {"12", 12},      {" -1.5e2 ", -150}, {"+.5", 0.5},   {"5.", 5},
        {"0x1F", 31},    {"0b101", 5},    {"0o17", 15},    {"Infinity", INFINITY}, {"1e999", INFINITY},
        {"1e-999", 0},   {"0.0001e-400", 0}, {"12px", NAN}, {"1,5", NAN},     {".", NAN},     {"e5", NAN},
        {"-0x1", NAN},   {"0x", NAN},     {"1e", NAN},     {"infinity", NAN}, {"\xC2\xA0" "7\n", 7},
        {"\xEF\xBB\xBF" "7", 7},  {"\xC2\x85" "7", NAN},  // a byte order mark is white space, NEL is not
    };
    for (const auto& c : cases) {
        const double got = toNumber(std::string_view(c.text));
        // NaN never equals itself, so NaN cases are checked with isnan.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << '"' << c.text << "\" gave " << got;
        } else {
            EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
        }
    }
    // For JSON values, null and an empty array give 0 and true gives 1. A one-element array
    // converts its element, so [" 8 "] gives 8, while a longer array gives NaN.
    EXPECT_EQ(toNumber(json("null")), 0);
    EXPECT_EQ(toNumber(json("true")), 1);
    EXPECT_EQ(toNumber(json("[]")), 0);
    EXPECT_EQ(toNumber(json(R"([" 8 "])")), 8);
    EXPECT_TRUE(std::isnan(toNumber(json("[1,2]"))));
}

}  // namespace
}  // namespace zarev::wb
