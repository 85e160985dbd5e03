#pragma once
// UTF-8 text helpers shared by the Host and the Workbench.

#include <cstdint>
#include <string>
#include <string_view>

namespace zarev {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string toValidUtf8Lossy(std::string_view text);

// True for the code points of Unicode's White_Space property.
bool isUnicodeWhitespace(char32_t cp);

// `text` without leading and trailing White_Space code points. Ill-formed bytes
// are never treated as white space.
std::string_view trimWhitespace(std::string_view text);

// True for the code points JavaScript's String.prototype.trim removes: its
// white space (tab, VT, FF, space, U+FEFF and every Zs) and line terminators
// (LF, CR, U+2028, U+2029). Unlike White_Space this includes U+FEFF and
// excludes U+0085.
bool isJsWhitespace(char32_t cp);

// `text` without leading and trailing code points for which isJsWhitespace
// holds, as JavaScript's trim() would give. Ill-formed bytes are never white space.
std::string_view trimJsWhitespace(std::string_view text);

// Decodes the code point at `pos` and advances `pos`; ill-formed bytes decode
// as U+FFFD and advance by one.
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

void appendUtf8(std::string& out, char32_t cp);

// Current time as whole seconds since 1970-01-01 UTC in decimal, "0" before 1970.
std::string unixSecondsText();

}  // namespace zarev
