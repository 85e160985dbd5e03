#pragma once
// Sizes as the Host shows them in messages, and the size limit check.

#include <cstdint>
#include <string>
#include <string_view>

namespace zarev::host {

// "1023 bytes", "1.5 KB", "100.0 MB".
std::string formatSizeText(std::uint64_t bytes);

// Fails with "<label> is too large (<size>). Maximum supported size is <limit>."
void checkSize(std::string_view label, std::uint64_t size, std::uint64_t limit);

}  // namespace zarev::host
