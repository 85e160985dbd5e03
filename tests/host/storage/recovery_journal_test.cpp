/*
 * Tests the recovery journal, a per-investigation JSON file holding an unsaved snapshot and its
 * dirty revision. Writes, reads and deletes go through functions that first require the
 * investigation to be opened and authorized. The Journal fixture creates a folder "My Case" with
 * an investigation.zarev whose file times are pinned, then opens it so roots holds it. Tests cover
 * the stored format and the revision rules that stop older writes from replacing newer ones. They
 * also check that a fast revision read agrees with the full parse, that bad input and protected
 * fields are refused, and that journals or folders that are links are refused.
 */
#include "host/storage/host_error.h"
#include "host/storage/investigation_file.h"
#include "host/storage/recovery_journal.h"
#include "support/host_error_of.h"
#include "support/envelopes.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/time.h>

namespace zarev::host {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;
using ::testing::StartsWith;

using test::errorOf;

// Each test starts from a freshly opened investigation in its own temporary directory.
struct Journal : ::testing::Test {
    TempDir dir;
    fs::path root;
    AuthorizedInvestigationRoots roots;

    void SetUp() override {
        root = dir / "My Case";
        writeFile(root / "investigation.zarev", test::envelope());
        // Pins the investigation file's access and modification times to 1700000000 seconds, so
        // records written later report canonicalSavedAt as "1700000000".
        struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
        ::utimes((root / "investigation.zarev").c_str(), times);
        // Opening records the folder in roots; without it the journal calls fail with the
        // not-authorized message, as the last check of WriteRefusals shows.
        openInvestigation(roots, root.string());
    }
    // The journal lies inside root/.zarev, which the link tests below rely on when they replace
    // that folder or the journal itself.
    fs::path journal() const { return recoveryJournalPath(root); }
    RecoveryRecord write(const std::string& snapshot, std::uint64_t revision) {
        return writeRecoveryJournal(roots, root.string(), snapshot, revision);
    }
};

TEST_F(Journal, WriteStoresTheSnapshotAsSortedCompactJson) {
    // The input is indented and unsorted; the stored snapshot sorts keys at every depth and drops
    // white space, so {"z":1,"y":2} becomes {"y":2,"z":1} and "a" moves before "b".
    const auto record = write("{\n  \"b\": [1, {\"z\": 1, \"y\": 2}],\n  \"a\": \"x\"\n}", 7);
    EXPECT_EQ(record.investigationName, "My Case");
    EXPECT_EQ(record.canonicalSavedAt, "1700000000");
    // recoverySavedAt is the write time in epoch seconds as text, allowed 5 seconds of drift from
    // the test clock.
    EXPECT_NEAR(std::stoll(record.recoverySavedAt), ::time(nullptr), 5);
    EXPECT_EQ(record.dirtyRevision, 7u);
    EXPECT_EQ(record.snapshot, R"({"a":"x","b":[1,{"y":2,"z":1}]})");
    // The file holds the record fields in a fixed order, with the snapshot embedded as a JSON
    // object rather than as a string.
    EXPECT_EQ(readFile(journal()),
              R"({"version":1,"investigationName":"My Case","canonicalSavedAt":"1700000000","recoverySavedAt":")" +
                  record.recoverySavedAt + R"(","dirtyRevision":7,"snapshot":{"a":"x","b":[1,{"y":2,"z":1}]}})");

    // Reopening reads the journal back and offers it as recovery.
    const auto reopened = openInvestigation(roots, root.string());
    ASSERT_TRUE(reopened.recovery);
    EXPECT_EQ(reopened.recovery->snapshot, record.snapshot);
    EXPECT_EQ(reopened.recovery->dirtyRevision, 7u);
}

