/*
 * Reads and replaces the single global config file inside a folder the caller supplies; a write
 * goes through a temporary sibling that is renamed over the file, so a reader finds either the old
 * or the new file.
 */
#include "host/config/global_config.h"

#include "common/text.h"
#include "host/storage/atomic_write.h"
#include "host/storage/file_read.h"
#include "host/storage/host_error.h"
#include "host/storage/size_text.h"

#include <system_error>

namespace zarev::host {

fs::path globalConfigFile(const fs::path& configFolder) {
    return configFolder / std::string(kGlobalConfigFileName);
}

std::optional<std::string> readGlobalConfig(const fs::path& configFolder) {
    const fs::path file = globalConfigFile(configFolder);
    // Only absence gives nullopt; a file that exists but cannot be read, or is over the limit, is
    // reported by readTextFile.
    if (!existsFollowingLinks(file)) return std::nullopt;
    return readTextFile(file, "global config", kGlobalConfigLimit);
}

std::string writeGlobalConfig(const fs::path& configFolder, const std::string& payload) {
    // A payload of only whitespace counts as empty and is refused, and the size check uses the
    // same 1 MiB limit as reading.
    if (trimWhitespace(payload).empty()) fail("Cannot write an empty global config.");
    checkSize("Global config", payload.size(), kGlobalConfigLimit);
    const fs::path file = globalConfigFile(configFolder);
    const fs::path folder = file.parent_path();
    // parent_path is empty when configFolder is empty, because "" joined with the file name is
    // just the file name.
    if (folder.empty()) fail("Could not resolve global config folder.");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) fail("Could not create global config folder: " + osErrorText(ec));
    writeFileAtomically(file, payload, "global config");
    return pathText(file);
}

}  // namespace zarev::host
