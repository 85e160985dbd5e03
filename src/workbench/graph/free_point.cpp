/*
 * Finds a free spot near a base point by walking rings of candidate slots outward and testing each
 * slot against occupied spots. It also provides the text hash used to seed placements. Both nudge
 * overloads share `searchRings` and its option clamping, and differ only in the clearance test: a
 * linear scan of a span, or an `OccupiedGrid` lookup. The grid buckets spots into 128-unit cells
 * and chains them through one array. It keeps the largest radius seen so that a query can widen
 * its reach enough to meet every spot that could block a point.
 */
#include "workbench/graph/free_point.h"

#include "common/text.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zarev::wb {

// Unsigned arithmetic makes the ×31 wrap well defined; the result is only reinterpreted as signed
// at the end.
std::int32_t hashString(std::string_view text) {
    std::uint32_t hash = 0;
    auto add = [&hash](std::uint32_t unit) { hash = hash * 31u + unit; };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            add(byte);
            ++pos;
            continue;
        }
        // A code point above the BMP is hashed as its UTF-16 surrogate pair, so the result matches
        // a UTF-16 hash. For example, U+1F600 gives 0xF600 after the offset, which yields 0xD83D
        // and then 0xDE00.
        const char32_t cp = decodeUtf8(text, pos);
        if (cp >= 0x10000) {
            add(0xD800u + ((cp - 0x10000u) >> 10));
            add(0xDC00u + ((cp - 0x10000u) & 0x3FFu));
        } else {
            add(cp);
        }
    }
    return static_cast<std::int32_t>(hash);
}

namespace {

struct Rings {
    double minGap;
    double startRadius;
    double radiusStep;
    int maxRing;
};

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// Each field that is not finite takes its default before clamping. For example, maxRing 2.7 floors
// to 2, and minGap 500 becomes 180.
Rings normalizeOptions(const FreePointOptions& options) {
    const FreePointOptions defaults;
    Rings rings;
    rings.minGap = std::clamp(finiteOr(options.minGap, defaults.minGap), 8.0, 180.0);
    rings.startRadius = std::max(0.0, finiteOr(options.startRadius, defaults.startRadius));
    rings.radiusStep = std::max(6.0, finiteOr(options.radiusStep, defaults.radiusStep));
    rings.maxRing = static_cast<int>(std::clamp(std::floor(finiteOr(options.maxRing, defaults.maxRing)), 1.0, 60.0));
    return rings;
}

// The same fallback radius is applied when a spot is stored in the grid, so both overloads judge a
// spot alike.
double spotRadius(const OccupiedSpot& spot) { return std::isfinite(spot.radius) ? spot.radius : 10.0; }

double distance(double ax, double ay, double bx, double by) {
    const double dx = ax - bx;
    const double dy = ay - by;
    return std::sqrt(dx * dx + dy * dy);
}

// Walks the slots in order and returns the first that `clear` accepts.
template <typename Clear>
LayoutPoint searchRings(LayoutPoint base, double preferredAngle, const FreePointOptions& options, Clear&& clear) {
    const Rings rings = normalizeOptions(options);
    const double angle0 = std::isfinite(preferredAngle) ? preferredAngle : 0.0;
    for (int ring = 0; ring <= rings.maxRing; ++ring) {
        const double radius = rings.startRadius + ring * rings.radiusStep;
        // Ring 0 is a single point at startRadius, which is the base itself when startRadius is 0.
        // With the defaults, ring 1 lies at radius 62 with 14 slots, and ring 3 lies at radius 98
        // with 22 slots.
        const int slots = ring == 0 ? 1 : std::max(10, 10 + 4 * ring);
        for (int i = 0; i < slots; ++i) {
            const double angle = angle0 + i * (2 * std::numbers::pi) / slots;
            const LayoutPoint point{base.x + std::cos(angle) * radius, base.y + std::sin(angle) * radius};
            if (clear(point, rings.minGap)) return point;
        }
    }
    // No slot passed the test, so the caller gets a point at the preferred angle on the outermost
    // ring, whether or not it overlaps.
    const double radius = rings.startRadius + rings.maxRing * rings.radiusStep;
    return {base.x + std::cos(angle0) * radius, base.y + std::sin(angle0) * radius};
}

}  // namespace

LayoutPoint nudgeSpawnAwayFromOccupied(LayoutPoint base, double preferredAngle, std::span<const OccupiedSpot> occupied,
                                       const FreePointOptions& options) {
    // This test costs one pass over every spot per slot; the grid overload avoids that.
    return searchRings(base, preferredAngle, options, [&](LayoutPoint p, double minGap) {
        return std::all_of(occupied.begin(), occupied.end(), [&](const OccupiedSpot& spot) {
            return distance(p.x, p.y, spot.x, spot.y) >= spotRadius(spot) + minGap;
        });
    });
}

LayoutPoint nudgeSpawnAwayFromOccupied(LayoutPoint base, double preferredAngle, const OccupiedGrid& occupied,
                                       const FreePointOptions& options) {
    return searchRings(base, preferredAngle, options,
                       [&](LayoutPoint p, double minGap) { return occupied.isClear(p.x, p.y, minGap); });
}