TEST_F(Journal, RevisionProtocol) {
    write("{\"rev\":7}", 7);
    const std::string stored = readFile(journal());

    // A stale write gives back the stored record and writes nothing.
    const auto stale = write("{\"rev\":5}", 5);
    // 5 is below the stored 7, so the stored revision and snapshot come back unchanged.
    EXPECT_EQ(stale.dirtyRevision, 7u);
    EXPECT_EQ(stale.snapshot, "{\"rev\":7}");
    EXPECT_EQ(readFile(journal()), stored);

    // An equal revision overwrites.
    EXPECT_EQ(write("{\"rev\":\"7b\"}", 7).snapshot, "{\"rev\":\"7b\"}");
    EXPECT_EQ(readRecoveryJournal(fs::canonical(root))->snapshot, "{\"rev\":\"7b\"}");

    // Deletes need the exact revision unless unconditional.
    EXPECT_FALSE(deleteRecoveryJournal(roots, root.string(), 6));
    EXPECT_TRUE(fs::exists(journal()));
    EXPECT_TRUE(deleteRecoveryJournal(roots, root.string(), 7));
    // With no journal left, even an unconditional delete reports false.
    EXPECT_FALSE(deleteRecoveryJournal(roots, root.string(), std::nullopt));
    // With no journal to compare against, any revision is accepted, so revision 1 is written after
    // 7 was deleted.
    write("{}", 1);
    EXPECT_TRUE(deleteRecoveryJournal(roots, root.string(), std::nullopt));
    EXPECT_FALSE(fs::exists(journal()));
}

// The revision read has to notice a journal that changed on disk after this process wrote it.
TEST_F(Journal, AJournalChangedByAnotherWriterIsReadAgain) {
    const std::string canonical = fs::canonical(root).string();
    write("{\"rev\":5}", 5);
    EXPECT_EQ(readRecoveryJournalRevision(canonical), 5u);

    // Rewritten in place, same size, right after the write.
    std::string text = readFile(journal());
    // "\"dirtyRevision\":5" is 17 characters, so swapping the digit keeps the file length and size
    // alone cannot show the change.
    text.replace(text.find("\"dirtyRevision\":5"), 17, "\"dirtyRevision\":6");
    writeFile(journal(), text);
    EXPECT_EQ(readRecoveryJournalRevision(canonical), 6u);
    // The stored revision is now 6, so a delete for 5 is refused.
    EXPECT_FALSE(deleteRecoveryJournal(roots, root.string(), 5));

    // Replaced by another file.
    const fs::path replacement = root / "replacement.json";
    text.replace(text.find("\"dirtyRevision\":6"), 17, "\"dirtyRevision\":8");
    writeFile(replacement, text);
    // The rename puts a different file at the journal path.
    fs::rename(replacement, journal());
    EXPECT_EQ(readRecoveryJournalRevision(canonical), 8u);
    // 7 is older than the 8 now stored, so the write is stale and returns the stored record.
    EXPECT_EQ(write("{\"rev\":7}", 7).dirtyRevision, 8u);

    // Made unusable: the full read names the fault.
    writeFile(journal(), "{oops");
    EXPECT_THAT(errorOf([&] { readRecoveryJournalRevision(canonical); }),
                StartsWith("Could not parse investigation recovery data: "));
    // An unconditional delete still removes a journal that cannot be parsed.
    EXPECT_TRUE(deleteRecoveryJournal(roots, root.string(), std::nullopt));
}

TEST_F(Journal, TheWriteAnswerIsTheRecordAsJson) {
    // The JSON answer must equal toJson of the record read back from disk.
    const boost::json::value answer = writeRecoveryJournalJson(roots, root.string(), "{\"b\":1,\"a\":[2]}", 4);
    const auto stored = readRecoveryJournal(fs::canonical(root));
    ASSERT_TRUE(stored);
    EXPECT_EQ(answer, toJson(*stored));
    // Inside the answer the snapshot is a string of canonical compact JSON, unlike the file, where
    // it is an object.
    EXPECT_EQ(answer.at("snapshot"), "{\"a\":[2],\"b\":1}");
    // A stale write answers with the stored record.
    EXPECT_EQ(writeRecoveryJournalJson(roots, root.string(), "{}", 3), toJson(*stored));

    // A large snapshot's answer is copied while the file is written: the same record.
    const std::string large = "{\"z\":\"" + std::string(std::size_t(3) << 20, 'x') + "\",\"a\":[1]}";
    const boost::json::value largeAnswer = writeRecoveryJournalJson(roots, root.string(), large, 5);
    const auto largeStored = readRecoveryJournal(fs::canonical(root));
    ASSERT_TRUE(largeStored);
    EXPECT_EQ(largeAnswer, toJson(*largeStored));
    EXPECT_EQ(std::string(largeAnswer.at("snapshot").as_string()),
              "{\"a\":[1],\"z\":\"" + std::string(std::size_t(3) << 20, 'x') + "\"}");
}

