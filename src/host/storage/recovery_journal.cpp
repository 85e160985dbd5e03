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

#include <boost/json/basic_parser_impl.hpp>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace zarev::host {

namespace {

constexpr const char* kNotRegular = "Investigation recovery data is not a regular file.";
constexpr unsigned kJournalParseDepth = 512;

// The tree lives in one arena: it is read once and dropped whole.
boost::json::value parseJson(std::string_view text, std::string& error) {
    boost::json::parse_options options;
    options.max_depth = kJournalParseDepth;
    boost::system::error_code ec;
    boost::json::value value =
        boost::json::parse(text, ec, boost::json::make_shared_resource<boost::json::monotonic_resource>(), options);
    if (ec) error = ec.message();
    return value;
}

std::optional<std::uint64_t> asCount(const boost::json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_uint64()) return value->get_uint64();
    if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
    return std::nullopt;
}

// The journal's members, read as the journal format demands.
struct ParsedJournal {
    std::int64_t version = 0;
    RecoveryRecord record;
    // The whole tree, kept for its "snapshot" member; moved, never copied, out
    // of the parse's arena.
    std::optional<boost::json::value> root;
    const boost::json::value& snapshot() const { return root->get_object().at("snapshot"); }
};

ParsedJournal parseJournal(const std::string& text) {
    auto parseFailure = [](const std::string& why) { fail("Could not parse investigation recovery data: " + why); };
    std::string error;
    ParsedJournal parsed;
    parsed.root.emplace(parseJson(text, error));
    if (!error.empty()) parseFailure(error);
    if (!parsed.root->is_object()) parseFailure("expected a JSON object");
    const auto& object = parsed.root->get_object();

    const auto* version = object.if_contains("version");
    if (version == nullptr) parseFailure("missing field `version`");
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

    if (object.if_contains("snapshot") == nullptr) parseFailure("missing field `snapshot`");
    return parsed;
}

// Steps shared by reading a journal and answering a write: version, protected
// keys, compact snapshot and its size.
RecoveryRecord finishRecord(ParsedJournal parsed) {
    if (parsed.version != 1) fail("Recovery data was created by an unsupported Zarev Viewer version.");
    checkProtectedKeys(parsed.snapshot(), "Recovery data");
    parsed.record.snapshot = writeJsonCompact(parsed.snapshot(), true);
    checkSize("Investigation recovery snapshot", parsed.record.snapshot.size(), kRecoverySnapshotLimit);
    return std::move(parsed.record);
}

std::string serializeJournal(const RecoveryRecord& record) {
    JsonWriter w;
    w.beginObject();
    w.key("version").integer(1);
    w.key("investigationName").string(record.investigationName);
    w.key("canonicalSavedAt");
    if (record.canonicalSavedAt) {
        w.string(*record.canonicalSavedAt);
    } else {
        w.null();
    }
    w.key("recoverySavedAt").string(record.recoverySavedAt);
    w.key("dirtyRevision").unsignedInteger(record.dirtyRevision);
    w.key("snapshot").raw(record.snapshot);
    w.endObject();
    return w.take();
}

// Reads a journal's revision in one streaming pass, without building the
// snapshot's tree. It answers only for a journal the full read would accept
// member by member (object, version 1, the record's fields with their types,
// each top-level key once, no protected key or excessive nesting anywhere);
// anything else is left to the full read, which names the failure.
class JournalHeadHandler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    std::optional<std::uint64_t> revision() const {
        if (!rootIsObject_ || unusual_ || !scan_.passed()) return std::nullopt;
        if ((seen_ & kAllRequired) != kAllRequired) return std::nullopt;
        return revision_;
    }

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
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
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        key_.part(s);
        return true;
    }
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
        if (member_ != Member::Other) {
            const unsigned bit = 1u << static_cast<unsigned>(member_);
            if ((seen_ & bit) != 0) unusual_ = true;
            seen_ |= bit;
        }
        return true;
    }
    bool on_string_part(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
    bool on_string(boost::json::string_view, std::size_t, boost::json::error_code&) {
        if (atTop() && member_ != Member::Name && member_ != Member::CanonicalSavedAt &&
            member_ != Member::RecoverySavedAt && member_ != Member::Snapshot && member_ != Member::Other)
            unusual_ = true;
        scan_.scalar();
        return true;
    }
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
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
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
        if (atTop()) {
            if (member_ == Member::Revision) revision_ = u;
            else otherScalar(false);
        }
        scan_.scalar();
        return true;
    }
    bool on_double(double, boost::json::string_view, boost::json::error_code&) { return scalar(false); }
    bool on_bool(bool, boost::json::error_code&) { return scalar(false); }
    bool on_null(boost::json::error_code&) { return scalar(true); }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    enum class Member : unsigned { Version, Name, CanonicalSavedAt, RecoverySavedAt, Revision, Snapshot, Other };
    static constexpr unsigned kAllRequired = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5);

    bool atTop() const { return scan_.openContainers() == 1; }
    // A non-string scalar or container as the value of a top-level member.
    void otherScalar(bool isNull) {
        if (member_ == Member::Other || member_ == Member::Snapshot) return;
        if (member_ == Member::CanonicalSavedAt && isNull) return;
        unusual_ = true;
    }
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
    unsigned seen_ = 0;
    bool rootIsObject_ = false;
    bool unusual_ = false;
    std::uint64_t revision_ = 0;
};

