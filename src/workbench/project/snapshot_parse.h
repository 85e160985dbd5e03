#pragma once
// Parsing snapshot text into a tree while watching for what the imported-state
// checks refuse (values nested deeper than IMPORTED_STATE_MAX_DEPTH, protected
// keys), so that a clean snapshot, by far the common case, need not be walked
// a second time.

#include <boost/json.hpp>

#include <optional>
#include <string_view>

namespace zarev::wb {

struct ParsedSnapshot {
    boost::json::value root;
    // False when the parser met nothing the imported-state checks refuse: the
    // tree then passes them (its repeated keys keep only one member, so it
    // holds no more than the text did).
    bool needsImportedStateCheck = true;
    // True when the text wrote a whole number as a fraction or with an
    // exponent ("1.0", "-0.0", "1e3"): the tree then holds a double where a
    // parse of its own compact writing would hold an integer.
    bool integralDoubles = false;
};

// None when the text is not JSON (standard JSON, valid UTF-8; at most 512
// levels deep, so that deeper-than-allowed nesting is still reported as such).
std::optional<ParsedSnapshot> parseSnapshotText(std::string_view text, boost::json::storage_ptr storage = {});

}  // namespace zarev::wb
