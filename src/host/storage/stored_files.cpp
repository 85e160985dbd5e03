/*
 * Places files in an investigation's per-kind folders and reads them back. storageTargetFor picks
 * the folder, fallback name and byte limit for a kind; storageFolder creates that folder,
 * canonicalizes it and checks that it resolves inside the root. A store tries the sanitized name
 * and then numbered copies until one is not on disk, writes it atomically and reports its
 * canonical, relative and display paths. An import only reserves paths before writing, checking
 * both the disk and a caller-held set of lower-cased full paths. A read takes its size limit from
 * the leading folder of the relative path.
 */
#include "host/storage/stored_files.h"

#include "common/text.h"
#include "host/storage/atomic_write.h"
#include "host/storage/file_read.h"
#include "host/storage/host_error.h"
#include "host/storage/investigation_layout.h"
#include "host/storage/name_sanitizer.h"
#include "host/storage/size_text.h"

#include <optional>

namespace zarev::host {

namespace {

// Copies are numbered 1 through 9999; once all are taken a store falls back to a seconds-based
// name and an import fails.
constexpr int kMaxNameNumber = 9999;
constexpr const char* kNoFreeName = "Could not allocate an investigation file path.";

// A sanitized file name split at its last dot, for numbering copies:
// "a.png" -> a-2.png, "README" -> README-2.
class NumberedName {
public:
    // A dot at index 0 does not split, so ".env" is all stem with no extension; "archive.tar.gz"
    // splits into "archive.tar" and "gz"; "a." gets an empty extension, giving copies like "a-2.".
    explicit NumberedName(std::string name) : name_(std::move(name)) {
        const auto dot = name_.rfind('.');
        if (dot != std::string::npos && dot > 0) {
            stem_ = name_.substr(0, dot);
            extension_ = name_.substr(dot + 1);
        } else {
            stem_ = name_;
        }
        // The "file" stem is used only for numbered copies; copy 1 is still the full name as
        // given.
        if (stem_.empty() || !isValidUtf8(stem_)) stem_ = "file";
    }

    const std::string& stem() const { return stem_; }

