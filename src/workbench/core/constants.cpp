/*
 * Holds the out-of-line stroke-width normalisers declared in the constants header; the JSON
 * overload converts loosely and then shares the numeric rules.
 */
#include "workbench/core/constants.h"

#include "workbench/core/loose_values.h"

#include <algorithm>
#include <cmath>

namespace zarev::wb {

double normalizeElementStrokeWidth(double value) {
    // std::clamp would hand NaN back unchanged and pin infinities to an end, so every non-finite
    // input takes the default instead.
    if (!std::isfinite(value)) return DEFAULT_ELEMENT_STROKE_WIDTH;
    return std::clamp(value, ELEMENT_STROKE_WIDTH_MIN, ELEMENT_STROKE_WIDTH_MAX);
}

double normalizeElementStrokeWidth(const boost::json::value& value) {
    // With the loose conversion, "5" gives 5, null gives 0 and so clamps to 1, and an object gives
    // NaN and so 2.
    return normalizeElementStrokeWidth(toNumber(value));
}

}  // namespace zarev::wb
