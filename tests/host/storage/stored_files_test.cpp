/*
 * Tests storing and reading back files under an investigation folder through
 * storeInvestigationFile, readInvestigationFile and reserveImportPath, each test on fresh
 * temporary folders. The Investigation fixture authorizes its own folder in an
 * AuthorizedInvestigationRoots, so its store and read calls pass that check. Other tests use a
 * different folder or an empty roots object to see the refusal. The cases cover the folder chosen
 * by kind, name cleanup, numbered and time-based suffixes on collision, size limits per kind, and
 * path checks on read-back. Failures are compared by their exact sentence, taken through errorOf.
 */
#include "host/storage/stored_files.h"

#include "host/storage/host_error.h"
#include "support/host_error_of.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace zarev::host {
namespace {

using test::TempDir;
using test::writeFile;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

using test::errorOf;

// Wall-clock seconds since the epoch; tests place savedAt and time-based file names between a
// reading taken before the store and one taken after.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An investigation folder opened in this run.
struct Investigation {
    TempDir dir;
    AuthorizedInvestigationRoots roots;
    // Authorizing in the constructor is what lets store and read succeed; with an empty roots
    // object every call fails with the not-authorized sentence, as a later test shows.
    Investigation() { roots.authorizeRoot(dir.path().string()); }

