/*
 * Tests creating, opening and saving investigation folders, and reading a file's text into a JSON
 * string. Each test starts from a fresh temporary folder and an AuthorizedInvestigationRoots with
 * nothing authorized. Creating needs an authorized parent folder and authorizes the new folder;
 * opening authorizes the folder it reads; saving needs an authorized folder. Refusals are compared
 * by their exact message. The tests also check that a refusal leaves authorization, the previous
 * file and temporary files as they were.
 */
#include "host/storage/file_read.h"
#include "host/storage/host_error.h"
#include "host/storage/investigation_file.h"
#include "support/host_error_of.h"
#include "support/envelopes.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/time.h>

namespace zarev::host {
namespace {

using test::envelope;
using test::readFile;
using test::TempDir;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::StartsWith;

using test::errorOf;

// Sets both the access and modification times to whole seconds, so savedAt can be compared as an
// exact string; a negative value gives a time before 1970.
void setModified(const fs::path& path, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Each test gets its own TempDir and empty roots, so no authorization carries over between tests.
struct Investigations : ::testing::Test {
    TempDir dir;
    AuthorizedInvestigationRoots roots;

    // Authorizes the temporary folder as a parent for createInvestigation; the returned path is
    // not used by these tests.
    fs::path authorizedParent() { return roots.authorizeParent(dir.path().string()); }
};

// Per this case, the name "  Case: 1 " has its outer spaces trimmed and ':' replaced by '-',
// giving the folder "Case- 1".
TEST_F(Investigations, CreateMakesTheFolderTreeWritesTheFileAndAuthorizes) {
    authorizedParent();
    const std::string content = envelope({1, 2}, 2);
    const auto record = createInvestigation(roots, dir.path().string(), "  Case: 1 ", content);
    const fs::path root = dir / "Case- 1";
    EXPECT_EQ(record.path, root.string());
    EXPECT_EQ(record.name, "Case- 1");
    EXPECT_FALSE(record.snapshot);
    EXPECT_FALSE(record.recovery);
    ASSERT_TRUE(record.savedAt);
    // savedAt holds the save time in seconds since 1970, as text; it is compared with the clock
    // within 5 seconds.
    EXPECT_NEAR(std::stoll(*record.savedAt), ::time(nullptr), 5);
    EXPECT_EQ(readFile(root / "investigation.zarev"), content);
    EXPECT_TRUE(fs::is_directory(root / "exports/csv/transactions"));
    EXPECT_TRUE(roots.isAuthorizedRoot(root));

    // The JSON answer keeps a fixed member order, checked here key by key.
    const auto json = toJson(record).as_object();
    std::vector<std::string> keys;
    for (const auto& member : json) keys.emplace_back(member.key());
    EXPECT_THAT(keys, ElementsAre("path", "name", "snapshot", "savedAt", "recovery"));
}

TEST_F(Investigations, CreateRefusals) {
    // Before authorizedParent(), creation is refused even for a valid name.
    EXPECT_EQ(errorOf([&] { createInvestigation(roots, dir.path().string(), "Case", envelope()); }),
              "Investigation parent folder is not authorized for this session. Choose it first.");
    authorizedParent();
    fs::create_directories(dir / "Busy");
    writeFile(dir / "Busy/notes.txt", "x");
    writeFile(dir / "Plain file", "x");
    // Only an older-named investigation.vrl is written here, yet it still counts as an existing
    // investigation.
    writeFile(dir / "Older/investigation.vrl", envelope());
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "Linked");
    const struct {
        const char* name;
        const char* error;
    } cases[] = {
        {"...", "Investigation name is required."},
        {"Busy", "Choose an empty folder name for the new investigation."},
        {"Plain file", "A file with that investigation name already exists."},
        {"Older", "An investigation with that folder name already exists."},
        {"Linked", "Investigation folder cannot be a symlink."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { createInvestigation(roots, dir.path().string(), c.name, envelope()); }), c.error)
            << c.name;
    }
    // A failing snapshot leaves the new, empty folder behind; a retry can use it.
    EXPECT_EQ(errorOf([&] { createInvestigation(roots, dir.path().string(), "Retry", "   "); }),
              "Cannot save an empty investigation.");
    EXPECT_FALSE(fs::exists(dir / "Retry/investigation.zarev"));
}

TEST_F(Investigations, CreateUsesAnExistingEmptyFolder) {
    authorizedParent();
    fs::create_directories(dir / "Case 1");
    // An empty folder that already exists is accepted instead of refused.
    EXPECT_NO_THROW(createInvestigation(roots, dir.path().string(), "Case 1", envelope()));
    EXPECT_TRUE(fs::exists(dir / "Case 1/investigation.zarev"));
}

TEST_F(Investigations, OpenReadsTheFileWithItsTimeAndAuthorizes) {
    const fs::path root = dir / "Case";
    writeFile(root / "investigation.zarev", envelope({3}, 3));
    setModified(root / "investigation.zarev", 1700000000);
    // Before openInvestigation, the folder is not authorized, so saving it is refused.
    EXPECT_EQ(errorOf([&] { saveInvestigation(roots, root.string(), envelope()); }),
              "Investigation folder is not authorized for this session. Open it first.");

    const auto record = openInvestigation(roots, root.string());
    EXPECT_EQ(record.path, root.string());
    EXPECT_EQ(record.name, "Case");
    EXPECT_EQ(record.snapshot, envelope({3}, 3));
    // savedAt comes from the file's modification time set just above.
    EXPECT_EQ(record.savedAt, "1700000000");
    EXPECT_FALSE(record.recovery);
    // Opening also creates the assets/images folders.
    EXPECT_TRUE(fs::is_directory(root / "assets/images"));
    EXPECT_NO_THROW(saveInvestigation(roots, root.string(), envelope()));
}

TEST_F(Investigations, TheOpenAnswerIsTheRecordAsJson) {
    const fs::path root = dir / "Case";
    writeFile(root / "investigation.zarev", envelope({3}, 3));
    writeFile(root / ".zarev/recovery-journal.json",
              R"({"version":1,"investigationName":"Case","canonicalSavedAt":null,"recoverySavedAt":"5",)"
              R"("dirtyRevision":4,"snapshot":{"b":1,"a":2}})");
    // The recovery journal's snapshot object is written back as text with sorted keys, so
    // {"b":1,"a":2} comes back as {"a":2,"b":1}.
    const boost::json::value answer = openInvestigationJson(roots, root.string());
    EXPECT_EQ(answer, toJson(openInvestigation(roots, root.string())));
    EXPECT_EQ(answer.at("snapshot").as_string(), envelope({3}, 3));
    EXPECT_EQ(answer.at("recovery").at("snapshot"), R"({"a":2,"b":1})");

    // A byte that is not UTF-8 must fail the JSON answer with the same message as the record form.
    writeFile(root / "investigation.zarev", "{\"a\":\"\xff\"}");
    EXPECT_EQ(errorOf([&] { openInvestigationJson(roots, root.string()); }),
              errorOf([&] { openInvestigation(roots, root.string()); }));
}

TEST_F(Investigations, AFileTimeBefore1970ReadsAsUnknown) {
    writeFile(dir / "investigation.zarev", envelope());
    // A time of −100 seconds is before 1970, so savedAt is left empty rather than given a negative
    // value.
    setModified(dir / "investigation.zarev", -100);
    EXPECT_FALSE(openInvestigation(roots, dir.path().string()).savedAt);
}

TEST_F(Investigations, OlderFileNamesOpenAndTheFirstSaveWritesTheCurrentName) {
    const std::string old = envelope({1}, 1, ",\"legacy\":true");
    writeFile(dir / ".zarev/investigation.json", old);
    writeFile(dir / ".vrl/investigation.json", "not even JSON");  // looked up after .zarev
    // Only the .zarev legacy name is read; the .vrl file, which is not even JSON, is never parsed.
    EXPECT_EQ(openInvestigation(roots, dir.path().string()).snapshot, old);
    saveInvestigation(roots, dir.path().string(), envelope({5}, 5));
    // Saving writes the current file name and leaves the legacy file untouched; reopening then
    // reads the new content, so the current name is looked up first.
    EXPECT_EQ(readFile(dir / ".zarev/investigation.json"), old);
    EXPECT_EQ(openInvestigation(roots, dir.path().string()).snapshot, envelope({5}, 5));
}

TEST_F(Investigations, OpenRefusals) {
    TempDir outside;
    writeFile(outside / "investigation.zarev", envelope());
    const struct {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        const char* error;
    } cases[] = {
        {"empty folder", [](const fs::path&) {}, "Selected folder is not a Zarev Viewer investigation."},
        {"link outside",
         [&](const fs::path& root) { fs::create_symlink(outside / "investigation.zarev", root / "investigation.zarev"); },
         "Investigation file resolves outside the investigation folder."},
        {"exports is a file",
         [](const fs::path& root) {
             writeFile(root / "investigation.zarev", envelope());
             writeFile(root / "exports", "x");
         },
         "Investigation folder structure is blocked by a non-directory file."},
        {"bad content", [](const fs::path& root) { writeFile(root / "investigation.zarev", "{\"workspaces\":"); },
         "Investigation file contains invalid JSON."},
        {"not UTF-8", [](const fs::path& root) { writeFile(root / "investigation.zarev", "{\"a\":\"\xFF\"}"); },
         "Could not read investigation: stream did not contain valid UTF-8"},
        {"journal is a folder",
         [](const fs::path& root) {
             writeFile(root / "investigation.zarev", envelope());
             fs::create_directories(root / ".zarev/recovery-journal.json");
         },
         "Investigation recovery data is not a regular file."},
    };
    for (const auto& c : cases) {
        // Each case gets its own subfolder, so one case's files cannot affect another's.
        const fs::path root = dir / c.name;
        fs::create_directories(root);
        c.prepare(root);
        EXPECT_EQ(errorOf([&] { openInvestigation(roots, root.string()); }), c.error) << c.name;
        // After every refusal, the folder, looked up by its canonical path, must still be
        // unauthorized.
        EXPECT_FALSE(roots.isAuthorizedRoot(fs::canonical(root))) << c.name;
    }
    EXPECT_EQ(errorOf([&] { openInvestigation(roots, (dir / "missing").string()); }),
              "Investigation folder does not exist.");
}

TEST_F(Investigations, FilesOverTheLimitByOneByteAreRefusedUnread) {
    const fs::path file = dir / "investigation.zarev";
    writeFile(file, "");
    // One byte over the limit still prints as 100.0 MB because the size is rounded to one decimal.
    // The file is sparse, and the refusal comes from its size, without reading it.
    fs::resize_file(file, kInvestigationFileLimit + 1);  // sparse: nothing is read
    EXPECT_EQ(errorOf([&] { openInvestigation(roots, dir.path().string()); }),
              "investigation is too large (100.0 MB). Maximum supported size is 100.0 MB.");
}

// The investigation's text read into a JSON string is the file's text, short
// or long (its pages mapped while it is read), with the same refusals.
TEST_F(Investigations, TheTextReadForTheAnswerIsTheFilesText) {
    std::string large;
    // Builds at least 9 MiB + 123 bytes of numbers, each followed by é and a comma, so two-byte
    // characters appear throughout.
    for (std::size_t i = 0; large.size() < (std::size_t(9) << 20) + 123; ++i) large += std::to_string(i) + "\u00e9,";
    // Long texts whose middle falls inside a two-byte character, cut or whole.
    const std::string side(std::size_t(9) << 20, 'a');
    // Each side is 9 MiB, so the two-byte é sits exactly at the middle of the text.
    const std::string middle = side + "\xC3\xA9" + side;
    // A lone 0xC3 lead byte followed by 'a' is invalid UTF-8; the extra 'a' keeps the length equal
    // to middle's.
    const std::string cutMiddle = side + "\xC3" + side + "a";
    const std::string badUtf8 = "Could not read investigation: stream did not contain valid UTF-8";
    const struct {
        std::string text;
        std::uint64_t limit;
        std::string error;
    } cases[] = {
        {middle, kInvestigationFileLimit, ""},
        {cutMiddle, kInvestigationFileLimit, badUtf8},
        {large + "\xFF", kInvestigationFileLimit, badUtf8},
        {"\xFF" + large, kInvestigationFileLimit, badUtf8},
        {"", 100, ""},
        {"{\"a\":\"\xC3\xA9\"}", 100, ""},
        {large, kInvestigationFileLimit, ""},
        {large, large.size() - 1, "investigation is too large (9.0 MB). Maximum supported size is 9.0 MB."},
        {"ab\xFF", 100, "Could not read investigation: stream did not contain valid UTF-8"},
    };
    // Every case rewrites the same file. The read text is copied only when no error is thrown,
    // then compared byte for byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const fs::path file = dir / "text.zarev";
        writeFile(file, c.text);
        std::string read;
        const std::string error = errorOf([&] {
            // The second argument is the label used in messages, as in "Could not read
            // investigation".
            const boost::json::string json = readTextFileJson(file, "investigation", c.limit);
            read.assign(json.data(), json.size());
        });
        EXPECT_EQ(error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(read, c.text);
        }
    }
    // A missing file is refused while being inspected, and the message ends with the operating
    // system's error text.
    EXPECT_THAT(errorOf([&] { readTextFileJson(dir / "none", "investigation", 100); }),
                StartsWith("Could not inspect investigation: No such file or directory"));
}

