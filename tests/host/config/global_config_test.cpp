/*
 * Tests readGlobalConfig and writeGlobalConfig directly against temporary folders. A missing file
 * reads as nullopt without creating anything, and the first write creates the folder and
 * global-config.json. Refused or failed writes leave the previous content readable. errorOf
 * captures thrown errors as strings so each message can be compared exactly.
 */
#include "host/config/global_config.h"
#include "host/storage/host_error.h"
#include "support/host_error_of.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zarev::host {
namespace {

using test::TempDir;
using ::testing::StartsWith;

using test::errorOf;

TEST(GlobalConfig, FirstStartReadsNothingAndTheFirstWriteCreatesTheFolder) {
    TempDir dir;
    const fs::path folder = dir / "config/zarev-viewer";
    EXPECT_EQ(readGlobalConfig(folder), std::nullopt);
    EXPECT_FALSE(fs::exists(folder)) << "reading must not create anything";

    const std::string written = writeGlobalConfig(folder, "{\n  \"theme\": \"dark\"\n}");
    EXPECT_EQ(written, (folder / "global-config.json").string());
    EXPECT_EQ(readGlobalConfig(folder), "{\n  \"theme\": \"dark\"\n}");

    writeGlobalConfig(folder, "{}");
    EXPECT_EQ(readGlobalConfig(folder), "{}");
    // Replacing the file leaves no tmp or bak siblings in the folder.
    EXPECT_TRUE(test::siblingsWithSuffix(folder, "tmp").empty());
    EXPECT_TRUE(test::siblingsWithSuffix(folder, "bak").empty());
}

// Content is never parsed, so invalid JSON and padded text are stored as given. Only blank text (a
// no-break space counts as blank) and payloads over 1048576 bytes are refused. 1048577 bytes
// prints as 1.0 MB because the size is shown to one decimal.
TEST(GlobalConfig, StoresAnyNonBlankTextUpToOneMebibyteUnchanged) {
    TempDir dir;
    const struct {
        std::string payload;
        const char* error;  // empty: stored as given
    } cases[] = {
        {"", "Cannot write an empty global config."},
        {" \t\n\r\u00a0 ", "Cannot write an empty global config."},
        {"not json at all, {", ""},
        {"  padded  \n", ""},
        {std::string(1048576, 'x'), ""},
        {std::string(1048577, 'x'),
         "Global config is too large (1.0 MB). Maximum supported size is 1.0 MB."},
    };
    for (const auto& c : cases) {
        // Each case first writes a known value, so the read-back can show that a refused write
        // kept it.
        writeGlobalConfig(dir.path(), "previous");
        const std::string error = errorOf([&] { writeGlobalConfig(dir.path(), c.payload); });
        EXPECT_EQ(error, c.error) << c.payload.substr(0, 20);
        // An empty expected error means the payload itself must read back; otherwise the previous
        // value must.
        EXPECT_EQ(readGlobalConfig(dir.path()), *c.error ? "previous" : c.payload) << c.payload.substr(0, 20);
    }
}

TEST(GlobalConfig, AFileTooLargeOrNotTextFailsToRead) {
    TempDir dir;
    // A file written by other means is still checked on read: 2 MiB exceeds the limit, and the
    // lone 0xff byte fails UTF-8 decoding.
    test::writeFile(dir / "global-config.json", std::string(2 * 1048576, ' '));
    EXPECT_EQ(errorOf([&] { readGlobalConfig(dir.path()); }),
              "global config is too large (2.0 MB). Maximum supported size is 1.0 MB.");

    test::writeFile(dir / "global-config.json", "{\"name\": \"\xff\"}");
    EXPECT_THAT(errorOf([&] { readGlobalConfig(dir.path()); }), StartsWith("Could not read global config: "));
}

TEST(GlobalConfig, FolderProblemsAreReportedAndKeepThePreviousFile) {
    // An empty folder path is refused with its own message.
    EXPECT_EQ(errorOf([&] { writeGlobalConfig(fs::path(), "{}"); }), "Could not resolve global config folder.");

    TempDir dir;
    test::writeFile(dir / "blocker", "a file where the folder belongs");
    EXPECT_THAT(errorOf([&] { writeGlobalConfig(dir / "blocker/zarev", "{}"); }),
                StartsWith("Could not create global config folder: "));

    writeGlobalConfig(dir / "locked", "previous");
    ::chmod((dir / "locked").c_str(), 0555);
    // The folder is made read-only and the write runs without privileges, since root would bypass
    // the permission bits; the previous file must survive the failure.
    const std::string error = test::runUnprivileged(
        [&] { return errorOf([&] { writeGlobalConfig(dir / "locked", "next"); }); });
    EXPECT_THAT(error, StartsWith("Could not write global config: Permission denied"));
    EXPECT_EQ(readGlobalConfig(dir / "locked"), "previous");
}

}  // namespace
}  // namespace zarev::host
