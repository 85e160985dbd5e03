/*
 * Resolves the visible graph into a scene: flat node and edge items indexed by id, with cached
 * positions and radii, plus two uniform grids for spatial lookup. sync() checks whether the
 * visible orders and the node and edge counts still match the last build. If they differ it
 * rebuilds the items and the grids; if not, it only refreshes positions and radii. The grids are
 * in compressed row form: cellStart holds prefix sums and items holds the indices for each cell.
 * queryNodes, queryEdges, findNodeAt and findEdgeAt read them through collect(), which uses
 * per-item stamps so that each index comes back once, in ascending order. Edge geometry is
 * computed on demand from the cached items, sized in screen pixels divided by the zoom.
 */
#include "workbench/render/graph_scene.h"

#include "workbench/render/graph_style.h"
#include "workbench/render/view_transform.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zarev::wb {

namespace {

// Loop and bend sizes are in screen pixels; each use divides by the zoom scale, so curves keep the
// same on-screen size at every zoom.
constexpr double kLoopReach = 86;
constexpr double kLoopLift = 122;
constexpr double kBendShift = 16;
constexpr double kBendControl = 24;
constexpr double kArrowGap = 4;
// Caps the grid at 2048 cells per side (2049 columns at most, since columns = floor(width / cell)
// + 1), however spread out the nodes are.
constexpr int kMaxGridSide = 2048;

// Normalises `v`, or returns `fallback` when `v` is shorter than 0.001, so a degenerate direction
// never divides by near zero.
QPointF unit(QPointF v, QPointF fallback) {
    const double length = std::hypot(v.x(), v.y());
    return length < 0.001 ? fallback : v / length;
}

}  // namespace

// Builds the drawn path of one edge in world units: a cubic loop for a self edge, a quadratic bend
// when `bendSign` is nonzero, otherwise a straight line from rim to rim.
std::optional<EdgeGeometry> edgeGeometryBetween(QPointF from, double fromRadius, QPointF to, double toRadius,
                                                bool selfLoop, int bendSign, double scale) {
    // A zero, negative, NaN or infinite scale is treated as 1, so the divisions below stay finite.
    if (!(std::isfinite(scale) && scale > 0)) scale = 1;
    EdgeGeometry g;
    // The loop leaves the rim at 0.24π, comes back in at −0.34π, and bulges to the right of the
    // node and upward. Its size ignores `to` and `toRadius`.
    if (selfLoop) {
        const double r = fromRadius;
        const double reach = kLoopReach / scale;
        const double lift = kLoopLift / scale;
        const double a0 = 0.24 * std::numbers::pi;
        const double a1 = -0.34 * std::numbers::pi;
        g.kind = EdgeGeometry::Kind::Loop;
        g.start = from + QPointF(std::cos(a0), std::sin(a0)) * r;
        g.end = from + QPointF(std::cos(a1), std::sin(a1)) * r;
        g.control1 = from + QPointF(r + 0.72 * reach, r + 0.16 * lift);
        g.control2 = from + QPointF(r + reach, -r - lift);
        g.arrowDirection = unit(g.end - g.control2, QPointF(0, 1));
        // The label sits near the middle of the loop (t = 0.49), moved 28 px right and 24 px up on
        // screen.
        g.annotationPoint = cubicPointAt(g.start, g.control1, g.control2, g.end, 0.49) + QPointF(28 / scale, -24 / scale);
        g.annotationAngle = -std::numbers::pi / 2;
        return g;
    }
    const QPointF delta = to - from;
    const double length = std::hypot(delta.x(), delta.y());
    // Coincident centres (under 0.001 apart) or NaN coordinates give no geometry; the negated >=
    // comparison also catches NaN.
    if (!(length >= 0.001)) return std::nullopt;
    const QPointF u = delta / length;
    QPointF shift(0, 0);
    QPointF perpendicular(0, 0);
    if (bendSign != 0) {
        // The perpendicular of the anchor pair (smaller id first): for the edge
        // from the smaller id that is perp(u), for the other perp(−u).
        const QPointF anchor = bendSign < 0 ? u : -u;
        // Both edges of a pair get the same perpendicular, and bendSign has opposite signs on the
        // two, so they shift to opposite sides. For example, at scale 2 each edge moves 8 world
        // units off the centre line, and its control point sits a further 12 units out.
        perpendicular = QPointF(-anchor.y(), anchor.x());
        shift = perpendicular * (bendSign * kBendShift / scale);
    }
    g.start = from + u * fromRadius + shift;
    // The end stops 4 units short of the target rim, leaving room for the arrowhead.
    g.end = to - u * (toRadius + kArrowGap) + shift;
    g.arrowDirection = u;
    if (bendSign != 0) {
        g.kind = EdgeGeometry::Kind::Quadratic;
        g.control1 = (g.start + g.end) / 2 + perpendicular * (bendSign * kBendControl / scale);
        // On a bend the arrow follows the curve's tangent at the end (control point to end), not
        // the straight line between centres.
        g.arrowDirection = unit(g.end - g.control1, u);
        g.annotationPoint = quadraticPointAt(g.start, g.control1, g.end, 0.5);
    } else {
        g.kind = EdgeGeometry::Kind::Line;
        g.annotationPoint = (g.start + g.end) / 2;
    }
    // The label angle always follows the centre-to-centre direction, even on a bend.
    g.annotationAngle = std::atan2(u.y(), u.x());
    return g;
}

