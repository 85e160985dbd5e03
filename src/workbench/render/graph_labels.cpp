/*
 * Plans and paints the name boxes above graph nodes and the amount and time texts at edges.
 * buildGraphLabelRenderPlan picks which nodes get a label, within a text budget except during
 * export rendering, and measures each box in screen space. drawLabels paints that plan, so its
 * fonts and padding must match the planning ones. CanvasTextCache keeps text widths and laid-out
 * glyph runs keyed by font and text, and both painting passes skip items the painter's clip cannot
 * reach.
 */
#include "workbench/render/graph_labels.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace zarev::wb {

namespace {

// A node counts as focused when it is selected, hovered or on the current trace; focused nodes are
// labelled first and regardless of the budget.
bool isFocusedNode(const State& state, const GraphNode& node) {
    return node.id == state.view.selectedNodeId || node.id == state.ui.hoveredGraphNodeId ||
           isTraceNode(state, node.id);
}

bool hasOwnLabel(const GraphNode& node) {
    return !node.userLabel.empty() || !node.csvLabel.empty() || !node.apiLabel.empty() || !node.virtualLabel.empty();
}

// The name is cut at 50 UTF-16 units and trailing spaces are dropped before "..." is added, so a
// 60-unit name shows as at most 53 units.
QString cutFirstLine(const std::string& text) {
    QString line = QString::fromStdString(text);
    if (line.size() > 50) {
        line = line.left(50);
        while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        line += QStringLiteral("...");
    }
    return line;
}

// Text QTextLayout lays out as QPainter::drawText() does: no line breaks,
// tabs or other control characters.
bool isPlainLine(const QString& text) {
    // Any control, line or paragraph separator, no-break space or format character sends the text
    // to QPainter::drawText() instead of cached glyph runs.
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
            c == QChar::Nbsp || c.category() == QChar::Other_Format)
            return false;
    }
    return true;
}

double measure(CanvasTextCache* cache, const QFontMetricsF& metrics, const QFont& font, const QString& text) {
    return cache != nullptr ? cache->advance(font, text) : metrics.horizontalAdvance(text);
}

void drawText(QPainter& painter, CanvasTextCache* cache, QPointF origin, const QString& text) {
    if (cache != nullptr) {
        cache->draw(painter, origin, text);
    } else {
        painter.drawText(origin, text);
    }
}

}  // namespace

// The cache is emptied wholesale, either once 40000 texts are held in all or when a seventeenth
// font would be added. A new font goes to the end, hence the iterator to the last slot.
CanvasTextCache::Shaped& CanvasTextCache::entry(const QFont& font, const QString& text) {
    if (size_ >= 40000) clear();
    auto it = std::find_if(fonts_.begin(), fonts_.end(), [&](const FontTexts& f) { return f.font == font; });
    if (it == fonts_.end()) {
        if (fonts_.size() >= 16) clear();
        fonts_.push_back(FontTexts{font, {}});
        it = fonts_.end() - 1;
    }
    auto found = it->texts.find(text);
    if (found == it->texts.end()) {
        found = it->texts.insert(text, Shaped{});
        ++size_;
    }
    return *found;
}

void CanvasTextCache::clear() {
    fonts_.clear();
    size_ = 0;
}

double CanvasTextCache::advance(const QFont& font, const QString& text) {
    Shaped& shaped = entry(font, text);
    // A negative advance marks a width not yet measured; the first call measures it and stores it.
    if (shaped.advance < 0) shaped.advance = QFontMetricsF(font).horizontalAdvance(text);
    return shaped.advance;
}