    // The name itself for n = 1, else stem-n[.extension].
    std::string candidate(int n) const {
        if (n == 1) return name_;
        std::string out = stem_ + "-" + std::to_string(n);
        if (extension_) out += "." + *extension_;
        return out;
    }

private:
    std::string name_;
    std::string stem_;
    std::optional<std::string> extension_;
};

// The folder of `target` inside `root`, created when missing and checked to
// resolve inside the root. An import reports a folder that cannot be
// canonicalized without the system's text, a store with it.
fs::path storageFolder(const fs::path& root, const StorageTarget& target, bool withErrorText) {
    const fs::path created = createFolderInsideRoot(root, target.folder);
    std::error_code ec;
    const fs::path folder = fs::canonical(created, ec);
    if (ec) {
        if (withErrorText) fail("Could not verify investigation storage folder: " + osErrorText(ec));
        fail("Could not verify investigation storage folder.");
    }
    // The resolved folder, not the path as written, is compared with the root, so a folder that is
    // a link leading elsewhere is rejected.
    if (!pathStartsWith(folder, root)) fail("Investigation storage folder resolves outside the investigation folder.");
    return folder;
}

// `file` relative to `root`, components joined with "/".
std::string relativeStoredPath(const fs::path& root, const fs::path& file) {
    if (!pathStartsWith(file, root)) fail("Stored file is outside the investigation folder.");
    const fs::path relative = file.lexically_relative(root);
    std::string out;
    // Building the text part by part makes "/" the separator on every platform; empty and "."
    // parts are skipped, and a file equal to the root leaves nothing and fails.
    for (const fs::path& part : relative) {
        const std::string text = pathText(part);
        if (text.empty() || text == ".") continue;
        if (!out.empty()) out += "/";
        out += text;
    }
    if (out.empty()) fail("Stored file path is invalid.");
    return out;
}

// Only ASCII A to Z are lowered; other bytes, including multi-byte UTF-8, stay as they are.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// Matching is exact and case-sensitive after trimming, so "CSV" or "png" go to assets/attachments.
StorageTarget storageTargetFor(std::string_view targetKind) {
    const std::string_view kind = trimWhitespace(targetKind);
    if (kind == "csv" || kind == "source-csv" || kind == "csv-source") {
        return {"sources/csv", "source.csv", kStoredFileLimit};
    }
    if (kind == "json" || kind == "source-json" || kind == "json-source") {
        return {"sources/json", "source.json", kStoredFileLimit};
    }
    if (kind == "image" || kind == "images") return {"assets/images", "image", kStoredImageLimit};
    return {"assets/attachments", "attachment", kStoredFileLimit};
}

boost::json::value toJson(const StoredFile& file) {
    boost::json::object object;
    object["path"] = pathText(file.path);
    object["relativePath"] = file.relativePath;
    object["fileName"] = file.fileName;
    object["savedAt"] = file.savedAt;
    return object;
}

StoredFile storeInvestigationFile(AuthorizedInvestigationRoots& roots, const std::string& investigationPath,
                                  std::string_view targetKind, std::string_view fileName, std::string_view bytes) {
    const fs::path root = roots.requireAuthorizedRoot(std::string(trimWhitespace(investigationPath)));
    // Empty and oversized input is refused before any folder is created; images are limited to 5
    // MiB, other kinds to 25 MiB.
    if (bytes.empty()) fail("Cannot store an empty file.");
    const StorageTarget target = storageTargetFor(targetKind);
    checkSize("Investigation file", bytes.size(), target.limit);
    ensureInvestigationStructure(root);
    const fs::path folder = storageFolder(root, target, true);

    // The free name is looked for just before writing; main commands never
    // overlap, so two stores cannot pick the same one.
    const NumberedName name(sanitizeFileName(fileName, target.fallbackName));
    std::string chosen;
    for (int n = 1; n <= kMaxNameNumber && chosen.empty(); ++n) {
        std::string candidate = name.candidate(n);
        if (!entryExists(folder / candidate)) chosen = std::move(candidate);
    }
    // This name drops the extension: "a.png" with every copy taken becomes "a-<seconds>".
    if (chosen.empty()) {
        chosen = name.stem() + "-" + unixSecondsText();
        // Replacing whatever is already there would lose a stored file.
        if (entryExists(folder / chosen)) fail(kNoFreeName);
    }

    writeFileAtomically(folder / chosen, bytes, "investigation file");
    StoredFile stored;
    // The written path is resolved inside the root again, and the relative path and file name are
    // taken from that resolved path.
    stored.path = resolveFileInsideRoot(root, folder / chosen, "Investigation file");
    stored.relativePath = relativeStoredPath(root, stored.path);
    stored.fileName = fileNameText(stored.path);
    if (stored.fileName.empty()) stored.fileName = chosen;
    stored.savedAt = unixSecondsText();
    return stored;
}

std::string readInvestigationFile(AuthorizedInvestigationRoots& roots, const std::string& investigationPath,
                                  std::string_view relativePath) {
    const fs::path root = roots.requireAuthorizedRoot(std::string(trimWhitespace(investigationPath)));
    // Trimming and turning backslashes into "/" lets "assets\images\x.png" get the image limit,
    // matched by text prefix.
    const fs::path file = resolveFileInsideRoot(root, validateRelativeFilePath(root, relativePath), "Investigation file");
    std::string normalized(trimWhitespace(relativePath));
    for (char& c : normalized) {
        if (c == '\\') c = '/';
    }
    const std::uint64_t limit = normalized.starts_with("assets/images") ? kStoredImageLimit : kStoredFileLimit;
    return readBytesFile(file, "investigation file", limit);
}

ReservedImportPath reserveImportPath(const fs::path& root, std::string_view targetKind, std::string_view fileName,
                                     std::set<std::string>& reserved) {
    const std::string_view kind = trimWhitespace(targetKind);
    // An import reports a canonicalization failure without the system's text.
    const fs::path folder = storageFolder(root, storageTargetFor(kind), false);
    // A package names its kinds canonically, so only those have their own fallback.
    std::string_view fallback = "attachment";
    if (kind == "source-json") fallback = "source.json";
    if (kind == "source-csv") fallback = "source.csv";
    if (kind == "image") fallback = "image";

    const NumberedName name(sanitizeFileName(fileName, fallback));
    for (int n = 1; n <= kMaxNameNumber; ++n) {
        const fs::path path = folder / name.candidate(n);
        if (entryExists(path)) continue;
        // The key is inserted only after relativeStoredPath succeeds, so a failing path leaves
        // `reserved` unchanged.
        std::string key = asciiLower(pathText(path));
        if (reserved.count(key) != 0) continue;
        ReservedImportPath result{path, relativeStoredPath(root, path)};
        reserved.insert(std::move(key));
        return result;
    }
    // Reached only when all 9999 candidates are on disk or reserved; there is no seconds-based
    // fallback here.
    fail(kNoFreeName);
}

}  // namespace zarev::host
