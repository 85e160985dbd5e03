#pragma once
// Locale-aware text comparison: the one collator behind every ordering the
// product calls "locale-aware" (node and edge ids in layouts and traces, label
// lists, ...). It is ICU's root collation at its default strength, which is
// the ordering of English and of most Latin-script locales, and it does not
// depend on the locale of the machine, so orderings are the same everywhere.
//
// Texts are UTF-8; an ill-formed byte compares as U+FFFD. Any thread may call
// these functions: every thread uses its own copy of the one collator.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarev {

// Negative when `a` sorts before `b`, zero when the collator sees them as
// equal, positive otherwise.
int compareLocale(std::string_view a, std::string_view b);

// The collation key of `text`: comparing two keys byte by byte (as
// std::string's operator< does) gives the same order as compareLocale of the
// texts. Worth it when one text takes part in many comparisons.
std::string localeSortKey(std::string_view text);

// For each text its rank in locale order: texts the collator sees as equal
// share a rank, and ranks are dense from 0. Sorting by rank with a stable sort
// gives the order a stable sort with compareLocale would.
std::vector<std::uint32_t> localeRanks(std::span<const std::string_view> texts);

}  // namespace zarev
