/*
 * Fills `state.graph` with a synthetic graph for the renderer benchmarks. It adds three datasets,
 * places nodes on a jittered grid of columns and rows, and draws edges from one seeded
 * `mt19937_64`, mostly towards the next column. It then marks every node and edge visible in
 * creation order. The result depends on the exact sequence of draws from `rng`, so reordering,
 * adding or removing any draw changes the generated graph.
 */
#include "render_graphs.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <unordered_set>

namespace zarev::bench {

void generateRenderGraph(wb::State& state, std::size_t nodeCount, std::size_t edgeCount, std::uint64_t seed) {
    using namespace wb;
    std::mt19937_64 rng(seed);
    // Resets the graph first, so that calling this twice on one State gives a fresh graph rather
    // than adding to the earlier one.
    state.graph = Graph{};
    Graph& graph = state.graph;
    for (std::int64_t id = 1; id <= 3; ++id) {
        DatasetRecord dataset;
        dataset.id = id;
        dataset.name = "dataset-" + std::to_string(id);
        // `DATASET_COLORS` is indexed by id - 1, so it must hold at least three entries.
        dataset.color = std::string(DATASET_COLORS[static_cast<std::size_t>(id - 1)]);
        graph.datasetById.emplace(id, dataset);
    }
    // Columns and rows in the proportions of a wide screen.
    const auto columns = static_cast<std::size_t>(std::max(1.0, std::round(std::sqrt(0.438 * nodeCount))));
    // Columns come out near round(sqrt(0.438·n)), with at least one, and rows is the ceiling of n
    // / columns. For example, n = 5000 gives round(46.8) = 47 columns and (5000 + 46) / 47 = 107
    // rows, so the last column is only partly filled.
    const std::size_t rows = (nodeCount + columns - 1) / columns;
    // ±18 world units of jitter keeps nodes off a perfect grid while staying well inside the 260 ×
    // 84 spacing.
    std::uniform_real_distribution<double> jitter(-18, 18);
    std::vector<std::string> ids;
    ids.reserve(nodeCount);
    for (std::size_t i = 0; i < nodeCount; ++i) {
        GraphNode node;
        char address[64];
        // The first 16 hex digits are the index i, which keeps addresses unique even if the 48
        // random bits repeat.
        std::snprintf(address, sizeof address, "0x%016llx%024llx", static_cast<unsigned long long>(i),
                      static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
        node.address = address;
        node.chainCode = "evm";
        node.id = "ethereum:" + node.address;
        node.datasets = {static_cast<std::int64_t>(1 + i % 3)};
        node.inTx = static_cast<std::int64_t>(rng() % 40);
        node.outTx = static_cast<std::int64_t>(rng() % 40);
        if (i % 50 == 0) node.userLabel = "Exchange " + std::to_string(i / 50);
        // Nodes fill the grid column-major, so consecutive indices run down one column. The edge
        // code below inverts this as index / rows and index % rows. For example, with 107 rows, i
        // = 250 lands in column 2, row 36.
        const std::size_t column = i / rows;
        const std::size_t row = i % rows;
        node.x = column * 260.0 + jitter(rng);
        node.y = row * 84.0 + jitter(rng);
        // The id is copied into `ids` before `node` is moved from, since a moved-from string may
        // be emptied.
        ids.push_back(node.id);
        graph.nodes.insert_or_assign(ids.back(), std::move(node));
    }
    static const char* tokens[] = {"USDT", "ETH", "USDC", "DAI", "WBTC", "UNKNOWN"};
    std::unordered_set<std::string> edgeIds;
    edgeIds.reserve(edgeCount * 2);
    auto addEdge = [&](std::size_t from, std::size_t to) {
        std::string id = ids[from] + "->" + ids[to];
        // A repeated directed pair is rejected by its id before any draw from `rng`, and the false
        // return lets the caller skip the opposite-pair step.
        if (!edgeIds.insert(id).second) return false;
        GraphEdge edge;
        edge.id = id;
        edge.from = ids[from];
        edge.to = ids[to];
        edge.tokenKey = tokens[rng() % 6];
        edge.displayToken = edge.tokenKey;
        // The count is 1 + floor(e^u) for u in [0, 5), so it runs from 2 to 149 and is skewed
        // towards small values. For example, u = 2.3 gives 1 + 9 = 10.
        edge.count = 1 + static_cast<std::int64_t>(std::floor(std::exp(std::uniform_real_distribution<double>(0, 5)(rng))));
        edge.displayAmountText = std::to_string(edge.count * 17) + " " + edge.tokenKey;
        edge.displayTimeText = "2024-03-0" + std::to_string(1 + rng() % 9);
        // `edgeOrder` keeps insertion order, which later becomes the visible edge order.
        graph.edgeOrder.push_back(id);
        graph.edges.insert_or_assign(id, std::move(edge));
        return true;
    };
    std::size_t attempts = 0;
    // The attempt cap of 4 · edgeCount stops the loop when duplicates keep getting rejected, so
    // fewer edges than asked for can result. An opposite pair can also end the loop one edge past
    // edgeCount.
    while (graph.edges.size() < edgeCount && attempts < edgeCount * 4) {
        ++attempts;
        const std::size_t from = rng() % nodeCount;
        const std::size_t roll = rng() % 100;
        std::size_t to;
        // Roll 0–1 (2%) makes a self-loop, 2–7 (6%) a long flow, and 8–99 (92%) a local flow.
        if (roll < 2) {
            to = from;  // self-loop
        } else if (roll < 8) {
            // A longer flow: up to eight columns and forty rows away, like a hub
            // reaching into the neighbouring levels of its component.
            const long column = static_cast<long>(from / rows) + static_cast<long>(rng() % 17) - 8;
            // Offsets run from −8 to +8 columns and from −40 to +40 rows, clamped into the grid.
            // The min with nodeCount − 1 catches cells of the last, partly filled column.
            const long row = static_cast<long>(from % rows) + static_cast<long>(rng() % 81) - 40;
            to = std::min(nodeCount - 1,
                          static_cast<std::size_t>(std::clamp(column, 0L, static_cast<long>(columns) - 1)) * rows +
                              static_cast<std::size_t>(std::clamp(row, 0L, static_cast<long>(rows) - 1)));
        } else {
            const std::size_t column = from / rows;
            // The target stays in the same column with chance 1/3, otherwise it moves to the next
            // column, capped at the last one. The row moves by −5 to +5.
            const std::size_t nextColumn = std::min(columns - 1, column + (rng() % 3 == 0 ? 0 : 1));
            const long row = static_cast<long>(from % rows) + static_cast<long>(rng() % 11) - 5;
            to = std::min(nodeCount - 1, nextColumn * rows + static_cast<std::size_t>(std::clamp(row, 0L, static_cast<long>(rows) - 1)));
        }
        // A non-self-loop draw that lands back on its source is dropped. This happens through
        // clamping or a same-column pick with zero row offset.
        if (to == from && roll >= 2) continue;
        if (!addEdge(from, to)) continue;
        // Only rolls 20, 40, 60 and 80 reach this point, because roll 0 is a self-loop. That is
        // about 4% of the draws, and each adds the reverse edge unless it already exists.
        if (roll % 20 == 0 && to != from) addEdge(to, from);  // an opposite pair
    }
    graph.nodeOrder = ids;
    graph.visibleNodeOrder = ids;
    graph.visibleNodeIds.insert(ids.begin(), ids.end());
    graph.visibleEdgeOrder = graph.edgeOrder;
    graph.visibleEdgeIds.insert(graph.edgeOrder.begin(), graph.edgeOrder.end());
}

}  // namespace zarev::bench
