/*
 * Tests the storage write and read helpers. writeFileAtomically and its checking variant must
 * create missing folders, replace a target only as a whole, and leave no tmp or bak siblings
 * whether they succeed or fail. allocateTemporarySibling names the hidden temporary file.
 * readTextFile and readBytesFile enforce an inclusive size limit, and only the text read checks
 * UTF-8. Permission cases drop privileges through runUnprivileged so they still hold when the
 * suite runs as root.
 */
#include "host/storage/atomic_write.h"
#include "host/storage/file_read.h"
#include "host/storage/host_error.h"
#include "support/host_error_of.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

namespace zarev::host {
namespace {

using test::readFile;
using test::siblingsWithSuffix;
using test::TempDir;
using test::writeFile;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using test::errorOf;

// The target's folders do not exist yet, and the second write is longer, so both creation and full
// replacement are covered.
TEST(AtomicWrite, WritesAndReplacesLeavingNoSiblings) {
    TempDir dir;
    const fs::path target = dir / "sub/folder/investigation.zarev";
    writeFileAtomically(target, "first", "investigation");
    EXPECT_EQ(readFile(target), "first");
    writeFileAtomically(target, "second, longer", "investigation");
    EXPECT_EQ(readFile(target), "second, longer");
    EXPECT_THAT(siblingsWithSuffix(target.parent_path(), "tmp"), IsEmpty());
    EXPECT_THAT(siblingsWithSuffix(target.parent_path(), "bak"), IsEmpty());
}

// The content is written while it is checked (on a second thread when it is
// large): the target changes only when the check passes, a failed check wins
// over a failed write, and no temporary file is left either way.
TEST(AtomicWrite, WhileCheckingReplacesOnlyAfterTheCheckPassed) {
    // One MiB plus seven bytes, sized just past a round value so it counts as large content.
    const std::string large((std::size_t(1) << 20) + 7, 'x');
    const struct {
        const char* name;
        bool large;
        bool checkFails;
        bool blockedFolder;
        const char* error;  // prefix; empty when the write succeeds
    } cases[] = {
        {"small, passes", false, false, false, ""},
        {"large, passes", true, false, false, ""},
        {"small, check fails", false, true, false, "bad content"},
        {"large, check fails", true, true, false, "bad content"},
        {"large, check fails and the folder is blocked", true, true, true, "bad content"},
        {"large, folder blocked", true, false, true, "Could not create investigation folder: "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "blocker", "x");
        // Blocked cases put the target under an existing file, so its folder cannot be created.
        // The others start from "old", so a refused write can be detected.
        const fs::path target = c.blockedFolder ? dir / "blocker/inner/investigation.zarev" : dir / "investigation.zarev";
        if (!c.blockedFolder) writeFile(target, "old");
        const std::string content = c.large ? large : std::string("new");
        // The check must run exactly once in every case, even when the folder cannot be created.
        int checks = 0;
        const std::string error = errorOf([&] {
            writeFileAtomicallyWhileChecking(target, content, "investigation", [&] {
                ++checks;
                if (c.checkFails) fail("bad content");
            });
        });
        EXPECT_EQ(checks, 1) << c.name;
        if (*c.error == 0) {
            EXPECT_EQ(error, "") << c.name;
            EXPECT_EQ(readFile(target), content) << c.name;
        } else {
            // Because a failed check wins, the blocked-folder case with a failing check expects
            // "bad content" rather than the folder error.
            EXPECT_THAT(error, StartsWith(c.error)) << c.name;
            if (!c.blockedFolder) {
                EXPECT_EQ(readFile(target), "old") << c.name;
            }
        }
        EXPECT_THAT(siblingsWithSuffix(dir.path(), "tmp"), IsEmpty()) << c.name;
    }
}

// Large content goes past the page cache in whole blocks with the tail written
// normally: every byte must land in order, whatever the piece boundaries, and
// file systems without direct writes get the same file.
TEST(AtomicWrite, LargeContentArrivesByteForByteAcrossPieceAndBlockBoundaries) {
    const std::size_t MiB = std::size_t(1) << 20;
    const struct {
        const char* name;
        std::size_t size;
        std::size_t piece;  // 0: one piece
    } cases[] = {
        {"just under the direct size", 8 * MiB - 1, 0},
        {"exactly whole blocks", 8 * MiB, 0},
        {"one chunk and a short tail", 8 * MiB + 4095, 0},
        {"two chunks and a tail, odd pieces", 16 * MiB + 4097, MiB + 3},
        {"small pieces", 9 * MiB + 11, 4093},
    };
    // An empty base means the TempDir itself. /dev/shm, when present, is a file system without
    // direct writes, so both write paths must produce identical files.
    std::vector<fs::path> folders{fs::path()};
    if (fs::is_directory("/dev/shm")) folders.push_back("/dev/shm");
    for (const fs::path& base : folders) {
        TempDir temp;
        const fs::path folder = base.empty() ? temp.path() : base / temp.path().filename();
        for (const auto& c : cases) {
            std::string content(c.size, '\0');
            // The i / 4096 term shifts the pattern at each 4096-byte boundary, so a misplaced or
            // repeated block changes the bytes.
            for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
            std::vector<std::string_view> pieces;
            // A piece size of 0 means the whole content in one piece; otherwise the last piece is
            // the shorter remainder.
            const std::size_t step = c.piece ? c.piece : content.size();
            for (std::size_t at = 0; at < content.size(); at += step) {
                pieces.push_back(std::string_view(content).substr(at, step));
            }
            const fs::path target = folder / "investigation.zarev";
            writeFileAtomically(target, std::span<const std::string_view>(pieces), "investigation");
            // Comparing with == rather than EXPECT_EQ avoids printing megabytes of content on
            // failure.
            EXPECT_TRUE(readFile(target) == content) << c.name << " in " << folder;
        }
        EXPECT_THAT(siblingsWithSuffix(folder, "tmp"), IsEmpty());
        if (!base.empty()) fs::remove_all(folder);
    }
}

// Names are hidden siblings: a dot, the target name, the process id, a number and the suffix. A
// target ending in .. falls back to the name file, and a bare name with no folder is refused.
TEST(AtomicWrite, TemporarySiblingNames) {
    TempDir dir;
    const fs::path first = allocateTemporarySibling(dir / "a.png", "tmp");
    EXPECT_EQ(first.parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(first.filename().string(),
                                 std::regex("\\.a\\.png\\." + std::to_string(::getpid()) + "\\.[0-9]+\\.tmp")))
        << first;
    EXPECT_TRUE(std::regex_match(allocateTemporarySibling(dir / "..", "bak").filename().string(),
                                 std::regex("\\.file\\.[0-9]+\\.[0-9]+\\.bak")));
    EXPECT_EQ(errorOf([] { allocateTemporarySibling("name-only", "tmp"); }), "Could not resolve target folder.");
}

TEST(AtomicWrite, ParentThatIsAFileFailsBeforeWriting) {
    TempDir dir;
    writeFile(dir / "blocker", "x");
    // The folder error carries the label the caller passed in.
    EXPECT_THAT(errorOf([&] { writeFileAtomically(dir / "blocker/inner/f.json", "{}", "global config"); }),
                StartsWith("Could not create global config folder: "));
}

TEST(AtomicWrite, ReadOnlyFolderRefusesTheWriteAndKeepsThePreviousFile) {
    TempDir dir;
    const fs::path folder = dir / "ro";
    writeFile(folder / "investigation.zarev", "old");
    ::chmod(folder.c_str(), 0555);
    // Without privileges no temporary file can be created in the read-only folder, so the write
    // fails and "old" stays.
    const std::string error = test::runUnprivileged([&] {
        return errorOf([&] { writeFileAtomically(folder / "investigation.zarev", "new", "investigation"); });
    });
    EXPECT_THAT(error, StartsWith("Could not write investigation: Permission denied"));
    EXPECT_EQ(readFile(folder / "investigation.zarev"), "old");
    EXPECT_THAT(siblingsWithSuffix(folder, "tmp"), IsEmpty());
}

TEST(AtomicWrite, TargetThatCannotBeMovedAsideKeepsTheOldFileAndNoTemporary) {
    // In a sticky folder only a file's owner may rename it: the writer can create
    // its temporary file but cannot move the previous file aside.
    TempDir dir;
    const fs::path folder = dir / "shared";
    writeFile(folder / "investigation.zarev", "old");
    ::chmod(folder.c_str(), 01777);
    // Only root can leave the target owned by someone other than the unprivileged writer;
    // otherwise the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the target as another user";
    const std::string error = test::runUnprivileged([&] {
        return errorOf([&] { writeFileAtomically(folder / "investigation.zarev", "new", "investigation"); });
    });
    // The failure comes when moving the previous file aside, and neither the temporary nor a
    // backup is left behind.
    EXPECT_THAT(error, StartsWith("Could not prepare previous investigation for replacement: "));
    EXPECT_EQ(readFile(folder / "investigation.zarev"), "old");
    EXPECT_THAT(siblingsWithSuffix(folder, "tmp"), IsEmpty());
    EXPECT_THAT(siblingsWithSuffix(folder, "bak"), IsEmpty());
}

TEST(FileRead, LimitsUtf8AndMissingFiles) {
    TempDir dir;
    writeFile(dir / "ok.json", std::string(1024, 'a'));
    writeFile(dir / "bad.txt", "ab\xFF");
    EXPECT_EQ(readTextFile(dir / "ok.json", "global config", 1024).size(), 1024u);
    EXPECT_EQ(errorOf([&] { readTextFile(dir / "ok.json", "global config", 1023); }),
              "global config is too large (1.0 KB). Maximum supported size is 1023 bytes.");
    EXPECT_EQ(errorOf([&] { readTextFile(dir / "bad.txt", "global config", 100); }),
              "Could not read global config: stream did not contain valid UTF-8");
    EXPECT_EQ(readBytesFile(dir / "bad.txt", "investigation file", 100), "ab\xFF");
    EXPECT_THAT(errorOf([&] { readBytesFile(dir / "none", "investigation file", 100); }),
                StartsWith("Could not inspect investigation file: No such file or directory"));
}

}  // namespace
}  // namespace zarev::host
