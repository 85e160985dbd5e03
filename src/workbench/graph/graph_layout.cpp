/*
 * Computes x and y for every record in a node map from the edges between them, then persists
 * positions from `state`. Nodes get dense indexes in map order. Edges with both ends present
 * become undirected, outgoing and incoming adjacency lists. Connected components are found
 * depth-first and sorted. Each component then gets flow levels from an in-degree queue and becomes
 * a box of columns, and boxes are packed left to right, wrapping into rows at the width limit.
 * Per-node scratch vectors are shared by all components and reset for each component's members
 * before use; the lock functions gate autoLayoutGraph and supply the button texts.
 */
#include "workbench/graph/graph_layout.h"

#include "common/collation.h"
#include "workbench/graph/node_positions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace zarev::wb {

std::string_view normalizeAutoLayoutMode(std::string_view mode) {
    // Only the input character is lowered, since the literal is already lower case; "FLOW" and
    // "Flow" match, while "flows" fails the size check.
    const bool flow = mode.size() == 4 && std::equal(mode.begin(), mode.end(), "flow", [](char a, char b) {
                          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                      });
    return flow ? AUTO_LAYOUT_MODE_FLOW : AUTO_LAYOUT_MODE_INVESTIGATION;
}

namespace {

// Infinity marks "no activity", so std::min over times leaves it unchanged for a node or component
// without any, and compareActivity treats it as absent.
constexpr double kNoTime = std::numeric_limits<double>::infinity();
// Sentinel for a node not yet put in a component and the starting value of a component's least
// rank.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Adjacency lists in one array: the list of node v is items[start[v]..start[v + 1]).
struct Lists {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> items;
    std::size_t size(std::uint32_t v) const { return start[v + 1] - start[v]; }
    const std::uint32_t* begin(std::uint32_t v) const { return items.data() + start[v]; }
    const std::uint32_t* end(std::uint32_t v) const { return items.data() + start[v + 1]; }
};

// Lists built from (owner, item) pairs, each owner's items in pair order.
Lists buildLists(std::size_t n, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
    // A counting sort: start[owner + 1] counts each owner's pairs, a running sum turns counts into
    // offsets, and `fill` hands out slots. For n = 2 and pairs (1,a),(0,b),(1,c), start ends as
    // [0,1,3] and items as [b,a,c]. Every owner must be below n.
    Lists lists;
    lists.start.assign(n + 1, 0);
    for (const auto& [owner, item] : pairs) ++lists.start[owner + 1];
    for (std::size_t v = 0; v < n; ++v) lists.start[v + 1] += lists.start[v];
    lists.items.resize(pairs.size());
    std::vector<std::uint32_t> fill(lists.start.begin(), lists.start.end() - 1);
    for (const auto& [owner, item] : pairs) lists.items[fill[owner]++] = item;
    return lists;
}

// One connected component: its nodes plus the keys componentBefore sorts on, filled after the
// depth-first pass.
struct Component {
    std::vector<std::uint32_t> nodes;  // visiting order
    bool holdsSelected = false;
    double firstActivity = kNoTime;
    std::uint32_t leastRank = kNone;
};

// The earlier first activity first; one with a time before one without.
int compareActivity(double a, double b) {
    const bool hasA = a != kNoTime;
    const bool hasB = b != kNoTime;
    if (hasA != hasB) return hasA ? -1 : 1;
    if (hasA && a != b) return a < b ? -1 : 1;
    return 0;
}

// compareLayoutComponents
bool componentBefore(const Component& a, const Component& b, bool investigation) {
    // A strict ordering for std::stable_sort; components equal on every key keep their discovery
    // order.
    if (investigation) {
        if (a.holdsSelected != b.holdsSelected) return a.holdsSelected;
        if (const int c = compareActivity(a.firstActivity, b.firstActivity); c != 0) return c < 0;
    }
    if (a.nodes.size() != b.nodes.size()) return a.nodes.size() > b.nodes.size();
    return a.leastRank < b.leastRank;
}

// Looks up the selected id in the map being laid out first, then in the published graph, because
// `nodes` need not be state.graph.nodes; empty when nothing is selected or the id is in neither.
std::string_view selectedAddress(const State& state, const OrderedMap<std::string, GraphNode>& nodes) {
    const std::string& id = state.view.selectedNodeId;
    if (id.empty()) return {};
    if (const GraphNode* node = nodes.get(id)) return node->address;
    if (const GraphNode* node = state.graph.nodes.get(id)) return node->address;
    return {};
}

}  // namespace

