#pragma once
// Amounts: exact decimal text, its rounding on digit strings, amount cells of
// CSV files, and the display of amounts, counts and plain numbers.
//
// Every amount is held twice: as exact decimal text (canonical form: optional
// "-", integer part without leading zeros, optional "." and a fraction without
// trailing zeros; zero is "0"; the empty text is "no exact amount"), and as the
// nearest double (NaN when unknown). The exact text never passes through
// floating point unless the cell itself was written with an exponent, a leading
// "." or in hexadecimal.

#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

// The canonical exact decimal text of `value`, or empty. Commas are grouping
// marks wherever they stand ("1,5" is 15). Plain decimals are canonicalised on
// their digits, so digit strings of any length stay exact; other number texts
// ("1e5", ".5", "0x1F") are read as a number and kept when their shortest
// round-trip form has no exponent.
std::string normalizeExactDecimalText(std::string_view value);
// Same, written into `out` (its capacity is reused): the form for loops.
void normalizeExactDecimalText(std::string_view value, std::string& out);
// A number value: its shortest round-trip text when that has no exponent.
std::string normalizeExactDecimalText(double value);

// Fraction digits of the canonical text; 0 for none or invalid.
int countDecimalFractionDigits(std::string_view value);

// The double nearest to the canonical text; NaN when there is none.
double decimalTextToApproxNumber(std::string_view value);

struct DecimalParts {
    bool negative = false;
    std::string integerPart;   // at least "0"
    std::string fractionPart;  // empty when there is none
};
// The parts of the canonical text, or none.
std::optional<DecimalParts> splitDecimalText(std::string_view value);

// The canonical text rounded half away from zero to at most
// `maxFractionDigits` (negative counts as 0) fraction digits, on the digit
// strings; empty when `value` has no canonical text.
std::string roundNormalizedDecimalText(std::string_view value, int maxFractionDigits = 3);

// The rounded text with "," between groups of three integer digits; "-" when
// `value` has no canonical text.
std::string formatExactDecimalText(std::string_view value, int maxFractionDigits = 3);

// An amount cell as CSV import holds it.
struct ExactDecimalAmount {
    std::string exactText;       // canonical, or empty
    double approxValue = 0;      // nearest double, NaN when exactText is empty
    std::optional<int> decimals; // fraction digits, none when exactText is empty
};
// The canonical text of the cell, or else of the number found inside it
// ("1,234.50 USDT" is 1234.5, "12 ETH" is 12; of two numbers the last one).
ExactDecimalAmount buildExactDecimalAmount(std::string_view raw);
// Same, into `out` (the capacity of out.exactText is reused).
void buildExactDecimalAmount(std::string_view raw, ExactDecimalAmount& out);

// The number inside a text, as written there, or empty: the last number that
// only non-digits follow (the leftmost start of a number that ends at the last
// digit). A number is an optional sign, comma-grouped digits ("1,234,567") or
// plain digits, an optional "." fraction and an optional exponent. The result
// is a view into `raw`.
std::string_view extractLooseDecimalToken(std::string_view raw);

// Whether the amount is known and not zero: by the exact text when it has a
// canonical form, else by `value`.
bool hasNonZeroAmount(double value, std::string_view exactText = {});
// Whether there is anything to display: a canonical exact text or a finite value.
bool hasDisplayAmountData(double value, std::string_view exactText = {});

// Fraction digits to display: `maxFractionDigits` clamped to 0..18, raised for
// amounts below one so that three significant digits show (at most 18).
int resolveAmountFractionDigits(double value, std::string_view exactText = {}, int maxFractionDigits = 3);

// `value` in US English ("1,234.5"), rounded half away from zero to the
// resolved fraction digits, no minimum fraction digits; "-" when not finite.
std::string formatAmountNumber(double value, int maxFractionDigits = 3);
// The exact text when it has a canonical form, else the value, formatted with
// the resolved fraction digits. Display passes 7 for Bitcoin, 3 otherwise.
std::string formatAmountValue(double value, std::string_view exactText = {}, int maxFractionDigits = 3);

// A count in US English with at most three fraction digits; NaN shows as "0".
std::string formatNumber(double value);
// `value` rounded to thousandths (halves upward) in US English; "-" when not finite.
std::string formatFloat(double value);

}  // namespace zarev::wb
