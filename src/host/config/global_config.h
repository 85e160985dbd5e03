#pragma once
// The global config: one opaque text file in the per-user configuration folder
// holding the device's own preferences, which outlive any investigation and the
// Workbench's preference store.

#include "host/storage/fs_util.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarev::host {

inline constexpr std::string_view kGlobalConfigFileName = "global-config.json";
inline constexpr std::uint64_t kGlobalConfigLimit = 1048576;  // 1 MiB

// The global config file inside `configFolder`.
fs::path globalConfigFile(const fs::path& configFolder);

// The stored text unchanged, or nullopt when nothing is at the file's path.
std::optional<std::string> readGlobalConfig(const fs::path& configFolder);

// Replaces the file with `payload` (any non-blank text up to the limit; its
// content is not checked) and returns the file's full path as text.
std::string writeGlobalConfig(const fs::path& configFolder, const std::string& payload);

}  // namespace zarev::host
