#include "host/storage/recovery_journal.h"

#include "common/json_writer.h"
#include "common/text.h"
#include "host/storage/atomic_write.h"
#include "host/storage/file_read.h"
#include "host/storage/host_error.h"
#include "host/storage/investigation_file.h"
#include "host/storage/investigation_layout.h"
#include "host/storage/json_checks.h"
#include "host/storage/size_text.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace zarev::host {

namespace {

constexpr const char* kNotRegular = "Investigation recovery data is not a regular file.";
constexpr unsigned kJournalParseDepth = 512;

boost::json::value parseJson(std::string_view text, std::string& error) {
    boost::json::parse_options options;
    options.max_depth = kJournalParseDepth;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(text, ec, {}, options);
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
    boost::json::value snapshot;
};

ParsedJournal parseJournal(const std::string& text) {
    auto parseFailure = [](const std::string& why) { fail("Could not parse investigation recovery data: " + why); };
    std::string error;
    boost::json::value value = parseJson(text, error);
    if (!error.empty()) parseFailure(error);
    if (!value.is_object()) parseFailure("expected a JSON object");
    auto& object = value.get_object();

    ParsedJournal parsed;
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

    auto* snapshot = object.if_contains("snapshot");
    if (snapshot == nullptr) parseFailure("missing field `snapshot`");
    parsed.snapshot = std::move(*snapshot);
    return parsed;
}

// Steps shared by reading a journal and answering a write: version, protected
// keys, compact snapshot and its size.
RecoveryRecord finishRecord(ParsedJournal parsed) {
    if (parsed.version != 1) fail("Recovery data was created by an unsupported Zarev Viewer version.");
    checkProtectedKeys(parsed.snapshot, "Recovery data");
    parsed.record.snapshot = writeJsonCompact(parsed.snapshot, true);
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

// Fails unless the entry at `journal` (not following links) is a regular file.
void requireRegularJournal(const fs::path& journal) {
    struct stat st;
    if (::lstat(journal.c_str(), &st) != 0) fail("Could not inspect recovery data: " + osErrorText(errno));
    if (!S_ISREG(st.st_mode)) fail(kNotRegular);
}

}  // namespace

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

RecoveryRecord writeRecoveryJournal(AuthorizedInvestigationRoots& roots, const std::string& path,
                                    const std::string& snapshot, std::uint64_t dirtyRevision) {
    const fs::path root = roots.requireAuthorizedRoot(path);
    if (auto existing = readRecoveryJournal(root); existing && dirtyRevision < existing->dirtyRevision) {
        return std::move(*existing);
    }
    if (trimWhitespace(snapshot).empty()) fail("Cannot write empty investigation recovery data.");
    checkSize("Investigation recovery snapshot", snapshot.size(), kRecoverySnapshotLimit);
    std::string parseError;
    boost::json::value parsed = parseJson(snapshot, parseError);
    if (!parseError.empty()) fail("Could not parse investigation recovery snapshot: " + parseError);
    checkProtectedKeys(parsed, "Recovery data");

    RecoveryRecord record;
    record.investigationName = investigationNameOf(root);
    if (const auto file = findInvestigationFile(root)) record.canonicalSavedAt = modifiedSecondsText(*file);
    record.recoverySavedAt = unixSecondsText();
    record.dirtyRevision = dirtyRevision;
    record.snapshot = writeJsonCompact(parsed, true);
    parsed = nullptr;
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
        const auto existing = readRecoveryJournal(root);
        if (!existing || existing->dirtyRevision != *expectedDirtyRevision) return false;
    }
    requireRegularJournal(journal);
    if (::unlink(journal.c_str()) != 0) fail("Could not delete investigation recovery data: " + osErrorText(errno));
    return true;
}

}  // namespace zarev::host
