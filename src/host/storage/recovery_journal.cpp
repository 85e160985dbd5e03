/*
 * Reads, writes and deletes an investigation's recovery journal, a JSON object holding a version,
 * the record's members and a snapshot. A full read parses the whole tree with parseJournal and
 * checks it with finishRecord. readRecoveryJournalRevision first asks a process-wide cache keyed
 * by path and file stamp, then tries a streaming pass (JournalHeadHandler) that yields the
 * revision without building the snapshot's tree, and falls back to the full read for anything that
 * pass cannot vouch for. writeJournal compares revisions first, sorts and checks the incoming
 * snapshot in one pass, writes the members and snapshot pieces atomically and records the new file
 * stamp; deleting drops the cache entry before unlinking.
 */
#include "host/storage/recovery_journal.h"

#include "common/json_writer.h"
#include "common/text.h"
#include "host/storage/atomic_write.h"
#include "host/storage/file_read.h"
#include "host/storage/host_error.h"
#include "host/storage/investigation_file.h"
#include "host/storage/investigation_layout.h"
#include "host/storage/json_checks.h"
#include "host/storage/json_scan.h"
#include "host/storage/size_text.h"
#include "host/storage/sorted_json.h"

#include <boost/json/basic_parser_impl.hpp>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace zarev::host {

namespace {

constexpr const char* kNotRegular = "Investigation recovery data is not a regular file.";
// One depth limit serves the full parse, the streaming revision pass and the sorting of incoming
// snapshots, so all three refuse the same nesting.
constexpr unsigned kJournalParseDepth = 512;

// The tree lives in one arena: it is read once and dropped whole.
boost::json::value parseJson(std::string_view text, std::string& error) {
    boost::json::parse_options options;
    options.max_depth = kJournalParseDepth;
    boost::system::error_code ec;
    boost::json::value value =
        boost::json::parse(text, ec, boost::json::make_shared_resource<boost::json::monotonic_resource>(), options);
    // On failure `error` carries the parser's message and the returned value is whatever the parse
    // left; callers must test `error` before using the value.
    if (ec) error = ec.message();
    return value;
}

// Accepts an unsigned integer, or a signed one that is not negative, so 5 stored as int64 and a
// value above INT64_MAX stored as uint64 both count; a null pointer, negative numbers, doubles and
// every other type give nullopt.
std::optional<std::uint64_t> asCount(const boost::json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_uint64()) return value->get_uint64();
    if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
    return std::nullopt;
}

// The journal's members, read as the journal format demands.
struct ParsedJournal {
    // Stays 0 until parseJournal sets it; -1 marks a version too large for int64, which
    // finishRecord then refuses like any other version but 1.
    std::int64_t version = 0;
    RecoveryRecord record;
    // The whole tree, kept for its "snapshot" member; moved, never copied, out
    // of the parse's arena.
    std::optional<boost::json::value> root;
    // Valid only after parseJournal has confirmed that root is an object with a "snapshot" member.
    const boost::json::value& snapshot() const { return root->get_object().at("snapshot"); }
};

