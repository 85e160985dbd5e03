#include "workbench/render/raster_strokes.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// x × a / 255 per 16-bit lane, rounded as byteMul() rounds.
inline __m128i mulDiv255(__m128i x, __m128i a) {
    __m128i t = _mm_mullo_epi16(x, a);
    t = _mm_add_epi16(t, _mm_srli_epi16(t, 8));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_set1_epi16(0x80)), 8);
}

// 255 minus the alpha of each of the two pixels held in 16-bit lanes.
inline __m128i inverseAlpha(__m128i pixels) {
    return _mm_sub_epi16(_mm_set1_epi16(0xff), _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xff), 0xff));
}
#endif

// Source-over of `source` onto `count` pixels, pixel k at coverage cover[k];
// the same values blendPixel() gives, four pixels at a time.
void blendRun(std::uint32_t* pixels, const std::uint8_t* cover, int count, std::uint32_t source) {
    int k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(source)), zero);
    for (; k + 4 <= count; k += 4) {
        std::uint32_t four;
        std::memcpy(&four, cover + k, 4);
        if (four == 0) continue;
        __m128i sLow = wide;
        __m128i sHigh = wide;
        if (four != 0xffffffffu) {
            __m128i c = _mm_cvtsi32_si128(static_cast<int>(four));
            c = _mm_unpacklo_epi8(c, c);
            c = _mm_unpacklo_epi16(c, c);  // each coverage byte four times
            sLow = mulDiv255(wide, _mm_unpacklo_epi8(c, zero));
            sHigh = mulDiv255(wide, _mm_unpackhi_epi8(c, zero));
        }
        auto* at = reinterpret_cast<__m128i*>(pixels + k);
        const __m128i d = _mm_loadu_si128(at);
        const __m128i dLow = _mm_add_epi16(sLow, mulDiv255(_mm_unpacklo_epi8(d, zero), inverseAlpha(sLow)));
        const __m128i dHigh = _mm_add_epi16(sHigh, mulDiv255(_mm_unpackhi_epi8(d, zero), inverseAlpha(sHigh)));
        _mm_storeu_si128(at, _mm_packus_epi16(dLow, dHigh));
    }
#endif
    for (; k < count; ++k) {
        if (cover[k] != 0) blendPixel(pixels + k, source, cover[k]);
    }
}

// blendRun() over `count` pixels of a row that has `room` pixels from
// `pixels` on: when the row allows, the run is padded to whole groups of four
// with zero coverage (pixels left as they are). `cover` holds count + 3 bytes.
void blendCoverRun(std::uint32_t* pixels, std::uint8_t* cover, int count, int room, std::uint32_t source) {
    const int padded = (count + 3) & ~3;
    if (padded <= room) {
        cover[count] = 0;
        cover[count + 1] = 0;
        cover[count + 2] = 0;
        count = padded;
    }
    blendRun(pixels, cover, count, source);
}

// floor() for values well inside the int range, without a library call.
inline int floorToInt(double v) {
    const int truncated = static_cast<int>(v);
    return truncated - (v < truncated ? 1 : 0);
}

// ceil() likewise.
inline int ceilToInt(double v) { return -floorToInt(-v); }