void autoLayoutGraphData(State& state, OrderedMap<std::string, GraphNode>& nodes,
                         const OrderedMap<std::string, GraphEdge>& edges, const AutoLayoutOptions& options) {
    if (nodes.empty()) return;
    // An explicit option wins over the setting; any mode other than "flow" in any case counts as
    // investigation.
    const bool investigation = normalizeAutoLayoutMode(options.mode.empty() ? std::string_view(state.settings.autoLayoutMode)
                                                                            : std::string_view(options.mode)) ==
                               AUTO_LAYOUT_MODE_INVESTIGATION;

    std::vector<GraphNode*> records;
    std::vector<std::string_view> ids;
    records.reserve(nodes.size());
    ids.reserve(nodes.size());
    std::unordered_map<std::string_view, std::uint32_t> indexById;
    indexById.reserve(nodes.size() * 2);
    for (auto& [id, node] : nodes) {
        indexById.emplace(id, static_cast<std::uint32_t>(records.size()));
        records.push_back(&node);
        ids.push_back(id);
    }
    const std::size_t n = records.size();

    // Edges with both ends in the map, in edge order.
    struct Link {
        std::uint32_t from;
        std::uint32_t to;
        double timeMin;
    };
    std::vector<Link> links;
    links.reserve(edges.size());
    for (const auto& [edgeId, edge] : edges) {
        const auto from = indexById.find(edge.from);
        const auto to = indexById.find(edge.to);
        // Edges naming a node absent from `nodes` are dropped; parallel edges stay as separate
        // links.
        if (from == indexById.end() || to == indexById.end()) continue;
        links.push_back({from->second, to->second, edge.timeMin});
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    pairs.reserve(links.size() * 2);
    for (const Link& link : links) {
        pairs.emplace_back(link.from, link.to);
        pairs.emplace_back(link.to, link.from);
    }
    // The undirected lists hold each link in both directions, so a self-loop appears twice in its
    // own node's list.
    const Lists undirected = buildLists(n, pairs);
    pairs.clear();
    for (const Link& link : links) pairs.emplace_back(link.from, link.to);
    const Lists outgoing = buildLists(n, pairs);
    pairs.clear();
    for (const Link& link : links) pairs.emplace_back(link.to, link.from);
    const Lists incoming = buildLists(n, pairs);
    pairs = {};

    // Ranks are the last tie-break in both the component sort and the column sort, the smaller
    // rank first.
    const std::vector<std::uint32_t> ranks = localeRanks(ids);
    std::vector<double> firstActivity(n, kNoTime);
    for (std::size_t v = 0; v < n; ++v) {
        for (const double t : records[v]->times) firstActivity[v] = std::min(firstActivity[v], t);
    }

    // Components, depth-first with an explicit stack; a node is marked when pushed.
    std::vector<Component> components;
    std::vector<std::uint32_t> componentOf(n, kNone);
    std::vector<std::uint32_t> stack;
    // A node is marked when pushed, not when popped, so each node enters the stack once;
    // component.nodes is in pop order.
    for (std::uint32_t s = 0; s < n; ++s) {
        if (componentOf[s] != kNone) continue;
        const auto c = static_cast<std::uint32_t>(components.size());
        Component& component = components.emplace_back();
        componentOf[s] = c;
        stack.push_back(s);
        while (!stack.empty()) {
            const std::uint32_t v = stack.back();
            stack.pop_back();
            component.nodes.push_back(v);
            for (const std::uint32_t* w = undirected.begin(v); w != undirected.end(v); ++w) {
                if (componentOf[*w] != kNone) continue;
                componentOf[*w] = c;
                stack.push_back(*w);
            }
        }
    }
    const std::string_view selected = selectedAddress(state, nodes);
    for (Component& component : components) {
        for (const std::uint32_t v : component.nodes) {
            component.firstActivity = std::min(component.firstActivity, firstActivity[v]);
            component.leastRank = std::min(component.leastRank, ranks[v]);
            // Matched by address, so every component holding a node with the selected address
            // counts as holding the selection.
            if (!selected.empty() && records[v]->address == selected) component.holdsSelected = true;
        }
    }
    // Edge times also pull a component's first activity earlier; both ends of a link share one
    // component, so `from` alone picks it. Non-finite times are skipped.
    for (const Link& link : links) {
        Component& component = components[componentOf[link.from]];
        if (std::isfinite(link.timeMin)) {
            component.firstActivity = std::min(component.firstActivity, link.timeMin);
        }
    }
    std::vector<std::uint32_t> componentOrder(components.size());
    for (std::uint32_t c = 0; c < components.size(); ++c) componentOrder[c] = c;
    // Sorting indexes keeps componentOf valid; equal components stay in discovery order.
    std::stable_sort(componentOrder.begin(), componentOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
        return componentBefore(components[a], components[b], investigation);
    });

    // Scratch per node, reused by every component.
    std::vector<std::int64_t> level(n, 0);
    std::vector<std::int64_t> inDegree(n, 0);
    std::vector<char> processed(n, 0);
    std::vector<double> barycentre(n, 0);
    std::vector<char> hasBarycentre(n, 0);
    std::vector<std::uint32_t> columnIndex(n, 0);  // dense level
    std::vector<std::uint32_t> rowIndex(n, 0);     // place in its column's final order
    std::vector<std::uint32_t> queue;

    double cursorX = 0;
    double cursorY = 0;
    double rowHeight = 0;
    for (const std::uint32_t c : componentOrder) {
        const std::vector<std::uint32_t>& members = components[c].nodes;

        // assignLevels: edges inside a component have both ends in it.
        for (const std::uint32_t v : members) {
            // All incoming edges of a member come from inside its component, so the in-degree
            // needs no filtering.
            level[v] = 0;
            processed[v] = 0;
            inDegree[v] = static_cast<std::int64_t>(incoming.size(v));
        }
        queue.clear();
        for (const std::uint32_t v : members) {
            if (inDegree[v] == 0) queue.push_back(v);
        }
        // With no source, every member is queued in order and each starts at level 0. Nodes on a
        // cycle fed by sources never reach in-degree zero and are never processed; they keep the
        // level their processed predecessors gave them.
        if (queue.empty()) queue = members;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint32_t v = queue[head];
            if (processed[v]) continue;
            processed[v] = 1;
            for (const std::uint32_t* w = outgoing.begin(v); w != outgoing.end(v); ++w) {
                // A node ends one level past its deepest processed predecessor.
                level[*w] = std::max(level[*w], level[v] + 1);
                if (--inDegree[*w] <= 0) queue.push_back(*w);
            }
        }
        // Levels are compacted into dense column indexes, e.g. levels {0, 2, 5} become columns 0,
        // 1 and 2.
        std::vector<std::int64_t> distinct;
        distinct.reserve(members.size());
        for (const std::uint32_t v : members) distinct.push_back(level[v]);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        std::vector<std::vector<std::uint32_t>> columns(distinct.size());
        for (const std::uint32_t v : members) {
            const auto dense = static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), level[v]) -
                                                          distinct.begin());
            columnIndex[v] = dense;
            columns[dense].push_back(v);
        }
        std::size_t rows = 1;
        for (const auto& column : columns) rows = std::max(rows, column.size());
        // For 3 columns and a tallest column of 4 nodes, the box is 3*260+220 = 1000 wide and
        // 4*84+220 = 556 tall.
        const double boxWidth = static_cast<double>(std::max<std::size_t>(1, columns.size())) * LAYOUT_COL_GAP +
                                2 * LAYOUT_OUTER_PAD;
        const double boxHeight = static_cast<double>(rows) * LAYOUT_ROW_GAP + 2 * LAYOUT_OUTER_PAD;

        // Wrapping happens only when the row already holds a box, so a box wider than the limit
        // gets a row of its own instead of looping.
        if (cursorX > 0 && cursorX + boxWidth > LAYOUT_ROW_WIDTH_LIMIT) {
            cursorX = 0;
            cursorY += rowHeight + LAYOUT_COMPONENT_GAP_Y;
            rowHeight = 0;
        }
        rowHeight = std::max(rowHeight, boxHeight);

        for (std::uint32_t col = 0; col < columns.size(); ++col) {
            std::vector<std::uint32_t>& column = columns[col];
            // Barycentres read rowIndex of the previous column, written by the previous iteration,
            // so columns must be placed left to right. Incoming neighbours at rows 0 and 3 give
            // 1.5.
            if (col > 0) {
                for (const std::uint32_t v : column) {
                    double sum = 0;
                    std::size_t count = 0;
                    for (const std::uint32_t* u = incoming.begin(v); u != incoming.end(v); ++u) {
                        if (columnIndex[*u] != col - 1) continue;
                        sum += rowIndex[*u];
                        ++count;
                    }
                    hasBarycentre[v] = count > 0;
                    barycentre[v] = count > 0 ? sum / static_cast<double>(count) : 0;
                }
            }
            // compareLayoutLevelNodes
            std::stable_sort(column.begin(), column.end(), [&](std::uint32_t a, std::uint32_t b) {
                if (investigation) {
                    if (const int cmp = compareActivity(firstActivity[a], firstActivity[b]); cmp != 0) return cmp < 0;
                }
                if (col > 0) {
                    // Nodes with a barycentre come before nodes without one.
                    if (hasBarycentre[a] != hasBarycentre[b]) return hasBarycentre[a] != 0;
                    if (hasBarycentre[a] && barycentre[a] != barycentre[b]) return barycentre[a] < barycentre[b];
                }
                const std::int64_t weightA = records[a]->inTx + records[a]->outTx;
                const std::int64_t weightB = records[b]->inTx + records[b]->outTx;
                if (weightA != weightB) return weightA > weightB;
                return ranks[a] < ranks[b];
            });
            // Centres the column vertically in its box: in a 556-tall box, a column of 2 gets y =
            // cursorY+236 and cursorY+320.
            const double top =
                cursorY + boxHeight / 2 - static_cast<double>(column.size() - 1) * LAYOUT_ROW_GAP / 2;
            for (std::uint32_t r = 0; r < column.size(); ++r) {
                const std::uint32_t v = column[r];
                rowIndex[v] = r;
                records[v]->x = cursorX + LAYOUT_OUTER_PAD + col * LAYOUT_COL_GAP;
                records[v]->y = top + r * LAYOUT_ROW_GAP;
            }
        }
        // The next box starts after this one's width plus the horizontal gap, even if it then
        // wraps.
        cursorX += boxWidth + LAYOUT_COMPONENT_GAP_X;
    }

    // Runs even when `nodes` is a map other than state.graph.nodes; only `state` is passed to it.
    persistNodePositions(state);
}

