#pragma once
// Reading a whole file under a size limit.

#include "host/storage/fs_util.h"

#include <boost/json/string.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::host {

// The file's text, which must be valid UTF-8 and at most `limit` bytes.
std::string readTextFile(const fs::path& path, std::string_view label, std::uint64_t limit);

// The same text read straight into a JSON string, for answers that carry it.
boost::json::string readTextFileJson(const fs::path& path, std::string_view label, std::uint64_t limit);
// The file's bytes, at most `limit` of them.
std::string readBytesFile(const fs::path& path, std::string_view label, std::uint64_t limit);

}  // namespace zarev::host
