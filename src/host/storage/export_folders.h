#pragma once
// Where exports go inside an investigation, and the file name an export is
// written under.

#include "host/storage/fs_util.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarev::host {

inline constexpr std::uint64_t kExportFileLimit = 104857600;  // 100 MiB

// The folder, relative to the investigation folder, for exports of `fileKind`
// ("csv", "png", "zip") and `category` (both trimmed, compared exactly);
// nullopt for any other kind.
std::optional<std::string_view> exportFolderFor(std::string_view fileKind, std::string_view category);

// The export folder inside the canonical `root`, created when missing;
// nullopt without a root or for a kind that has no folder.
std::optional<fs::path> exportFolder(const std::optional<fs::path>& root, std::string_view fileKind,
                                     std::string_view category);

// `chosen` with its extension made exactly `extension`: report.txt -> report.csv,
// x.CSV -> x.csv, notes -> notes.csv.
fs::path withExactExtension(const fs::path& chosen, std::string_view extension);

}  // namespace zarev::host