void CanvasTextCache::draw(QPainter& painter, QPointF origin, const QString& text) {
    if (text.isEmpty()) return;
    Shaped& shaped = entry(painter.font(), text);
    // Layout happens once per font and text, and the outcome, plain or not, is remembered so that
    // every later draw of that text takes the same path.
    if (!shaped.laidOut) {
        shaped.laidOut = true;
        shaped.plain = isPlainLine(text);
        if (shaped.plain) {
            QTextLayout layout(text, painter.font(), painter.device());
            QTextOption option;
            option.setWrapMode(QTextOption::NoWrap);
            option.setTextDirection(painter.layoutDirection());
            layout.setTextOption(option);
            layout.beginLayout();
            QTextLine line = layout.createLine();
            layout.endLayout();
            if (line.isValid()) {
                shaped.baseline = line.y() + line.ascent();
                shaped.runs = layout.glyphRuns();
            } else {
                // A text that gives no valid line is drawn by QPainter::drawText() from then on.
                shaped.plain = false;
            }
        }
    }
    if (!shaped.plain) {
        painter.drawText(origin, text);
        return;
    }
    // QPainter::drawText() puts the origin on its 1/64 pixel grid first (cut
    // towards zero) and adds the glyph offsets there; the same here, exactly.
    const QPointF topLeft(std::trunc(origin.x() * 64) / 64, std::trunc(origin.y() * 64) / 64 - shaped.baseline);
    for (const QGlyphRun& run : shaped.runs) painter.drawGlyphRun(topLeft, run);
}

// The scale is full from zoom 2 up and for non-finite zoom. Below that it falls as (zoom / 2)^0.6,
// with a floor of 0.55: zoom 1 gives about 0.66, zoom 0.5 gives 0.435, which is raised to 0.55,
// and the floor is reached near zoom 0.74.
double resolveNodeLabelScreenScale(double zoom) {
    const double raw = (!std::isfinite(zoom) || zoom >= 2) ? 1.0 : std::pow(std::max(0.0, zoom) / 2, 0.6);
    return std::max(raw, 0.55);
}

