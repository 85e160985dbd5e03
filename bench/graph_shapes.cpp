/*
 * Builds a synthetic wb::Graph directly, without transactions, from a seeded std::mt19937_64.
 * generateGraph asks a Builder for nodes and edges in a fixed order: hubs, a core tied to the
 * hubs, hub counterparties, chains, extra core trades up to an edge target, then small separate
 * components. It takes the sample ids from node indices along the way. Builder keeps nodes and
 * edges in vectors in creation order, rejects self loops and repeated ordered pairs, and updates
 * node counters and times as each edge is accepted. finish moves everything into the Graph,
 * leaving the Builder with moved-from values.
 */
#include "graph_shapes.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_set>
#include <vector>

namespace zarev::bench {

namespace {

constexpr double kStartMs = 1.6e12;  // late 2020
constexpr double kSpanMs = 1.0e11;   // about three years

class Builder {
public:
    explicit Builder(std::uint64_t seed) : random_(seed) {}

    std::size_t addNode() {
        // Every fifth node (index 4, 9, ...) is on bsc and the others are on ethereum; the address
        // is the 40 hex characters after the colon.
        std::string id = (nodes_.size() % 5 == 4) ? "bsc:0x" : "ethereum:0x";
        static const char* hex = "0123456789abcdef";
        for (int i = 0; i < 40; ++i) id += hex[random_() % 16];
        wb::GraphNode node;
        node.id = id;
        node.address = id.substr(id.find(':') + 1);
        node.chainCode = "evm";
        nodes_.push_back(std::move(node));
        return nodes_.size() - 1;
    }

    // A transfer count: mostly 1 to 3, now and then hundreds.
    std::int64_t drawCount() {
        const double u = std::uniform_real_distribution<double>(0, 1)(random_);
        // floor(u^-1.4) gives a heavy tail: u = 0.9 gives 1, u = 0.5 gives 2 and u = 0.01 gives
        // 630. The max keeps the count at least 1.
        return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(std::pow(u, -1.4))));
    }

