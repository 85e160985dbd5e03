#pragma once
// File-system primitives shared by the storage operations.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zarev::host {

namespace fs = std::filesystem;

// The operating system's text for a failure, as appended after "Could not ...: ".
std::string osErrorText(const std::error_code& error);
std::string osErrorText(int errnoValue);

// A path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string pathText(const fs::path& path);

// True when `path` starts with `root`, compared component by component.
bool pathStartsWith(const fs::path& path, const fs::path& root);

// Whether anything can be found at `path`, following links (a dangling link is nothing).
bool existsFollowingLinks(const fs::path& path);

// Whether a directory entry exists at `path` itself, without following links.
bool entryExists(const fs::path& path);

// A path's final component as valid text, empty when it has none or it is not valid UTF-8.
std::string fileNameText(const fs::path& path);

// Seconds since 1970 of the last modification, as decimal text; nullopt when
// unreadable or earlier than 1970.
std::optional<std::string> modifiedSecondsText(const fs::path& path);

}  // namespace zarev::host