// Members are checked in a fixed order (version, investigationName, canonicalSavedAt,
// recoverySavedAt, dirtyRevision, snapshot), and the message names the first problem found; the
// snapshot's content is left to finishRecord.
ParsedJournal parseJournal(const std::string& text) {
    auto parseFailure = [](const std::string& why) { fail("Could not parse investigation recovery data: " + why); };
    std::string error;
    ParsedJournal parsed;
    // The value keeps the arena resource parseJson attached to it, so the arena lives exactly as
    // long as `parsed.root`.
    parsed.root.emplace(parseJson(text, error));
    if (!error.empty()) parseFailure(error);
    if (!parsed.root->is_object()) parseFailure("expected a JSON object");
    const auto& object = parsed.root->get_object();

    const auto* version = object.if_contains("version");
    if (version == nullptr) parseFailure("missing field `version`");
    // Boost.JSON gives a non-negative integer that fits in int64 as int64, so only values above
    // INT64_MAX reach the uint64 branch.
    if (version->is_int64()) {
        parsed.version = version->get_int64();
    } else if (version->is_uint64()) {
        parsed.version = -1;  // beyond any version this build knows
    } else {
        parseFailure("invalid type for field `version`, expected an integer");
    }

    const auto* name = object.if_contains("investigationName");
    if (name == nullptr) parseFailure("missing field `investigationName`");
    if (!name->is_string()) parseFailure("invalid type for field `investigationName`, expected a string");
    parsed.record.investigationName = std::string(name->get_string());

    // canonicalSavedAt is optional: an absent member and a null one both leave the record's
    // optional empty.
    if (const auto* saved = object.if_contains("canonicalSavedAt"); saved != nullptr && !saved->is_null()) {
        if (!saved->is_string()) parseFailure("invalid type for field `canonicalSavedAt`, expected a string or null");
        parsed.record.canonicalSavedAt = std::string(saved->get_string());
    }

    const auto* recovered = object.if_contains("recoverySavedAt");
    if (recovered == nullptr) parseFailure("missing field `recoverySavedAt`");
    if (!recovered->is_string()) parseFailure("invalid type for field `recoverySavedAt`, expected a string");
    parsed.record.recoverySavedAt = std::string(recovered->get_string());

    const auto* revision = object.if_contains("dirtyRevision");
    if (revision == nullptr) parseFailure("missing field `dirtyRevision`");
    const auto count = asCount(revision);
    if (!count) parseFailure("invalid type for field `dirtyRevision`, expected a non-negative integer");
    parsed.record.dirtyRevision = *count;

    // Only presence is checked here; the snapshot's keys and size are checked in finishRecord.
    if (object.if_contains("snapshot") == nullptr) parseFailure("missing field `snapshot`");
    return parsed;
}

// Steps shared by reading a journal and answering a write: version, protected
// keys, compact snapshot and its size.
RecoveryRecord finishRecord(ParsedJournal parsed) {
    // The version is checked after the fields parse, so an unknown version gets its own message
    // instead of a field error.
    if (parsed.version != 1) fail("Recovery data was created by an unsupported Zarev Viewer version.");
    checkProtectedKeys(parsed.snapshot(), "Recovery data");
    // The record keeps the snapshot re-written compactly, the form RecoveryRecord::snapshot holds,
    // not the bytes as they stood in the file.
    parsed.record.snapshot = writeJsonCompact(parsed.snapshot(), true);
    // The limit applies to the re-written text, so the check depends on the re-serialised size
    // rather than the snapshot's size inside the file.
    checkSize("Investigation recovery snapshot", parsed.record.snapshot.size(), kRecoverySnapshotLimit);
    return std::move(parsed.record);
}