TEST_F(Investigations, SaveRefusalsKeepThePreviousFile) {
    writeFile(dir / "investigation.zarev", envelope());
    // Opening authorizes the folder, so every refusal below comes from the snapshot itself.
    openInvestigation(roots, dir.path().string());
    const struct {
        std::string snapshot;
        const char* error;
    } cases[] = {
        {" \n\t ", "Cannot save an empty investigation."},
        {"[]", "Investigation file must contain a JSON object."},
        {envelope({1, 1}), "Investigation file contains duplicate Workspace identities."},
        {"{\"workspaces\":[{\"id\":1,\"snapshot\":\"{}\"}],\"activeWorkspaceId\":1,\"s\":{\"Password\":1}}",
         "Imported state contains a protected credential or account field: s.Password."},
    };
    for (const auto& c : cases) {
        // Each refused snapshot must leave the previous file byte for byte and no .tmp sibling
        // behind; s.Password shows a key is refused whatever its letter case.
        EXPECT_EQ(errorOf([&] { saveInvestigation(roots, dir.path().string(), c.snapshot); }), c.error);
        EXPECT_EQ(readFile(dir / "investigation.zarev"), envelope());
        EXPECT_THAT(test::siblingsWithSuffix(dir.path(), "tmp"), ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace zarev::host
