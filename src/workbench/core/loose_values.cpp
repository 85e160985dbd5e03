/*
 * Converts loosely typed JSON values to numbers and truth values, and supplies two small text
 * helpers. Text-to-number conversion is handed to jsStringToNumber and trimming to trimWhitespace.
 * The JSON overload of toNumber switches on the value's kind. It recurses at most one level, and
 * only for a one-element list whose element is neither a list nor an object.
 */
#include "workbench/core/loose_values.h"

#include "common/js_number.h"
#include "common/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarev::wb {

namespace {
// The result for values with no number: objects, and lists other than the empty one or one holding
// a single scalar.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

double toNumber(std::string_view text) { return jsStringToNumber(text); }

double toNumber(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null: return 0;
        case boost::json::kind::bool_: return value.get_bool() ? 1 : 0;
        // Integers beyond 2^53 in magnitude round to the nearest double, so very large counts lose
        // precision.
        case boost::json::kind::int64: return static_cast<double>(value.get_int64());
        case boost::json::kind::uint64: return static_cast<double>(value.get_uint64());
        case boost::json::kind::double_: return value.get_double();
        case boost::json::kind::string: return toNumber(std::string_view(value.get_string()));
        case boost::json::kind::array: {
            const auto& list = value.get_array();
            // For example [] gives 0, ["7"] gives 7, [null] gives 0, while [1,2] and [[1]] both
            // give NaN.
            if (list.empty()) return 0;
            if (list.size() == 1 && !list[0].is_array() && !list[0].is_object()) {
                // One element reads as its text; null reads as the empty text.
                return list[0].is_null() ? 0 : toNumber(list[0]);
            }
            return kNaN;
        }
        case boost::json::kind::object: return kNaN;
    }
    // The switch covers every kind, so this only keeps every path returning a value.
    return kNaN;
}

bool isTruthy(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null: return false;
        case boost::json::kind::bool_: return value.get_bool();
        case boost::json::kind::int64: return value.get_int64() != 0;
        case boost::json::kind::uint64: return value.get_uint64() != 0;
        case boost::json::kind::double_: {
            const double d = value.get_double();
            // NaN compares unequal to everything, so it needs its own test; -0.0 equals 0 and is
            // false too.
            return d != 0 && !std::isnan(d);
        }
        case boost::json::kind::string: return !value.get_string().empty();
        case boost::json::kind::array:
        // An empty list or object is still true, unlike an empty text.
        case boost::json::kind::object: return true;
    }
    return false;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Copies the trimmed view, so the result does not depend on the argument's storage.
std::string trimmed(std::string_view text) { return std::string(trimWhitespace(text)); }

}  // namespace zarev::wb
