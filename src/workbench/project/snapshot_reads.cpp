/*
 * Loose readers over a parsed snapshot tree: member lookups that give nullptr for anything but an
 * object, and text and number reads that turn absent or mis-kinded values into empty or NaN. The
 * remaining helpers work on plain values: truncation and clamping of numbers, cutting UTF-8 text
 * by UTF-16 length, UTC timestamps from epoch milliseconds, and digit grouping.
 */
#include "workbench/project/snapshot_reads.h"

#include "common/js_number.h"
#include "workbench/core/loose_values.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zarev::wb::reads {

// A null input passes straight through as nullptr, so lookups chain: member(member(root, "a"),
// "b") is nullptr whenever "a" is missing or is not an object.
const boost::json::value* member(const boost::json::value* value, std::string_view key) {
    if (value == nullptr) return nullptr;
    const auto* object = value->if_object();
    return object == nullptr ? nullptr : object->if_contains(key);
}

const boost::json::value* member(const boost::json::value& value, std::string_view key) { return member(&value, key); }

// The view points into the tree's own string storage, so it is valid only while that value lives.
std::string_view text(const boost::json::value* value) {
    if (value == nullptr) return {};
    const auto* s = value->if_string();
    return s == nullptr ? std::string_view() : std::string_view(*s);
}

// Absent reads as NaN rather than 0, so callers can tell a missing member from a stored zero.
double number(const boost::json::value* value) {
    return value == nullptr ? std::numeric_limits<double>::quiet_NaN() : toNumber(*value);
}

// Only real JSON numbers count: a text such as "5" fails here even though number() would convert
// it.
bool isFiniteNumber(const boost::json::value* value) {
    return value != nullptr && value->is_number() && std::isfinite(value->to_number<double>());
}

namespace {

// Arrays recurse, with their items joined by commas and no brackets, so [1,[2,3],null] gives
// "1,2,3," with the null item as empty text. An object at any depth gives "[object Object]".
void appendValueText(std::string& out, const boost::json::value& value, bool nested) {
    switch (value.kind()) {
        case boost::json::kind::null: break;
        case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
        case boost::json::kind::int64: out += std::to_string(value.get_int64()); break;
        case boost::json::kind::uint64: out += std::to_string(value.get_uint64()); break;
        case boost::json::kind::double_: appendJsNumberText(out, value.get_double()); break;
        case boost::json::kind::string: out += value.get_string(); break;
        case boost::json::kind::array: {
            bool first = true;
            for (const auto& item : value.get_array()) {
                if (!first) out.push_back(',');
                first = false;
                appendValueText(out, item, true);
            }
            break;
        }
        case boost::json::kind::object: out += "[object Object]"; break;
    }
    (void)nested;
}

}  // namespace

std::string valueText(const boost::json::value* value) {
    std::string out;
    if (value != nullptr) appendValueText(out, *value, false);
    return out;
}

double integerPart(double value) { return std::isfinite(value) ? std::trunc(value) : value; }

// Infinities fall into the clamps (+inf gives hi, -inf gives lo), and only NaN takes the fallback.
// Inside the range the value is truncated, so 3.9 in [0, 10] gives 3.
std::int64_t clampedInteger(double value, std::int64_t lo, std::int64_t hi, std::int64_t fallback) {
    if (std::isnan(value)) return fallback;
    if (value <= static_cast<double>(lo)) return lo;
    if (value >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(std::trunc(value));
}

// The loop walks UTF-8 lead bytes. A four-byte sequence counts as two UTF-16 units (a surrogate
// pair), and every other step counts as one. It stops before a sequence that would pass maxUnits,
// so "a😀" with maxUnits 2 gives just "a". A sequence cut off by the end of the text takes only the
// bytes that are left.
std::string_view cutToUtf16Units(std::string_view text, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        std::size_t length = 1;
        std::size_t width = 1;
        if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
            width = 2;
        } else if (lead >= 0xE0) {
            length = lead < 0xF0 ? 3 : 1;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        if (pos + length > text.size()) length = text.size() - pos;
        if (units + width > maxUnits) break;
        units += width;
        pos += length;
    }
    return text.substr(0, pos);
}

std::string isoTimestamp(std::int64_t ms) {
    // Civil date from days since the epoch (proleptic Gregorian).
    std::int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    // Days are floored, not truncated, so rest stays in [0, 86399999]. For example, ms = -1 gives
    // days -1 and rest 86399999, which is 1969-12-31T23:59:59.999Z.
    std::int64_t rest = ms - days * 86400000;
    // The shift counts days from March 1 of year 0, so each 146097-day era ends with the leap day.
    // January and February then belong to the next year, hence the increment below. Trace for ms
    // 0: days 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month 1, and year 1969 +
    // 1 = 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
                  static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
    return buf;
}

// The clock's reading is taken as epoch milliseconds, like the system-clock branch.
std::string nowIsoTimestamp(const Clock* clock) {
    if (clock != nullptr) return isoTimestamp(clock->now());
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return isoTimestamp(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The first group takes the leftover 1 to 3 digits and every later group takes exactly three:
// 1234567 gives "1", then ",234" and ",567", while 0 gives "0".
std::string groupedCount(std::uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string out;
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits, 0, lead);
    for (std::size_t i = lead; i < digits.size(); i += 3) {
        out.push_back(',');
        out.append(digits, i, 3);
    }
    return out;
}

}  // namespace zarev::wb::reads
