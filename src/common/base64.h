#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarev {

// Standard base64 with padding.
std::string encodeBase64(std::string_view bytes);
// White space is skipped; nothing when the text is not base64.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace zarev