GraphLabelPlan buildGraphLabelRenderPlan(const State& state, const GraphScene& scene, const RenderTheme& theme,
                                         const CanvasViewport& viewport, const std::vector<std::uint32_t>& candidates,
                                         const GraphLabelPlanOptions& options, CanvasTextCache* cache) {
    GraphLabelPlan plan;
    plan.labelScreenScale = resolveNodeLabelScreenScale(viewport.scale);
    const double s = plan.labelScreenScale;
    const double f = theme.fontScale > 0 ? theme.fontScale : 1;
    const double primary = 12 * f * s;
    plan.baseFont = formatCanvasUiFont(theme, primary, 400);
    // With font scale 1 and label scale 1, the main font is 12 and the second line is 10.1.
    plan.secondaryFont = formatCanvasUiFont(theme, std::max(10.1 * f * s, 0.82 * primary), 600);

    // Unlabelled, unfocused nodes get labels only in scenes of at most 90 nodes, or when all
    // labels are forced.
    const bool everyNode = options.forceAllLabels || scene.nodes().size() <= 90;
    const bool budgeted = !state.ui.graphExportRendering;
    std::vector<std::uint32_t> chosen;
    chosen.reserve(std::min<std::size_t>(candidates.size(), CANVAS_TEXT_ITEM_BUDGET));
    // Focused nodes first, then labelled ones, then the rest, within the budget.
    for (int pass = 0; pass < 3; ++pass) {
        for (std::uint32_t index : candidates) {
            const GraphNode& node = *scene.nodes()[index].node;
            const bool focused = isFocusedNode(state, node);
            const bool own = hasOwnLabel(node);
            if (pass == 0 && !focused) continue;
            if (pass == 1 && (focused || !own)) continue;
            if (pass == 2 && (focused || own || !everyNode)) continue;
            // The budget limits passes 1 and 2 only, so focused nodes are always taken. The break
            // ends just the current pass, so a later pass stops at its first candidate.
            if (pass > 0 && budgeted && chosen.size() >= CANVAS_TEXT_ITEM_BUDGET) break;
            chosen.push_back(index);
        }
    }
    // Sorting by index makes the drawing order follow the scene rather than the pass in which a
    // node was chosen.
    std::sort(chosen.begin(), chosen.end());

    const QFontMetricsF base(plan.baseFont);
    const QFontMetricsF secondary(plan.secondaryFont);
    const double padX = 4 * s;
    const double padY = 2.6 * s;
    const double gap = 7 * s;
    for (std::uint32_t index : chosen) {
        const GraphScene::NodeItem& item = scene.nodes()[index];
        const std::string display = canvasNodeDisplayLabel(*item.node);
        if (display.empty()) continue;
        GraphLabel label;
        label.node = index;
        label.first = cutFirstLine(display);
        // Only real nodes with a user, CSV or API name show their address beneath it. An address
        // over 14 characters keeps its first 6 and last 4, so a 42-character one becomes 13. The
        // address is left out when it equals the shown name.
        if (!item.node->isVirtual && (!item.node->userLabel.empty() || !item.node->csvLabel.empty() ||
                                      !item.node->apiLabel.empty())) {
            std::string address = item.node->address;
            if (address.size() > 14) address = address.substr(0, 6) + "..." + address.substr(address.size() - 4);
            if (!address.empty() && address != display) label.second = QString::fromStdString(address);
        }
        double width = measure(cache, base, plan.baseFont, label.first);
        double height = base.height();
        if (!label.second.isEmpty()) {
            width = std::max(width, measure(cache, secondary, plan.secondaryFont,
                                            QStringLiteral("(") + label.second + QStringLiteral(")")));
            // The second line adds a 2 * s gap and its own height; drawLabels steps its baseline
            // by the same amounts.
            height += 2 * s + secondary.height();
        }
        const double cx = item.x * viewport.scale + viewport.panX;
        const double cy = item.y * viewport.scale + viewport.panY;
        const double r = item.radius * viewport.scale;
        const double boxWidth = width + 2 * padX;
        const double boxHeight = height + 2 * padY;
        // The box is centred on the node and its bottom sits gap pixels above the node's top edge,
        // all in screen coordinates.
        label.screenRect = QRectF(cx - boxWidth / 2, cy - r - gap - boxHeight, boxWidth, boxHeight);
        if (!options.includeOffscreen &&
            !label.screenRect.intersects(QRectF(0, 0, viewport.width, viewport.height)))
            continue;
        plan.labels.push_back(std::move(label));
    }
    return plan;
}

void drawLabels(QPainter& painter, const GraphLabelPlan& plan, const RenderTheme& theme, CanvasTextCache* cache) {
    if (plan.labels.empty()) return;
    const QColor box = theme.dark ? QColor(22, 32, 48, 214) : QColor(255, 255, 255, 224);
    const QColor border = theme.dark ? QColor(120, 140, 170, 110) : QColor(100, 116, 139, 90);
    const QColor text = theme.dark ? QColor(232, 238, 251) : QColor(23, 32, 46);
    const QColor muted = theme.dark ? QColor(170, 186, 210) : QColor(84, 98, 118);
    const double s = plan.labelScreenScale;
    const QFontMetricsF base(plan.baseFont);
    painter.save();
    // A painter clipped to some rows skips the labels that cannot reach them.
    const QRectF clip = painter.hasClipping() ? painter.clipBoundingRect() : QRectF();
    for (const GraphLabel& label : plan.labels) {
        // The clip test uses an 8-pixel margin around each box, so a box just outside the clip
        // edge is still painted.
        if (!clip.isNull() && !clip.intersects(label.screenRect.adjusted(-8, -8, 8, 8))) continue;
        painter.setPen(QPen(border, 1));
        painter.setBrush(box);
        painter.drawRoundedRect(label.screenRect, 4 * s, 4 * s);
        painter.setPen(text);
        painter.setFont(plan.baseFont);
        const double left = label.screenRect.left() + 4 * s;
        // The offsets 4 * s and 2.6 * s must equal padX and padY in the plan, or the text leaves
        // its box.
        double baseline = label.screenRect.top() + 2.6 * s + base.ascent();
        drawText(painter, cache, QPointF(left, baseline), label.first);
        if (!label.second.isEmpty()) {
            painter.setFont(plan.secondaryFont);
            painter.setPen(muted);
            // The second baseline sits below the first by the first line's descent, the 2 * s gap
            // and the second font's ascent.
            baseline += base.descent() + 2 * s + QFontMetricsF(plan.secondaryFont).ascent();
            drawText(painter, cache, QPointF(left, baseline), QStringLiteral("(") + label.second + QStringLiteral(")"));
        }
    }
    painter.restore();
}