// Works straight from `state` rather than the scene, looking up both endpoints and returning
// nothing if either is missing. An edge bends when the id formed as to + "->" + from is in
// visibleEdgeIds, the same rule rebuildItems uses.
std::optional<EdgeGeometry> computeEdgeLineGeometry(const State& state, const GraphEdge& edge) {
    const GraphNode* from = state.graph.nodes.get(edge.from);
    const GraphNode* to = state.graph.nodes.get(edge.to);
    if (from == nullptr || to == nullptr) return std::nullopt;
    const bool selfLoop = edge.from == edge.to;
    int bend = 0;
    if (!selfLoop && state.graph.visibleEdgeIds.count(edge.to + "->" + edge.from)) bend = edge.from < edge.to ? -1 : 1;
    return edgeGeometryBetween({from->x, from->y}, nodeRadius(state, *from), {to->x, to->y}, nodeRadius(state, *to),
                               selfLoop, bend, state.view.scale);
}

// Curves are measured as polylines: 24 chords for a quadratic and 32 for a loop. The result can be
// a little larger than the true distance to the curve.
double distanceToEdgeGeometry(const EdgeGeometry& g, QPointF p) {
    switch (g.kind) {
        case EdgeGeometry::Kind::Line:
            return pointToSegmentDistance(p, g.start, g.end);
        case EdgeGeometry::Kind::Quadratic: {
            double best = std::numeric_limits<double>::infinity();
            QPointF previous = g.start;
            for (int i = 1; i <= 24; ++i) {
                const QPointF next = quadraticPointAt(g.start, g.control1, g.end, i / 24.0);
                best = std::min(best, pointToSegmentDistance(p, previous, next));
                previous = next;
            }
            return best;
        }
        case EdgeGeometry::Kind::Loop: {
            double best = std::numeric_limits<double>::infinity();
            QPointF previous = g.start;
            for (int i = 1; i <= 32; ++i) {
                const QPointF next = cubicPointAt(g.start, g.control1, g.control2, g.end, i / 32.0);
                best = std::min(best, pointToSegmentDistance(p, previous, next));
                previous = next;
            }
            return best;
        }
    }
    return std::numeric_limits<double>::infinity();
}

// --- Scene ------------------------------------------------------------------

void GraphScene::invalidate() { valid_ = false; }

// Both index lookups return −1 for an id that is not in the scene (hidden, missing or dropped).
int GraphScene::nodeIndex(const std::string& id) const {
    auto it = nodeIndexById_.find(id);
    return it == nodeIndexById_.end() ? -1 : static_cast<int>(it->second);
}

