/*
 * Normalisers that map any stored appearance value into its fixed set, with a default for
 * everything else. Each JSON overload reads only a text (or a number) and defers to the plain
 * overload, so an absent or mis-kinded value gets the default.
 */
#include "workbench/project/style_values.h"

#include "common/js_number.h"
#include "common/text.h"
#include "workbench/core/loose_values.h"
#include "workbench/project/snapshot_reads.h"

#include <algorithm>
#include <cmath>

namespace zarev::wb {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lowerHex(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns the matching entry of the static table rather than `lowered`, so the view stays valid
// after the caller's lowered temporary is gone.
template <std::size_t N>
std::string_view pick(std::string_view lowered, const std::array<std::string_view, N>& allowed,
                      std::string_view fallback) {
    for (std::string_view option : allowed) {
        if (lowered == option) return option;
    }
    return fallback;
}

}  // namespace

// The short form doubles each digit, so "#ABC" gives "#aabbcc", and the long form is only lowered.
// Any other length, a missing '#' or a non-hex digit gives empty.
std::string normalizeHexColor(std::string_view value) {
    const std::string_view v = trimJsWhitespace(value);
    if ((v.size() != 4 && v.size() != 7) || v[0] != '#') return {};
    if (!std::all_of(v.begin() + 1, v.end(), isHexDigit)) return {};
    std::string out = "#";
    if (v.size() == 4) {
        for (std::size_t i = 1; i < 4; ++i) out.append(2, lowerHex(v[i]));
    } else {
        for (std::size_t i = 1; i < 7; ++i) out.push_back(lowerHex(v[i]));
    }
    return out;
}

std::string normalizeHexColor(const boost::json::value* value) { return normalizeHexColor(reads::text(value)); }

std::string_view normalizeNodeShape(std::string_view value) {
    // The value is trimmed and lowered first, so " Rectangle" gives "square".
    const std::string lowered = asciiLower(trimJsWhitespace(value));
    if (lowered == "rectangle") return "square";
    static constexpr std::array<std::string_view, 4> kShapes = {"square", "triangle", "star", "hexagon"};
    return pick(lowered, kShapes, "circle");
}

// The value is lowered but not trimmed, so " dark" matches nothing and gives "light".
std::string_view normalizeTheme(std::string_view value) {
    static constexpr std::array<std::string_view, 2> kThemes = {"dark", "system"};
    return pick(asciiLower(value), kThemes, "light");
}

std::string_view normalizeFontSize(std::string_view value) {
    static constexpr std::array<std::string_view, 2> kSizes = {"small", "large"};
    return pick(asciiLower(value), kSizes, "medium");
}

std::string_view normalizeAccentColor(std::string_view value) {
    return pick(asciiLower(value), APPEARANCE_ACCENT_COLOR_KEYS, "blue");
}

std::string_view normalizeDefaultNodeShape(std::string_view value) { return normalizeNodeShape(value); }

// NaN (an absent member) and infinities give 10. Otherwise the value is rounded before it is
// clamped, so 3.5 gives 4, 2 gives 4 and 30.6 gives 30.
double normalizeDefaultNodeSize(double value) {
    if (!std::isfinite(value)) return 10;
    return std::clamp(jsMathRound(value), 4.0, 30.0);
}

std::string_view normalizeTheme(const boost::json::value* value) { return normalizeTheme(reads::text(value)); }
std::string_view normalizeFontSize(const boost::json::value* value) { return normalizeFontSize(reads::text(value)); }
std::string_view normalizeAccentColor(const boost::json::value* value) {
    return normalizeAccentColor(reads::text(value));
}
std::string_view normalizeDefaultNodeShape(const boost::json::value* value) {
    return normalizeDefaultNodeShape(reads::text(value));
}
double normalizeDefaultNodeSize(const boost::json::value* value) {
    return normalizeDefaultNodeSize(reads::number(value));
}

}  // namespace zarev::wb
