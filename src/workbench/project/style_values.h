#pragma once
// Colour, node shape and appearance values as snapshots store them, with the
// normalisers that bring any stored value into its value set.

#include <boost/json.hpp>

#include <array>
#include <string>
#include <string_view>

namespace zarev::wb {

// "#rgb" or "#rrggbb" (surrounding white space ignored) as "#rrggbb" in lower
// case; anything else gives empty.
std::string normalizeHexColor(std::string_view value);
std::string normalizeHexColor(const boost::json::value* value);

// "rectangle" becomes "square"; "square", "triangle", "star" and "hexagon"
// stay; anything else (nothing included) is "circle".
std::string_view normalizeNodeShape(std::string_view value);

// The keys of the accent colour table.
inline constexpr std::array<std::string_view, 7> APPEARANCE_ACCENT_COLOR_KEYS = {
    "blue", "purple", "pink", "orange", "green", "teal", "black"};

// The five appearance settings; a value that is absent or of another kind
// counts as no value.
std::string_view normalizeTheme(const boost::json::value* value);             // "light", "dark", "system"
std::string_view normalizeFontSize(const boost::json::value* value);          // "small", "medium", "large"
std::string_view normalizeAccentColor(const boost::json::value* value);       // a key of the accent table
std::string_view normalizeDefaultNodeShape(const boost::json::value* value);  // circle, square, triangle, star, hexagon
double normalizeDefaultNodeSize(const boost::json::value* value);             // whole number 4-30, else 10

// The same normalisers over values already held in memory.
std::string_view normalizeTheme(std::string_view value);
std::string_view normalizeFontSize(std::string_view value);
std::string_view normalizeAccentColor(std::string_view value);
std::string_view normalizeDefaultNodeShape(std::string_view value);
double normalizeDefaultNodeSize(double value);

}  // namespace zarev::wb