int GraphScene::edgeIndex(const std::string& id) const {
    auto it = edgeIndexById_.find(id);
    return it == edgeIndexById_.end() ? -1 : static_cast<int>(it->second);
}

// The cheap identity test compares the buffer addresses and sizes of the visible order vectors and
// the node and edge map sizes. Any change to them counts as a structural change.
void GraphScene::sync(const State& state) {
    const Graph& graph = state.graph;
    const bool same = valid_ && nodeOrderData_ == graph.visibleNodeOrder.data() &&
                      nodeOrderSize_ == graph.visibleNodeOrder.size() &&
                      edgeOrderData_ == graph.visibleEdgeOrder.data() &&
                      edgeOrderSize_ == graph.visibleEdgeOrder.size() && nodeCount_ == graph.nodes.size() &&
                      edgeCount_ == graph.edges.size();
    if (!same) {
        rebuildItems(state);
        rebuildGrids();
        return;
    }
    bool moved = false;
    // Radii are recomputed for every node on each sync, since they depend on `state` as well as
    // the node. A radius change alone does not rebuild the grids: cells depend only on centres,
    // and queries pad by maxRadius_.
    maxRadius_ = 0;
    // The node records lie all over the heap: ask for the fields read here a
    // few items ahead, so the walk does not wait on each one in turn.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
#if defined(__GNUC__)
        if (i + kAhead < nodes_.size()) {
            const GraphNode* ahead = nodes_[i + kAhead].node;
            __builtin_prefetch(&ahead->isVirtual);
            __builtin_prefetch(&ahead->virtualMembers);
            __builtin_prefetch(&ahead->inTx);
            __builtin_prefetch(&ahead->x);
        }
#endif
        NodeItem& item = nodes_[i];
        if (item.x != item.node->x || item.y != item.node->y) {
            item.x = item.node->x;
            item.y = item.node->y;
            moved = true;
        }
        item.radius = nodeRadius(state, *item.node);
        maxRadius_ = std::max(maxRadius_, item.radius);
    }
    // Grids are rebuilt only when at least one centre moved; otherwise the existing cell lists
    // stay valid.
    if (moved) rebuildGrids();
}

// Nodes keep the visibleNodeOrder sequence. Ids absent from the node map are skipped, and a
// repeated id keeps its first slot because try_emplace fails on the repeat.
void GraphScene::rebuildItems(const State& state) {
    const Graph& graph = state.graph;
    nodes_.clear();
    edges_.clear();
    nodeIndexById_.clear();
    edgeIndexById_.clear();
    maxRadius_ = 0;
    nodes_.reserve(graph.visibleNodeOrder.size());
    nodeIndexById_.reserve(graph.visibleNodeOrder.size());
    for (const std::string& id : graph.visibleNodeOrder) {
        const GraphNode* node = graph.nodes.get(id);
        if (node == nullptr) continue;
        if (!nodeIndexById_.try_emplace(id, static_cast<std::uint32_t>(nodes_.size())).second) continue;
        NodeItem item{node, node->x, node->y, nodeRadius(state, *node)};
        maxRadius_ = std::max(maxRadius_, item.radius);
        nodes_.push_back(item);
    }
    edges_.reserve(graph.visibleEdgeOrder.size());
    edgeIndexById_.reserve(graph.visibleEdgeOrder.size());
    std::string reverse;
    for (const std::string& id : graph.visibleEdgeOrder) {
        const GraphEdge* edge = graph.edges.get(id);
        if (edge == nullptr) continue;
        auto from = nodeIndexById_.find(edge->from);
        auto to = nodeIndexById_.find(edge->to);
        // Edges are kept only when both endpoints are scene nodes, so EdgeItem.from and .to always
        // index into nodes_.
        if (from == nodeIndexById_.end() || to == nodeIndexById_.end()) continue;
        EdgeItem item{edge, from->second, to->second, 0};
        if (edge->from != edge->to) {
            reverse.assign(edge->to).append("->").append(edge->from);
            // The smaller-id endpoint decides the sign: the edge from the smaller id gets −1 and
            // its reverse gets +1, which edgeGeometryBetween turns into opposite sides.
            if (graph.visibleEdgeIds.count(reverse)) item.bendSign = edge->from < edge->to ? -1 : 1;
        }
        edgeIndexById_.try_emplace(id, static_cast<std::uint32_t>(edges_.size()));
        edges_.push_back(item);
    }
    nodeOrderData_ = graph.visibleNodeOrder.data();
    nodeOrderSize_ = graph.visibleNodeOrder.size();
    edgeOrderData_ = graph.visibleEdgeOrder.data();
    edgeOrderSize_ = graph.visibleEdgeOrder.size();
    nodeCount_ = graph.nodes.size();
    edgeCount_ = graph.edges.size();
    // The stamp arrays must match the item counts, because collect() indexes them by item index.
    // Restarting stamp_ at 0 is safe since every entry is zeroed here.
    nodeStamps_.assign(nodes_.size(), 0);
    edgeStamps_.assign(edges_.size(), 0);
    stamp_ = 0;
    valid_ = true;
}