// Each refused write leaves no journal behind.
TEST_F(Journal, WriteRefusals) {
    const struct {
        std::string snapshot;
        const char* error;
    } cases[] = {
        {"  \n ", "Cannot write empty investigation recovery data."},
        {"{\"a\":", "Could not parse investigation recovery snapshot: "},
        {R"({"a":{"b":[{"api_key":"k"}]}})",
         "Recovery data contains a protected credential or account field: a.b[0].api_key."},
    };
    for (const auto& c : cases) {
        // StartsWith is used because the parse failure adds the parser's detail; a protected field
        // is named by a dotted path with list indexes, here a.b[0].api_key.
        EXPECT_THAT(errorOf([&] { write(c.snapshot, 3); }), StartsWith(c.error)) << c.snapshot;
        EXPECT_FALSE(fs::exists(journal()));
    }
    TempDir other;
    // other is a real folder but was never opened, so it is refused.
    EXPECT_EQ(errorOf([&] { writeRecoveryJournal(roots, other.path().string(), "{}", 1); }),
              "Investigation folder is not authorized for this session. Open it first.");
}

// Each case breaks the journal in a different way. Opening, writing and a conditional delete then
// all fail with that journal's error, while an unconditional delete removes it and the next open
// finds no recovery. The cases share one fixture and run in order, each writing a new journal
// after the previous one was discarded.
TEST_F(Journal, UnusableJournalsBlockOpenWriteAndConditionalDeleteButNotDiscard) {
    const struct {
        const char* name;
        std::function<void()> prepare;
        const char* error;
    } cases[] = {
        {"version 2",
         [&] {
             writeFile(journal(), R"({"version":2,"investigationName":"x","canonicalSavedAt":null,)"
                                  R"("recoverySavedAt":"1","dirtyRevision":4,"snapshot":{}})");
         },
         "Recovery data was created by an unsupported Zarev Viewer version."},
        {"not JSON", [&] { writeFile(journal(), "{oops"); }, "Could not parse investigation recovery data: "},
        {"missing revision",
         [&] { writeFile(journal(), R"({"version":1,"investigationName":"x","recoverySavedAt":"1","snapshot":{}})"); },
         "Could not parse investigation recovery data: missing field `dirtyRevision`"},
        {"protected key",
         [&] {
             writeFile(journal(), R"({"version":1,"investigationName":"x","recoverySavedAt":"1","dirtyRevision":4,)"
                                  R"("snapshot":{"shared":{"zarevApiToken":"t"}}})");
         },
         "Recovery data contains a protected credential or account field: shared.zarevApiToken."},
        {"over the limit",
         [&] {
             writeFile(journal(), "");
             // resize_file pads with zero bytes; the size error appears instead of a parse error,
             // so size is checked before content. One byte over still prints as 101.0 MB because
             // sizes are shown to one decimal.
             fs::resize_file(journal(), kRecoveryJournalLimit + 1);
         },
         "investigation recovery data is too large (101.0 MB). Maximum supported size is 101.0 MB."},
    };
    for (const auto& c : cases) {
        c.prepare();
        EXPECT_THAT(errorOf([&] { openInvestigation(roots, root.string()); }), StartsWith(c.error)) << c.name;
        // Revision 99 is above any revision the prepared journals hold, so the failure comes from
        // the unusable journal, not from staleness.
        EXPECT_THAT(errorOf([&] { write("{}", 99); }), StartsWith(c.error)) << c.name;
        EXPECT_THAT(errorOf([&] { deleteRecoveryJournal(roots, root.string(), 4); }), StartsWith(c.error)) << c.name;
        EXPECT_TRUE(deleteRecoveryJournal(roots, root.string(), std::nullopt)) << c.name;
        EXPECT_FALSE(openInvestigation(roots, root.string()).recovery) << c.name;
    }
}