// Reads a journal's revision in one streaming pass, without building the
// snapshot's tree. It answers only for a journal the full read would accept
// member by member (object, version 1, the record's fields with their types,
// each top-level key once, no protected key or excessive nesting anywhere);
// anything else is left to the full read, which names the failure.
class JournalHeadHandler {
public:
    // Every max_* limit is the widest size_t, so the parser itself never refuses a long string,
    // key or container; the file was already bounded by readTextFile's limit.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // Answers only when the root was an object, no member broke the expected shape, the nesting
    // and key scan passed and every required member was seen; revision_ then holds the top-level
    // dirtyRevision value.
    std::optional<std::uint64_t> revision() const {
        if (!rootIsObject_ || unusual_ || !scan_.passed()) return std::nullopt;
        if ((seen_ & kAllRequired) != kAllRequired) return std::nullopt;
        return revision_;
    }

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    // The first object opened is the root; an object opened directly under the root is some
    // member's value, which container() judges before the scan counts it.
    bool on_object_begin(boost::json::error_code&) {
        if (scan_.openContainers() == 0) rootIsObject_ = true;
        else container();
        scan_.beginContainer(true);
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&) {
        scan_.endContainer();
        return true;
    }
    bool on_array_begin(boost::json::error_code&) {
        container();
        scan_.beginContainer(false);
        return true;
    }
    bool on_array_end(std::size_t, boost::json::error_code&) {
        scan_.endContainer();
        return true;
    }
    // Keys may arrive in several parts; key_ keeps them until on_key joins them with the final
    // part.
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        key_.part(s);
        return true;
    }
    // Member tracking happens only at depth one, but every key at every depth still goes through
    // scan_, which is what lets revision() vouch for the whole document.
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        const std::string_view key = key_.finish(s);
        scan_.key(key);
        if (scan_.openContainers() != 1) return true;
        member_ = Member::Other;
        if (key == "version") member_ = Member::Version;
        else if (key == "investigationName") member_ = Member::Name;
        else if (key == "canonicalSavedAt") member_ = Member::CanonicalSavedAt;
        else if (key == "recoverySavedAt") member_ = Member::RecoverySavedAt;
        else if (key == "dirtyRevision") member_ = Member::Revision;
        else if (key == "snapshot") member_ = Member::Snapshot;
        // Each known member has its own bit, version 0 up to snapshot 5 (dirtyRevision is 1u << 4,
        // that is 16); a second occurrence of any of them marks the journal unusual and leaves it
        // to the full read.
        if (member_ != Member::Other) {
            const unsigned bit = 1u << static_cast<unsigned>(member_);
            if ((seen_ & bit) != 0) unusual_ = true;
            seen_ |= bit;
        }
        return true;
    }
    bool on_string_part(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
    // A top-level string is expected only for the two time fields, the name, the snapshot and
    // unknown members; a string version or dirtyRevision makes the journal unusual.
    bool on_string(boost::json::string_view, std::size_t, boost::json::error_code&) {
        if (atTop() && member_ != Member::Name && member_ != Member::CanonicalSavedAt &&
            member_ != Member::RecoverySavedAt && member_ != Member::Snapshot && member_ != Member::Other)
            unusual_ = true;
        scan_.scalar();
        return true;
    }
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    // Version must be exactly 1 and the revision must not be negative; a negative revision is
    // still stored, but unusual_ keeps revision() from returning it.
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
        if (atTop()) {
            if (member_ == Member::Version) {
                if (i != 1) unusual_ = true;
            } else if (member_ == Member::Revision) {
                if (i < 0) unusual_ = true;
                revision_ = static_cast<std::uint64_t>(i);
            } else {
                otherScalar(false);
            }
        }
        scan_.scalar();
        return true;
    }
    // A version here is above INT64_MAX, so otherScalar marks it unusual, matching the -1 that
    // parseJournal assigns.
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
        if (atTop()) {
            if (member_ == Member::Revision) revision_ = u;
            else otherScalar(false);
        }
        scan_.scalar();
        return true;
    }
    // Doubles, booleans and null go through scalar(): at top level they are allowed only under
    // unknown members and the snapshot, and null also under canonicalSavedAt.
    bool on_double(double, boost::json::string_view, boost::json::error_code&) { return scalar(false); }
    bool on_bool(bool, boost::json::error_code&) { return scalar(false); }
    bool on_null(boost::json::error_code&) { return scalar(true); }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    enum class Member : unsigned { Version, Name, CanonicalSavedAt, RecoverySavedAt, Revision, Snapshot, Other };
    // Bits 0, 1, 3, 4 and 5 (value 59): version, investigationName, recoverySavedAt, dirtyRevision
    // and snapshot; bit 2, canonicalSavedAt, is optional as in parseJournal.
    static constexpr unsigned kAllRequired = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5);

    bool atTop() const { return scan_.openContainers() == 1; }
    // A non-string scalar or container as the value of a top-level member.
    void otherScalar(bool isNull) {
        if (member_ == Member::Other || member_ == Member::Snapshot) return;
        if (member_ == Member::CanonicalSavedAt && isNull) return;
        unusual_ = true;
    }
    // Called before beginContainer, so atTop() here means the new container is a top-level
    // member's value, allowed only for the snapshot and unknown members.
    void container() {
        if (atTop()) otherScalar(false);
    }
    bool scalar(bool isNull) {
        if (atTop()) otherScalar(isNull);
        scan_.scalar();
        return true;
    }

    detail::NestingAndKeyScan scan_;
    detail::PartJoiner key_;
    Member member_ = Member::Other;
    // One bit per Member value below Other; a repeated bit is what marks a duplicate key.
    unsigned seen_ = 0;
    bool rootIsObject_ = false;
    bool unusual_ = false;
    std::uint64_t revision_ = 0;
};

// Fails unless the entry at `journal` (not following links) is a regular file.
void requireRegularJournal(const fs::path& journal) {
    struct stat st;
    // lstat reports on the entry itself, so a symbolic link at the journal's place fails as not
    // regular rather than being followed.
    if (::lstat(journal.c_str(), &st) != 0) fail("Could not inspect recovery data: " + osErrorText(errno));
    if (!S_ISREG(st.st_mode)) fail(kNotRegular);
}

}  // namespace

