#pragma once
// Paths of stored files relative to the investigation folder, as snapshots
// carry them (a dataset's source file, an image annotation's picture).

#include <string>
#include <string_view>

namespace zarev::wb {

// Trimmed; every "\" becomes "/"; empty parts are dropped. Empty text, a
// leading "/", a leading drive letter and colon, a "." or ".." part, or a part
// holding a control character (U+0000-U+001F), a double quote or one of
// < > : | ? * give empty text. Otherwise the parts joined with "/".
std::string normalizeInvestigationRelativePath(std::string_view value);

}  // namespace zarev::wb
