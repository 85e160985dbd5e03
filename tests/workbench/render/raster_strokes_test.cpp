/*
 * Checks the software blending of thick lines and triangles into premultiplied ARGB images. Lines
 * must match exactly a pixel-coverage reference built here. Triangles must stay within 3 per
 * channel of QPainter's antialiased fill. Both must come out identical when drawn through a
 * BlendTarget cut into row bands. A BlendBatch of many shapes must give the same image whether
 * blendInto gets 1 or 2 as its second argument.
 */
#include "workbench/render/raster_strokes.h"

#include "workbench/render/render_fixture.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace zarev::wb {
namespace {

// An opaque, near-white background, so any blended pixel differs from it.
QImage background(QSize size = QSize(160, 120)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xfb, 0xfd, 0xff));
    return image;
}

// The stroke pixel by pixel: along the major axis one slice per pixel, each
// pixel covered by the part of it inside the slice, scaled down at the ends.
void referenceThickLine(QImage& image, QPointF a, QPointF b, double width, QRgb source) {
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length = std::hypot(dx, dy);
    // Nothing is drawn for a length or width that is zero or negative; the negated comparisons
    // also reject NaN.
    if (!(length > 1e-6) || !(width > 0)) return;
    // The major axis is the one with the larger extent; the stroke is cut into one-pixel slices
    // along it.
    const bool alongX = std::abs(dx) >= std::abs(dy);
    double m0 = alongX ? a.x() : a.y();
    double m1 = alongX ? b.x() : b.y();
    double n0 = alongX ? a.y() : a.x();
    double n1 = alongX ? b.y() : b.x();
    // Orders the ends so the slice loop runs forwards; the minor coordinates swap with them.
    if (m0 > m1) {
        std::swap(m0, m1);
        std::swap(n0, n1);
    }
    // Avoids dividing by zero when both ends share one major coordinate.
    const double slope = m1 - m0 > 1e-9 ? (n1 - n0) / (m1 - m0) : 0;
    // The perpendicular half-width measured along the minor axis: for a 45° line of width 2, half
    // = 1 × √2 / 1 ≈ 1.41.
    const double half = width / 2 * length / std::max(std::abs(alongX ? dx : dy), 1e-9);
    const int majorLimit = alongX ? image.width() : image.height();
    const int minorLimit = alongX ? image.height() : image.width();
    // Slices are clipped to the image, so a line that leaves it is drawn only where it overlaps.
    for (int i = std::max(0, static_cast<int>(std::floor(m0))); i <= std::min<double>(majorLimit - 1, std::floor(m1)); ++i) {
        // The share of slice i that lies inside [m0, m1]; with m0 = 10.3 the first slice gets 0.7.
        const double along = std::min(1.0, std::min<double>(i + 1, m1) - std::max<double>(i, m0));
        if (along <= 0) continue;
        // The centre is taken at the slice midpoint, clamped to the segment for the end slices.
        const double centre = n0 + slope * (std::clamp(i + 0.5, m0, m1) - m0);
        const double low = centre - half;
        const double high = centre + half;
        for (int j = std::max(0, static_cast<int>(std::floor(low))); j <= std::min<double>(minorLimit - 1, std::floor(high)); ++j) {
            // The overlap of pixel j with [low, high], times the slice's share, so a stroke
            // thinner than a pixel leaves partial cover.
            const double cover = (std::min<double>(j + 1, high) - std::max<double>(j, low)) * along;
            if (cover <= 0) continue;
            // Coverage scaled to 0–255 and rounded to the nearest value.
            const auto coverage = static_cast<int>(std::min(1.0, cover) * 255 + 0.5);
            QRgb* pixel = reinterpret_cast<QRgb*>(image.scanLine(alongX ? j : i)) + (alongX ? i : j);
            // c × f / 255, rounded.
            auto mul = [](int c, int f) { return (c * f + ((c * f) >> 8) + 0x80) >> 8; };
            // Full coverage uses the source unchanged; otherwise every premultiplied channel is
            // scaled by the coverage.
            const QRgb s = coverage >= 255 ? source
                                           : qRgba(mul(qRed(source), coverage), mul(qGreen(source), coverage),
                                                   mul(qBlue(source), coverage), mul(qAlpha(source), coverage));
            // Premultiplied source-over: each destination channel is scaled by 255 minus the
            // source alpha and then the source is added.
            const int inverse = 255 - qAlpha(s);
            *pixel = qRgba(qRed(s) + mul(qRed(*pixel), inverse), qGreen(s) + mul(qGreen(*pixel), inverse),
                           qBlue(s) + mul(qBlue(*pixel), inverse), qAlpha(s) + mul(qAlpha(*pixel), inverse));
        }
    }
}

struct LineCase {
    QPointF a;
    QPointF b;
    double width;
};

