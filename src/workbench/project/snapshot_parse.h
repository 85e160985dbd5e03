#pragma once
// Parsing snapshot text into a tree while watching for what the imported-state
// checks refuse (values nested deeper than IMPORTED_STATE_MAX_DEPTH, protected
// keys), so that a clean snapshot, by far the common case, need not be walked
// a second time.

#include <boost/json.hpp>

#include <memory>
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

// The same parse for a text that arrives in parts: the parts in order, then
// the last one; the result is what parseSnapshotText gives for the whole text.
class SnapshotTextParser {
public:
    explicit SnapshotTextParser(boost::json::storage_ptr storage = {});
    ~SnapshotTextParser();
    SnapshotTextParser(const SnapshotTextParser&) = delete;
    SnapshotTextParser& operator=(const SnapshotTextParser&) = delete;

    // False once the text can no longer be JSON (the rest may be left out).
    bool write(std::string_view part);
    // The last part; none when the whole text is not JSON.
    std::optional<ParsedSnapshot> finish(std::string_view last);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zarev::wb