// Lays both grids over the bounding box of the node centres. Edges are registered only along the
// line between their centres; self loops go into loops_ instead.
void GraphScene::rebuildGrids() {
    bounds_ = QRectF();
    if (nodes_.empty()) {
        nodeGrid_ = Grid{};
        edgeGrid_ = Grid{};
        return;
    }
    double minX = nodes_[0].x, maxX = minX, minY = nodes_[0].y, maxY = minY;
    for (const NodeItem& n : nodes_) {
        if (!std::isfinite(n.x) || !std::isfinite(n.y)) continue;
        minX = std::min(minX, n.x);
        maxX = std::max(maxX, n.x);
        minY = std::min(minY, n.y);
        maxY = std::max(maxY, n.y);
    }
    if (!std::isfinite(minX) || !std::isfinite(minY)) minX = maxX = minY = maxY = 0;
    bounds_ = QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
    const double width = std::max(maxX - minX, 1.0);
    const double height = std::max(maxY - minY, 1.0);
    // About one node per cell, never finer than 16 world units.
    double cell = std::max(16.0, std::sqrt(width * height / static_cast<double>(nodes_.size())));
    // Example: a 1000 × 500 box with 200 nodes gives sqrt(2500) = 50, so 21 columns and 11 rows.
    // This line only raises the cell size when a side would pass 2048 cells.
    cell = std::max({cell, width / kMaxGridSide, height / kMaxGridSide});
    auto setup = [&](Grid& grid) {
        grid.originX = minX;
        grid.originY = minY;
        grid.cell = cell;
        grid.columns = std::max(1, static_cast<int>(std::floor(width / cell)) + 1);
        grid.rows = std::max(1, static_cast<int>(std::floor(height / cell)) + 1);
        // One extra entry lets cellStart[k] to cellStart[k + 1] bound cell k, including the last
        // cell.
        grid.cellStart.assign(static_cast<std::size_t>(grid.columns) * grid.rows + 1, 0);
        grid.items.clear();
    };
    setup(nodeGrid_);
    setup(edgeGrid_);
    // Clamping puts every point, even one outside the box, into an edge cell. Non-finite values go
    // to cell 0.
    auto cellOf = [&](double v, double origin, int limit) {
        if (!std::isfinite(v)) return 0;
        return std::clamp(static_cast<int>(std::floor((v - origin) / cell)), 0, limit - 1);
    };

    // Nodes: one cell each, counting sort by cell.
    std::vector<std::uint32_t> nodeCell(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const int c = cellOf(nodes_[i].x, minX, nodeGrid_.columns);
        const int r = cellOf(nodes_[i].y, minY, nodeGrid_.rows);
        nodeCell[i] = static_cast<std::uint32_t>(r * nodeGrid_.columns + c);
        // The count goes into slot cell + 1, so the prefix sum that follows turns cellStart into
        // start offsets.
        ++nodeGrid_.cellStart[nodeCell[i] + 1];
    }
    for (std::size_t i = 1; i < nodeGrid_.cellStart.size(); ++i) nodeGrid_.cellStart[i] += nodeGrid_.cellStart[i - 1];
    nodeGrid_.items.resize(nodes_.size());
    {
        // `fill` is a moving write cursor per cell. Filling in index order leaves each cell's
        // items ascending.
        std::vector<std::uint32_t> fill(nodeGrid_.cellStart.begin(), nodeGrid_.cellStart.end() - 1);
        for (std::size_t i = 0; i < nodes_.size(); ++i) nodeGrid_.items[fill[nodeCell[i]]++] = static_cast<std::uint32_t>(i);
    }

    // Edges: every cell the straight line between the centres passes through.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    loops_.clear();
    pairs.reserve(edges_.size() * 3);
    const int columns = edgeGrid_.columns;
    for (std::size_t e = 0; e < edges_.size(); ++e) {
        const NodeItem& a = nodes_[edges_[e].from];
        const NodeItem& b = nodes_[edges_[e].to];
        int c = cellOf(a.x, minX, columns);
        int r = cellOf(a.y, minY, edgeGrid_.rows);
        const int cEnd = cellOf(b.x, minX, columns);
        const int rEnd = cellOf(b.y, minY, edgeGrid_.rows);
        const auto id = static_cast<std::uint32_t>(e);
        if (edges_[e].from == edges_[e].to) {
            loops_.push_back(id);
            continue;
        }
        pairs.emplace_back(static_cast<std::uint32_t>(r * columns + c), id);
        if (c == cEnd && r == rEnd) continue;
        // Grid traversal (Amanatides and Woo) from cell to cell.
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const int stepC = dx > 0 ? 1 : -1;
        const int stepR = dy > 0 ? 1 : -1;
        const double inf = std::numeric_limits<double>::infinity();
        const double deltaX = dx != 0 ? cell / std::abs(dx) : inf;
        const double deltaY = dy != 0 ? cell / std::abs(dy) : inf;
        const double nextBoundaryX = minX + (c + (stepC > 0 ? 1 : 0)) * cell;
        const double nextBoundaryY = minY + (r + (stepR > 0 ? 1 : 0)) * cell;
        double tMaxX = dx != 0 ? (nextBoundaryX - a.x) / dx : inf;
        double tMaxY = dy != 0 ? (nextBoundaryY - a.y) / dy : inf;
        // The guard bounds the walk at the Manhattan cell distance plus two steps, so
        // floating-point drift cannot make it loop without end.
        int guard = std::abs(cEnd - c) + std::abs(rEnd - r) + 2;
        while ((c != cEnd || r != rEnd) && guard-- > 0) {
            if (tMaxX < tMaxY) {
                // A step on an axis whose end cell is already reached means rounding went wrong;
                // the walk stops there and the check below adds the end cell.
                if (c == cEnd) break;
                c += stepC;
                tMaxX += deltaX;
            } else {
                if (r == rEnd) break;
                r += stepR;
                tMaxY += deltaY;
            }
            pairs.emplace_back(static_cast<std::uint32_t>(r * columns + c), id);
        }
        // The traversal may stop early on a rounding edge case; the end cell is
        // always listed.
        if (c != cEnd || r != rEnd) pairs.emplace_back(static_cast<std::uint32_t>(rEnd * columns + cEnd), id);
    }
    // The same counting sort as for nodes, keyed by the (cell, edge) pairs. An edge appears once
    // in each cell it crosses.
    for (const auto& [cellIndex, edge] : pairs) ++edgeGrid_.cellStart[cellIndex + 1];
    for (std::size_t i = 1; i < edgeGrid_.cellStart.size(); ++i) edgeGrid_.cellStart[i] += edgeGrid_.cellStart[i - 1];
    edgeGrid_.items.resize(pairs.size());
    {
        std::vector<std::uint32_t> fill(edgeGrid_.cellStart.begin(), edgeGrid_.cellStart.end() - 1);
        for (const auto& [cellIndex, edge] : pairs) edgeGrid_.items[fill[cellIndex]++] = edge;
    }
}

