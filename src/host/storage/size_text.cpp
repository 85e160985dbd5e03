/*
 * Formats byte counts for messages and fails when a size exceeds its limit: under 1024 whole
 * bytes, otherwise one decimal of KB or MB, e.g. 1536 gives "1.5 KB".
 */
#include "host/storage/size_text.h"

#include "host/storage/host_error.h"

#include <cstdio>

namespace zarev::host {

std::string formatSizeText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    char buf[64];
    if (bytes < 1048576) {
        std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    }
    return buf;
}

void checkSize(std::string_view label, std::uint64_t size, std::uint64_t limit) {
    // A size equal to the limit passes.
    if (size <= limit) return;
    fail(std::string(label) + " is too large (" + formatSizeText(size) + "). Maximum supported size is " +
         formatSizeText(limit) + ".");
}

}  // namespace zarev::host
