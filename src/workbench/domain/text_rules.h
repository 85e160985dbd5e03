#pragma once
// Text rules of the Workbench's stored and displayed texts. Like trimming
// (`trimJsWhitespace` in common/text.h) they follow the string operations of
// JavaScript, because records written by earlier versions of the product were
// cased and measured that way:
// - lengths count UTF-16 code units;
// - upper case is the full, locale-independent Unicode mapping ("ß" -> "SS").

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace zarev::wb {

// Length of `text` in UTF-16 code units; an ill-formed byte counts as one unit.
std::size_t utf16Length(std::string_view text);

// Full Unicode upper case of `text`. Ill-formed bytes are copied unchanged.
std::string toUpperText(std::string_view text);
void appendUpperText(std::string& out, std::string_view text);

// Lower case as JavaScript's String.prototype.toLowerCase gives it (full
// Unicode mapping, final sigma included). Ill-formed bytes are copied.
std::string toLowerText(std::string_view text);
void appendLowerText(std::string& out, std::string_view text);

// Lower case for comparing with ASCII words: ASCII letters are lowered, and so
// are the only two code points whose lower case contains ASCII (U+0130 becomes
// "i" U+0307, U+212A KELVIN SIGN becomes "k"). Every other non-ASCII code point
// is copied as it is: its lower case is non-ASCII too, so any test against
// ASCII words (equality, substring, character classes) answers as it would on
// the fully lower-cased text.
void appendLowerForMatching(std::string& out, std::string_view text);

// Lowered-for-matching copy of a text, on the stack when it is short.
class MatchText {
public:
    explicit MatchText(std::string_view text);
    MatchText(const MatchText&) = delete;
    MatchText& operator=(const MatchText&) = delete;
    std::string_view view() const { return view_; }

private:
    static constexpr std::size_t kInline = 64;
    char inline_[kInline];
    std::string heap_;
    std::string_view view_;
};

// True when lower-cased `text` equals `lowerWord` (an ASCII word in lower case).
bool equalsLowerWord(std::string_view text, std::string_view lowerWord);

// Numeric-aware, case-insensitive comparison: digit runs compare as numbers
// (leading zeros aside), other characters by their ASCII lower case.
// Negative, zero or positive as `a` comes before, with or after `b`.
int compareNumericAware(std::string_view a, std::string_view b);

// A value as label text: text is trimmed (trimJsWhitespace); null, false,
// zero, NaN and the empty text give empty; other numbers and true give their
// text; lists give their items joined by ",", records "[object Object]".
std::string_view cleanLabel(std::string_view value);
std::string cleanLabel(const boost::json::value& value);

}  // namespace zarev::wb