// Scratch space of the blends, one per thread.
struct Scratch {
    std::vector<std::uint8_t> cover;
    std::vector<int> low;
    std::vector<int> high;
    std::vector<std::uint8_t> lowCover;
    std::vector<std::uint8_t> highCover;
    std::vector<std::uint8_t> innerCover;
    std::vector<double> area;
    std::vector<int> spanFirst;
    std::vector<int> spanLast;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// Adds the signed area a segment encloses towards the right of each cell of a
// `columns` × `rows` grid (one cell a pixel, plus two spare columns on the
// right); a running sum along a row then gives the winding-weighted coverage.
// x lies within [0, columns].
// `first` and `last` widen, per row, to the cells written.
void accumulateSegment(double* area, int* first, int* last, int columns, int rows, double x0, double y0, double x1,
                       double y1) {
    if (y0 == y1) return;
    double direction = 1;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        direction = -1;
    }
    const double dxdy = (x1 - x0) / (y1 - y0);
    const int stride = columns + 2;
    const int yBegin = std::max(0, floorToInt(std::max(y0, -1.0)));
    const int yEnd = std::min(rows, ceilToInt(std::min<double>(y1, rows)));
    for (int y = yBegin; y < yEnd; ++y) {
        const double top = std::max<double>(y, y0);
        const double bottom = std::min<double>(y + 1, y1);
        const double dy = bottom - top;
        if (dy <= 0) continue;
        const double xa = x0 + (top - y0) * dxdy;
        const double xb = x0 + (bottom - y0) * dxdy;
        const double left = std::clamp(std::min(xa, xb), 0.0, static_cast<double>(columns));
        const double right = std::clamp(std::max(xa, xb), 0.0, static_cast<double>(columns));
        const double d = dy * direction;
        double* row = area + static_cast<std::size_t>(y) * stride;
        const int leftCell = floorToInt(left);
        const int rightCell = ceilToInt(right);
        first[y] = std::min(first[y], leftCell);
        last[y] = std::max(last[y], std::max(rightCell, leftCell + 1));
        if (rightCell <= leftCell + 1) {
            const double middle = 0.5 * (left + right) - leftCell;
            row[leftCell] += d * (1 - middle);
            row[leftCell + 1] += d * middle;
            continue;
        }
        const double inverseWidth = 1 / (right - left);
        const double leftFraction = left - leftCell;
        const double firstArea = 0.5 * inverseWidth * (1 - leftFraction) * (1 - leftFraction);
        const double rightFraction = right - rightCell + 1;
        const double lastArea = 0.5 * inverseWidth * rightFraction * rightFraction;
        row[leftCell] += d * firstArea;
        if (rightCell == leftCell + 2) {
            row[leftCell + 1] += d * (1 - firstArea - lastArea);
        } else {
            const double second = inverseWidth * (1.5 - leftFraction);
            row[leftCell + 1] += d * (second - firstArea);
            for (int x = leftCell + 2; x < rightCell - 1; ++x) row[x] += d * inverseWidth;
            const double beforeLast = second + (rightCell - leftCell - 3) * inverseWidth;
            row[rightCell - 1] += d * (1 - beforeLast - lastArea);
        }
        row[rightCell] += d * lastArea;
    }
}

// The same for a segment with any x: the part left of the grid counts as lying
// on its left border, the part right of it on its right border.
void accumulateClippedSegment(double* area, int* first, int* last, int columns, int rows, QPointF a, QPointF b) {
    const double right = columns;
    if (std::min(a.x(), b.x()) >= 0 && std::max(a.x(), b.x()) <= right) {
        accumulateSegment(area, first, last, columns, rows, a.x(), a.y(), b.x(), b.y());
        return;
    }
    // Cut where the segment crosses either border, keeping its direction.
    double cuts[4] = {0, 1, 1, 1};
    int count = 1;
    for (double border : {0.0, right}) {
        const double t = (border - a.x()) / (b.x() - a.x());
        if (t > 0 && t < 1) cuts[count++] = t;
    }
    cuts[count++] = 1;
    std::sort(cuts, cuts + count);
    const QPointF delta = b - a;
    for (int k = 0; k + 1 < count; ++k) {
        if (!(cuts[k + 1] > cuts[k])) continue;
        const QPointF from = a + delta * cuts[k];
        const QPointF to = a + delta * cuts[k + 1];
        const double middle = (from.x() + to.x()) / 2;
        if (middle > right) {
            // Only the spare columns change; the row's span reaches the border.
            accumulateSegment(area, first, last, columns, rows, right, from.y(), right, to.y());
        } else if (middle < 0) {
            accumulateSegment(area, first, last, columns, rows, 0, from.y(), 0, to.y());
        } else {
            accumulateSegment(area, first, last, columns, rows, std::clamp(from.x(), 0.0, right), from.y(),
                              std::clamp(to.x(), 0.0, right), to.y());
        }
    }
}

}  // namespace

BlendTarget BlendTarget::of(QImage& image) {
    BlendTarget target;
    target.bits = reinterpret_cast<std::uint32_t*>(image.bits());
    target.stride = static_cast<std::size_t>(image.bytesPerLine() / 4);
    target.width = image.width();
    target.height = image.height();
    target.rowBegin = 0;
    target.rowEnd = image.height();
    return target;
}

BlendTarget BlendTarget::rows(int begin, int end) const {
    BlendTarget target = *this;
    target.rowBegin = std::clamp(begin, 0, height);
    target.rowEnd = std::clamp(end, target.rowBegin, height);
    return target;
}