namespace detail {

// The whole text is fed with more set to false, so the parser must reach the end of a complete
// value; an error or unused trailing bytes give nullopt and the full read decides.
std::optional<std::uint64_t> quickJournalRevision(std::string_view text) {
    boost::json::parse_options options;
    options.max_depth = kJournalParseDepth;
    boost::json::basic_parser<JournalHeadHandler> parser(options);
    boost::system::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || used != text.size()) return std::nullopt;
    return parser.handler().revision();
}

}  // namespace detail

namespace {

// Builds the record's JSON with the snapshot as a string member, not as parsed JSON;
// canonicalSavedAt becomes null when absent, and no version member is written.
boost::json::value recordJson(const RecoveryRecord& head, boost::json::string snapshot) {
    boost::json::object object;
    object["investigationName"] = head.investigationName;
    if (head.canonicalSavedAt) {
        object["canonicalSavedAt"] = *head.canonicalSavedAt;
    } else {
        object["canonicalSavedAt"] = nullptr;
    }
    object["recoverySavedAt"] = head.recoverySavedAt;
    object["dirtyRevision"] = head.dirtyRevision;
    object["snapshot"] = std::move(snapshot);
    return object;
}

// What the journal's file looked like when its revision was last known: a
// later look that finds the same file (same inode, size and change times)
// answers from here instead of reading 100 MB again. Journals are replaced by
// rename, so a rewrite always shows as another inode or change time.
struct JournalStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    // Nanosecond parts are compared too, so two rewrites within the same second still differ where
    // the file system keeps sub-second times.
    bool operator==(const JournalStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// Uses lstat, so a link or a non-regular entry gives no stamp and nothing is cached for it.
std::optional<JournalStamp> stampOf(const fs::path& journal) {
    struct stat st;
    if (::lstat(journal.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return JournalStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// A mutex-guarded map from the journal's native path to its last known stamp and revision; find
// answers only when the stored stamp equals the current one in every field.
class KnownJournalRevisions {
public:
    std::optional<std::uint64_t> find(const fs::path& journal, const JournalStamp& stamp) {
        const std::lock_guard lock(mutex_);
        const auto it = known_.find(journal.native());
        if (it == known_.end() || !(it->second.first == stamp)) return std::nullopt;
        return it->second.second;
    }
    void remember(const fs::path& journal, const JournalStamp& stamp, std::uint64_t revision) {
        const std::lock_guard lock(mutex_);
        // Replaces any earlier entry for the same path.
        known_[journal.native()] = {stamp, revision};
    }
    void forget(const fs::path& journal) {
        const std::lock_guard lock(mutex_);
        known_.erase(journal.native());
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::pair<JournalStamp, std::uint64_t>> known_;
};

// Function-local static: one cache per process, shared by every investigation root and built on
// first use.
KnownJournalRevisions& knownJournalRevisions() {
    static KnownJournalRevisions known;
    return known;
}

}  // namespace

// Copies the record's snapshot text into a JSON string member.
boost::json::value toJson(const RecoveryRecord& record) {
    return recordJson(record, boost::json::string(record.snapshot));
}

fs::path recoveryJournalPath(const fs::path& root) {
    return root / std::string(kMetadataFolder) / "recovery-journal.json";
}

// A path that does not exist gives nullopt; one that exists but is not itself a regular file, a
// link included, fails instead of being read.
std::optional<RecoveryRecord> readRecoveryJournal(const fs::path& root) {
    const fs::path journal = recoveryJournalPath(root);
    if (!existsFollowingLinks(journal)) return std::nullopt;
    requireRegularJournal(journal);
    const std::string text = readTextFile(journal, "investigation recovery data", kRecoveryJournalLimit);
    return finishRecord(parseJournal(text));
}

// The stamp is taken before reading and again after, so a journal replaced during the read is not
// cached under the old stamp; with inode 10 before and inode 11 after a rename, the revision is
// returned but not remembered.
std::optional<std::uint64_t> readRecoveryJournalRevision(const fs::path& root) {
    const fs::path journal = recoveryJournalPath(root);
    if (!existsFollowingLinks(journal)) return std::nullopt;
    requireRegularJournal(journal);
    const std::optional<JournalStamp> before = stampOf(journal);
    if (before) {
        if (auto revision = knownJournalRevisions().find(journal, *before)) return revision;
    }
    const std::string text = readTextFile(journal, "investigation recovery data", kRecoveryJournalLimit);
    // The quick pass keeps no snapshot copy; the full read below builds the tree only when the
    // quick pass cannot answer.
    std::optional<std::uint64_t> revision = detail::quickJournalRevision(text);
    // Whatever the quick pass cannot vouch for is read in full, with its message.
    if (!revision) revision = finishRecord(parseJournal(text)).dirtyRevision;
    // Remembered only when the file did not change while it was read.
    if (before && stampOf(journal) == before) knownJournalRevisions().remember(journal, *before, *revision);
    return revision;
}

namespace {

// Below this size a second thread costs more than the overlap gains.
constexpr std::size_t kBesideMinimum = std::size_t(1) << 20;

// A journal write: either the newer journal that was already there, or the
// journal just written: its members, then the snapshot in pieces.
struct JournalWrite {
    // Set only when a stored journal with a higher revision was found; head and snapshot then stay
    // empty.
    std::optional<RecoveryRecord> existing;
    RecoveryRecord head;  // every member but the snapshot
    SortedJson snapshot;

    std::string snapshotText() const { return snapshot.joined(); }
    // The snapshot as one JSON string, the pieces left as they are.
    boost::json::string snapshotJson() const {
        boost::json::string text;
        // snapshot.size is the total byte count of the pieces, so one reservation covers the whole
        // string.
        text.reserve(snapshot.size);
        for (const SortedPiece& piece : snapshot.pieces) text.append(piece.view());
        return text;
    }
};

// `beside`, when given, runs on a second thread while a large journal is
// written; it may read the write's pieces but not change them.
JournalWrite writeJournal(AuthorizedInvestigationRoots& roots, const std::string& path, std::string_view snapshot,
                          std::uint64_t dirtyRevision, const std::function<void(const JournalWrite&)>& beside = {}) {
    // An equal stored revision is overwritten and only a higher one wins: with stored 7, a write
    // of 6 returns the stored record while a write of 7 replaces it.
    const fs::path root = roots.requireAuthorizedRoot(path);
    JournalWrite result;
    if (auto stored = readRecoveryJournalRevision(root); stored && dirtyRevision < *stored) {
        // If the stored journal is gone by the time it is read in full, readRecoveryJournal gives
        // nullopt and the write goes ahead.
        if (auto existing = readRecoveryJournal(root)) {
            result.existing = std::move(*existing);
            return result;
        }
    }
    if (trimWhitespace(snapshot).empty()) fail("Cannot write empty investigation recovery data.");
    // The size check comes before parsing, so an oversized snapshot is refused without the sorting
    // pass.
    checkSize("Investigation recovery snapshot", snapshot.size(), kRecoverySnapshotLimit);
    {
        // Read and written out with sorted keys in one pass, without a tree.
        std::string parseError;
        std::optional<SortedJson> sorted = writeSortedCompactJson(snapshot, kJournalParseDepth, parseError);
        if (!sorted) fail("Could not parse investigation recovery snapshot: " + parseError);
        if (sorted->protectedPath) {
            fail("Recovery data contains a protected credential or account field: " + *sorted->protectedPath + ".");
        }
        result.snapshot = std::move(*sorted);
    }

    RecoveryRecord& head = result.head;
    head.investigationName = investigationNameOf(root);
    if (const auto file = findInvestigationFile(root)) head.canonicalSavedAt = modifiedSecondsText(*file);
    head.recoverySavedAt = unixSecondsText();
    head.dirtyRevision = dirtyRevision;

    // The members are written as an unclosed object ending with the snapshot's key; the sorted
    // pieces follow as its value and a lone "}" closes it, so no joined copy of the journal is
    // built in memory.
    JsonWriter w;
    w.beginObject();
    w.key("version").integer(1);
    w.key("investigationName").string(head.investigationName);
    w.key("canonicalSavedAt");
    if (head.canonicalSavedAt) {
        w.string(*head.canonicalSavedAt);
    } else {
        w.null();
    }
    w.key("recoverySavedAt").string(head.recoverySavedAt);
    w.key("dirtyRevision").unsignedInteger(head.dirtyRevision);
    w.key("snapshot");
    const std::string members = w.take();
    std::vector<std::string_view> journalText;
    journalText.reserve(result.snapshot.pieces.size() + 2);
    journalText.emplace_back(members);
    for (const SortedPiece& piece : result.snapshot.pieces) journalText.emplace_back(piece.view());
    journalText.emplace_back("}");
    // The 1 counts the closing brace appended after the pieces.
    checkSize("Investigation recovery data", members.size() + result.snapshot.size + 1, kRecoveryJournalLimit);

    // The metadata folder is made like every other folder of the tree, so a link
    // in its place cannot redirect the journal outside the investigation.
    createFolderInsideRoot(root, kMetadataFolder);
    const fs::path journal = recoveryJournalPath(root);
    // The helper only reads `result` while the write reads the same pieces; the thread is joined
    // on both paths before `result` can go out of scope, since destroying a joinable std::thread
    // terminates the program.
    if (beside && result.snapshot.size >= kBesideMinimum) {
        std::thread helper([&] { beside(result); });
        try {
            writeFileAtomically(journal, journalText, "investigation recovery data");
        } catch (...) {
            helper.join();
            throw;
        }
        helper.join();
    } else {
        writeFileAtomically(journal, journalText, "investigation recovery data");
        // Below kBesideMinimum the callback runs on this thread after the write succeeds; after a
        // failed write it never runs.
        if (beside) beside(result);
    }
    // The cache learns the new file's stamp, so the next revision read answers without rereading;
    // when the journal cannot be stamped, any older entry is dropped.
    if (const auto stamp = stampOf(journal)) {
        knownJournalRevisions().remember(journal, *stamp, dirtyRevision);
    } else {
        knownJournalRevisions().forget(journal);
    }

    // What a later read of this journal gives back.
    checkSize("Investigation recovery snapshot", result.snapshot.size, kRecoverySnapshotLimit);
    return result;
}

}  // namespace

// Joins the sorted pieces into one string for the returned record.
RecoveryRecord writeRecoveryJournal(AuthorizedInvestigationRoots& roots, const std::string& path,
                                    const std::string& snapshot, std::uint64_t dirtyRevision) {
    JournalWrite written = writeJournal(roots, path, snapshot, dirtyRevision);
    if (written.existing) return std::move(*written.existing);
    RecoveryRecord record = std::move(written.head);
    record.snapshot = written.snapshotText();
    return record;
}

boost::json::value writeRecoveryJournalJson(AuthorizedInvestigationRoots& roots, const std::string& path,
                                            std::string_view snapshot, std::uint64_t dirtyRevision) {
    // The answer's copy of the snapshot is made while the file is written.
    boost::json::string answer;
    JournalWrite written = writeJournal(roots, path, snapshot, dirtyRevision,
                                        [&answer](const JournalWrite& write) { answer = write.snapshotJson(); });
    // When the stored journal was newer, writeJournal returned before the callback ran and
    // `answer` is empty; the stored record is answered instead.
    if (written.existing) return toJson(*written.existing);
    return recordJson(written.head, std::move(answer));
}

// With an expected revision, a journal holding another revision, or one gone by the time it is
// read, is kept and false is returned.
bool deleteRecoveryJournal(AuthorizedInvestigationRoots& roots, const std::string& path,
                           std::optional<std::uint64_t> expectedDirtyRevision) {
    const fs::path root = roots.requireAuthorizedRoot(path);
    const fs::path journal = recoveryJournalPath(root);
    if (!existsFollowingLinks(journal)) return false;
    if (expectedDirtyRevision) {
        const auto stored = readRecoveryJournalRevision(root);
        if (!stored || *stored != *expectedDirtyRevision) return false;
    }
    requireRegularJournal(journal);
    // The cache entry is dropped before unlinking; if unlink fails, a later read simply recomputes
    // the revision.
    knownJournalRevisions().forget(journal);
    if (::unlink(journal.c_str()) != 0) fail("Could not delete investigation recovery data: " + osErrorText(errno));
    return true;
}

}  // namespace zarev::host
