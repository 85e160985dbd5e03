#pragma once
// How the Workbench reads loosely typed values from stored JSON, settings and
// options: numbers and truthiness as the product has always read them, so a
// stored "12", an empty text or a null keep the meaning they had.

#include <boost/json.hpp>

#include <string>
#include <string_view>

namespace zarev::wb {

// The number a value converts to: numbers as they are; null and false 0, true 1;
// texts as decimal numbers once trimmed (empty 0, "Infinity", and the integer
// forms 0x, 0o, 0b), NaN when they are anything else; a list of no element 0, of
// one element that element's number; every other list and object NaN.
double toNumber(const boost::json::value& value);
double toNumber(std::string_view text);

// False for false, null, 0, NaN and the empty text; true for everything else,
// lists and objects included.
bool isTruthy(const boost::json::value& value);

// `text` with A-Z lowered; other bytes unchanged, so offsets stay valid.
std::string asciiLower(std::string_view text);

// True when `text` contains `part`.
inline bool containsText(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// `text` trimmed of Unicode white space.
std::string trimmed(std::string_view text);

}  // namespace zarev::wb