// Turns a world rectangle into an inclusive cell range clamped to the grid. It returns false for
// an empty default grid, a non-finite rectangle, or a rectangle wholly outside the grid.
bool GraphScene::cellRange(const Grid& grid, const QRectF& rect, int& c0, int& r0, int& c1, int& r1) const {
    if (grid.columns == 0 || !std::isfinite(rect.left()) || !std::isfinite(rect.top()) ||
        !std::isfinite(rect.right()) || !std::isfinite(rect.bottom()))
        return false;
    const double left = (rect.left() - grid.originX) / grid.cell;
    const double right = (rect.right() - grid.originX) / grid.cell;
    const double top = (rect.top() - grid.originY) / grid.cell;
    const double bottom = (rect.bottom() - grid.originY) / grid.cell;
    if (right < 0 || bottom < 0 || left >= grid.columns || top >= grid.rows) return false;
    c0 = std::max(0, static_cast<int>(std::floor(left)));
    r0 = std::max(0, static_cast<int>(std::floor(top)));
    c1 = std::min(grid.columns - 1, static_cast<int>(std::floor(right)));
    r1 = std::min(grid.rows - 1, static_cast<int>(std::floor(bottom)));
    return true;
}

// Gathers the distinct item indices in the cells under `rect`, in ascending order. The method is
// const but advances stamp_ and writes `stamps`, so concurrent calls on one scene would conflict.
void GraphScene::collect(const Grid& grid, const QRectF& rect, std::vector<std::uint32_t>& stamps,
                         std::vector<std::uint32_t>& out) const {
    out.clear();
    int c0, r0, c1, r1;
    if (!cellRange(grid, rect, c0, r0, c1, r1)) return;
    // When the counter wraps, both stamp arrays are zeroed, because they share stamp_ and old
    // values could match the new one.
    if (++stamp_ == 0) {
        std::fill(nodeStamps_.begin(), nodeStamps_.end(), 0);
        std::fill(edgeStamps_.begin(), edgeStamps_.end(), 0);
        stamp_ = 1;
    }
    const std::size_t total = grid.items.size();
    const std::size_t cells = static_cast<std::size_t>(c1 - c0 + 1) * static_cast<std::size_t>(r1 - r0 + 1);
    // Dense case: the range covers at least a quarter of the cells and the grid holds more than
    // half as many entries as items. Here a stamp pass and an index scan replace the sort and come
    // out ascending.
    if (cells * 4 >= grid.cellStart.size() && total > stamps.size() / 2) {
        // Most of the grid: a pass over the items beats sorting them.
        std::fill(stamps.begin(), stamps.end(), stamp_ - 1);
        for (int r = r0; r <= r1; ++r) {
            const std::size_t rowBase = static_cast<std::size_t>(r) * grid.columns;
            for (std::size_t i = grid.cellStart[rowBase + c0]; i < grid.cellStart[rowBase + c1 + 1]; ++i)
                stamps[grid.items[i]] = stamp_;
        }
        for (std::size_t i = 0; i < stamps.size(); ++i) {
            if (stamps[i] == stamp_) out.push_back(static_cast<std::uint32_t>(i));
        }
        return;
    }
    for (int r = r0; r <= r1; ++r) {
        const std::size_t rowBase = static_cast<std::size_t>(r) * grid.columns;
        for (std::size_t i = grid.cellStart[rowBase + c0]; i < grid.cellStart[rowBase + c1 + 1]; ++i) {
            const std::uint32_t item = grid.items[i];
            // An edge crossing several cells in the range is reported once.
            if (stamps[item] == stamp_) continue;
            stamps[item] = stamp_;
            out.push_back(item);
        }
    }
    std::sort(out.begin(), out.end());
}

