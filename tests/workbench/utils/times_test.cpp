/*
 * Tests time handling in epoch milliseconds. parseTimeValue reads Unix seconds or milliseconds, a
 * day-first UTC form and ISO-style dates, and gives NaN for anything it refuses. formatDateTime
 * and formatUtcDateTime write instants back as text. The bound helpers take the finite minimum and
 * maximum of a list of times, both on their own and over a workspace State. Tests of date-times
 * without an offset change the process time zone through LocalZone, so their expected values hold
 * only under that zone, which is restored when the test ends.
 */
#include "workbench/utils/times.h"
#include "workbench/core/state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zarev::wb {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 2024-03-05T14:07:00Z
constexpr double kMarch5At1407 = 1709647620000;

struct TimeCase {
    const char* text;
    double ms;  // NaN: refused
};

// EXPECT_EQ cannot match NaN with NaN, so a refusal is checked with isnan, and the parsed value is
// printed when text was wrongly accepted.
void expectParses(const TimeCase& c) {
    const double got = parseTimeValue(c.text);
    if (std::isnan(c.ms)) {
        EXPECT_TRUE(std::isnan(got)) << "\"" << c.text << "\" gave " << got;
    } else {
        EXPECT_EQ(got, c.ms) << "for \"" << c.text << "\"";
    }
}

// Runs a test body under a fixed local time zone and restores the previous one.
class LocalZone {
public:
    // Saves any existing TZ before overwriting it. tzset makes the C library reread TZ, so later
    // local-time conversions use the new zone.
    explicit LocalZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Puts back the saved zone, or unsets TZ if it was unset before, then calls tzset again so
    // later tests see the original zone.
    ~LocalZone() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Holds no value when TZ was unset at construction.
    std::optional<std::string> previous_;
};

// The length of the trimmed text, with sign and decimal point counted, picks the unit.
// "-170964762" is 10 characters, so it is read as seconds and multiplied by 1000. "1709647620.5"
// is 12 characters, so it is read as milliseconds and keeps its fraction.
TEST(ParseTimeValue, UnixSecondsAndMillisecondsByLength) {
    const TimeCase cases[] = {
        {"1709647620", kMarch5At1407},           // 10 characters: seconds
        {" 1709647620\t", kMarch5At1407},
        {"0000000001", 1000},
        {"-170964762", -170964762000},
        {"17096476200", 17096476200},            // 11 to 13 characters: milliseconds
        {"1709647620123", 1709647620123},
        {"1709647620.5", 1709647620.5},
        {"1.70964e+12", 1.70964e12},
        {"170964762", kNaN},                     // 9 digits go to the date parser
        {"17096476201234", kNaN},                // and so do 14
        {"", kNaN},
        {"   ", kNaN},
    };
    for (const auto& c : cases) expectParses(c);
}

// The form needs a two-digit day and month, a single space before the time and a case-insensitive
// UTC suffix. Dates that do not exist, such as 29.02.2023 or 31.04, are refused rather than rolled
// over, and hour 24 or second 60 are refused as well.
TEST(ParseTimeValue, DayFirstUtcFormWithExistingDatesOnly) {
    const TimeCase cases[] = {
        {"05.03.2024 14:07 UTC", kMarch5At1407},
        {"05.03.2024 14:07:09 utc", kMarch5At1407 + 9000},
        {"05.03.2024 14:07 Utc", kMarch5At1407},
        {"29.02.2024 10:00 UTC", 1709200800000},
        {"31.12.9999 23:59:59 UTC", 253402300799000},
        {"29.02.2023 10:00 UTC", kNaN},
        {"31.04.2024 10:00 UTC", kNaN},
        {"00.03.2024 10:00 UTC", kNaN},
        {"05.13.2024 10:00 UTC", kNaN},
        {"05.03.2024 24:00 UTC", kNaN},
        {"05.03.2024 23:60 UTC", kNaN},
        {"05.03.2024 23:59:60 UTC", kNaN},
        {"05.03.0050 10:00 UTC", kNaN},  // two-digit years do not read back
        {"5.03.2024 14:07 UTC", kNaN},
        {"05.03.2024 14:07", kNaN},
        {"05.03.2024  14:07 UTC", kNaN},
        {"05.03.2024 14:07 GMT", kNaN},
    };
    for (const auto& c : cases) expectParses(c);
}

