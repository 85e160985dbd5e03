#include "workbench/utils/times.h"

#include "workbench/core/state.h"

#include "common/js_number.h"

#include <charconv>
#include <cstdint>
#include <ctime>
#include <limits>
#include <ranges>

namespace zarev::wb {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMsPerDay = 86'400'000;
// The range of instants a time value may take: 100,000,000 days either side of 1970.
constexpr double kMaxTimeMs = 8.64e15;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153U * static_cast<unsigned>(m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

CivilDate civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(std::int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Offset of local time from UTC in seconds at the instant `t` (seconds since
// 1970), as the C library's time zone gives it.
std::int64_t localOffsetAt(std::int64_t t) {
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) return 0;
    const std::int64_t local = daysFromCivil(tm.tm_year + std::int64_t{1900}, tm.tm_mon + 1, tm.tm_mday) * 86400 +
                               tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return local - t;
}

// The instant of a local date and time, given as milliseconds as if it were
// UTC. A local time that a clock change skips counts with the offset in force
// before the change; one that occurs twice is its first occurrence.
std::int64_t localToUtcMs(std::int64_t localMs) {
    const std::int64_t local = floorDiv(localMs, 1000);
    // At most one clock change is assumed within a day of the local time.
    const std::int64_t before = localOffsetAt(local - 86400);
    std::int64_t offset = before;
    if (localOffsetAt(local - before) != before) {
        const std::int64_t after = localOffsetAt(local + 86400);
        if (localOffsetAt(local - after) == after) offset = after;
        // else: skipped by the change; keep the offset from before it.
    }
    return localMs - offset * 1000;
}

// Reads `count` ASCII digits at `pos`.
bool readDigits(std::string_view t, std::size_t& pos, int count, int& value) {
    if (pos + static_cast<std::size_t>(count) > t.size()) return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const char c = t[pos + static_cast<std::size_t>(i)];
        if (!isDigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(count);
    value = v;
    return true;
}

bool eat(std::string_view t, std::size_t& pos, char c) {
    if (pos < t.size() && t[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

enum class DayFirst { NoMatch, Invalid, Valid };

// "DD.MM.YYYY HH:MM UTC" or "DD.MM.YYYY HH:MM:SS UTC", suffix in any case.
DayFirst parseDayFirstUtc(std::string_view t, double& ms) {
    if (t.size() != 20 && t.size() != 23) return DayFirst::NoMatch;
    std::size_t p = 0;
    int day, month, year, hour, minute, second = 0;
    if (!readDigits(t, p, 2, day) || !eat(t, p, '.') || !readDigits(t, p, 2, month) || !eat(t, p, '.') ||
        !readDigits(t, p, 4, year) || !eat(t, p, ' ') || !readDigits(t, p, 2, hour) || !eat(t, p, ':') ||
        !readDigits(t, p, 2, minute)) {
        return DayFirst::NoMatch;
    }
    if (t.size() == 23 && (!eat(t, p, ':') || !readDigits(t, p, 2, second))) return DayFirst::NoMatch;
    if (!eat(t, p, ' ') || (t[p] | 0x20) != 'u' || (t[p + 1] | 0x20) != 't' || (t[p + 2] | 0x20) != 'c') {
        return DayFirst::NoMatch;
    }
    // The fields must read back unchanged from the instant they build, so a
    // day, hour, minute or second past its range is refused rather than
    // carried into the next field. Years below 100 do not read back either:
    // the constructor takes two-digit years as 19xx.
    if (year < 100 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return DayFirst::Invalid;
    }
    ms = static_cast<double>(daysFromCivil(year, month, day) * kMsPerDay + hour * 3'600'000LL + minute * 60'000LL +
                             second * 1000LL);
    return DayFirst::Valid;
}

// ISO 8601 extended date and date-time forms.
bool parseIsoDateTime(std::string_view t, double& ms) {
    std::size_t p = 0;
    std::int64_t year = 0;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        const bool negative = t[0] == '-';
        ++p;
        int y = 0;
        if (!readDigits(t, p, 6, y)) return false;
        if (negative && y == 0) return false;  // "-000000" is not a year
        year = negative ? -y : y;
    } else {
        int y = 0;
        if (!readDigits(t, p, 4, y)) return false;
        year = y;
    }
    int month = 1;
    int day = 1;
    bool fullDate = false;
    if (eat(t, p, '-')) {
        if (!readDigits(t, p, 2, month)) return false;
        if (eat(t, p, '-')) {
            if (!readDigits(t, p, 2, day)) return false;
            fullDate = true;
        }
    }
    bool hasTime = false;
    bool hasOffset = false;
    int hour = 0, minute = 0, second = 0, millis = 0;
    int offsetMinutes = 0;
    if (p < t.size()) {
        if (!eat(t, p, 'T') && !(fullDate && eat(t, p, ' '))) return false;
        hasTime = true;
        if (!readDigits(t, p, 2, hour) || !eat(t, p, ':') || !readDigits(t, p, 2, minute)) return false;
        if (eat(t, p, ':')) {
            if (!readDigits(t, p, 2, second)) return false;
            if (eat(t, p, '.')) {
                // Any number of fraction digits; milliseconds are the first three.
                const std::size_t begin = p;
                while (p < t.size() && isDigit(t[p])) ++p;
                if (p == begin) return false;
                for (std::size_t i = 0; i < 3; ++i) {
                    millis = millis * 10 + (begin + i < p ? t[begin + i] - '0' : 0);
                }
            }
        }
        if (eat(t, p, 'Z')) {
            hasOffset = true;
        } else if (p < t.size() && (t[p] == '+' || t[p] == '-')) {
            const int sign = t[p] == '-' ? -1 : 1;
            ++p;
            int oh = 0, om = 0;
            if (!readDigits(t, p, 2, oh) || !eat(t, p, ':') || !readDigits(t, p, 2, om)) return false;
            if (oh > 23 || om > 59) return false;
            hasOffset = true;
            offsetMinutes = sign * (oh * 60 + om);
        }
        if (p != t.size()) return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
    // 24:00 is the end of the day, the midnight that starts the next one.
    if (hour > 24 || minute > 59 || second > 59 || (hour == 24 && (minute || second || millis))) return false;

    std::int64_t value = daysFromCivil(year, month, day) * kMsPerDay + hour * 3'600'000LL + minute * 60'000LL +
                         second * 1000LL + millis;
    if (hasOffset) {
        value -= offsetMinutes * 60'000LL;
    } else if (hasTime) {
        value = localToUtcMs(value);
    }
    // (A date alone, without offset, is midnight UTC.)
    if (value > kMaxTimeMs || value < -kMaxTimeMs) return false;
    ms = static_cast<double>(value);
    return true;
}

struct UtcFields {
    std::int64_t year;
    int month, day, hour, minute, second;
};

// The UTC fields of a time, false when it is not an instant a date can hold.
bool utcFields(double ms, UtcFields& f) {
    if (!std::isfinite(ms) || ms > kMaxTimeMs || ms < -kMaxTimeMs) return false;
    const auto t = static_cast<std::int64_t>(ms);  // fractions of a millisecond are dropped
    const std::int64_t days = floorDiv(t, kMsPerDay);
    const std::int64_t inDay = t - days * kMsPerDay;
    const CivilDate date = civilFromDays(days);
    f.year = date.year;
    f.month = date.month;
    f.day = date.day;
    f.hour = static_cast<int>(inDay / 3'600'000);
    f.minute = static_cast<int>(inDay / 60'000 % 60);
    f.second = static_cast<int>(inDay / 1000 % 60);
    return true;
}

void append2(std::string& out, int v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

void appendInteger(std::string& out, std::int64_t v, int minDigits) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
    if (v < 0) out.push_back('-');
    for (auto len = r.ptr - buf; len < minDigits; ++len) out.push_back('0');
    out.append(buf, r.ptr);
}

}  // namespace

double parseTimeValue(std::string_view value) {
    const std::string_view t = trimJsWhitespace(value);
    if (t.empty()) return kNaN;

    if (t.size() >= 10 && t.size() <= 13) {
        double number;
        bool allDigits = true;
        std::int64_t integer = 0;
        for (char c : t) {
            if (!isDigit(c)) {
                allDigits = false;
                break;
            }
            integer = integer * 10 + (c - '0');
        }
        number = allDigits ? static_cast<double>(integer) : jsStringToNumber(t);
        if (std::isfinite(number)) return t.size() == 10 ? number * 1000 : number;
    }

    double ms = kNaN;
    switch (parseDayFirstUtc(t, ms)) {
        case DayFirst::Valid: return ms;
        case DayFirst::Invalid: return kNaN;
        case DayFirst::NoMatch: break;
    }
    // Day-first texts never reach here, so none is read month-first.
    return parseIsoDateTime(t, ms) ? ms : kNaN;
}

double parseTimeValue(double value) {
    if (std::isnan(value) || value == 0) return kNaN;
    std::string text;
    appendJsNumberText(text, value);
    return parseTimeValue(std::string_view(text));
}

std::string formatDateTime(double ms) {
    UtcFields f;
    if (!utcFields(ms, f)) return "-";
    std::string out;
    out.reserve(24);
    if (f.year >= 0 && f.year <= 9999) {
        appendInteger(out, f.year, 4);
    } else {
        out.push_back(f.year < 0 ? '-' : '+');
        appendInteger(out, f.year < 0 ? -f.year : f.year, 6);
    }
    out.push_back('-');
    append2(out, f.month);
    out.push_back('-');
    append2(out, f.day);
    out.push_back(' ');
    append2(out, f.hour);
    out.push_back(':');
    append2(out, f.minute);
    out.push_back(':');
    append2(out, f.second);
    return out;
}

std::string formatUtcDateTime(double ms) {
    UtcFields f;
    if (!utcFields(ms, f)) return {};
    std::string out;
    out.reserve(24);
    append2(out, f.day);
    out.push_back('.');
    append2(out, f.month);
    out.push_back('.');
    appendInteger(out, f.year, 1);
    out.push_back(' ');
    append2(out, f.hour);
    out.push_back(':');
    append2(out, f.minute);
    out += " UTC";
    return out;
}

void refreshGlobalTimeBounds(State& state) {
    const auto bounds = computeTimeBounds(state.transactions | std::views::transform(&TransactionRecord::timeMs));
    state.meta.timeMin = bounds ? bounds->timeMin : kNaN;
    state.meta.timeMax = bounds ? bounds->timeMax : kNaN;
}

}  // namespace zarev::wb
