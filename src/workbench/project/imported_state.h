#pragma once
// The structural checks every imported tree passes before anything reads it:
// a nesting depth limit and the protected key rule (credential and account
// fields are refused wherever they occur).

#include <boost/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace zarev::wb {

inline constexpr std::size_t IMPORTED_STATE_MAX_DEPTH = 64;

// Remove every character but ASCII letters and digits, lower-case the rest: the
// key is protected when that is a known credential or account field name,
// contains "credential" or "keyring", or ends with "apikey" or "apitoken".
bool isProtectedImportKey(std::string_view key);

struct ImportedStateCheckOptions {
    std::string label = "Imported state";
    std::size_t maxDepth = IMPORTED_STATE_MAX_DEPTH;  // at least 1
};

// Visits the tree depth first, the root at depth 1, list elements in index
// order and object keys in their stored order. Fails (PlainError) with
//   <label> exceeds the maximum JSON nesting depth of <limit>.
//   <label> contains a protected credential or account field: <path>.
// where the path is the key at the root, parent + "." + key below it and
// parent + "[i]" for list elements. A protected key fails before its value is
// visited. (A parsed tree owns its values, so it can hold no cycle; a value
// repeated in two branches is two values.)
void validateImportedPersistedState(const boost::json::value& value, const ImportedStateCheckOptions& options = {});

}  // namespace zarev::wb
