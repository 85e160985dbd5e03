#pragma once
// The investigation folder: its layout, and the checks that keep every Host file
// operation inside the folder the user chose.

#include "host/storage/fs_util.h"

#include <array>
#include <string>
#include <string_view>

namespace zarev::host {

// Every folder of an investigation, relative to its root, in creation order.
inline constexpr std::array<std::string_view, 13> kInvestigationLayout = {
    "assets",           "assets/images",           "assets/attachments",
    "sources/csv",      "sources/json",            "exports/csv/graphs",
    "exports/csv/labels", "exports/csv/transactions", "exports/png",
    "exports/investigations", "exports/workspaces", "cache",
    ".zarev",
};

inline constexpr std::string_view kMetadataFolder = ".zarev";

// Fails unless something exists at `path` and it is a folder.
void checkInvestigationPath(const std::string& path);

// The canonical folder at `path`; `label` is "Investigation" or "Investigation parent".
fs::path resolveFolder(const std::string& path, std::string_view label);

// The canonical path of `file`, which must be a regular file inside `root`.
fs::path resolveFileInsideRoot(const fs::path& root, const fs::path& file, std::string_view label);

// Creates the folders of the layout that are missing; refuses links and blockers.
void ensureInvestigationStructure(const fs::path& root);

// Creates `relative` ("/"-separated) one component at a time inside the canonical
// `root`, refusing links, non-folders and anything that resolves outside the root.
fs::path createFolderInsideRoot(const fs::path& root, std::string_view relative);

// `relative` joined under `root` when it is a plain relative path without "..".
fs::path validateRelativeFilePath(const fs::path& root, std::string_view relative);

// The root's name as the investigation record shows it.
std::string investigationNameOf(const fs::path& root);

}  // namespace zarev::host
