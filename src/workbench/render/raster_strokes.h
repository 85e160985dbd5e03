#pragma once
// Fast antialiased strokes and node sprites for frames with many items. A
// straight stroke is blended straight into a premultiplied ARGB32 image, one
// column (or row) of coverage at a time; QPainter's general stroker costs
// several microseconds per line, too much for 100,000 edges a frame. Nodes are
// painted once per look into a small sprite and blitted.

#include <QColor>
#include <QImage>
#include <QPointF>

#include <cstdint>
#include <string_view>
#include <unordered_map>

class QPainter;

namespace zarev::wb {

// Whether strokes can be blended straight into `painter`'s device: a
// premultiplied ARGB32 image without transform or clipping.
bool canBlendStrokesDirectly(QPainter& painter);

// Blends a straight stroke of `width` pixels from `a` to `b` with flat ends.
void blendThickLine(QImage& image, QPointF a, QPointF b, double width, const QColor& color);

// Node looks painted once and reused while the zoom stays.
class NodeSpriteCache {
public:
    // The sprite of a node shape of screen radius `radius`, its centre at the
    // middle of the image (an image of even width and height).
    const QImage& sprite(std::string_view shape, double radius, const QColor& fill, const QColor& outline,
                         double outlineWidth);
    void clear() { sprites_.clear(); }

    // Radii above this are drawn directly.
    static constexpr double kMaxSpriteRadius = 48;

private:
    struct SpriteKey {
        std::uint64_t colors = 0;  // fill, outline
        std::uint64_t form = 0;    // radius, outline width, shape
        bool operator==(const SpriteKey&) const = default;
    };
    struct SpriteKeyHash {
        std::size_t operator()(const SpriteKey& k) const noexcept {
            return std::hash<std::uint64_t>{}(k.colors * 0x9e3779b97f4a7c15ull ^ k.form);
        }
    };
    std::unordered_map<SpriteKey, QImage, SpriteKeyHash> sprites_;
};

// Adds the outline of a node shape around (x, y) with radius r to `painter`
// (fill and stroke with the painter's brush and pen).
void drawNodeShape(QPainter& painter, std::string_view shape, double x, double y, double r);

}  // namespace zarev::wb