bool canBlendStrokesDirectly(QPainter& painter) {
    QPaintDevice* device = painter.device();
    if (device == nullptr || device->devType() != QInternal::Image) return false;
    const QImage* image = static_cast<QImage*>(device);
    return image->format() == QImage::Format_ARGB32_Premultiplied && painter.transform().isIdentity() &&
           !painter.hasClipping() && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

void blendThickLine(QImage& image, QPointF a, QPointF b, double width, const QColor& color) {
    blendThickLine(BlendTarget::of(image), a, b, width, qPremultiply(color.rgba()));
}

void blendThickLine(const BlendTarget& target, QPointF a, QPointF b, double width, std::uint32_t source) {
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length = std::hypot(dx, dy);
    if (!(length > 1e-6) || !(width > 0) || target.rowBegin >= target.rowEnd) return;
    const bool alongX = std::abs(dx) >= std::abs(dy);
    // Walk the major axis; the stroke spans ± half across the minor axis. Each
    // pixel's coverage is the part of it inside the stroke's slice across that
    // major index: full inside, a fraction on the two fringe pixels, and less
    // at the two ends.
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
    if (!std::isfinite(m0) || !std::isfinite(m1) || !std::isfinite(n0) || !std::isfinite(n1)) return;
    // Index ranges a pixel may take on each axis.
    const int majorBegin = alongX ? 0 : target.rowBegin;
    const int majorEnd = alongX ? target.width : target.rowEnd;
    const int minorBegin = alongX ? target.rowBegin : 0;
    const int minorEnd = alongX ? target.rowEnd : target.width;
    if (m1 < majorBegin || m0 >= majorEnd) return;
    int first = m0 < majorBegin ? majorBegin : floorToInt(m0);
    int last = m1 >= majorEnd ? majorEnd - 1 : floorToInt(m1);
    if (alongX && std::abs(slope) > 1e-9) {
        // Only the columns whose slice may reach the target's rows, with a
        // column to spare on each side; the test below stays exact.
        double from = m0 + (minorBegin - half - 1 - n0) / slope - 0.5;
        double to = m0 + (minorEnd + half + 1 - n0) / slope - 0.5;
        if (from > to) std::swap(from, to);
        if (from - 1 > first) first = floorToInt(std::min<double>(from - 1, last + 1));
        if (to + 1 < last) last = static_cast<int>(std::ceil(std::max<double>(to + 1, first - 1)));
        if (first > last) return;
    }

    Scratch& work = scratch();
    if (alongX) {
        const auto columns = static_cast<std::size_t>(last - first + 1);
        // Columns left without pixels keep an empty range.
        work.low.assign(columns, 1);
        work.high.assign(columns, 0);
        work.lowCover.resize(columns);
        work.highCover.resize(columns);
        work.innerCover.resize(columns);
        work.cover.resize(columns + 4);
    }
    int firstUsed = -1;  // index of the first column (alongX) with pixels
    int lastUsed = -1;
    bool gap = false;
    for (int i = first; i <= last; ++i) {
        const double endCoverage = std::min<double>(i + 1, m1) - std::max<double>(i, m0);
        if (endCoverage <= 0) continue;
        const double centre = n0 + slope * (std::clamp(i + 0.5, m0, m1) - m0);
        const double low = centre - half;
        const double high = centre + half;
        if (high < minorBegin || low >= minorEnd) continue;
        const int j0 = low < minorBegin ? minorBegin : floorToInt(low);
        const int j1 = high >= minorEnd ? minorEnd - 1 : floorToInt(high);
        const double along = std::min(1.0, endCoverage);
        const auto inner = static_cast<std::uint32_t>(along * 255 + 0.5);
        // The fringe pixels: the part of them the stroke covers.
        auto coverageAt = [&](int j) -> std::uint32_t {
            if (!(j < low || j + 1 > high)) return inner;
            const double cover = (std::min<double>(j + 1, high) - std::max<double>(j, low)) * along;
            if (cover <= 0) return 0;
            return static_cast<std::uint32_t>(std::min(1.0, cover) * 255 + 0.5);
        };
        const std::uint32_t lowCover = coverageAt(j0);
        const std::uint32_t highCover = j1 > j0 ? coverageAt(j1) : 0;
        if (!alongX) {
            // A row of the image: the run j0..j1 is contiguous.
            std::uint32_t* row = target.bits + static_cast<std::size_t>(i) * target.stride;
            const int count = j1 - j0 + 1;
            if (work.cover.size() < static_cast<std::size_t>(count) + 4) work.cover.resize(static_cast<std::size_t>(count) + 4);
            std::uint8_t* cover = work.cover.data();
            // Four bytes at a time, the last few past the end rewritten below
            // or left as padding.
            const std::uint32_t four = inner * 0x01010101u;
            for (int k = 1; k < count - 1; k += 4) std::memcpy(cover + k, &four, 4);
            cover[0] = static_cast<std::uint8_t>(lowCover);
            if (count > 1) cover[count - 1] = static_cast<std::uint8_t>(highCover);
            blendCoverRun(row + j0, cover, count, target.width - j0, source);
            continue;
        }
        // A column of the image: kept, and blended row by row below.
        const int k = i - first;
        if (firstUsed < 0) {
            firstUsed = k;
        } else if (k != lastUsed + 1) {
            gap = true;
        }
        lastUsed = k;
        work.low[k] = j0;
        work.high[k] = j1;
        work.lowCover[k] = static_cast<std::uint8_t>(lowCover);
        work.highCover[k] = static_cast<std::uint8_t>(highCover);
        work.innerCover[k] = static_cast<std::uint8_t>(inner);
    }
    if (!alongX || firstUsed < 0) return;

    auto coverOf = [&](int k, int j) -> std::uint8_t {
        return j == work.low[k] ? work.lowCover[k] : j == work.high[k] ? work.highCover[k] : work.innerCover[k];
    };
    if (gap) {
        // Not expected from a straight slice; column by column, skipping the gaps.
        for (int k = firstUsed; k <= lastUsed; ++k) {
            for (int j = work.low[k]; j <= work.high[k]; ++j) {
                const std::uint8_t c = coverOf(k, j);
                if (c != 0) blendPixel(target.bits + static_cast<std::size_t>(j) * target.stride + first + k, source, c);
            }
        }
        return;
    }
    // Row by row: the columns a row crosses form one run, because the slices
    // move monotonically with the column. Rows are taken in the order in which
    // that run moves to the right.
    const bool rising = slope >= 0;
    const int* lows = work.low.data();
    const int* highs = work.high.data();
    const std::uint8_t* lowCovers = work.lowCover.data();
    const std::uint8_t* highCovers = work.highCover.data();
    const std::uint8_t* innerCovers = work.innerCover.data();
    std::uint8_t* cover = work.cover.data();
    int runBegin = firstUsed;
    int runEnd = firstUsed;  // inclusive
    const int rowFrom = rising ? lows[firstUsed] : highs[firstUsed];
    const int rowTo = rising ? highs[lastUsed] : lows[lastUsed];
    const int rowStep = rising ? 1 : -1;
    for (int j = rowFrom; rising ? j <= rowTo : j >= rowTo; j += rowStep) {
        if (rising) {
            while (runBegin <= lastUsed && highs[runBegin] < j) ++runBegin;
            while (runEnd < lastUsed && lows[runEnd + 1] <= j) ++runEnd;
        } else {
            while (runBegin <= lastUsed && lows[runBegin] > j) ++runBegin;
            while (runEnd < lastUsed && highs[runEnd + 1] >= j) ++runEnd;
        }
        if (runBegin > runEnd) continue;
        // The columns whose slice ends on this row come first and those whose
        // slice starts on it last (the other way round when falling); between
        // them the row is inside every slice.
        std::uint8_t* out = cover - runBegin;
        int k = runBegin;
        int e = runEnd;
        if (rising) {
            for (; k <= runEnd && highs[k] == j; ++k) out[k] = lows[k] == j ? lowCovers[k] : highCovers[k];
            for (; e >= k && lows[e] == j; --e) out[e] = lowCovers[e];
        } else {
            for (; k <= runEnd && lows[k] == j; ++k) out[k] = lowCovers[k];
            for (; e >= k && highs[e] == j; --e) out[e] = lows[e] == j ? lowCovers[e] : highCovers[e];
        }
        if (k <= e) std::memcpy(out + k, innerCovers + k, static_cast<std::size_t>(e - k + 1));
        const int x = first + runBegin;
        blendCoverRun(target.bits + static_cast<std::size_t>(j) * target.stride + x, cover, runEnd - runBegin + 1,
                      target.width - x, source);
    }
}

void blendTriangle(const BlendTarget& target, QPointF p0, QPointF p1, QPointF p2, std::uint32_t source) {
    for (QPointF p : {p0, p1, p2}) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return;
    }
    const double minX = std::min({p0.x(), p1.x(), p2.x()});
    const double maxX = std::max({p0.x(), p1.x(), p2.x()});
    const double minY = std::min({p0.y(), p1.y(), p2.y()});
    const double maxY = std::max({p0.y(), p1.y(), p2.y()});
    if (maxX <= 0 || minX >= target.width || maxY <= target.rowBegin || minY >= target.rowEnd) return;
    const int left = minX < 0 ? 0 : floorToInt(minX);
    const int right = maxX > target.width ? target.width : static_cast<int>(std::ceil(maxX));
    const int top = minY < target.rowBegin ? target.rowBegin : floorToInt(minY);
    const int bottom = maxY > target.rowEnd ? target.rowEnd : static_cast<int>(std::ceil(maxY));
    const int columns = right - left;
    const int rows = bottom - top;
    if (columns <= 0 || rows <= 0) return;

    Scratch& work = scratch();
    work.area.assign(static_cast<std::size_t>(columns + 2) * rows, 0.0);
    if (work.cover.size() < static_cast<std::size_t>(columns) + 4) work.cover.resize(static_cast<std::size_t>(columns) + 4);
    const QPointF origin(left, top);
    // Corners on a 1/64 pixel grid, as QPainter places them.
    auto snap = [&](QPointF p) { return QPointF(std::round(p.x() * 64) / 64, std::round(p.y() * 64) / 64) - origin; };
    const QPointF corners[3] = {snap(p0), snap(p1), snap(p2)};
    work.spanFirst.assign(static_cast<std::size_t>(rows), columns + 2);
    work.spanLast.assign(static_cast<std::size_t>(rows), -1);
    int* spanFirst = work.spanFirst.data();
    int* spanLast = work.spanLast.data();
    for (int e = 0; e < 3; ++e) {
        accumulateClippedSegment(work.area.data(), spanFirst, spanLast, columns, rows, corners[e], corners[(e + 1) % 3]);
    }
    std::uint8_t* cover = work.cover.data();
    for (int y = 0; y < rows; ++y) {
        // Cells left of the first written one are empty, and the running sum
        // is back to zero past the last.
        const int from = std::max(0, spanFirst[y]);
        const int to = std::min(columns - 1, spanLast[y]);
        if (from > to) continue;
        const double* area = work.area.data() + static_cast<std::size_t>(y) * (columns + 2);
        double sum = 0;
        for (int x = from; x <= to; ++x) {
            sum += area[x];
            // 256 levels rounded up (the 1e-9 keeps exact levels where they
            // are), the full pixel kept at 255.
            const int c = static_cast<int>(std::abs(sum) * 256 + (1 - 1e-9));
            cover[x - from] = static_cast<std::uint8_t>(std::min(c, 255));
        }
        blendCoverRun(target.bits + static_cast<std::size_t>(top + y) * target.stride + left + from, cover,
                      to - from + 1, target.width - left - from, source);
    }
}

