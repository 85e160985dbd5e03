#pragma once
// The visible graph resolved for drawing and hit-testing: node and edge records
// with their positions and radii, edge bends, and a uniform grid over the world
// that answers "what lies in this rectangle" without scanning the whole graph.
// The scene follows `state.graph`: sync() is cheap while nothing changed and
// rebuilds what did (a new graph, moved nodes, other radii).

#include "workbench/core/state.h"

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zarev::wb {

// The drawn path of an edge in world units.
struct EdgeGeometry {
    enum class Kind { Line, Quadratic, Loop };
    Kind kind = Kind::Line;
    QPointF start;
    QPointF end;
    QPointF control1;  // quadratic control point, or the loop's first control point
    QPointF control2;  // the loop's second control point
    QPointF arrowDirection;  // unit vector at the end
    QPointF annotationPoint;
    double annotationAngle = 0;  // radians; the loop's annotation is written upwards
};

// The geometry of an edge from a node at `from` (radius `fromRadius`) to a node
// at `to`; `selfLoop` when both ends are one node. `bendSign` is 0 for a
// straight edge, −1 or +1 for one of a pair of opposite edges (−1 for the edge
// whose from id is the smaller one). None for coincident nodes.
std::optional<EdgeGeometry> edgeGeometryBetween(QPointF from, double fromRadius, QPointF to, double toRadius,
                                                bool selfLoop, int bendSign, double scale);

// The geometry of a visible edge at the current zoom; none when an endpoint is
// missing or the nodes coincide.
std::optional<EdgeGeometry> computeEdgeLineGeometry(const State& state, const GraphEdge& edge);

// Distance from `p` to the drawn path of the edge (24 segments for a curve, 32
// for a loop).
double distanceToEdgeGeometry(const EdgeGeometry& geometry, QPointF p);

class GraphScene {
public:
    struct NodeItem {
        const GraphNode* node = nullptr;
        double x = 0;
        double y = 0;
        double radius = 0;
    };
    struct EdgeItem {
        const GraphEdge* edge = nullptr;
        std::uint32_t from = 0;  // node item indexes
        std::uint32_t to = 0;
        std::int8_t bendSign = 0;
    };

    // Brings the scene up to date with `state`.
    void sync(const State& state);
    // Forgets everything; the next sync rebuilds.
    void invalidate();

    // Items in visible order (nodes of `visibleNodeOrder`, edges of
    // `visibleEdgeOrder` whose endpoints are visible nodes).
    const std::vector<NodeItem>& nodes() const { return nodes_; }
    const std::vector<EdgeItem>& edges() const { return edges_; }
    // The node item index of a node id, or −1.
    int nodeIndex(const std::string& id) const;
    int edgeIndex(const std::string& id) const;
    double maxRadius() const { return maxRadius_; }
    // Bounds of the node centres; empty without nodes.
    QRectF centreBounds() const { return bounds_; }

    // Node items whose centre may lie in `world` grown by the largest radius,
    // ascending (visible order).
    void queryNodes(const QRectF& world, std::vector<std::uint32_t>& out) const;
    // Edge items whose path may come within `pad` world units of `world`,
    // ascending. `pad` must cover the bend of an edge at `scale`
    // (edgePathReach()); loops are found by their node.
    void queryEdges(const QRectF& world, double pad, double scale, std::vector<std::uint32_t>& out) const;
    // How far the drawn path of an edge other than a loop can stray from the
    // straight line between its node centres, in world units at `scale`.
    double edgePathReach(double scale) const;

    std::optional<EdgeGeometry> geometryOf(std::uint32_t edgeIndex, double scale) const;

    // Hit-testing in screen coordinates under the view transform; −1 for none.
    int findNodeAt(const ViewState& view, double x, double y) const;
    int findEdgeAt(const ViewState& view, double x, double y) const;

private:
    struct Grid {
        double originX = 0;
        double originY = 0;
        double cell = 1;
        int columns = 0;
        int rows = 0;
        std::vector<std::uint32_t> cellStart;  // columns × rows + 1 offsets
        std::vector<std::uint32_t> items;
    };

    void rebuildItems(const State& state);
    void rebuildGrids();
    bool cellRange(const Grid& grid, const QRectF& rect, int& c0, int& r0, int& c1, int& r1) const;
    void collect(const Grid& grid, const QRectF& rect, std::vector<std::uint32_t>& stamps,
                 std::vector<std::uint32_t>& out) const;

    // What the items were resolved from.
    const void* nodeOrderData_ = nullptr;
    std::size_t nodeOrderSize_ = 0;
    const void* edgeOrderData_ = nullptr;
    std::size_t edgeOrderSize_ = 0;
    std::size_t nodeCount_ = 0;
    std::size_t edgeCount_ = 0;
    bool valid_ = false;

    std::vector<NodeItem> nodes_;
    std::vector<EdgeItem> edges_;
    std::unordered_map<std::string, std::uint32_t> nodeIndexById_;
    std::unordered_map<std::string, std::uint32_t> edgeIndexById_;
    double maxRadius_ = 0;
    QRectF bounds_;
    Grid nodeGrid_;
    Grid edgeGrid_;
    std::vector<std::uint32_t> loops_;  // loop edges, kept out of the edge grid
    mutable std::vector<std::uint32_t> nodeStamps_;
    mutable std::vector<std::uint32_t> edgeStamps_;
    mutable std::uint32_t stamp_ = 0;
};

}  // namespace zarev::wb