    StoredFile store(std::string_view kind, std::string_view name, std::string_view bytes) {
        return storeInvestigationFile(roots, dir.path().string(), kind, name, bytes);
    }
    std::string read(std::string_view relative) { return readInvestigationFile(roots, dir.path().string(), relative); }
};

// The same kind and name stored twice keeps both files: the second gets "-2" before the extension,
// or at the end when there is none, as README-2 shows.
TEST(StoredFiles, StoringAgainNeverReplacesAnEarlierFile) {
    Investigation inv;
    const auto before = nowSeconds();
    const StoredFile first = inv.store("image", "a.png", "first");
    const StoredFile second = inv.store("image", "a.png", "second");
    const StoredFile readme = inv.store("attachment", "README", "one");
    const StoredFile readme2 = inv.store("attachment", "README", "two");

    EXPECT_EQ(first.path, inv.dir / "assets/images/a.png");
    EXPECT_EQ(first.relativePath, "assets/images/a.png");
    EXPECT_EQ(first.fileName, "a.png");
    EXPECT_EQ(second.relativePath, "assets/images/a-2.png");
    EXPECT_EQ(second.fileName, "a-2.png");
    EXPECT_EQ(readme.relativePath, "assets/attachments/README");
    EXPECT_EQ(readme2.relativePath, "assets/attachments/README-2");
    EXPECT_EQ(test::readFile(first.path), "first");
    EXPECT_EQ(test::readFile(second.path), "second");
    EXPECT_EQ(test::readFile(readme2.path), "two");

    // savedAt is a decimal string of epoch seconds with no leading zero, so it must fall between
    // the two clock readings.
    ASSERT_THAT(second.savedAt, MatchesRegex("[1-9][0-9]*"));
    EXPECT_GE(std::stoll(second.savedAt), before);
    EXPECT_LE(std::stoll(second.savedAt), nowSeconds());
    // Storing lays out the whole investigation tree.
    EXPECT_TRUE(fs::is_directory(inv.dir / "exports/csv/labels"));
}

// Kinds are trimmed but matched case-sensitively, so "CSV" lands in attachments. Empty, blank or
// dot-only names fall back to a default per kind, ':', '?' and '/' each become '-', and a run of
// spaces collapses to one.
TEST(StoredFiles, KindChoosesTheFolderAndNamesAreSanitized) {
    const struct {
        const char* kind;
        const char* name;
        const char* relativePath;
    } cases[] = {
        {"csv", "tx.csv", "sources/csv/tx.csv"},
        {" source-csv ", "", "sources/csv/source.csv"},
        {"csv-source", " .. ", "sources/csv/source-2.csv"},
        {"json", "a:b?.json", "sources/json/a-b-.json"},
        {"source-json", "\t", "sources/json/source.json"},
        {"json-source", "export.json", "sources/json/export.json"},
        {"images", "  My   photo .PNG", "assets/images/My photo .PNG"},
        {"image", "...", "assets/images/image"},
        {"attachment", "notes/../../x.txt", "assets/attachments/notes-..-..-x.txt"},
        {"CSV", "upper.csv", "assets/attachments/upper.csv"},
        {"", "", "assets/attachments/attachment"},
    };
    // One folder serves every case, so " .. " gets source-2.csv because the case before it already
    // took source.csv.
    Investigation inv;
    for (const auto& c : cases) {
        const StoredFile stored = inv.store(c.kind, c.name, "x");
        EXPECT_EQ(stored.relativePath, c.relativePath) << c.kind << " / " << c.name;
        EXPECT_EQ(stored.path, inv.dir / c.relativePath) << c.kind << " / " << c.name;
    }
}

TEST(StoredFiles, SizeLimitsDependOnTheKind) {
    Investigation inv;
    const std::string sixMegabytes(6 * 1048576, 'i');
    EXPECT_EQ(errorOf([&] { inv.store("image", "big.png", sixMegabytes); }),
              "Investigation file is too large (6.0 MB). Maximum supported size is 5.0 MB.");
    EXPECT_EQ(errorOf([&] { inv.store("images", "big.png", sixMegabytes); }),
              "Investigation file is too large (6.0 MB). Maximum supported size is 5.0 MB.");
    // A refused store leaves no file behind.
    EXPECT_FALSE(fs::exists(inv.dir / "assets/images/big.png"));
    // The 6 MiB that image kinds refuse is accepted as an attachment.
    EXPECT_EQ(inv.store("attachment", "big.png", sixMegabytes).relativePath, "assets/attachments/big.png");
    // Exactly 5242880 bytes passes, so the image limit is inclusive.
    EXPECT_EQ(inv.store("image", "limit.png", std::string(5242880, 'i')).relativePath, "assets/images/limit.png");
    // One byte over 25 MiB is still reported as "25.0 MB", since the size is shown with one
    // decimal.
    EXPECT_EQ(errorOf([&] { inv.store("csv", "huge.csv", std::string(26214401, 'c')); }),
              "Investigation file is too large (25.0 MB). Maximum supported size is 25.0 MB.");
    EXPECT_EQ(errorOf([&] { inv.store("csv", "empty.csv", ""); }), "Cannot store an empty file.");
    EXPECT_FALSE(fs::exists(inv.dir / "sources/csv/empty.csv"));
}

TEST(StoredFiles, OnlyInvestigationsOpenedInThisRunAreUsed) {
    Investigation inv;
    TempDir other;
    AuthorizedInvestigationRoots fresh;
    const std::string notAuthorized = "Investigation folder is not authorized for this session. Open it first.";
    EXPECT_EQ(errorOf([&] { storeInvestigationFile(inv.roots, other.path().string(), "csv", "a.csv", "x"); }),
              notAuthorized);
    EXPECT_EQ(errorOf([&] { storeInvestigationFile(fresh, inv.dir.path().string(), "csv", "a.csv", "x"); }),
              notAuthorized);
    EXPECT_EQ(errorOf([&] { readInvestigationFile(fresh, inv.dir.path().string(), "sources/csv/a.csv"); }),
              notAuthorized);
    // A refused store creates nothing, not even the folder layout, in the unauthorized folder.
    EXPECT_TRUE(fs::is_empty(other.path()));
    // The path is taken trimmed.
    const std::string padded = "  " + inv.dir.path().string() + "\n";
    // Both store and read accept the surrounding spaces and newline because the folder path is
    // trimmed before the authorization lookup.
    EXPECT_EQ(storeInvestigationFile(inv.roots, padded, "csv", "a.csv", "x").relativePath, "sources/csv/a.csv");
    EXPECT_EQ(readInvestigationFile(inv.roots, padded, "sources/csv/a.csv"), "x");
}

TEST(StoredFiles, ReadBackStaysInsideTheInvestigation) {
    Investigation inv;
    TempDir outside;
    writeFile(outside / "secret.txt", "secret");
    const StoredFile stored = inv.store("image", "a.png", std::string("\x89PNG\0\xff", 6));
    // A symlink inside the investigation that points outside it, used to check that read-back
    // resolves links before allowing them.
    fs::create_symlink(outside / "secret.txt", inv.dir / "assets/attachments/link.txt");

    EXPECT_EQ(inv.read(stored.relativePath), std::string("\x89PNG\0\xff", 6));
    // Surrounding spaces, a leading "./", doubled slashes and backslashes all resolve to the
    // stored file.
    EXPECT_EQ(inv.read(" ./assets//images\\a.png "), std::string("\x89PNG\0\xff", 6));

    // Empty, blank and absolute paths are "invalid"; ".." segments in either slash style and drive
    // letters are "not allowed"; a link escaping the folder and a directory each get their own
    // sentence.
    const struct {
        const char* relative;
        const char* error;
    } refused[] = {
        {"", "Investigation file path is invalid."},
        {"  ", "Investigation file path is invalid."},
        {"/etc/passwd", "Investigation file path is invalid."},
        {"../outside.txt", "Investigation file path is not allowed."},
        {"assets/../../secret.txt", "Investigation file path is not allowed."},
        {"assets\\..\\..\\secret.txt", "Investigation file path is not allowed."},
        {"C:/secret.txt", "Investigation file path is not allowed."},
        {"assets/attachments/link.txt", "Investigation file resolves outside the investigation folder."},
        {"assets/images", "Investigation file is not a file."},
    };
    for (const auto& c : refused) EXPECT_EQ(errorOf([&] { inv.read(c.relative); }), c.error) << c.relative;
    EXPECT_THAT(errorOf([&] { inv.read("assets/images/gone.png"); }), StartsWith("Investigation file was not found: "));
}

TEST(StoredFiles, ReadBackLimitFollowsTheImagesFolder) {
    Investigation inv;
    const std::string sixMegabytes(6 * 1048576, 'i');
    // Written straight to disk, so these files skip the store-time limit and only the read-back
    // limit applies.
    writeFile(inv.dir / "assets/images/big.png", sixMegabytes);
    writeFile(inv.dir / "assets/attachments/big.png", sixMegabytes);
    const std::string tooLarge = "investigation file is too large (6.0 MB). Maximum supported size is 5.0 MB.";
    EXPECT_EQ(errorOf([&] { inv.read("assets/images/big.png"); }), tooLarge);
    // The images limit is found from the normalized path, so backslashes and a leading space do
    // not avoid it.
    EXPECT_EQ(errorOf([&] { inv.read(" assets\\images\\big.png"); }), tooLarge);
    EXPECT_EQ(inv.read("assets/attachments/big.png").size(), sixMegabytes.size());
}

TEST(StoredFiles, AfterEveryNumberTheTimeNamesTheFileButNeverReplacesOne) {
    Investigation inv;
    inv.store("attachment", "a.txt", "original");
    // Occupies every numbered name from a-2.txt to a-9999.txt, so the next store must use the
    // time-based name.
    for (int n = 2; n <= 9999; ++n) writeFile(inv.dir / ("assets/attachments/a-" + std::to_string(n) + ".txt"), "n");

    const auto before = nowSeconds();
    const StoredFile timed = inv.store("attachment", "a.txt", "timed");
    // The time-based name is "a-" plus epoch seconds, with the extension dropped.
    ASSERT_THAT(timed.fileName, MatchesRegex("a-[0-9]+"));
    EXPECT_GE(std::stoll(timed.fileName.substr(2)), before);
    EXPECT_EQ(test::readFile(timed.path), "timed");

    // Every time name of the next half minute taken as well: nothing is overwritten.
    const auto now = nowSeconds();
    // Occupies the time names from one second before now to thirty seconds after, so the store
    // below finds no free name and must fail rather than overwrite.
    for (auto s = now - 1; s <= now + 30; ++s) {
        const fs::path path = inv.dir / ("assets/attachments/a-" + std::to_string(s));
        if (!fs::exists(path)) writeFile(path, "kept");
    }
    EXPECT_EQ(errorOf([&] { inv.store("attachment", "a.txt", "late"); }),
              "Could not allocate an investigation file path.");
    EXPECT_EQ(test::readFile(timed.path), "timed");
    EXPECT_EQ(test::readFile(inv.dir / "assets/attachments/a.txt"), "original");
}

// reserveImportPath takes a root path rather than authorized roots, checks names against files on
// disk and the reserved set ignoring case, and adds each chosen name to that set.
TEST(StoredFiles, ImportPathsAvoidFilesOnDiskAndEachOtherIgnoringCase) {
    TempDir dir;
    const fs::path root = dir.path();
    writeFile(dir / "assets/images/a.png", "on disk");
    std::set<std::string> reserved;

    const auto first = reserveImportPath(root, "image", "a.png", reserved);
    EXPECT_EQ(first.path, dir / "assets/images/a-2.png");
    EXPECT_EQ(first.relativePath, "assets/images/a-2.png");
    // Reserving writes nothing, yet a-2.png is still held by the set for later calls.
    EXPECT_FALSE(fs::exists(first.path)) << "reserving writes nothing";

    EXPECT_EQ(reserveImportPath(root, "image", "Photo.png", reserved).relativePath, "assets/images/Photo.png");
    // photo.PNG collides with the Photo.png reserved just before, because case is ignored.
    EXPECT_EQ(reserveImportPath(root, "image", "photo.PNG", reserved).relativePath, "assets/images/photo-2.PNG");
    // A-2.png collides with the reserved a-2.png, so it gets its own "-2": A-2-2.png.
    EXPECT_EQ(reserveImportPath(root, "image", "A-2.png", reserved).relativePath, "assets/images/A-2-2.png");

    const struct {
        const char* kind;
        const char* name;
        const char* relativePath;
    } fallbacks[] = {
        {"source-json", "", "sources/json/source.json"},
        {"source-csv", "::", "sources/csv/source.csv"},
        {"image", " ", "assets/images/image"},
        {"attachment", "", "assets/attachments/attachment"},
        {"attachment", "", "assets/attachments/attachment-2"},
    };
    // The two empty attachment names show the fallback name also goes through the reserved set:
    // the second becomes attachment-2.
    for (const auto& c : fallbacks) {
        EXPECT_EQ(reserveImportPath(root, c.kind, c.name, reserved).relativePath, c.relativePath) << c.kind;
    }
}

}  // namespace
}  // namespace zarev::host