void GraphScene::queryNodes(const QRectF& world, std::vector<std::uint32_t>& out) const {
    // Nodes sit in their centre's cell, so the rectangle grows by the largest radius to catch
    // discs that only overlap it.
    const double pad = maxRadius_;
    collect(nodeGrid_, world.adjusted(-pad, -pad, pad, pad), nodeStamps_, out);
}

// Padding needed for edge queries: the largest rim offset plus the arrow gap plus the widest bend.
// Example: at scale 0.5 that is maxRadius_ + 4 + 80 world units.
double GraphScene::edgePathReach(double scale) const {
    if (!(std::isfinite(scale) && scale > 0)) scale = 1;
    // A bent edge runs at most 16 + 24 beside the line between its centres.
    return maxRadius_ + kArrowGap + (kBendShift + kBendControl) / scale;
}

void GraphScene::queryEdges(const QRectF& world, double pad, double scale, std::vector<std::uint32_t>& out) const {
    collect(edgeGrid_, world.adjusted(-pad, -pad, pad, pad), edgeStamps_, out);
    if (loops_.empty()) return;
    if (!(std::isfinite(scale) && scale > 0)) scale = 1;
    // Loops are few; each reaches r + 86 + 122 past its node.
    const double reach = pad + maxRadius_ + (kLoopReach + kLoopLift) / scale;
    const QRectF grown = world.adjusted(-reach, -reach, reach, reach);
    const std::size_t before = out.size();
    for (std::uint32_t loop : loops_) {
        const NodeItem& n = nodes_[edges_[loop].from];
        if (grown.contains(QPointF(n.x, n.y)) && edgeStamps_[loop] != stamp_) out.push_back(loop);
    }
    // Re-sorting after appending loops keeps the output ascending, like collect() returns it.
    if (out.size() != before) std::sort(out.begin(), out.end());
}

