#pragma once
// Reading loosely typed members of stored JSON the way the product has always
// read them: a missing member and a member of the wrong kind read as absent,
// numbers convert as Number() would, texts are taken only when they are texts.

#include "workbench/core/scheduler.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarev::wb::reads {

// The member `key` of `value` when `value` is an object, else nullptr.
const boost::json::value* member(const boost::json::value* value, std::string_view key);
const boost::json::value* member(const boost::json::value& value, std::string_view key);

// The text of a member that is a text, else empty.
std::string_view text(const boost::json::value* value);

// Number(value); an absent member is NaN.
double number(const boost::json::value* value);

// True when the member is a JSON number with a finite value.
bool isFiniteNumber(const boost::json::value* value);

// The value as text: texts as they are, numbers and booleans as String() writes
// them, lists their items joined by ",", objects "[object Object]"; null and
// absent give empty.
std::string valueText(const boost::json::value* value);

// Math.trunc for finite values; NaN and infinities pass through.
double integerPart(double value);

// A whole number clamped into [lo, hi]; NaN gives `fallback`.
std::int64_t clampedInteger(double value, std::int64_t lo, std::int64_t hi, std::int64_t fallback);

// At most `maxUnits` UTF-16 code units of `text`, never cutting a code point.
std::string_view cutToUtf16Units(std::string_view text, std::size_t maxUnits);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of milliseconds since the epoch.
std::string isoTimestamp(std::int64_t ms);

// The current time from `clock`, else from the system clock, in that form.
std::string nowIsoTimestamp(const Clock* clock);

// "1,234,567".
std::string groupedCount(std::uint64_t count);

}  // namespace zarev::wb::reads
