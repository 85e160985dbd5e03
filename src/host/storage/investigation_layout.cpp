#include "host/storage/investigation_layout.h"

#include "common/text.h"
#include "host/storage/host_error.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace zarev::host {

namespace {

std::vector<std::string> splitRelative(std::string_view relative, bool backslashToo) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : relative) {
        if (c == '/' || (backslashToo && c == '\\')) {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

}  // namespace

void checkInvestigationPath(const std::string& path) {
    if (trimWhitespace(path).empty()) fail("Investigation path is empty.");
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail("Investigation folder does not exist.");
    if (!S_ISDIR(st.st_mode)) fail("Investigation path is not a folder.");
}

fs::path resolveFolder(const std::string& path, std::string_view label) {
    const std::string l(label);
    if (trimWhitespace(path).empty()) fail(l + " path is empty.");
    std::error_code ec;
    fs::path canonical = fs::canonical(fs::path(path), ec);
    if (ec) fail(l + " folder does not exist: " + osErrorText(ec));
    if (!fs::is_directory(canonical, ec)) fail(l + " path is not a folder.");
    return canonical;
}

fs::path resolveFileInsideRoot(const fs::path& root, const fs::path& file, std::string_view label) {
    const std::string l(label);
    std::error_code ec;
    fs::path canonical = fs::canonical(file, ec);
    if (ec) fail(l + " was not found: " + osErrorText(ec));
    if (!fs::is_regular_file(canonical, ec)) fail(l + " is not a file.");
    if (!pathStartsWith(canonical, root)) fail(l + " resolves outside the investigation folder.");
    return canonical;
}

void ensureInvestigationStructure(const fs::path& root) {
    for (std::string_view relative : kInvestigationLayout) createFolderInsideRoot(root, relative);
}

fs::path createFolderInsideRoot(const fs::path& root, std::string_view relative) {
    fs::path current = root;
    for (const std::string& part : splitRelative(relative, false)) {
        current /= part;
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0) {
            const int lookupError = errno;
            if (lookupError != ENOENT) fail("Could not inspect investigation folder: " + osErrorText(lookupError));
            if (::mkdir(current.c_str(), 0777) != 0) {
                fail("Could not create investigation folder: " + osErrorText(errno));
            }
        } else if (S_ISLNK(st.st_mode)) {
            fail("Investigation folder structure contains a symlink and is not safe to use.");
        } else if (!S_ISDIR(st.st_mode)) {
            fail("Investigation folder structure is blocked by a non-directory file.");
        }
        std::error_code ec;
        const fs::path canonical = fs::canonical(current, ec);
        if (ec) fail("Could not verify investigation folder: " + osErrorText(ec));
        if (!pathStartsWith(canonical, root)) fail("Investigation folder resolves outside the investigation folder.");
        current = canonical;
    }
    return current;
}

fs::path validateRelativeFilePath(const fs::path& root, std::string_view relative) {
    const std::string_view trimmed = trimWhitespace(relative);
    if (trimmed.empty() || trimmed.front() == '/' || trimmed.front() == '\\') {
        fail("Investigation file path is invalid.");
    }
    fs::path result = root;
    bool first = true;
    for (const std::string& part : splitRelative(trimmed, true)) {
        const bool drivePrefix = first && part.size() == 2 && part[1] == ':' &&
                                 ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
        first = false;
        if (part == ".") continue;
        if (part == ".." || drivePrefix) fail("Investigation file path is not allowed.");
        result /= part;
    }
    return result;
}

std::string investigationNameOf(const fs::path& root) {
    const std::string name(trimWhitespace(fileNameText(root)));
    return name.empty() ? "Investigation" : name;
}

}  // namespace zarev::host