    bool addEdge(std::size_t from, std::size_t to) {
        // The key from * 1000003 + to is unique while to stays below 1000003. Counters and times
        // change only for accepted edges.
        if (from == to || !pairs_.insert(from * 1'000'003ull + to).second) return false;
        // Counts are capped at 2000. Multiples of 3 become ETH edges and the rest become USDT.
        const std::int64_t count = std::min<std::int64_t>(drawCount(), 2'000);
        wb::GraphEdge edge;
        edge.from = nodes_[from].id;
        edge.to = nodes_[to].id;
        edge.id = edge.from + "->" + edge.to;
        edge.tokenKey = count % 3 ? "USDT" : "ETH";
        edge.count = count;
        edge.valueCount = count;
        edge.totalValue = static_cast<double>(count) * (1 + static_cast<double>(random_() % 10'000) / 7.0);
        const double first = kStartMs + std::uniform_real_distribution<double>(0, kSpanMs)(random_);
        edge.timeMin = first;
        // 3.6e6 ms is one hour, so an edge spans one hour per transfer.
        edge.timeMax = first + static_cast<double>(count) * 3.6e6;
        // The node records keep up to a few times per edge, as the transfers give them.
        for (std::int64_t k = 0; k < std::min<std::int64_t>(count, 4); ++k) {
            const double t = first + static_cast<double>(k) * 3.6e6;
            nodes_[from].times.push_back(t);
            nodes_[to].times.push_back(t);
        }
        nodes_[from].outTx += count;
        nodes_[to].inTx += count;
        ++nodes_[from].outDegree;
        ++nodes_[to].inDegree;
        edges_.push_back(std::move(edge));
        return true;
    }

    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
    // Skewed towards the start of [lo, hi): busier addresses come first.
    std::size_t pickSkewed(std::size_t lo, std::size_t hi) {
        const double u = std::uniform_real_distribution<double>(0, 1)(random_);
        // Cubing u packs the draws toward lo: u = 0.5 lands at one eighth of the range, and half
        // of all draws fall in the first eighth.
        return lo + static_cast<std::size_t>(std::floor(u * u * u * static_cast<double>(hi - lo)));
    }
    std::size_t nodeCount() const { return nodes_.size(); }
    std::size_t edgeCount() const { return edges_.size(); }
    const std::string& idOf(std::size_t node) const { return nodes_[node].id; }

    // After this call the Builder must not be used again. Every node and edge is made visible, and
    // the visible orders equal the full ones.
    wb::Graph finish() {
        wb::Graph graph;
        graph.nodes.reserve(nodes_.size());
        graph.edges.reserve(edges_.size());
        for (auto& node : nodes_) {
            graph.nodeOrder.push_back(node.id);
            graph.visibleNodeIds.insert(node.id);
            const std::string id = node.id;  // the map keeps its own copy of the key
            graph.nodes.insert_or_assign(id, std::move(node));
        }
        for (auto& edge : edges_) {
            graph.edgeOrder.push_back(edge.id);
            graph.visibleEdgeIds.insert(edge.id);
            const std::string id = edge.id;
            graph.edges.insert_or_assign(id, std::move(edge));
        }
        graph.visibleNodeOrder = graph.nodeOrder;
        graph.visibleEdgeOrder = graph.edgeOrder;
        return graph;
    }

private:
    std::mt19937_64 random_;
    std::vector<wb::GraphNode> nodes_;
    std::vector<wb::GraphEdge> edges_;
    std::unordered_set<std::uint64_t> pairs_;
};

}  // namespace

GraphSample generateGraph(const GraphShape& shape, std::uint64_t seed) {
    Builder b(seed);
    GraphSample sample;

    // The large component: hubs, then the core, then the hubs' counterparties
    // and the chains.
    const std::size_t mainNodes = shape.nodes - shape.smallComponentNodes;
    std::vector<std::size_t> hubs;
    for (std::size_t h = 0; h < shape.hubs; ++h) hubs.push_back(b.addNode());
    // The core gets whatever node budget is left after hubs, counterparties and chain nodes.
    const std::size_t coreSize = mainNodes - shape.hubs - shape.hubs * shape.counterpartiesPerHub -
                                 shape.chains * shape.chainLength;
    const std::size_t coreBegin = b.nodeCount();
    for (std::size_t i = 0; i < coreSize; ++i) b.addNode();
    const std::size_t coreEnd = b.nodeCount();
    // One edge from each core address to a random hub ties the core and the hubs into one
    // component.
    for (std::size_t i = coreBegin; i < coreEnd; ++i) b.addEdge(i, hubs[b.pick(hubs.size())]);
    for (std::size_t h = 0; h < hubs.size(); ++h) {
        for (std::size_t k = 0; k < shape.counterpartiesPerHub; ++k) {
            const std::size_t party = b.addNode();
            // Deposits and withdrawals; some counterparties do both.
            if (k % 3 != 0) b.addEdge(party, hubs[h]);
            if (k % 3 != 1) b.addEdge(hubs[h], party);
            if (k % 17 == 0) b.addEdge(party, coreBegin + b.pickSkewed(0, coreSize));
        }
    }
    for (std::size_t c = 0; c < shape.chains; ++c) {
        // Odd chains start at a hub and even ones at a random core address; each hop adds a fresh
        // node.
        std::size_t previous = c % 2 ? hubs[c % hubs.size()] : coreBegin + b.pick(coreSize);
        for (std::size_t k = 0; k < shape.chainLength; ++k) {
            const std::size_t next = b.addNode();
            b.addEdge(previous, next);
            // Fires at hops 4, 13, 22, 31 and every ninth hop after that.
            if (k % 9 == 4) b.addEdge(next, hubs[b.pick(hubs.size())]);  // a peel back to an exchange
            previous = next;
        }
        // chainEndId is the last node of chain 1, the first chain that starts at a hub.
        if (c == 1) sample.chainEndId = b.idOf(previous);
    }
    // Leaves room for the small components, estimated at one and a half edges per node.
    const std::size_t mainEdgesTarget = shape.edges - shape.smallComponentNodes * 3 / 2;
    // Rejected pairs do not raise edgeCount, so the loop keeps drawing until enough distinct pairs
    // are accepted.
    while (b.edgeCount() < mainEdgesTarget) {
        // The core trades among itself and with the hubs, busiest addresses most.
        const std::size_t from = coreBegin + b.pickSkewed(0, coreSize);
        const std::size_t to = b.pick(10) == 0 ? hubs[b.pick(hubs.size())] : coreBegin + b.pickSkewed(0, coreSize);
        b.addEdge(from, to);
    }

    // Small components of 2 to 30 nodes: a chain with a few extra links.
    const std::size_t smallBegin = b.nodeCount();
    while (b.nodeCount() < shape.nodes) {
        // Sizes run from 2 to 30, trimmed so the last component ends exactly at shape.nodes.
        const std::size_t size = std::min<std::size_t>(2 + b.pickSkewed(0, 29), shape.nodes - b.nodeCount());
        const std::size_t first = b.nodeCount();
        for (std::size_t k = 0; k < size; ++k) b.addNode();
        // Each node after the first links from a random earlier node of its own component, so the
        // component is connected. The next loop adds links back that form cycles.
        for (std::size_t k = 1; k < size; ++k) b.addEdge(first + b.pick(k), first + k);
        for (std::size_t k = 0; k + 2 < size; k += 2) b.addEdge(first + k + 2, first + b.pick(k + 1));
    }
    sample.hubId = b.idOf(hubs[0]);
    sample.coreId = b.idOf(coreBegin + coreSize / 2);
    // isolatedId is the first node of the first small component, outside the large one.
    sample.isolatedId = b.idOf(smallBegin);
    sample.graph = b.finish();
    return sample;
}

}  // namespace zarev::bench
