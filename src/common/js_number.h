#pragma once
// Number reading and writing with the rules of a JavaScript engine, for the
// places where the Workbench's texts must match what such an engine produced:
// trimming as String.prototype.trim, reading as Number(text), writing as
// String(number). No locale is involved anywhere.

#include "common/text.h"

#include <string>
#include <string_view>

namespace zarev {

// Number(text): surrounding white space ignored, the empty text is 0,
// "Infinity" with an optional sign, decimal literals with optional sign,
// fraction and exponent ("1.", ".5", "1e5"), and unsigned "0x", "0o", "0b"
// integers; anything else is NaN. Correctly rounded.
double jsStringToNumber(std::string_view text);

// The shortest round-trip decimal digits of a finite, non-zero double:
// |value| = 0.d1d2...dk x 10^pointPos. A zero value gives digits "0", pointPos 1.
struct ShortestDecimal {
    bool negative = false;
    char digits[20] = {};
    int count = 0;
    int pointPos = 0;
};
ShortestDecimal shortestDecimal(double finiteValue);

// True when String(value) has no exponent (1e-7 < |value| < 1e21, or zero).
bool jsNumberTextIsPlain(double finiteValue);

// String(value): shortest round trip, exponent form below 1e-6 and from 1e21,
// "NaN", "Infinity", "-Infinity"; negative zero is "0".
void appendJsNumberText(std::string& out, double value);
std::string jsNumberToString(double value);

// Math.round: the nearest integer, halves toward positive infinity.
double jsMathRound(double value);

}  // namespace zarev