// Each journal is valid but unusual: the largest uint64 revision, a text snapshot, a repeated
// dirtyRevision where the last one (4) counts, and a dirtyRevision of 9 nested in the snapshot
// that must give way to the top-level 5.
TEST_F(Journal, RevisionReadAgreesWithTheFullRead) {
    const std::string head = R"({"version":1,"investigationName":"x","canonicalSavedAt":null,"recoverySavedAt":"1",)";
    const char* const journals[] = {
        R"("dirtyRevision":4,"snapshot":{"a":[1,{"b":"c"}]}})",
        R"("dirtyRevision":18446744073709551615,"snapshot":"text"})",
        R"("dirtyRevision":3,"snapshot":{},"dirtyRevision":4})",   // the last of a repeated key counts
        R"("snapshot":{"dirtyRevision":9},"dirtyRevision":5,"extra":[1,2]})",
    };
    const fs::path canonical = fs::canonical(root);
    for (const char* tail : journals) {
        writeFile(journal(), head + tail);
        const auto full = readRecoveryJournal(canonical);
        ASSERT_TRUE(full) << tail;
        EXPECT_EQ(readRecoveryJournalRevision(canonical), full->dirtyRevision) << tail;
    }
    // The streaming pass answers for ordinary journals and leaves anything odd to the full read.
    write("{\"a\":[1,{\"b\":null}]}", 12);
    // quickJournalRevision returns an empty optional when it declines; for a journal written by
    // write it answers directly.
    EXPECT_EQ(detail::quickJournalRevision(readFile(journal())), 12u);
    EXPECT_EQ(detail::quickJournalRevision(head + journals[0]), 4u);
    // The fast pass declines a repeated key, a protected key inside the snapshot, a journal with
    // no snapshot and version 2, even though the full read accepts the first of these.
    for (const std::string& odd : {head + journals[2], head + R"("dirtyRevision":4,"snapshot":{"x":{"apiKey":1}}})",
                                  head + R"("dirtyRevision":4})", std::string(R"({"version":2,"investigationName":"x",)"
                                                                              R"("recoverySavedAt":"1","dirtyRevision":4,"snapshot":{}})")}) {
        EXPECT_FALSE(detail::quickJournalRevision(odd)) << odd;
    }
    // A revision written as the string "4" is a type error in the full read.
    writeFile(journal(), head + R"("dirtyRevision":"4","snapshot":{}})");
    EXPECT_THAT(errorOf([&] { readRecoveryJournalRevision(canonical); }),
                StartsWith("Could not parse investigation recovery data: invalid type for field `dirtyRevision`"));
    fs::remove(journal());
    // No journal gives an empty optional rather than an error.
    EXPECT_FALSE(readRecoveryJournalRevision(canonical));
}

TEST_F(Journal, JournalsThatAreNotRegularFiles) {
    TempDir outside;
    writeFile(outside / "journal.json", "{}");
    fs::create_directories(root / ".zarev");
    // The journal path itself is a link to a file outside the investigation.
    fs::create_symlink(outside / "journal.json", journal());
    EXPECT_EQ(errorOf([&] { openInvestigation(roots, root.string()); }),
              "Investigation recovery data is not a regular file.");
    EXPECT_EQ(errorOf([&] { deleteRecoveryJournal(roots, root.string(), std::nullopt); }),
              "Investigation recovery data is not a regular file.");
    // The unconditional delete was refused, so the link's target is untouched.
    EXPECT_TRUE(fs::exists(outside / "journal.json"));
}

TEST_F(Journal, AMetadataFolderThatIsALinkIsNotWrittenThrough) {
    TempDir outside;
    fs::remove_all(root / ".zarev");
    // .zarev is replaced by a link to an outside folder.
    fs::create_directory_symlink(outside.path(), root / ".zarev");
    EXPECT_EQ(errorOf([&] { write("{}", 1); }),
              "Investigation folder structure contains a symlink and is not safe to use.");
    // The refused write created nothing through the link.
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace zarev::host
