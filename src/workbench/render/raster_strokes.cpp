#include "workbench/render/raster_strokes.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zarev::wb {

namespace {

// Every channel of a premultiplied pixel times a / 255, two channels at a time.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    std::uint32_t t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

// Source-over of `source` (premultiplied) at `coverage` (0..255).
inline void blendPixel(std::uint32_t* pixel, std::uint32_t source, std::uint32_t coverage) {
    const std::uint32_t s = coverage >= 255 ? source : byteMul(source, coverage);
    *pixel = s + byteMul(*pixel, 255 - (s >> 24));
}

// floor() for values well inside the int range, without a library call.
inline int floorToInt(double v) {
    const int truncated = static_cast<int>(v);
    return truncated - (v < truncated ? 1 : 0);
}

}  // namespace

bool canBlendStrokesDirectly(QPainter& painter) {
    QPaintDevice* device = painter.device();
    if (device == nullptr || device->devType() != QInternal::Image) return false;
    const QImage* image = static_cast<QImage*>(device);
    return image->format() == QImage::Format_ARGB32_Premultiplied && painter.transform().isIdentity() &&
           !painter.hasClipping() && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

void blendThickLine(QImage& image, QPointF a, QPointF b, double width, const QColor& color) {
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length = std::hypot(dx, dy);
    if (!(length > 1e-6) || !(width > 0)) return;
    const int imageWidth = image.width();
    const int imageHeight = image.height();
    const auto stride = static_cast<std::size_t>(image.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<std::uint32_t*>(image.bits());
    const std::uint32_t source = qPremultiply(color.rgba());
    const bool alongX = std::abs(dx) >= std::abs(dy);
    // Walk the major axis; the stroke spans ± half across the minor axis.
    double m0 = alongX ? a.x() : a.y();
    double m1 = alongX ? b.x() : b.y();
    double n0 = alongX ? a.y() : a.x();
    double n1 = alongX ? b.y() : b.x();
    if (m0 > m1) {
        std::swap(m0, m1);
        std::swap(n0, n1);
    }
    const double majorSpan = m1 - m0;
    const double slope = majorSpan > 1e-9 ? (n1 - n0) / majorSpan : 0;
    const double half = width / 2 * length / std::max(std::abs(alongX ? dx : dy), 1e-9);
    const int majorLimit = alongX ? imageWidth : imageHeight;
    const int minorLimit = alongX ? imageHeight : imageWidth;
    if (!std::isfinite(m0) || !std::isfinite(m1) || !std::isfinite(n0) || !std::isfinite(n1)) return;
    if (m1 < 0 || m0 >= majorLimit) return;
    const int first = m0 < 0 ? 0 : floorToInt(m0);
    const int last = m1 >= majorLimit ? majorLimit - 1 : floorToInt(m1);
    for (int i = first; i <= last; ++i) {
        const double endCoverage = std::min<double>(i + 1, m1) - std::max<double>(i, m0);
        if (endCoverage <= 0) continue;
        const double centre = n0 + slope * (std::clamp(i + 0.5, m0, m1) - m0);
        const double low = centre - half;
        const double high = centre + half;
        if (high < 0 || low >= minorLimit) continue;
        const int j0 = low < 0 ? 0 : floorToInt(low);
        const int j1 = high >= minorLimit ? minorLimit - 1 : floorToInt(high);
        const double along = std::min(1.0, endCoverage);
        const auto inner = static_cast<std::uint32_t>(along * 255 + 0.5);
        const std::size_t step = alongX ? stride : 1;
        std::uint32_t* pixel = alongX ? bits + static_cast<std::size_t>(j0) * stride + i
                                      : bits + static_cast<std::size_t>(i) * stride + j0;
        for (int j = j0; j <= j1; ++j, pixel += step) {
            std::uint32_t coverage = inner;
            if (j < low || j + 1 > high) {
                // An edge pixel of the stroke: the part of it the stroke covers.
                const double cover = (std::min<double>(j + 1, high) - std::max<double>(j, low)) * along;
                if (cover <= 0) continue;
                coverage = static_cast<std::uint32_t>(std::min(1.0, cover) * 255 + 0.5);
            }
            if (coverage != 0) blendPixel(pixel, source, coverage);
        }
    }
}

void drawNodeShape(QPainter& painter, std::string_view shape, double x, double y, double r) {
    if (shape == "circle") {
        painter.drawEllipse(QPointF(x, y), r, r);
        return;
    }
    if (shape == "square") {
        painter.drawRect(QRectF(x - r, y - r, 2 * r, 2 * r));
        return;
    }
    QPolygonF polygon;
    if (shape == "triangle") {
        polygon << QPointF(x, y - r) << QPointF(x + 0.92 * r, y + 0.84 * r) << QPointF(x - 0.92 * r, y + 0.84 * r);
    } else if (shape == "star") {
        for (int i = 0; i < 10; ++i) {
            const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
            const double radius = i % 2 == 0 ? r : 0.46 * r;
            polygon << QPointF(x + std::cos(angle) * radius, y + std::sin(angle) * radius);
        }
    } else {  // hexagon
        for (int i = 0; i < 6; ++i) {
            const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 3;
            polygon << QPointF(x + std::cos(angle) * r, y + std::sin(angle) * r);
        }
    }
    painter.drawPolygon(polygon);
}

const QImage& NodeSpriteCache::sprite(std::string_view shape, double radius, const QColor& fill,
                                      const QColor& outline, double outlineWidth) {
    // Radius in quarter pixels, outline width in tenths.
    const auto quarter = static_cast<std::uint64_t>(std::clamp(std::lround(radius * 4), 0L, 4095L));
    const auto tenth = static_cast<std::uint64_t>(std::clamp(std::lround(outlineWidth * 10), 0L, 255L));
    const std::uint64_t shapeCode = shape == "circle" ? 0 : shape == "square" ? 1 : shape == "triangle" ? 2
                                                       : shape == "star"     ? 3
                                                                             : 4;
    const SpriteKey key{(static_cast<std::uint64_t>(fill.rgba()) << 32) | outline.rgba(),
                        (quarter << 16) | (tenth << 8) | shapeCode};
    auto it = sprites_.find(key);
    if (it != sprites_.end()) return it->second;
    if (sprites_.size() > 2048) sprites_.clear();
    const double r = quarter / 4.0;
    const int size = 2 * (static_cast<int>(std::ceil(r + outlineWidth)) + 1);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(fill);
        painter.setPen(QPen(outline, tenth / 10.0));
        drawNodeShape(painter, shape, size / 2.0, size / 2.0, r);
    }
    return sprites_.emplace(key, std::move(image)).first->second;
}

}  // namespace zarev::wb