// Fails unless the entry at `journal` (not following links) is a regular file.
void requireRegularJournal(const fs::path& journal) {
    struct stat st;
    if (::lstat(journal.c_str(), &st) != 0) fail("Could not inspect recovery data: " + osErrorText(errno));
    if (!S_ISREG(st.st_mode)) fail(kNotRegular);
}

}  // namespace

namespace detail {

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

boost::json::value toJson(const RecoveryRecord& record) {
    boost::json::object object;
    object["investigationName"] = record.investigationName;
    if (record.canonicalSavedAt) {
        object["canonicalSavedAt"] = *record.canonicalSavedAt;
    } else {
        object["canonicalSavedAt"] = nullptr;
    }
    object["recoverySavedAt"] = record.recoverySavedAt;
    object["dirtyRevision"] = record.dirtyRevision;
    object["snapshot"] = record.snapshot;
    return object;
}

fs::path recoveryJournalPath(const fs::path& root) {
    return root / std::string(kMetadataFolder) / "recovery-journal.json";
}

std::optional<RecoveryRecord> readRecoveryJournal(const fs::path& root) {
    const fs::path journal = recoveryJournalPath(root);
    if (!existsFollowingLinks(journal)) return std::nullopt;
    requireRegularJournal(journal);
    const std::string text = readTextFile(journal, "investigation recovery data", kRecoveryJournalLimit);
    return finishRecord(parseJournal(text));
}

std::optional<std::uint64_t> readRecoveryJournalRevision(const fs::path& root) {
    const fs::path journal = recoveryJournalPath(root);
    if (!existsFollowingLinks(journal)) return std::nullopt;
    requireRegularJournal(journal);
    const std::string text = readTextFile(journal, "investigation recovery data", kRecoveryJournalLimit);
    if (auto revision = detail::quickJournalRevision(text)) return revision;
    // Whatever the quick pass cannot vouch for is read in full, with its message.
    return finishRecord(parseJournal(text)).dirtyRevision;
}

RecoveryRecord writeRecoveryJournal(AuthorizedInvestigationRoots& roots, const std::string& path,
                                    const std::string& snapshot, std::uint64_t dirtyRevision) {
    const fs::path root = roots.requireAuthorizedRoot(path);
    if (auto stored = readRecoveryJournalRevision(root); stored && dirtyRevision < *stored) {
        if (auto existing = readRecoveryJournal(root)) return std::move(*existing);
    }
    if (trimWhitespace(snapshot).empty()) fail("Cannot write empty investigation recovery data.");
    checkSize("Investigation recovery snapshot", snapshot.size(), kRecoverySnapshotLimit);
    RecoveryRecord record;
    {
        std::string parseError;
        const boost::json::value parsed = parseJson(snapshot, parseError);
        if (!parseError.empty()) fail("Could not parse investigation recovery snapshot: " + parseError);
        checkProtectedKeys(parsed, "Recovery data");
        record.snapshot = writeJsonCompact(parsed, true);
    }
    record.investigationName = investigationNameOf(root);
    if (const auto file = findInvestigationFile(root)) record.canonicalSavedAt = modifiedSecondsText(*file);
    record.recoverySavedAt = unixSecondsText();
    record.dirtyRevision = dirtyRevision;
    const std::string serialized = serializeJournal(record);
    checkSize("Investigation recovery data", serialized.size(), kRecoveryJournalLimit);

    // The metadata folder is made like every other folder of the tree, so a link
    // in its place cannot redirect the journal outside the investigation.
    createFolderInsideRoot(root, kMetadataFolder);
    writeFileAtomically(recoveryJournalPath(root), serialized, "investigation recovery data");

    // What a later read of this journal gives back.
    checkSize("Investigation recovery snapshot", record.snapshot.size(), kRecoverySnapshotLimit);
    return record;
}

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
    if (::unlink(journal.c_str()) != 0) fail("Could not delete investigation recovery data: " + osErrorText(errno));
    return true;
}

}  // namespace zarev::host
