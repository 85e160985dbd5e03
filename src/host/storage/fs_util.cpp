/*
 * Small POSIX and std::filesystem helpers for the storage code: error text with its number, paths
 * as UTF-8 text, a component-wise prefix test, existence tests with and without following links,
 * and a file's modification time.
 */
#include "host/storage/fs_util.h"

#include "common/text.h"

#include <cstring>
#include <sys/stat.h>

namespace zarev::host {

std::string osErrorText(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string osErrorText(int errnoValue) {
    // The generic category gives errno values their standard text, so 2 becomes "No such file or
    // directory (os error 2)".
    return osErrorText(std::error_code(errnoValue, std::generic_category()));
}

std::string pathText(const fs::path& path) { return toValidUtf8Lossy(path.native()); }

bool pathStartsWith(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    // Whole components are compared, so "/a/bc" does not start with "/a/b".
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // A trailing separator shows up as an empty last component; it matches anything.
        if (r->empty() && std::next(r) == root.end()) return true;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

bool existsFollowingLinks(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool entryExists(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string fileNameText(const fs::path& path) {
    const std::string name = path.filename().native();
    // "." and ".." are refused because neither names a file.
    if (name.empty() || name == "." || name == ".." || !isValidUtf8(name)) return {};
    return name;
}

std::optional<std::string> modifiedSecondsText(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // A time before 1970 has negative seconds.
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return std::to_string(st.st_mtim.tv_sec);
}

}  // namespace zarev::host