void BlendBatch::line(QPointF a, QPointF b, double width, std::uint32_t premultiplied) {
    if (!(width > 0)) return;
    // A stroke reaches at most width / 2 × √2 across its major axis.
    const double reach = width * 0.75 + 1;
    items_.push_back(Item{a, b, QPointF(), width, premultiplied, static_cast<float>(std::min(a.y(), b.y()) - reach),
                          static_cast<float>(std::max(a.y(), b.y()) + reach)});
}

void BlendBatch::triangle(QPointF a, QPointF b, QPointF c, std::uint32_t premultiplied) {
    items_.push_back(Item{a, b, c, 0, premultiplied, static_cast<float>(std::min({a.y(), b.y(), c.y()}) - 1),
                          static_cast<float>(std::max({a.y(), b.y(), c.y()}) + 1)});
}

void BlendBatch::blendInto(const BlendTarget& target) const {
    const auto rowBegin = static_cast<float>(target.rowBegin);
    const auto rowEnd = static_cast<float>(target.rowEnd);
    for (const Item& item : items_) {
        // Also false for coordinates that are not numbers: those blend nothing.
        if (!(item.bottom >= rowBegin && item.top <= rowEnd)) continue;
        if (item.width > 0) {
            blendThickLine(target, item.a, item.b, item.width, item.color);
        } else {
            blendTriangle(target, item.a, item.b, item.c, item.color);
        }
    }
}

