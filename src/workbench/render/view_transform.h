#pragma once
// The view transform of the graph surface (screen = world × scale + pan), the
// zoom rules, fitting the view to the graph, and the geometry helpers shared by
// drawing and hit-testing.

#include "workbench/core/state.h"

#include <QPointF>
#include <QSizeF>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

inline constexpr double ZOOM_MIN_SCALE = 0.12;
inline constexpr double ZOOM_MAX_SCALE = 4.6;
inline constexpr double FIT_MIN_SCALE = 0.16;
inline constexpr double FIT_MAX_SCALE = 2.2;
inline constexpr double ZOOM_WHEEL_STEP_FACTOR = 1.12;
inline constexpr double ZOOM_BUTTON_STEP_PERCENT = 10;
inline constexpr double PINCH_FACTOR_MIN = 0.76;
inline constexpr double PINCH_FACTOR_MAX = 1.32;
inline constexpr double PINCH_DEAD_ZONE = 0.003;
inline constexpr double NODE_HIT_TOLERANCE_PX = 2;
inline constexpr double EDGE_HIT_TOLERANCE_PX = 6;
inline constexpr double POINTER_MOVE_THRESHOLD_PX = 2;
inline constexpr int TOUCH_WHEEL_SUPPRESSION_MS = 700;
inline constexpr double FIT_MARGIN_WORLD = 120;
inline constexpr double FALLBACK_VIEWPORT_WIDTH = 900;
inline constexpr double FALLBACK_VIEWPORT_HEIGHT = 600;

inline QPointF worldToScreen(const ViewState& view, double x, double y) {
    return {x * view.scale + view.panX, y * view.scale + view.panY};
}
inline QPointF screenToWorld(const ViewState& view, double x, double y) {
    return {(x - view.panX) / view.scale, (y - view.panY) / view.scale};
}

// The viewport size to use for a surface: its own when it has one, else 900 × 600.
QSizeF effectiveViewportSize(QSizeF surface);

// Zooms by `factor` keeping the world point under (x, y) fixed; the scale stays
// within 0.12..4.6. A factor that is not a finite positive number changes
// nothing (false).
bool zoomGraphAtPoint(ViewState& view, double factor, double x, double y);
bool zoomGraphAtCanvasCenter(ViewState& view, double factor, QSizeF surface);
// Zooms to `percent` about the centre; false for a non-finite or non-positive value.
bool applyZoomPercent(ViewState& view, double percent, QSizeF surface);
// The current zoom rounded to a whole percentage, ± 10 points.
bool zoomInButtonStep(ViewState& view, QSizeF surface);
bool zoomOutButtonStep(ViewState& view, QSizeF surface);

// The zoom field's text: "<rounded percent>%".
std::string formatZoomPercent(double scale);
// The typed zoom: "%" characters and surrounding white space removed, then a
// decimal number; nothing for an empty or unreadable text.
std::optional<double> parseZoomPercent(std::string_view text);

// Fits the visible nodes into the surface; false (nothing changed) without
// visible nodes. `maxScale` lowers the upper limit when it is a finite
// positive number.
bool fitViewToGraph(State& state, QSizeF surface, double maxScale = std::nan(""));

// Puts the node at the centre of the surface, zoom unchanged; false when the
// node is not in the graph.
bool centerViewOnNode(State& state, std::string_view nodeId, QSizeF surface);

double pointToSegmentDistance(QPointF p, QPointF a, QPointF b);
QPointF quadraticPointAt(QPointF p0, QPointF c, QPointF p1, double t);
QPointF cubicPointAt(QPointF p0, QPointF c1, QPointF c2, QPointF p1, double t);

}  // namespace zarev::wb