std::int64_t OccupiedGrid::cellOf(double coordinate) {
    // Far-away coordinates share the border cells; the mapping stays monotone,
    // so a search still meets every spot within its reach.
    constexpr double kLimit = 4.0e15;
    const double cell = std::floor(coordinate / kCell);
    // The negated comparisons also catch NaN, which maps to the lowest border cell. The clamp
    // keeps the cast inside the int64 range.
    if (!(cell > -kLimit)) return static_cast<std::int64_t>(-kLimit);
    if (!(cell < kLimit)) return static_cast<std::int64_t>(kLimit);
    return static_cast<std::int64_t>(cell);
}

std::uint64_t OccupiedGrid::keyOf(std::int64_t cx, std::int64_t cy) {
    // Both cell indices are mixed into one 64-bit key so that neighbouring cells spread over the
    // table.
    std::uint64_t h = static_cast<std::uint64_t>(cx) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(cy);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

// The table size must stay a power of two, because `slotOf` masks with size − 1.
OccupiedGrid::OccupiedGrid() : cells_(64, Cell{0, kNone}) {}

// The slot holding `key`, or the free slot where it would go.
std::size_t OccupiedGrid::slotOf(std::uint64_t key) const {
    // This is linear probing. It ends because `add` keeps at most half of the slots in use, so a
    // free slot always exists.
    std::size_t slot = key & (cells_.size() - 1);
    while (cells_[slot].head != kNone && cells_[slot].key != key) slot = (slot + 1) & (cells_.size() - 1);
    return slot;
}

void OccupiedGrid::grow() {
    // Only cells move during the rehash. The spot indices in `head` and `next` stay valid, because
    // `spots_` is untouched.
    std::vector<Cell> old(cells_.size() * 2, Cell{0, kNone});
    old.swap(cells_);
    for (const Cell& cell : old) {
        if (cell.head != kNone) cells_[slotOf(cell.key)] = cell;
    }
}

void OccupiedGrid::add(const OccupiedSpot& spot) {
    const double radius = spotRadius(spot);
    const std::uint64_t key = keyOf(cellOf(spot.x), cellOf(spot.y));
    std::size_t slot = slotOf(key);
    if (cells_[slot].head == kNone) {
        // Growth happens before a new cell would exceed half load. With 64 slots and 32 in use,
        // the 33rd cell gives 66 > 64, so the table doubles to 128.
        if ((usedCells_ + 1) * 2 > cells_.size()) {
            grow();
            slot = slotOf(key);
        }
        cells_[slot] = Cell{key, kNone};
        ++usedCells_;
    } else {
        // A spot counts as a duplicate only when x, y and the fallback radius all match within its
        // own cell.
        for (std::int32_t i = cells_[slot].head; i != kNone; i = spots_[i].next) {
            const Spot& other = spots_[i];
            if (other.x == spot.x && other.y == spot.y && other.radius == radius) return;
        }
    }
    // The new spot becomes the chain head, so chains list their spots newest first.
    spots_.push_back(Spot{spot.x, spot.y, radius, cells_[slot].head});
    cells_[slot].head = static_cast<std::int32_t>(spots_.size() - 1);
    maxRadius_ = std::max(maxRadius_, radius);
}

template <typename Visit>
bool OccupiedGrid::anyInReach(double x, double y, double reach, Visit&& visit) const {
    if (spots_.empty()) return false;
    // The scanned cells cover the square of half-side `reach`. For example, x = 100 with reach 50
    // spans x from 50 to 150, which is cells 0 and 1.
    const std::int64_t x0 = cellOf(x - reach), x1 = cellOf(x + reach);
    const std::int64_t y0 = cellOf(y - reach), y1 = cellOf(y + reach);
    for (std::int64_t cx = x0; cx <= x1; ++cx) {
        for (std::int64_t cy = y0; cy <= y1; ++cy) {
            const Cell& cell = cells_[slotOf(keyOf(cx, cy))];
            for (std::int32_t i = cell.head; i != kNone; i = spots_[i].next) {
                const Spot& spot = spots_[i];
                if (visit(OccupiedSpot{spot.x, spot.y, spot.radius})) return true;
            }
        }
    }
    return false;
}

bool OccupiedGrid::anyWithin(double x, double y, double within) const {
    return anyInReach(x, y, within, [&](const OccupiedSpot& spot) { return distance(x, y, spot.x, spot.y) <= within; });
}

bool OccupiedGrid::isClear(double x, double y, double minGap) const {
    // Any spot that violates the gap has its centre within its radius + minGap ≤ maxRadius_ +
    // minGap of the point, so it lies inside the scanned square. The scan stops at the first
    // violating spot.
    return !anyInReach(x, y, maxRadius_ + minGap, [&](const OccupiedSpot& spot) {
        return !(distance(x, y, spot.x, spot.y) >= spot.radius + minGap);
    });
}

}  // namespace zarev::wb
