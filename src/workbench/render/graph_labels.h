#pragma once
// The text on the graph: node labels and edge annotations. Placement here is
// the simple one (a label centred above its node, an annotation at the middle
// of its edge); the frame calls these at fixed points so a fuller placement can
// take their place.

#include "workbench/render/graph_scene.h"
#include "workbench/render/graph_style.h"

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <vector>

class QPainter;

namespace zarev::wb {

// Text shaped once and kept between frames, per font and text: the advance
// QFontMetricsF gives and the glyph runs QPainter::drawText() draws. Shaping
// is most of the cost of a frame's text.
class CanvasTextCache {
public:
    // QFontMetricsF(font).horizontalAdvance(text).
    double advance(const QFont& font, const QString& text);
    // Draws `text` in the painter's font and pen with the left end of its
    // baseline at `origin`, as QPainter::drawText(origin, text) does.
    void draw(QPainter& painter, QPointF origin, const QString& text);
    void clear();

private:
    struct Shaped {
        double advance = -1;
        bool laidOut = false;
        bool plain = true;  // false: drawn by QPainter::drawText() each time
        double baseline = 0;
        QList<QGlyphRun> runs;
    };
    struct FontTexts {
        QFont font;
        QHash<QString, Shaped> texts;
    };
    Shaped& entry(const QFont& font, const QString& text);

    std::vector<FontTexts> fonts_;
    std::size_t size_ = 0;
};

struct GraphLabelPlanOptions {
    bool includeOffscreen = false;
    bool forceAllLabels = false;
    bool forceAllAnnotations = false;
    bool allowOverlap = false;
};

// Most text items one interactive frame draws; focused items always count.
// Past it the frame keeps the focused and the labelled nodes, so a dense view
// stays responsive. Exports draw everything.
inline constexpr std::size_t CANVAS_TEXT_ITEM_BUDGET = 600;

struct GraphLabel {
    std::uint32_t node = 0;  // node item index in the scene
    QString first;
    QString second;  // drawn in parentheses; may be empty
    QRectF screenRect;
};

struct GraphLabelPlan {
    std::vector<GraphLabel> labels;
    double labelScreenScale = 1;
    QFont baseFont;
    QFont secondaryFont;
};

struct CanvasViewport {
    double width = 0;
    double height = 0;
    double scale = 1;
    double panX = 0;
    double panY = 0;
};

// The label size factor for a zoom.
double resolveNodeLabelScreenScale(double zoom);

// Labels for `candidates` (node item indexes on screen, ascending).
// With a `cache`, text is measured and drawn through it (the same result).
GraphLabelPlan buildGraphLabelRenderPlan(const State& state, const GraphScene& scene, const RenderTheme& theme,
                                         const CanvasViewport& viewport, const std::vector<std::uint32_t>& candidates,
                                         const GraphLabelPlanOptions& options, CanvasTextCache* cache = nullptr);
void drawLabels(QPainter& painter, const GraphLabelPlan& plan, const RenderTheme& theme,
                CanvasTextCache* cache = nullptr);

// An edge entry as the frame drew it.
struct EdgeAnnotationEntry {
    std::uint32_t edge = 0;  // edge item index
    EdgeGeometry geometry;
    std::size_t visibleIndex = 0;
};

void drawEdgeAnnotations(QPainter& painter, const State& state, const GraphScene& scene, const RenderTheme& theme,
                         const CanvasViewport& viewport, const std::vector<EdgeAnnotationEntry>& entries,
                         const GraphLabelPlanOptions& options, CanvasTextCache* cache = nullptr);

}  // namespace zarev::wb