bool autoLayoutGraph(State& state) {
    // A locked layout is left untouched.
    if (isLayoutLocked(state)) return false;
    autoLayoutGraphData(state, state.graph.nodes, state.graph.edges);  // persists the positions too
    return true;
}

bool isLayoutLocked(const State& state) { return state.settings.layoutLocked; }

std::string_view setLayoutLocked(State& state, bool locked) {
    // Positions are saved before the lock is set, so the frozen layout is the one on screen.
    if (locked) persistNodePositions(state);
    state.settings.layoutLocked = locked;
    return locked ? LAYOUT_LOCK_ON_MESSAGE : LAYOUT_LOCK_OFF_MESSAGE;
}

LayoutLockControls layoutLockControls(const State& state) {
    // When locked, the lock button shows pressed with "Unlock layout", and Auto Layout is disabled
    // with the locked message as its tooltip.
    const bool locked = isLayoutLocked(state);
    LayoutLockControls controls;
    controls.lockPressed = locked;
    controls.lockLabel = locked ? "Unlock layout" : "Lock layout";
    controls.autoLayoutEnabled = !locked;
    controls.autoLayoutTooltip = locked ? LAYOUT_LOCKED_MESSAGE : std::string_view("Auto Layout");
    return controls;
}

}  // namespace zarev::wb
