#pragma once
// Small graphs for the renderer and canvas tests: nodes and edges written
// straight into `state.graph`, then published with every record visible.

#include "workbench/core/state.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace zarev::wb::testing {

class GraphFixture {
public:
    explicit GraphFixture(State& state) : state_(state) { state_.graph = Graph{}; }

    // A node at (x, y); `transfers` sent by it.
    GraphNode& node(const std::string& id, double x, double y, std::int64_t transfers = 0) {
        GraphNode node;
        node.id = id;
        node.address = id;
        node.x = x;
        node.y = y;
        node.outTx = transfers;
        return state_.graph.nodes.insert_or_assign(id, std::move(node)).first->second;
    }

    GraphEdge& edge(const std::string& from, const std::string& to, std::int64_t count = 1) {
        GraphEdge edge;
        edge.id = from + "->" + to;
        edge.from = from;
        edge.to = to;
        edge.tokenKey = "USDT";
        edge.count = count;
        const std::string id = edge.id;
        return state_.graph.edges.insert_or_assign(id, std::move(edge)).first->second;
    }

    // Fills the orders and visible sets from the maps; ids in `hidden` stay out.
    void publish(const std::vector<std::string>& hidden = {}) {
        Graph& g = state_.graph;
        g.nodeOrder.clear();
        g.edgeOrder.clear();
        g.visibleNodeOrder.clear();
        g.visibleEdgeOrder.clear();
        g.visibleNodeIds.clear();
        g.visibleEdgeIds.clear();
        auto shown = [&](const std::string& id) { return std::find(hidden.begin(), hidden.end(), id) == hidden.end(); };
        for (const auto& [id, node] : g.nodes) {
            g.nodeOrder.push_back(id);
            if (!shown(id)) continue;
            g.visibleNodeOrder.push_back(id);
            g.visibleNodeIds.insert(id);
        }
        for (const auto& [id, edge] : g.edges) {
            g.edgeOrder.push_back(id);
            if (!shown(id)) continue;
            g.visibleEdgeOrder.push_back(id);
            g.visibleEdgeIds.insert(id);
        }
    }

private:
    State& state_;
};

// Whether two colours differ by at most `tolerance` in every channel.
inline bool nearColor(QColor a, QColor b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of `image` near `color`.
inline int countPixelsNear(const QImage& image, QColor color, int tolerance = 24) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (nearColor(image.pixelColor(x, y), color, tolerance)) ++count;
        }
    }
    return count;
}

// The largest difference of one channel between two images of one size.
inline int maxPixelDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return worst;
}

}  // namespace zarev::wb::testing