// Uses the cached positions and radii, so the result reflects the last sync() rather than the live
// state.
std::optional<EdgeGeometry> GraphScene::geometryOf(std::uint32_t index, double scale) const {
    const EdgeItem& e = edges_[index];
    const NodeItem& a = nodes_[e.from];
    const NodeItem& b = nodes_[e.to];
    return edgeGeometryBetween({a.x, a.y}, a.radius, {b.x, b.y}, b.radius, e.from == e.to, e.bendSign, scale);
}

// Returns the index of the node whose centre is nearest to the screen point, among nodes within
// their own radius plus the hit tolerance. It returns −1 for an empty scene, an unusable scale, or
// no hit.
int GraphScene::findNodeAt(const ViewState& view, double x, double y) const {
    if (nodes_.empty() || !(std::isfinite(view.scale) && view.scale > 0)) return -1;
    const QPointF p = screenToWorld(view, x, y);
    // The tolerance is given in screen pixels and converted to world units at the current zoom.
    const double tolerance = NODE_HIT_TOLERANCE_PX / view.scale;
    std::vector<std::uint32_t> candidates;
    collect(nodeGrid_, QRectF(p, p).adjusted(-maxRadius_ - tolerance, -maxRadius_ - tolerance,
                                             maxRadius_ + tolerance, maxRadius_ + tolerance),
            nodeStamps_, candidates);
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::uint32_t i : candidates) {
        const NodeItem& n = nodes_[i];
        const double d = std::hypot(p.x() - n.x, p.y() - n.y);
        // The strict < keeps the lower index when two nodes are the same distance away.
        if (d <= n.radius + tolerance && d < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

// Same pattern as findNodeAt, but the distance is taken to each candidate's drawn path. The query
// pads by edgePathReach so bent edges and loops away from the centre line are still candidates.
int GraphScene::findEdgeAt(const ViewState& view, double x, double y) const {
    if (edges_.empty() || !(std::isfinite(view.scale) && view.scale > 0)) return -1;
    const QPointF p = screenToWorld(view, x, y);
    const double tolerance = EDGE_HIT_TOLERANCE_PX / view.scale;
    std::vector<std::uint32_t> candidates;
    queryEdges(QRectF(p, p), edgePathReach(view.scale) + tolerance, view.scale, candidates);
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::uint32_t i : candidates) {
        const std::optional<EdgeGeometry> geometry = geometryOf(i, view.scale);
        // Edges between coincident centres have no geometry and cannot be hit.
        if (!geometry) continue;
        const double d = distanceToEdgeGeometry(*geometry, p);
        if (d <= tolerance && d < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace zarev::wb
