/*
 * Tests formatting of byte counts as text, the inclusive size limit check, and the folder and file
 * name sanitizers, each through a small table whose input is printed on failure.
 */
#include "host/storage/host_error.h"
#include "host/storage/name_sanitizer.h"
#include "host/storage/size_text.h"

#include <gtest/gtest.h>

namespace zarev::host {
namespace {

// Below 1024 bytes the count is printed as is; from there on it is shown with one decimal in KB or
// MB, so 1536 shows as 1.5 KB and 1048575 as 1024.0 KB.
TEST(SizeText, UnitsAndOneDecimal) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},          {1023, "1023 bytes"},       {1024, "1.0 KB"},
        {1536, "1.5 KB"},        {1048575, "1024.0 KB"},     {1048576, "1.0 MB"},
        {5242880, "5.0 MB"},     {26214400, "25.0 MB"},      {104857600, "100.0 MB"},
        {105906176, "101.0 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatSizeText(c.bytes), c.text) << c.bytes;
}

TEST(SizeText, CheckSizeAcceptsTheLimitAndRefusesOneByteMore) {
    // The limit is inclusive; 1048577 bytes against a 1048576 limit fails, yet both sizes print as
    // 1.0 MB.
    EXPECT_NO_THROW(checkSize("Global config", 1048576, 1048576));
    try {
        checkSize("Global config", 1048577, 1048576);
        FAIL();
    } catch (const HostError& e) {
        EXPECT_STREQ(e.what(), "Global config is too large (1.0 MB). Maximum supported size is 1.0 MB.");
    }
}

// Separators, reserved characters and control characters become '-', white space collapses to one
// space, and runs of dots, dashes and spaces are trimmed from both ends; sanitizeFileName falls
// back to its second argument when nothing is left.
TEST(NameSanitizer, Cases) {
    const struct {
        const char* input;
        const char* folder;
    } cases[] = {
        {":: ..Case", "Case"},
        {"...", ""},
        {"  Case   1  ", "Case 1"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j"},
        {"tab\there", "tab-here"},                    // a control character is replaced before spaces collapse
        {"- .Report. -", "Report"},
        {"caf\xC3\xA9 \xE2\x80\x83 notes", "caf\xC3\xA9 notes"},  // an em space is white space
        {"x\xC2\x85y", "x-y"},                      // U+0085 is a control character
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizeFolderName(c.input), c.folder) << c.input;
    EXPECT_EQ(sanitizeFileName("...", "attachment"), "attachment");
    EXPECT_EQ(sanitizeFileName(" report (1).csv ", "source.csv"), "report (1).csv");
}

}  // namespace
}  // namespace zarev::host