// The cases cover each direction, clipping at the image edges, and widths and lengths below one
// pixel.
const LineCase kLines[] = {
    {{10.3, 20.7}, {150.2, 64.1}, 7.3},    // shallow, falling on screen
    {{150.2, 14.1}, {12.6, 70.9}, 5.1},    // shallow, drawn right to left
    {{30.5, 5.2}, {61.7, 110.4}, 8.8},     // steep
    {{90.1, 115.3}, {40.4, 2.2}, 2.2},     // steep, upwards
    {{-40.0, 50.5}, {220.0, 58.25}, 9.7},  // crosses the whole image
    {{20.0, -30.0}, {80.0, 160.0}, 4.0},   // leaves at the top and bottom
    {{5.25, 60.0}, {150.75, 60.0}, 3.5},   // horizontal
    {{70.0, 10.0}, {70.0, 100.0}, 6.0},    // vertical
    {{10.0, 10.0}, {110.0, 110.0}, 0.6},   // diagonal, thinner than a pixel
    {{60.4, 40.6}, {61.1, 40.9}, 12.0},    // shorter than a pixel
};

TEST(RasterStrokes, ThickLinesMatchThePixelByPixelStrokeInAnyRowBand) {
    // Both the reference and blendThickLine take the colour premultiplied.
    const QRgb source = qPremultiply(QColor(47, 125, 255, 184).rgba());
    for (const LineCase& line : kLines) {
        QImage expected = background();
        referenceThickLine(expected, line.a, line.b, line.width, source);
        QImage whole = background();
        // Drawn in one pass, the stroke must equal the reference exactly, not just come close.
        blendThickLine(BlendTarget::of(whole), line.a, line.b, line.width, source);
        EXPECT_EQ(whole, expected) << line.a.x() << "," << line.a.y() << " " << line.b.x() << "," << line.b.y();

        QImage banded = background();
        const BlendTarget target = BlendTarget::of(banded);
        // Bands of 37 rows do not divide 120, and the last band starts at 111 and reaches past row
        // 119; drawn band by band, the result must still match.
        for (int top = 0; top < banded.height(); top += 37) {
            blendThickLine(target.rows(top, top + 37), line.a, line.b, line.width, source);
        }
        EXPECT_EQ(banded, expected) << line.a.x() << "," << line.a.y() << " " << line.b.x() << "," << line.b.y();
    }
}

TEST(RasterStrokes, TrianglesLookLikeThePainterFill) {
    const QColor color(249, 115, 22, 184);
    const QRgb source = qPremultiply(color.rgba64()).toArgb32();
    // A fixed seed gives the same 60 triangles on every run.
    std::mt19937 rng(11);
    // Corners range from -20 to 60 on a 48 × 40 image, so many triangles are clipped.
    std::uniform_real_distribution<double> coordinate(-20, 60);
    for (int round = 0; round < 60; ++round) {
        const QPointF corners[3] = {{coordinate(rng), coordinate(rng)},
                                    {coordinate(rng), coordinate(rng)},
                                    {coordinate(rng), coordinate(rng)}};
        QImage expected = background(QSize(48, 40));
        {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawConvexPolygon(corners, 3);
        }
        QImage blended = background(QSize(48, 40));
        blendTriangle(BlendTarget::of(blended), corners[0], corners[1], corners[2], source);
        // Each channel may differ from QPainter's antialiasing by at most 3.
        EXPECT_LE(testing::maxPixelDifference(blended, expected), 3) << "round " << round;

        QImage banded = background(QSize(48, 40));
        const BlendTarget target = BlendTarget::of(banded);
        blendTriangle(target.rows(0, 17), corners[0], corners[1], corners[2], source);
        blendTriangle(target.rows(17, 40), corners[0], corners[1], corners[2], source);
        // Drawn in two bands split at row 17, the result must equal the single pass exactly.
        EXPECT_EQ(banded, blended) << "round " << round;
    }
}

TEST(RasterStrokes, ABatchGivesTheSamePictureOnOneOrTwoThreads) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> x(-30, 430);
    std::uniform_real_distribution<double> y(-30, 330);
    std::uniform_real_distribution<double> width(1, 12);
    const QRgb colors[] = {qPremultiply(qRgba(47, 125, 255, 184)), qPremultiply(qRgba(16, 185, 129, 209)),
                           qPremultiply(qRgba(239, 68, 68, 240))};
    BlendBatch batch;
    for (int i = 0; i < 3000; ++i) {
        const QPointF a(x(rng), y(rng));
        // b lies roughly -40 to +37 in x and -30 to +30 in y from a, so the strokes stay short;
        // each triangle hangs off b.
        const QPointF b = a + QPointF(x(rng) / 6 - 35, y(rng) / 6 - 25);
        const QRgb color = colors[i % 3];
        batch.line(a, b, width(rng), color);
        batch.triangle(b, b + QPointF(-9, 4), b + QPointF(-8, -5), color);
    }
    QImage single = background(QSize(400, 300));
    // The same batch is blended once with 1 and once with 2 as the second argument.
    batch.blendInto(single, 1);
    QImage split = background(QSize(400, 300));
    batch.blendInto(split, 2);
    EXPECT_EQ(split, single);
    // Checks that the batch draws something, so the equality above cannot pass on two untouched
    // backgrounds.
    EXPECT_NE(single, background(QSize(400, 300)));
}

}  // namespace
}  // namespace zarev::wb
