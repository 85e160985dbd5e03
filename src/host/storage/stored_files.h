#pragma once
// Files an investigation keeps for itself: imported CSV and JSON sources, the
// images of image annotations and any other attachment. Each kind has its own
// folder; a stored file never replaces another one of the same name.

#include "host/storage/authorized_roots.h"

#include <boost/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace zarev::host {

inline constexpr std::uint64_t kStoredImageLimit = 5242880;  // 5 MiB
inline constexpr std::uint64_t kStoredFileLimit = 26214400;  // 25 MiB

// Where a stored file of one target kind goes.
struct StorageTarget {
    std::string_view folder;        // relative to the investigation folder
    std::string_view fallbackName;  // when the given name sanitizes to nothing
    std::uint64_t limit;            // bytes
};

// The target for `targetKind` (trimmed, compared exactly); anything unknown is an attachment.
StorageTarget storageTargetFor(std::string_view targetKind);

struct StoredFile {
    fs::path path;             // canonical
    std::string relativePath;  // "/"-separated, relative to the investigation folder
    std::string fileName;
    std::string savedAt;       // seconds since 1970
};

// {path, relativePath, fileName, savedAt}, in this order.
boost::json::value toJson(const StoredFile& file);

// Stores `bytes` under a free name derived from `fileName` in the folder of
// `targetKind` inside the authorized investigation at `investigationPath`.
StoredFile storeInvestigationFile(AuthorizedInvestigationRoots& roots, const std::string& investigationPath,
                                  std::string_view targetKind, std::string_view fileName, std::string_view bytes);

// The bytes of the stored file at `relativePath` inside the authorized
// investigation at `investigationPath`.
std::string readInvestigationFile(AuthorizedInvestigationRoots& roots, const std::string& investigationPath,
                                  std::string_view relativePath);

// A path for a file that an import is about to write.
struct ReservedImportPath {
    fs::path path;
    std::string relativePath;
};

// A free path in the folder of `targetKind` for `fileName` that is neither on
// disk nor among `reserved` (full paths, lower-cased). The chosen key is added
// to `reserved`, so the files of one import never share a name, not even one
// differing only in case.
ReservedImportPath reserveImportPath(const fs::path& root, std::string_view targetKind, std::string_view fileName,
                                     std::set<std::string>& reserved);

}  // namespace zarev::host
