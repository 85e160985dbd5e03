#pragma once
// Free point search around a base point, and the string hash that seeds the
// deterministic placements. Positions are world units.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zarev::wb {

// Signed 32-bit hash of a text: starting at 0, hash = hash × 31 + code unit
// for every UTF-16 code unit, wrapped. Callers take the absolute value
// (`hashMagnitude`, which stays exact for the smallest int32).
std::int32_t hashString(std::string_view text);
inline std::int64_t hashMagnitude(std::string_view text) {
    const std::int64_t hash = hashString(text);
    return hash < 0 ? -hash : hash;
}

struct LayoutPoint {
    double x = 0;
    double y = 0;
    bool operator==(const LayoutPoint&) const = default;
};

// A spot taken by a node: its centre and radius (10 when it is not finite).
struct OccupiedSpot {
    double x = 0;
    double y = 0;
    double radius = 10;
};

struct FreePointOptions {
    double minGap = 34;       // clamped to 8..180
    double startRadius = 44;  // at least 0
    double radiusStep = 18;   // at least 6
    double maxRing = 18;      // floored, clamped to 1..60
};

// Occupied spots in a uniform grid, so that a clearance test looks only at
// the spots near the point. Identical spots are kept once. Each cell holds a
// chain of spots threaded through one array; the cells sit in an
// open-addressing table.
class OccupiedGrid {
public:
    OccupiedGrid();
    void add(const OccupiedSpot& spot);
    // True when some spot's centre lies within `distance` of the point.
    bool anyWithin(double x, double y, double distance) const;
    // True when the point is at least radius + minGap from every spot.
    bool isClear(double x, double y, double minGap) const;

private:
    static constexpr double kCell = 128;
    static constexpr std::int32_t kNone = -1;
    struct Spot {
        double x;
        double y;
        double radius;
        std::int32_t next;  // next spot of the same cell
    };
    struct Cell {
        std::uint64_t key;
        std::int32_t head;  // kNone: the slot is free
    };
    static std::int64_t cellOf(double coordinate);
    static std::uint64_t keyOf(std::int64_t cx, std::int64_t cy);
    std::size_t slotOf(std::uint64_t key) const;
    void grow();
    template <typename Visit>
    bool anyInReach(double x, double y, double reach, Visit&& visit) const;

    std::vector<Spot> spots_;
    std::vector<Cell> cells_;
    std::size_t usedCells_ = 0;
    double maxRadius_ = 0;
};

// `nudgeSpawnAwayFromOccupied`: the first clear slot on rings around `base`.
// Ring r (from 0 to the maximum ring) lies at startRadius + r × radiusStep and
// has 1 slot (r = 0) or 10 + 4 × r slots, the first at `preferredAngle`
// (radians). A slot is clear when its distance to every spot is at least the
// spot's radius + minGap. Without a clear slot: the point at the preferred
// angle on the last ring (startRadius + maxRing × radiusStep).
LayoutPoint nudgeSpawnAwayFromOccupied(LayoutPoint base, double preferredAngle, std::span<const OccupiedSpot> occupied,
                                       const FreePointOptions& options = {});
LayoutPoint nudgeSpawnAwayFromOccupied(LayoutPoint base, double preferredAngle, const OccupiedGrid& occupied,
                                       const FreePointOptions& options = {});

}  // namespace zarev::wb
