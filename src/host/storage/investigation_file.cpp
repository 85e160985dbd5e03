#include "host/storage/investigation_file.h"

#include "common/text.h"
#include "host/storage/atomic_write.h"
#include "host/storage/file_read.h"
#include "host/storage/host_error.h"
#include "host/storage/investigation_content.h"
#include "host/storage/investigation_layout.h"
#include "host/storage/name_sanitizer.h"
#include "host/storage/size_text.h"

#include <cerrno>
#include <sys/stat.h>

namespace zarev::host {

namespace {

// The file names an investigation has had, newest first.
const fs::path kInvestigationFileNames[] = {
    "investigation.zarev",
    "investigation.vrl",
    ".zarev/investigation.json",
    ".vrl/investigation.json",
};

bool hasInvestigationFile(const fs::path& folder) { return findInvestigationFile(folder).has_value(); }

// Save, once the root is known to be canonical and allowed.
InvestigationRecord saveInto(const fs::path& root, std::string_view snapshot) {
    ensureInvestigationStructure(root);
    if (trimWhitespace(snapshot).empty()) fail("Cannot save an empty investigation.");
    checkSize("Investigation snapshot", snapshot.size(), kInvestigationFileLimit);
    // The file is written while its content is checked; it replaces the
    // previous one only once the check passed.
    writeFileAtomicallyWhileChecking(root / kInvestigationFileName, snapshot, "investigation", [&] {
        checkInvestigationContent(snapshot);
        std::error_code ec;
        fs::create_directories(root / std::string(kMetadataFolder), ec);
        if (ec) fail("Could not create investigation metadata folder: " + osErrorText(ec));
    });
    return InvestigationRecord{pathText(root), investigationNameOf(root), std::nullopt, unixSecondsText(),
                               std::nullopt};
}

}  // namespace

boost::json::value toJson(const InvestigationRecord& record) {
    boost::json::object object;
    object["path"] = record.path;
    object["name"] = record.name;
    if (record.snapshot) {
        object["snapshot"] = *record.snapshot;
    } else {
        object["snapshot"] = nullptr;
    }
    if (record.savedAt) {
        object["savedAt"] = *record.savedAt;
    } else {
        object["savedAt"] = nullptr;
    }
    if (record.recovery) {
        object["recovery"] = toJson(*record.recovery);
    } else {
        object["recovery"] = nullptr;
    }
    return object;
}

std::optional<fs::path> findInvestigationFile(const fs::path& root) {
    for (const fs::path& name : kInvestigationFileNames) {
        fs::path candidate = root / name;
        if (existsFollowingLinks(candidate)) return candidate;
    }
    return std::nullopt;
}

namespace {

// Opening, with the file's text read and checked by `readSnapshot`.
template <class ReadSnapshot>
InvestigationRecord openWith(AuthorizedInvestigationRoots& roots, const std::string& path, ReadSnapshot readSnapshot) {
    checkInvestigationPath(path);
    const fs::path root = resolveFolder(path, "Investigation");
    const auto found = findInvestigationFile(root);
    if (!found) fail("Selected folder is not a Zarev Viewer investigation.");
    const fs::path file = resolveFileInsideRoot(root, *found, "Investigation file");

    InvestigationRecord record;
    readSnapshot(file);
    ensureInvestigationStructure(root);
    record.savedAt = modifiedSecondsText(file);
    record.recovery = readRecoveryJournal(root);
    record.path = pathText(root);
    record.name = investigationNameOf(root);
    roots.authorizeRoot(root.native());
    return record;
}

}  // namespace

InvestigationRecord openInvestigation(AuthorizedInvestigationRoots& roots, const std::string& path) {
    std::string text;
    InvestigationRecord record = openWith(roots, path, [&text](const fs::path& file) {
        text = readTextFile(file, "investigation", kInvestigationFileLimit);
        checkInvestigationContent(text);
    });
    record.snapshot = std::move(text);
    return record;
}

boost::json::value openInvestigationJson(AuthorizedInvestigationRoots& roots, const std::string& path) {
    boost::json::string text;
    const InvestigationRecord record = openWith(roots, path, [&text](const fs::path& file) {
        text = readTextFileJson(file, "investigation", kInvestigationFileLimit);
        checkInvestigationContent(std::string_view(text.data(), text.size()));
    });
    boost::json::value json = toJson(record);
    json.as_object()["snapshot"] = std::move(text);
    return json;
}

InvestigationRecord createInvestigation(AuthorizedInvestigationRoots& roots, const std::string& parentPath,
                                        const std::string& name, std::string_view snapshot) {
    const fs::path parent = resolveFolder(parentPath, "Investigation parent");
    if (!roots.isAuthorizedParent(parent)) {
        fail("Investigation parent folder is not authorized for this session. Choose it first.");
    }
    const std::string folderName = sanitizeFolderName(name);
    if (folderName.empty()) fail("Investigation name is required.");
    const fs::path target = parent / folderName;

    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
        const int lookupError = errno;
        if (lookupError != ENOENT) fail("Could not inspect investigation folder: " + osErrorText(lookupError));
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) fail("Could not create investigation folder: " + osErrorText(ec));
    } else if (S_ISLNK(st.st_mode)) {
        fail("Investigation folder cannot be a symlink.");
    } else if (!S_ISDIR(st.st_mode)) {
        fail("A file with that investigation name already exists.");
    } else if (hasInvestigationFile(target)) {
        fail("An investigation with that folder name already exists.");
    } else {
        std::error_code ec;
        fs::directory_iterator entries(target, ec);
        if (ec) fail("Could not inspect investigation folder: " + osErrorText(ec));
        if (entries != fs::directory_iterator()) fail("Choose an empty folder name for the new investigation.");
    }

    const fs::path root = resolveFolder(target.native(), "Investigation");
    if (!pathStartsWith(root, parent)) fail("Investigation folder resolves outside the investigation folder.");
    InvestigationRecord record = saveInto(root, snapshot);
    roots.authorizeRoot(root.native());
    return record;
}

InvestigationRecord saveInvestigation(AuthorizedInvestigationRoots& roots, const std::string& path,
                                      std::string_view snapshot) {
    roots.requireAuthorizedRoot(path);
    checkInvestigationPath(path);
    const fs::path root = resolveFolder(path, "Investigation");
    return saveInto(root, snapshot);
}

}  // namespace zarev::host
