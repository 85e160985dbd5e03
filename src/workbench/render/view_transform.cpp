/*
 * Implements the view transform's zoom, fit and centring on top of worldToScreen and
 * screenToWorld, plus the segment-distance and Bézier helpers. Every zoom entry point ends in
 * zoomGraphAtPoint: percent and button steps turn a target percentage into a factor relative to
 * the current scale, then zoom about the viewport centre. A view scale that is not finite and
 * positive is reset to 1 before use, so a bad ViewState is repaired instead of spreading NaN into
 * the pan. Fitting and centring read node positions from the State's graph and write scale and pan
 * back into state.view.
 */
#include "workbench/render/view_transform.h"

#include "workbench/render/graph_style.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace zarev::wb {

namespace {

// Rejects NaN, infinities, zero and negatives; used both to vet incoming factors and to repair
// view.scale.
bool validScale(double scale) { return std::isfinite(scale) && scale > 0; }

}  // namespace

QSizeF effectiveViewportSize(QSizeF surface) {
    // A surface with no positive width or height, such as one not yet laid out, falls back to the
    // header's fixed viewport size.
    if (surface.width() > 0 && surface.height() > 0) return surface;
    return {FALLBACK_VIEWPORT_WIDTH, FALLBACK_VIEWPORT_HEIGHT};
}

bool zoomGraphAtPoint(ViewState& view, double factor, double x, double y) {
    if (!validScale(factor)) return false;
    // Repaired first because screenToWorld divides by the scale.
    if (!validScale(view.scale)) view.scale = 1;
    // The world point under (x, y) is taken before scaling and pushed back under (x, y)
    // afterwards. Example: scale 1, pan 0, point (100, 50), factor 2 gives world (100, 50), new
    // screen position (200, 100), so the pan moves by (-100, -50) and the point stays put.
    const QPointF world = screenToWorld(view, x, y);
    // The clamp can shrink the effective factor; at a limit the scale does not change, yet the
    // call still returns true.
    view.scale = std::clamp(view.scale * factor, ZOOM_MIN_SCALE, ZOOM_MAX_SCALE);
    const QPointF moved = worldToScreen(view, world.x(), world.y());
    view.panX += x - moved.x();
    view.panY += y - moved.y();
    return true;
}

bool zoomGraphAtCanvasCenter(ViewState& view, double factor, QSizeF surface) {
    const QSizeF size = effectiveViewportSize(surface);
    return zoomGraphAtPoint(view, factor, size.width() / 2, size.height() / 2);
}

bool applyZoomPercent(ViewState& view, double percent, QSizeF surface) {
    if (!std::isfinite(percent) || percent <= 0) return false;
    if (!validScale(view.scale)) view.scale = 1;
    // The factor is target over current scale. Example: scale 0.5 and 150 percent give factor 3,
    // so scale 1.5; 1000 percent would be clamped to 4.6 by zoomGraphAtPoint.
    return zoomGraphAtCanvasCenter(view, (percent / 100) / view.scale, surface);
}

bool zoomInButtonStep(ViewState& view, QSizeF surface) {
    // Rounding first makes the step start from the shown percentage: scale 1.234 shows 123, so the
    // next step targets 133%. An invalid scale counts as 100%.
    const double current = validScale(view.scale) ? std::round(view.scale * 100) : 100;
    return applyZoomPercent(view, current + ZOOM_BUTTON_STEP_PERCENT, surface);
}

bool zoomOutButtonStep(ViewState& view, QSizeF surface) {
    // Near the minimum the target can fall below 12%; it stays positive and is clamped back to
    // 0.12.
    const double current = validScale(view.scale) ? std::round(view.scale * 100) : 100;
    return applyZoomPercent(view, current - ZOOM_BUTTON_STEP_PERCENT, surface);
}

std::string formatZoomPercent(double scale) {
    // An invalid scale is shown as "100%", matching what the button steps assume.
    const double percent = validScale(scale) ? std::round(scale * 100) : 100;
    return std::to_string(static_cast<long long>(percent)) + "%";
}

