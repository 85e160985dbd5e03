#pragma once
// Folder and file names from user text: no separators, reserved or control
// characters, single spaces, no leading or trailing dots, spaces or hyphens.

#include <string>
#include <string_view>

namespace zarev::host {

// The sanitized name, possibly empty.
std::string sanitizeFolderName(std::string_view name);

// The sanitized name, or `fallback` when nothing is left.
std::string sanitizeFileName(std::string_view name, std::string_view fallback);

}  // namespace zarev::host
