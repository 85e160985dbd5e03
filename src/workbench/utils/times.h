#pragma once
// Times: milliseconds since 1970-01-01T00:00:00Z as a double, NaN when unknown.
// Reading time cells of CSV files and stored records, the two display forms,
// and the smallest and largest known time of a set of transactions.

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarev::wb {

struct State;

// Milliseconds for a time text, or NaN. In order:
//  - a number text of 10 characters is Unix seconds (times 1000), of 11 to 13
//    characters Unix milliseconds;
//  - "DD.MM.YYYY HH:MM UTC" or "DD.MM.YYYY HH:MM:SS UTC" ("UTC" in any case)
//    is that time in UTC; a date or time that does not exist is NaN;
//  - ISO 8601 extended forms: "YYYY", "YYYY-MM", "YYYY-MM-DD" (also with a
//    six-digit signed year) are midnight UTC; followed by "T" and HH:MM,
//    HH:MM:SS or HH:MM:SS.fraction they are that instant with "Z" or a
//    "+HH:MM"/"-HH:MM" offset and local time without one. A space may stand
//    for the "T" after a full date. Local time follows the C library's zone
//    (TZ); a local time skipped by a clock change counts with the offset in
//    force before it, a repeated one as its first occurrence.
// Leading and trailing white space is ignored; the empty text is NaN.
double parseTimeValue(std::string_view value);
// A number value: zero and NaN are NaN, others are read as their shortest text.
double parseTimeValue(double value);

// "YYYY-MM-DD HH:MM:SS" in UTC; "-" when the time is not a valid instant.
std::string formatDateTime(double ms);
// "DD.MM.YYYY HH:MM UTC", what parseTimeValue reads back (without seconds);
// empty when the time is not a valid instant.
std::string formatUtcDateTime(double ms);

struct TimeBounds {
    double timeMin = 0;
    double timeMax = 0;
};

// The smallest and largest finite time, or none when no time is finite.
template <typename Range>
std::optional<TimeBounds> computeTimeBounds(const Range& timesMs) {
    std::optional<TimeBounds> bounds;
    for (const double t : timesMs) {
        if (!std::isfinite(t)) continue;
        if (!bounds) {
            bounds = TimeBounds{t, t};
        } else {
            if (t < bounds->timeMin) bounds->timeMin = t;
            if (t > bounds->timeMax) bounds->timeMax = t;
        }
    }
    return bounds;
}

inline std::optional<TimeBounds> computeTimeBounds(std::span<const double> timesMs) {
    return computeTimeBounds<std::span<const double>>(timesMs);
}

// Recomputes state.meta.timeMin and timeMax from every transaction of the
// workspace (unknown when no transaction has a time). The time-range control
// follows the state on its next refresh.
void refreshGlobalTimeBounds(State& state);

}  // namespace zarev::wb