std::optional<double> parseZoomPercent(std::string_view text) {
    std::string cleaned;
    // Every '%' is dropped, not only a trailing one, so "1%2" reads as 12.
    for (char c : text) {
        if (c != '%') cleaned.push_back(c);
    }
    std::size_t begin = 0;
    std::size_t end = cleaned.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(cleaned[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(cleaned[end - 1]))) --end;
    // Empty or all-white-space text gives no value.
    if (begin == end) return std::nullopt;
    const char* first = cleaned.data() + begin;
    const char* last = cleaned.data() + end;
    // std::from_chars does not accept a leading '+', so one is skipped here. Negative numbers are
    // returned; applyZoomPercent rejects them.
    if (*first == '+') ++first;
    double value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // The whole trimmed text must be consumed, so "120 x" fails; "inf" or "nan" parse but are
    // rejected by the finiteness check.
    if (ec != std::errc() || ptr != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool fitViewToGraph(State& state, QSizeF surface, double maxScale) {
    // Bounds start at plus or minus infinity so the first found node sets them; `any` tells
    // whether one was found.
    double minX = std::numeric_limits<double>::infinity();
    double minY = minX;
    double maxX = -minX;
    double maxY = -minX;
    bool any = false;
    for (const std::string& id : state.graph.visibleNodeOrder) {
        const GraphNode* node = state.graph.nodes.get(id);
        // Ids in the visible order that have no node are skipped.
        if (node == nullptr) continue;
        // Bounds grow by each node's radius so whole shapes fit, not just centres.
        const double r = nodeRadius(state, *node);
        minX = std::min(minX, node->x - r);
        minY = std::min(minY, node->y - r);
        maxX = std::max(maxX, node->x + r);
        maxY = std::max(maxY, node->y + r);
        any = true;
    }
    if (!any) return false;
    const QSizeF viewport = effectiveViewportSize(surface);
    // The margin is added to the total extent, half on each side; the floor of 1 keeps the
    // division finite.
    const double graphWidth = std::max(1.0, maxX - minX + FIT_MARGIN_WORLD);
    const double graphHeight = std::max(1.0, maxY - minY + FIT_MARGIN_WORLD);
    // A valid maxScale is itself kept within the fit range; the NaN default means FIT_MAX_SCALE.
    const double upper = validScale(maxScale) ? std::clamp(maxScale, FIT_MIN_SCALE, FIT_MAX_SCALE) : FIT_MAX_SCALE;
    // Example: a 900 × 600 viewport with bounds 780 × 380 gives 900 × 500 with margin, so min(1,
    // 1.2) = 1.
    const double scale =
        std::clamp(std::min(viewport.width() / graphWidth, viewport.height() / graphHeight), FIT_MIN_SCALE, upper);
    state.view.scale = scale;
    // The pan puts the centre of the bounds at the centre of the viewport.
    state.view.panX = viewport.width() / 2 - (minX + maxX) / 2 * scale;
    state.view.panY = viewport.height() / 2 - (minY + maxY) / 2 * scale;
    return true;
}

bool centerViewOnNode(State& state, std::string_view nodeId, QSizeF surface) {
    const GraphNode* node = state.graph.nodes.get(std::string(nodeId));
    if (node == nullptr) return false;
    // Repaired so the pan below uses a usable scale.
    if (!validScale(state.view.scale)) state.view.scale = 1;
    const QSizeF viewport = effectiveViewportSize(surface);
    state.view.panX = viewport.width() / 2 - node->x * state.view.scale;
    state.view.panY = viewport.height() / 2 - node->y * state.view.scale;
    return true;
}

double pointToSegmentDistance(QPointF p, QPointF a, QPointF b) {
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double lengthSquared = dx * dx + dy * dy;
    double t = 0;
    // t is the projection of p onto the segment, clamped to its ends; a zero-length segment keeps
    // t = 0, giving the distance to a. Example: p (5, 5), a (0, 0), b (10, 0) gives t 0.5, nearest
    // (5, 0), distance 5.
    if (lengthSquared > 0) t = std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / lengthSquared, 0.0, 1.0);
    return std::hypot(p.x() - (a.x() + t * dx), p.y() - (a.y() + t * dy));
}

QPointF quadraticPointAt(QPointF p0, QPointF c, QPointF p1, double t) {
    const double u = 1 - t;
    // Bernstein form: t = 0 gives p0 and t = 1 gives p1.
    return u * u * p0 + 2 * u * t * c + t * t * p1;
}

QPointF cubicPointAt(QPointF p0, QPointF c1, QPointF c2, QPointF p1, double t) {
    const double u = 1 - t;
    // Cubic Bernstein form; the control points c1 and c2 pull the curve but it only passes through
    // p0 and p1.
    return u * u * u * p0 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * p1;
}

}  // namespace zarev::wb