void BlendBatch::blendItems(const BlendTarget& target, const std::vector<std::uint32_t>& indexes) const {
    for (std::uint32_t index : indexes) {
        const Item& item = items_[index];
        if (item.width > 0) {
            blendThickLine(target, item.a, item.b, item.width, item.color);
        } else {
            blendTriangle(target, item.a, item.b, item.c, item.color);
        }
    }
}

void BlendBatch::blendInto(QImage& image, int bands, const std::uint32_t* background) const {
    if (items_.empty() && background == nullptr) return;
    const BlendTarget whole = BlendTarget::of(image);
    // Tiles of rows small enough to stay in the cache while every item that
    // reaches them is blended; each item is listed in the tiles it reaches.
    constexpr int kTileRows = 64;
    const int tiles = std::max(1, (whole.height + kTileRows - 1) / kTileRows);
    std::vector<std::vector<std::uint32_t>> tileItems(static_cast<std::size_t>(tiles));
    std::vector<double> tileWork(static_cast<std::size_t>(tiles), 0.0);
    for (std::size_t index = 0; index < items_.size(); ++index) {
        const Item& item = items_[index];
        // Also false for coordinates that are not numbers: those blend nothing.
        if (!(item.bottom >= 0 && item.top < whole.height)) continue;
        const auto rowLimit = static_cast<float>(whole.height);
        const int from = std::min(static_cast<int>(std::clamp(item.top, 0.0f, rowLimit)) / kTileRows, tiles - 1);
        const int to = std::min(static_cast<int>(std::clamp(item.bottom, 0.0f, rowLimit)) / kTileRows, tiles - 1);
        // Pixels it may touch, spread over its tiles, to share out the work.
        const double length = item.width > 0 ? std::abs(item.b.x() - item.a.x()) + std::abs(item.b.y() - item.a.y()) : 0;
        const double work = 16 + std::min(length, 4.0 * whole.width) * std::max(item.width, 1.0);
        for (int tile = from; tile <= to; ++tile) {
            tileItems[static_cast<std::size_t>(tile)].push_back(static_cast<std::uint32_t>(index));
            tileWork[static_cast<std::size_t>(tile)] += work / (to - from + 1);
        }
    }
    if (background != nullptr) {
        for (double& work : tileWork) work += whole.width * (kTileRows / 8.0);
    }
    auto blendTiles = [&](int begin, int end) {
        for (int tile = begin; tile < end; ++tile) {
            const BlendTarget rows = whole.rows(tile * kTileRows, (tile + 1) * kTileRows);
            if (background != nullptr) {
                for (int row = rows.rowBegin; row < rows.rowEnd; ++row) {
                    std::fill_n(rows.bits + static_cast<std::size_t>(row) * rows.stride, rows.width, *background);
                }
            }
            blendItems(rows, tileItems[static_cast<std::size_t>(tile)]);
        }
    };
    bands = std::clamp(bands, 1, tiles);
    if (bands == 1) {
        blendTiles(0, tiles);
        return;
    }
    // Consecutive tiles per thread, of about equal work.
    double total = 0;
    for (double work : tileWork) total += work;
    std::vector<int> cuts{0};
    double running = 0;
    for (int tile = 0; tile < tiles && static_cast<int>(cuts.size()) < bands; ++tile) {
        running += tileWork[static_cast<std::size_t>(tile)];
        if (running >= total * static_cast<double>(cuts.size()) / bands) cuts.push_back(tile + 1);
    }
    cuts.push_back(tiles);
    struct Helpers {
        std::vector<std::thread> threads;
        ~Helpers() {
            for (std::thread& thread : threads) thread.join();
        }
    } helpers;
    helpers.threads.reserve(cuts.size());
    for (std::size_t band = 1; band + 1 < cuts.size(); ++band) {
        helpers.threads.emplace_back(blendTiles, cuts[band], cuts[band + 1]);
    }
    blendTiles(cuts[0], cuts[1]);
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