TEST(ParseTimeValue, IsoFormsWithOffsetsOrDatesAlone) {
    const TimeCase cases[] = {
        {"2024-03-05", 1709596800000},  // a date alone is midnight UTC
        {"2024-03", 1709251200000},
        {"2024", 1704067200000},
        {"+002024-03-05", 1709596800000},
        {"-000001-01-01T00:00:00Z", -62198755200000},
        {"2024-03-05T14:07Z", kMarch5At1407},
        {"2024-03-05T14:07:09Z", kMarch5At1407 + 9000},
        {"2024-03-05T14:07:09.123Z", kMarch5At1407 + 9123},
        {"2024-03-05T14:07:09.5Z", kMarch5At1407 + 9500},
        {"2024-03-05T14:07:09.123987Z", kMarch5At1407 + 9123},
        {"2024-03-05T16:07+02:00", kMarch5At1407},
        {"2024-03-05T08:37:00-05:30", kMarch5At1407},
        {"2024-03-05T10:00:00+23:59", 1709546460000},
        {"2024-03-05T24:00:00Z", 1709683200000},  // the end of the day
        {"2024T10:00Z", 1704103200000},
        {"2024-03-05 14:07:00Z", kMarch5At1407},
        {"+275760-09-13T00:00:00Z", 8.64e15},  // the last instant a date can hold
        // Refused.
        {"+275760-09-13T00:00:00.001Z", kNaN},
        {"-000000-01-01", kNaN},
        {"2024-02-30", kNaN},
        {"2023-02-29T10:00Z", kNaN},
        {"2024-13-01", kNaN},
        {"2024-03-05T24:00:01Z", kNaN},
        {"2024-03-05T10:60Z", kNaN},
        {"2024-03-05T10:00:60Z", kNaN},
        {"2024-03-05T10:00:00+24:00", kNaN},
        {"2024-03-05T10:00:00.Z", kNaN},
        {"2024-03-05T10", kNaN},
        {"2024-03-05T", kNaN},
        {"2024-3-5", kNaN},
        {"2024 10:00", kNaN},
        {"March 5, 2024", kNaN},
    };
    for (const auto& c : cases) expectParses(c);
}

// Under this zone, March 5 is standard time at UTC-5, so 09:07 local is 14:07Z. A trailing Z, a
// date alone, the day-first UTC form and Unix numbers all ignore the zone.
TEST(ParseTimeValue, DateTimesWithoutOffsetAreLocalTime) {
    // US Eastern rules: daylight time from the second Sunday of March 02:00
    // to the first Sunday of November 02:00.
    const LocalZone zone("EST5EDT,M3.2.0,M11.1.0");
    const TimeCase cases[] = {
        {"2024-03-05T09:07:00", kMarch5At1407},
        {"2024-03-05 09:07", kMarch5At1407},
        {"2024-07-01T10:00:00", 1719842400000},      // daylight time, 14:00Z
        {"2024-03-05T24:00:00", 1709701200000},      // the next day's local midnight
        {"2024-03-10T02:30:00", 1710055800000},      // skipped: read with the offset before, 07:30Z
        {"2024-11-03T01:30:00", 1730611800000},      // repeated: the first one, 05:30Z
        // Unaffected by the zone.
        {"2024-03-05", 1709596800000},
        {"2024-03-05T14:07:00Z", kMarch5At1407},
        {"05.03.2024 14:07 UTC", kMarch5At1407},
        {"1709647620", kMarch5At1407},
    };
    for (const auto& c : cases) expectParses(c);
}

// Under this zone, March 5 is UTC+1, so 15:07 local is 14:07Z. The skipped 02:30 on March 31 is
// read with the winter offset. The repeated 02:30 on October 27 takes the first reading, under
// summer time at UTC+2.
TEST(ParseTimeValue, ClockChangesEastOfGreenwich) {
    // Central European rules: summer time from the last Sunday of March 02:00
    // to the last Sunday of October 03:00.
    const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    expectParses({"2024-03-31T02:30:00", 1711848600000});  // skipped: 01:30Z
    expectParses({"2024-10-27T02:30:00", 1729989000000});  // repeated: the first one, 00:30Z
    expectParses({"2024-03-05T15:07:00", kMarch5At1407});
}

// Numbers follow the same seconds-or-milliseconds split as digit text. Zero, non-finite values and
// 20240305, whose eight digits match neither unit, are refused.
TEST(ParseTimeValue, NumberValues) {
    EXPECT_EQ(parseTimeValue(1709647620.0), kMarch5At1407);
    EXPECT_EQ(parseTimeValue(1709647620123.0), 1709647620123);
    EXPECT_TRUE(std::isnan(parseTimeValue(0.0)));
    EXPECT_TRUE(std::isnan(parseTimeValue(kNaN)));
    EXPECT_TRUE(std::isnan(parseTimeValue(kInf)));
    EXPECT_TRUE(std::isnan(parseTimeValue(20240305.0)));
}

