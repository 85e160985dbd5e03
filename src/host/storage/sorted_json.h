#pragma once
// JSON text rewritten without white space and with every object's members in
// ascending order of their keys' UTF-8 bytes, in one streaming pass: the same
// text as parsing it into a tree and writing that out with sorted keys, without
// holding the tree. Large values are kept as a list of pieces, so a long string
// is never copied while its containers are put in order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::host {

// One piece of the text: bytes of its own, or bytes borrowed from the text
// that was read.
struct SortedPiece {
    std::string owned;
    std::string_view borrowed;

    std::string_view view() const { return borrowed.data() != nullptr ? borrowed : std::string_view(owned); }
};

// Long strings that stand in the read text as they are written are borrowed
// from it, not copied: the text must outlive the result.
struct SortedJson {
    std::vector<SortedPiece> pieces;  // the compact text, in order
    std::size_t size = 0;             // total bytes of the pieces
    // The first protected key met by a walk over the sorted members, as
    // checkProtectedKeys would name it (e.g. "a.b[0].api_key").
    std::optional<std::string> protectedPath;

    std::string joined() const;
};

// Parses `text` as the host parses journal snapshots (nesting up to
// `maxDepth`). On a parse failure returns nothing and sets `error` to the
// parser's message; duplicate keys keep their last value.
std::optional<SortedJson> writeSortedCompactJson(std::string_view text, unsigned maxDepth, std::string& error);

namespace detail {
// The quick reading that answers first: only for text whose strings are
// written exactly as this writer writes them and whose numbers are plain
// integers; nothing for any other text, which the parser then reads.
std::optional<SortedJson> sortCanonicalJson(std::string_view text, unsigned maxDepth);
}  // namespace detail

}  // namespace zarev::host
