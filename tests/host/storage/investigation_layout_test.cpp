/*
 * Tests the investigation folder layout helpers and the session's authorized-root registry against
 * real temporary directories. Each test builds a small tree in a TempDir and calls one helper. It
 * then checks either the returned path or the exact HostError message, which errorOf captures. The
 * cases cover creating the standard folder set, refusing symlinks and non-directory blockers,
 * resolving folders and files inside a root, and cleaning relative file paths given as text.
 */
#include "host/storage/authorized_roots.h"
#include "host/storage/host_error.h"
#include "host/storage/investigation_layout.h"
#include "support/host_error_of.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarev::host {
namespace {

using test::TempDir;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::errorOf;

// Writes a file deep inside the layout first, so the call has to build the remaining folders
// around a tree that already exists; reading keep.csv back afterwards shows existing content is
// left in place.
TEST(InvestigationLayout, EnsureStructureCreatesEveryFolderAndKeepsAnExistingTree) {
    TempDir dir;
    writeFile(dir / "exports/csv/graphs/keep.csv", "x");
    ensureInvestigationStructure(dir.path());
    // Each relative entry of kInvestigationLayout must exist as a real directory under the root;
    // the entry is printed when one is missing.
    for (auto relative : kInvestigationLayout) {
        EXPECT_TRUE(fs::is_directory(dir.path() / std::string(relative))) << relative;
    }
    EXPECT_EQ(test::readFile(dir / "exports/csv/graphs/keep.csv"), "x");
}

TEST(InvestigationLayout, RefusesLinksAndBlockersInTheTree) {
    // Declared outside the scoped blocks so it outlives each inner dir whose link points at it.
    TempDir outside;
    {
        TempDir dir;
        writeFile(dir / "exports", "a file where a folder belongs");
        EXPECT_EQ(errorOf([&] { ensureInvestigationStructure(dir.path()); }),
                  "Investigation folder structure is blocked by a non-directory file.");
        // The folders before the blocker were created.
        EXPECT_TRUE(fs::is_directory(dir / "sources/json"));
    }
    {
        TempDir dir;
        fs::create_directory_symlink(outside.path(), dir / "assets");  // a folder, but through a link
        // The link's target is a real directory, so a check that followed links would pass; the
        // symlink message shows the entry itself is inspected.
        EXPECT_EQ(errorOf([&] { ensureInvestigationStructure(dir.path()); }),
                  "Investigation folder structure contains a symlink and is not safe to use.");
    }
    {
        TempDir dir;
        fs::create_directories(dir / "assets");
        // The target dir/missing never exists, so only a check of the link itself, not of what it
        // points to, can catch it; createFolderInsideRoot applies the same rule as the full
        // layout.
        fs::create_symlink(dir / "missing", dir / "assets/images");  // dangling link
        EXPECT_EQ(errorOf([&] { createFolderInsideRoot(dir.path(), "assets/images"); }),
                  "Investigation folder structure contains a symlink and is not safe to use.");
    }
}

TEST(InvestigationLayout, CreateFolderIgnoresEmptySegments) {
    TempDir dir;
    // Leading, doubled and trailing slashes are dropped, so "/a//b/" lands at root/a/b rather than
    // at the filesystem root.
    EXPECT_EQ(createFolderInsideRoot(dir.path(), "/a//b/"), dir / "a/b");
}

// checkInvestigationPath and resolveFolder give the same messages for empty and non-folder input,
// but resolveFolder starts each message with its label argument and adds the system reason after a
// colon when the folder is missing.
TEST(InvestigationLayout, PathChecksAndFolderResolution) {
    TempDir dir;
    writeFile(dir / "file.txt", "x");
    EXPECT_EQ(errorOf([&] { checkInvestigationPath(""); }), "Investigation path is empty.");
    EXPECT_EQ(errorOf([&] { checkInvestigationPath((dir / "none").string()); }), "Investigation folder does not exist.");
    EXPECT_EQ(errorOf([&] { checkInvestigationPath((dir / "file.txt").string()); }), "Investigation path is not a folder.");
    EXPECT_EQ(errorOf([&] { resolveFolder("", "Investigation parent"); }), "Investigation parent path is empty.");
    EXPECT_THAT(errorOf([&] { resolveFolder((dir / "none").string(), "Investigation"); }),
                StartsWith("Investigation folder does not exist: No such file or directory"));
    EXPECT_EQ(errorOf([&] { resolveFolder((dir / "file.txt").string(), "Investigation"); }),
              "Investigation path is not a folder.");
}

TEST(InvestigationLayout, ResolveFileInsideRoot) {
    TempDir outside;
    TempDir dir;
    writeFile(outside / "secret.txt", "s");
    writeFile(dir / "in.txt", "i");
    // link.txt sits inside dir but points at a file in outside; the refusal shows the file is
    // judged by where it resolves, not by where the link lies.
    fs::create_symlink(outside / "secret.txt", dir / "link.txt");
    fs::create_directories(dir / "folder");
    EXPECT_EQ(resolveFileInsideRoot(dir.path(), dir / "in.txt", "Investigation file"), dir / "in.txt");
    EXPECT_EQ(errorOf([&] { resolveFileInsideRoot(dir.path(), dir / "link.txt", "Investigation file"); }),
              "Investigation file resolves outside the investigation folder.");
    EXPECT_EQ(errorOf([&] { resolveFileInsideRoot(dir.path(), dir / "folder", "Investigation file"); }),
              "Investigation file is not a file.");
    // A missing file is reported with the label plus "was not found: " and further detail, hence
    // the prefix match.
    EXPECT_THAT(errorOf([&] { resolveFileInsideRoot(dir.path(), dir / "gone.txt", "Investigation file"); }),
                StartsWith("Investigation file was not found: "));
}

TEST(InvestigationLayout, RelativeFilePaths) {
    // The root need not exist: these cases only check how the text is cleaned and joined onto it.
    const fs::path root = "/inv";
    const struct {
        const char* relative;
        const char* result;  // empty: refused with `error`
        const char* error;
    } cases[] = {
        {"assets/images/a.png", "/inv/assets/images/a.png", ""},
        {"./assets//images/a.png", "/inv/assets/images/a.png", ""},
        {"  assets\\images\\a.png ", "/inv/assets/images/a.png", ""},
        {"", "", "Investigation file path is invalid."},
        {"   ", "", "Investigation file path is invalid."},
        {"/etc/passwd", "", "Investigation file path is invalid."},
        {"\\\\server\\share\\x", "", "Investigation file path is invalid."},
        {"../x", "", "Investigation file path is not allowed."},
        {"assets/../../x", "", "Investigation file path is not allowed."},
        {"assets/..", "", "Investigation file path is not allowed."},
        {"C:/x", "", "Investigation file path is not allowed."},
    };
    // Trace of the third case: surrounding spaces are trimmed and backslashes become separators,
    // giving /inv/assets/images/a.png. Empty, blank, absolute and UNC-style input is "invalid".
    // Input that reaches the root or climbs above it with "..", even "assets/.." which ends at the
    // root itself, is "not allowed", and so is input starting with a drive letter.
    for (const auto& c : cases) {
        // *c.result reads the first character, so an empty result string selects the refusal
        // branch.
        if (*c.result) {
            EXPECT_EQ(validateRelativeFilePath(root, c.relative), fs::path(c.result)) << c.relative;
        } else {
            EXPECT_EQ(errorOf([&] { validateRelativeFilePath(root, c.relative); }), c.error) << c.relative;
        }
    }
}

// Roots and parents are tracked apart and by canonical path, so authorizing one kind never grants
// the other.
TEST(AuthorizedRoots, RootsAndParentsAreSeparateAndCanonical) {
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "alias");
    AuthorizedInvestigationRoots roots;

    // Nothing is authorized yet, so the real folder is refused.
    EXPECT_EQ(errorOf([&] { roots.requireAuthorizedRoot((dir / "real").string()); }),
              "Investigation folder is not authorized for this session. Open it first.");
    // A folder that is itself a link is recorded under its target.
    EXPECT_EQ(roots.authorizeRoot((dir / "alias").string()), dir / "real");
    // Asking by the real path finds the root that was authorized through alias.
    EXPECT_EQ(roots.requireAuthorizedRoot((dir / "real").string()), dir / "real");
    EXPECT_FALSE(roots.isAuthorizedParent(dir / "real"));

    EXPECT_EQ(roots.authorizeParent(dir.path().string()), dir.path());
    EXPECT_TRUE(roots.isAuthorizedParent(dir.path()));
    EXPECT_FALSE(roots.isAuthorizedRoot(dir.path()));
    // A parent must exist before it can be authorized; the message carries further detail after
    // the prefix.
    EXPECT_THAT(errorOf([&] { roots.authorizeParent((dir / "none").string()); }),
                HasSubstr("Investigation parent folder does not exist: "));
}

}  // namespace
}  // namespace zarev::host