void drawEdgeAnnotations(QPainter& painter, const State& state, const GraphScene& scene, const RenderTheme& theme,
                         const CanvasViewport& viewport, const std::vector<EdgeAnnotationEntry>& entries,
                         const GraphLabelPlanOptions& options, CanvasTextCache* cache) {
    if (entries.empty()) return;
    const bool budgeted = !state.ui.graphExportRendering;
    const double s = resolveNodeLabelScreenScale(viewport.scale);
    // Annotations disappear once the label scale reaches its 0.55 floor, that is below about zoom
    // 0.74, unless they are forced.
    if (!options.forceAllAnnotations && s <= 0.55) return;
    const double f = theme.fontScale > 0 ? theme.fontScale : 1;
    const QFont font = formatCanvasUiFont(theme, 10 * f * s, 500);
    const QFontMetricsF metrics(font);
    const QColor text = theme.dark ? QColor(214, 224, 240, 235) : QColor(51, 65, 85, 235);
    painter.save();
    painter.setFont(font);
    painter.setPen(text);
    const QRectF clip = painter.hasClipping() ? painter.clipBoundingRect() : QRectF();
    std::size_t drawn = 0;
    for (const EdgeAnnotationEntry& entry : entries) {
        const GraphEdge& edge = *scene.edges()[entry.edge].edge;
        const bool focused = edge.id == state.view.selectedEdgeId || edge.id == state.ui.hoveredGraphEdgeId ||
                             isTraceEdge(state, edge.id);
        // Edges with neither text are skipped before counting, so they use none of the budget.
        if (edge.displayAmountText.empty() && edge.displayTimeText.empty()) continue;
        // Focused edges are drawn past the budget; other edges stop once the budgeted number of
        // annotations has been counted.
        if (budgeted && !focused && drawn >= CANVAS_TEXT_ITEM_BUDGET) continue;
        const double x = entry.geometry.annotationPoint.x() * viewport.scale + viewport.panX;
        const double y = entry.geometry.annotationPoint.y() * viewport.scale + viewport.panY;
        // Off-screen culling allows a margin of 200 pixels sideways and 100 up or down, so a text
        // centred just outside the view still shows its visible part.
        if (!options.includeOffscreen && (x < -200 || y < -100 || x > viewport.width + 200 || y > viewport.height + 100))
            continue;
        // The count rises before the clip test, so which annotations fit the budget does not
        // depend on the rows being painted.
        ++drawn;
        // A painter clipped to some rows skips the texts that cannot reach
        // them: two lines around y, none wider than the surface and its margin.
        if (!clip.isNull() && (y + 2 * metrics.height() + 8 < clip.top() || y - 2 * metrics.height() - 8 > clip.bottom()))
            continue;
        const QString amount = QString::fromStdString(edge.displayAmountText);
        const QString time = QString::fromStdString(edge.displayTimeText);
        // The amount is centred above the point with its baseline 2 * s up, and the time is
        // centred below with its top near the point.
        drawText(painter, cache, QPointF(x - measure(cache, metrics, font, amount) / 2, y - 2 * s), amount);
        drawText(painter, cache, QPointF(x - measure(cache, metrics, font, time) / 2, y + metrics.ascent()), time);
    }
    painter.restore();
}

}  // namespace zarev::wb
