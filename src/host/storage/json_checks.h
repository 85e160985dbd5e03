#pragma once
// Structural checks the Host applies to JSON it accepts from disk or from the
// Workbench: how the text is parsed, the nesting depth limit and the protected
// key rule.

#include <boost/json.hpp>

#include <cstddef>
#include <string_view>

namespace zarev::host {

// The deepest value accepted: the top-level value has depth 1.
inline constexpr std::size_t kMaxJsonNestingDepth = 64;

// How deep the parser itself may nest arrays and objects. Anything deeper is
// refused by the parser (and so reported as invalid JSON): it keeps the parser's
// recursion and the tree's destruction bounded. Everything between 65 and this
// bound parses and is reported with the nesting message.
inline constexpr std::size_t kJsonParserDepthLimit = 512;

// The options every Host check parses with: standard JSON only (no comments, no
// trailing commas, well-formed UTF-8, paired \u surrogates) and the depth bound
// above. Repeated object keys are accepted and the last one wins, as in the
// Workbench's reader; the checks only ever see that last member.
boost::json::parse_options hostJsonParseOptions();

// Parses `text` with hostJsonParseOptions(); false when it is not valid JSON.
bool parseHostJson(std::string_view text, boost::json::value& out,
                   boost::json::storage_ptr storage = {});

// Fails with "Imported JSON exceeds the maximum nesting depth of 64." when any
// value, container or not, lies deeper than kMaxJsonNestingDepth.
void checkNestingDepth(const boost::json::value& value);

// True when the key is protected: its ASCII letters and digits, lower-cased,
// are a credential or account field name, contain "credential" or "keyring", or
// end with "apikey" or "apitoken".
bool isProtectedKey(std::string_view key);

// Fails with label + " contains a protected credential or account field: " +
// path + "." for the first protected key met depth first, object keys in
// ascending order of their UTF-8 bytes, array elements in index order. The path
// is the key at the top level, parent + "." + key below it and parent + "[i]"
// for array elements; keys appear as written.
void checkProtectedKeys(const boost::json::value& value, std::string_view label);

}  // namespace zarev::host
