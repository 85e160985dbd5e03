#pragma once
// Fast antialiased strokes and node sprites for frames with many items. A
// straight stroke or a small triangle is blended straight into a premultiplied
// ARGB32 image, one row of pixels at a time; QPainter's general stroker and
// polygon filler cost a few microseconds per item, too much for 100,000 edges
// a frame. Nodes are painted once per look into a small sprite and blitted.

#include <QColor>
#include <QImage>
#include <QPointF>

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

class QPainter;

namespace zarev::wb {

// Whether strokes can be blended straight into `painter`'s device: a
// premultiplied ARGB32 image without transform or clipping.
bool canBlendStrokesDirectly(QPainter& painter);

// The pixels a blend writes: a premultiplied ARGB32 image, of which only the
// rows [rowBegin, rowEnd) are touched. Two targets over disjoint rows of one
// image may be blended into from two threads at once.
struct BlendTarget {
    std::uint32_t* bits = nullptr;
    std::size_t stride = 0;  // pixels from one row to the next
    int width = 0;
    int height = 0;
    int rowBegin = 0;
    int rowEnd = 0;

    // Every row of `image` (a premultiplied ARGB32 image).
    static BlendTarget of(QImage& image);
    // The same image limited to the rows [begin, end).
    BlendTarget rows(int begin, int end) const;
};

// Blends a straight stroke of `width` pixels from `a` to `b` with flat ends.
void blendThickLine(QImage& image, QPointF a, QPointF b, double width, const QColor& color);
// The same with a premultiplied colour, limited to the target's rows. A pixel
// gets the same value whichever rows the target spans.
void blendThickLine(const BlendTarget& target, QPointF a, QPointF b, double width, std::uint32_t premultiplied);

// Fills the triangle p0, p1, p2 antialiased (each pixel by the part of it the
// triangle covers), limited to the target's rows.
void blendTriangle(const BlendTarget& target, QPointF p0, QPointF p1, QPointF p2, std::uint32_t premultiplied);

// Lines and triangles recorded in drawing order and blended afterwards, the
// image's rows split into bands, one thread per band. Every band takes every
// item in order, so the picture is the same whatever the number of bands.
class BlendBatch {
public:
    void clear() { items_.clear(); }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    void line(QPointF a, QPointF b, double width, std::uint32_t premultiplied);
    void triangle(QPointF a, QPointF b, QPointF c, std::uint32_t premultiplied);
    // Adds `other`'s items after these.
    void append(const BlendBatch& other) { items_.insert(items_.end(), other.items_.begin(), other.items_.end()); }

    // Blends every item into `image` (premultiplied ARGB32), tile of rows by
    // tile, on `bands` threads (the calling thread is one), each taking
    // consecutive tiles of about equal work. With `background`, each tile's
    // pixels are first set to that premultiplied pixel.
    void blendInto(QImage& image, int bands, const std::uint32_t* background = nullptr) const;
    // Blends every item into the target's rows on the calling thread.
    void blendInto(const BlendTarget& target) const;

private:
    void blendItems(const BlendTarget& target, const std::vector<std::uint32_t>& indexes) const;

    struct Item {
        QPointF a;
        QPointF b;
        QPointF c;
        double width = 0;  // 0 for a triangle
        std::uint32_t color = 0;
        float top = 0;  // rows the item may touch
        float bottom = 0;
    };
    std::vector<Item> items_;
};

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