// Both forms floor rather than truncate, so -1 ms shows as 23:59:59 on the previous day and 1.9 ms
// shows as midnight. Years outside 0 to 9999 use a signed six-digit year in the ISO form but a
// plain signed year in the day-first form. Instants beyond ±8.64e15 or non-finite values give "-"
// and empty text.
TEST(FormatTime, IsoAndDayFirstForms) {
    const struct {
        double ms;
        const char* dateTime;
        const char* utc;
    } cases[] = {
        {0, "1970-01-01 00:00:00", "01.01.1970 00:00 UTC"},
        {kMarch5At1407 + 9999, "2024-03-05 14:07:09", "05.03.2024 14:07 UTC"},
        {-1, "1969-12-31 23:59:59", "31.12.1969 23:59 UTC"},
        {1.9, "1970-01-01 00:00:00", "01.01.1970 00:00 UTC"},
        {253402300799000, "9999-12-31 23:59:59", "31.12.9999 23:59 UTC"},
        {253402300800000, "+010000-01-01 00:00:00", "01.01.10000 00:00 UTC"},
        {-62198755200000, "-000001-01-01 00:00:00", "01.01.-1 00:00 UTC"},
        {8.64e15, "+275760-09-13 00:00:00", "13.09.275760 00:00 UTC"},
        {-8.64e15, "-271821-04-20 00:00:00", "20.04.-271821 00:00 UTC"},
        // Not an instant.
        {8.64e15 + 1, "-", ""},
        {kNaN, "-", ""},
        {kInf, "-", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDateTime(c.ms), c.dateTime) << c.ms;
        EXPECT_EQ(formatUtcDateTime(c.ms), c.utc) << c.ms;
    }
}

// The day-first form has no seconds, so reading it back gives the start of the minute:
// kMarch5At1407 + 59999 comes back as kMarch5At1407.
TEST(FormatTime, DayFirstFormReadsBackToTheMinute) {
    for (const double ms : {0.0, kMarch5At1407 + 59999, 951782400000.0, 4102444799999.0}) {
        const double minute = std::floor(ms / 60000) * 60000;
        EXPECT_EQ(parseTimeValue(formatUtcDateTime(ms)), minute) << formatUtcDateTime(ms);
    }
}

// NaN and both infinities are skipped. When no finite time is left, the result is an empty
// optional instead of placeholder bounds. A span input works the same as a vector.
TEST(TimeBounds, SmallestAndLargestFiniteTime) {
    EXPECT_FALSE(computeTimeBounds(std::vector<double>{}));
    EXPECT_FALSE(computeTimeBounds(std::vector<double>{kNaN, kNaN}));
    const auto bounds = computeTimeBounds(std::vector<double>{5, kNaN, -3, kInf, 10, -kInf, 7});
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->timeMin, -3);
    EXPECT_EQ(bounds->timeMax, 10);
    const double one[] = {kNaN, 42};
    const auto single = computeTimeBounds(std::span<const double>(one));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->timeMin, 42);
    EXPECT_EQ(single->timeMax, 42);
}

}  // namespace
}  // namespace zarev::wb

namespace zarev::wb {
namespace {

// refreshGlobalTimeBounds writes the finite extremes into state.meta. When no transaction has a
// finite time, it sets both bounds to NaN, overwriting the earlier 1000 and 9000.
TEST(TimeBounds, RefreshTakesTheFiniteExtremesOfTheWorkspace) {
    State state;
    for (double t : {5000.0, std::nan(""), 1000.0, 9000.0}) {
        TransactionRecord tx;
        tx.timeMs = t;
        state.transactions.push_back(tx);
    }
    refreshGlobalTimeBounds(state);
    EXPECT_EQ(state.meta.timeMin, 1000.0);
    EXPECT_EQ(state.meta.timeMax, 9000.0);

    // Keeps the times 5000 and NaN, then turns the 5000 into NaN as well, so no finite time
    // remains.
    state.transactions.resize(2);
    state.transactions[0].timeMs = std::nan("");
    refreshGlobalTimeBounds(state);
    EXPECT_TRUE(std::isnan(state.meta.timeMin));
    EXPECT_TRUE(std::isnan(state.meta.timeMax));
}

}  // namespace
}  // namespace zarev::wb
