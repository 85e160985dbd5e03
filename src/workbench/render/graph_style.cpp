/*
 * Turns graph state and theme settings into drawing values: colours, fonts, node radii and shapes,
 * edge thickness and arrow sizes, and node labels. Colour strings are parsed by
 * parseCanvasHexColor and written back by colorToHex, so a stored colour comes out as lowercase
 * "#rrggbb" whatever form it had. Node and edge colours are picked by a fixed precedence: a
 * per-item style override, then special node kinds, then dataset or token colours, then a theme
 * default. Lookups of overrides, manual nodes and trace paths check for emptiness before
 * searching.
 */
#include "workbench/render/graph_style.h"

#include "workbench/core/constants.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/node_identity.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

namespace zarev::wb {

namespace {

// Returns −1 for any character that is not a hex digit, which parseCanvasHexColor treats as a
// reject.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Skips the lookup entirely when no node has an override; returns null when this node has none.
const NodeStyleOverride* styleOverrideOf(const State& state, const GraphNode& node) {
    if (state.nodeStyleOverrides.empty()) return nullptr;
    return state.nodeStyleOverrides.get(node.id);
}

// The dataset colour of the node: its dataset with the smallest id.
std::string datasetColorOf(const State& state, const GraphNode& node) {
    // Takes the smallest dataset id, e.g. datasets {7, 3, 9} give 3; a node with no datasets, an
    // unknown dataset or an unparseable colour yields an empty string.
    bool found = false;
    std::int64_t best = 0;
    for (std::int64_t id : node.datasets) {
        if (!found || id < best) {
            best = id;
            found = true;
        }
    }
    if (!found) return {};
    auto it = state.graph.datasetById.find(best);
    if (it == state.graph.datasetById.end()) return {};
    const QColor color = parseCanvasHexColor(it->second.color);
    return color.isValid() ? colorToHex(color) : std::string();
}

}  // namespace

QColor parseCanvasHexColor(std::string_view text) {
    text = trimmed(text);
    // Only "#rgb" and "#rrggbb" are accepted after trimming; anything else, including an empty
    // string, gives an invalid QColor.
    if (text.size() != 4 && text.size() != 7) return {};
    if (text[0] != '#') return {};
    int digits[6];
    const std::size_t n = text.size() - 1;
    for (std::size_t i = 0; i < n; ++i) {
        digits[i] = hexDigit(text[i + 1]);
        if (digits[i] < 0) return {};
    }
    // Short form repeats each digit: "#a3f" becomes (170, 51, 255), because each digit times 17
    // equals that digit written twice.
    if (n == 3) return QColor(digits[0] * 17, digits[1] * 17, digits[2] * 17);
    return QColor(digits[0] * 16 + digits[1], digits[2] * 16 + digits[3], digits[4] * 16 + digits[5]);
}

QColor hexToRgba(std::string_view hex, double alpha) {
    QColor color = parseCanvasHexColor(hex);
    // An unparseable colour falls back to a fixed grey-blue so callers always get a valid colour;
    // alpha is clamped to 0..1.
    if (!color.isValid()) color = QColor(50, 60, 70);
    color.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return color;
}

// Alpha is dropped; (31, 44, 64) becomes "#1f2c40".
std::string colorToHex(const QColor& color) {
    static const char* digits = "0123456789abcdef";
    std::string out = "#000000";
    const int channels[3] = {color.red(), color.green(), color.blue()};
    for (int i = 0; i < 3; ++i) {
        out[1 + 2 * i] = digits[(channels[i] >> 4) & 15];
        out[2 + 2 * i] = digits[channels[i] & 15];
    }
    return out;
}

RenderTheme makeRenderTheme(bool dark, std::string_view accentHex, double fontScale) {
    RenderTheme theme;
    theme.dark = dark;
    // Zero, negative or NaN font scales become 1, since NaN > 0 is false.
    theme.fontScale = fontScale > 0 ? fontScale : 1;
    theme.tokens["--surface"] = dark ? "#1f2c40" : "#fbfdff";
    theme.tokens["--line-strong"] = dark ? "#5d7496" : "#bfcee3";
    theme.tokens["--line"] = dark ? "#3c4f6b" : "#d9e3f1";
    theme.tokens["--muted"] = dark ? "#9fb0c9" : "#65748b";
    const QColor accent = parseCanvasHexColor(accentHex);
    // An accent that does not parse is replaced by the mode's default accent rather than stored as
    // given.
    theme.tokens["--accent"] = accent.isValid() ? colorToHex(accent) : (dark ? "#78a6ff" : "#2f65e8");
    return theme;
}

QColor themeTokenFallback(const RenderTheme& theme, std::string_view token) {
    struct Fallback {
        const char* light;
        const char* dark;
    };
    static const std::map<std::string_view, Fallback> fallbacks = {
        {"--surface", {"#fcfcfa", "#1f2c40"}},     {"--line-strong", {"#97978f", "#5d7496"}},
        {"--line", {"#bcbcb4", "#3c4f6b"}},        {"--muted", {"#66665f", "#9fb0c9"}},
        {"--accent", {"#2f65e8", "#78a6ff"}},
    };
    auto it = fallbacks.find(token);
    // Tokens outside this table give an invalid QColor.
    if (it == fallbacks.end()) return {};
    return parseCanvasHexColor(theme.dark ? it->second.dark : it->second.light);
}

QColor getThemeTokenColor(const RenderTheme& theme, std::string_view token, std::string_view fallback) {
    auto it = theme.tokens.find(std::string(token));
    // A token that is present but unparseable is treated like a missing one; if the fallback
    // string does not parse either, the result is invalid.
    if (it != theme.tokens.end()) {
        QColor color = parseCanvasHexColor(it->second);
        if (color.isValid()) return color;
    }
    return parseCanvasHexColor(fallback);
}

QFont formatCanvasUiFont(const RenderTheme& theme, double sizePx, int weight, bool italic) {
    QFont font;
    QStringList families;
    auto it = theme.tokens.find("--font-ui");
    // Reads a comma-separated family list; a family starting with a quote loses its first and last
    // character, so "'Inter'" becomes Inter.
    if (it != theme.tokens.end() && !trimmed(it->second).empty()) {
        for (const QString& part : QString::fromStdString(it->second).split(QLatin1Char(','))) {
            QString family = part.trimmed();
            if (family.size() >= 2 && (family.front() == QLatin1Char('"') || family.front() == QLatin1Char('\'')))
                family = family.mid(1, family.size() - 2);
            if (!family.isEmpty()) families << family;
        }
    }
    // These two families are always appended, so the font has candidates even without a --font-ui
    // token.
    families << QStringLiteral("Lato") << QStringLiteral("sans-serif");
    font.setFamilies(families);
    // Pixel size is rounded and kept at least 1; weight is clamped to the 100..900 range.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(sizePx))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    font.setItalic(italic);
    return font;
}

double nodeRadius(const State& state, const GraphNode& node) {
    // A finite override size wins and is clamped to 4..30, ignoring the node's kind and traffic.
    if (const NodeStyleOverride* style = styleOverrideOf(state, node); style && std::isfinite(style->size)) {
        return std::clamp(style->size, 4.0, 30.0);
    }
    if (node.isVirtual) {
        const double members = node.virtualMembers == 0 ? 1.0 : static_cast<double>(node.virtualMembers);
        // Zero members count as one. Three members give 7 + log2(4)·2.4 = 11.8; from ten members
        // the 8 cap applies, so virtual radii stay in 9.4..15.
        return 7 + std::min(8.0, std::log2(members + 1) * 2.4);
    }
    // Grows with the log of total transactions: 7 transactions give 6 + 3·2.2 = 12.6, and the 9
    // cap keeps the radius at most 15.
    double r = 6 + std::min(9.0, std::log2(static_cast<double>(node.inTx + node.outTx) + 1) * 2.2);
    if (!state.manualNodes.empty() && state.manualNodes.contains(node.id)) r = std::max(r, MANUAL_NODE_MIN_RADIUS);
    return r;
}

double edgeThickness(std::int64_t count) {
    // Negative counts are treated as zero, giving thickness 1; a count of 3 gives 1 + 2·1.2 = 3.4.
    return 1 + std::log2(static_cast<double>(std::max<std::int64_t>(count, 0)) + 1) * 1.2;
}

EdgeArrowDimensions edgeArrowDimensions(std::int64_t count, bool selected) {
    const double t = edgeThickness(count);
    const double c = static_cast<double>(std::clamp<std::int64_t>(count, 0, 6));
    EdgeArrowDimensions out;
    // For count 3: length = max(5.55, 3.5 + 0.9·3.4) = 6.56 and spread = max(0.72, 0.804) = 0.804;
    // selection scales length to about 8.0 and adds 0.08 to spread.
    out.length = std::max(4.5 + c * 0.35, 3.5 + 0.9 * t);
    out.spread = std::max(0.72, 0.6 + 0.06 * t);
    if (selected) {
        out.length *= 1.22;
        out.spread += 0.08;
    }
    return out;
}

std::int64_t canvasStringHash(std::string_view text) {
    // Hashes UTF-16 code units, not UTF-8 bytes, so non-ASCII text hashes by its Qt string units.
    const QString units = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::int32_t hash = 0;
    for (QChar unit : units) {
        // Multiplication wraps in 32 bits via unsigned arithmetic, avoiding signed overflow.
        hash = static_cast<std::int32_t>(static_cast<std::uint32_t>(hash) * 31u + unit.unicode());
    }
    // Widening before llabs keeps the most negative 32-bit value from staying negative, so the
    // result is never negative.
    return std::llabs(static_cast<long long>(hash));
}

std::string getEdgeTokenColorHex(const State& state, std::string_view token) {
    std::string key(trimmed(token));
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Keys are trimmed and upper-cased, so " eth" and "ETH" share a colour; blank tokens share the
    // "UNKNOWN" colour.
    if (key.empty()) key = "UNKNOWN";
    if (const std::string* custom = state.tokenPalette.get(key)) {
        QColor color = parseCanvasHexColor(*custom);
        if (color.isValid()) return colorToHex(color);
    }
    // Without a valid palette entry, the hash modulo 10 picks one of the first ten TOKEN_COLORS.
    return std::string(TOKEN_COLORS[static_cast<std::size_t>(canvasStringHash(key) % 10)]);
}

bool isTraceNode(const State& state, const std::string& nodeId) {
    return !state.view.traceNodePath.empty() && state.view.traceNodePath.count(nodeId) > 0;
}

bool isTraceEdge(const State& state, const std::string& edgeId) {
    return !state.view.traceEdgePath.empty() && state.view.traceEdgePath.count(edgeId) > 0;
}

QColor resolveNodeColor(const State& state, const GraphNode& node, bool dark) {
    if (const NodeStyleOverride* style = styleOverrideOf(state, node)) {
        QColor color = parseCanvasHexColor(style->color);
        if (color.isValid()) return color;
    }
    // Precedence is override colour, bridge node, virtual node, dataset colour at 0.93 alpha, then
    // the mode default.
    if (isBridgeNodeIdentity(node.id)) return dark ? QColor(38, 54, 77, 245) : QColor(239, 244, 251, 250);
    if (node.isVirtual) return dark ? QColor(221, 148, 67, 242) : QColor(154, 104, 44, 242);
    const std::string dataset = datasetColorOf(state, node);
    if (!dataset.empty()) return hexToRgba(dataset, 0.93);
    return parseCanvasHexColor(dark ? "#3a86ff" : "#1a6a7a");
}

// Same order as resolveNodeColor but without the override step or alpha, giving the colour a node
// has when unstyled.
std::string defaultNodeColorHex(const State& state, const GraphNode& node, bool dark) {
    if (isBridgeNodeIdentity(node.id)) return dark ? "#26364d" : "#eff4fb";
    if (node.isVirtual) return dark ? "#dd9443" : "#9a682c";
    const std::string dataset = datasetColorOf(state, node);
    if (!dataset.empty()) return dataset;
    return dark ? "#3a86ff" : "#1a6a7a";
}

QColor resolveEdgeColor(const State& state, const GraphEdge& edge, bool dark) {
    // A trace edge takes the trace colour even when it has a style override.
    if (isTraceEdge(state, edge.id)) return dark ? QColor(255, 107, 107, 240) : QColor(201, 58, 58, 240);
    if (!state.edgeStyleOverrides.empty()) {
        if (const EdgeStyleOverride* style = state.edgeStyleOverrides.get(edge.id)) {
            // Override colours are drawn slightly more opaque than default colours (0.88/0.78
            // against 0.82/0.72).
            if (parseCanvasHexColor(style->color).isValid()) return hexToRgba(style->color, dark ? 0.88 : 0.78);
        }
    }
    return hexToRgba(defaultEdgeColorHex(state, &edge, dark), dark ? 0.82 : 0.72);
}

std::string defaultEdgeColorHex(const State& state, const GraphEdge* edge, bool dark) {
    if (edge == nullptr) return dark ? "#7f95b9" : "#5f728d";
    // The display token is preferred; the token key is used only when the display token is empty.
    return getEdgeTokenColorHex(state, edge->displayToken.empty() ? std::string_view(edge->tokenKey)
                                                                   : std::string_view(edge->displayToken));
}

std::string_view getNodeShape(const State& state, const GraphNode& node,
                              const std::unordered_set<std::string>* crossChainRectangles) {
    std::string_view shape;
    if (const NodeStyleOverride* style = styleOverrideOf(state, node); style && !style->shape.empty()) {
        shape = style->shape;
    } else if (isBridgeNodeIdentity(node.id)) {
        shape = "hexagon";
    } else if (crossChainRectangles && crossChainRectangles->count(node.id)) {
        shape = "rectangle";
    }
    // Returns only string literals, so the view never points into an override's storage;
    // "rectangle" and "square" both map to "square" and unknown shapes to "circle".
    if (shape == "rectangle" || shape == "square") return "square";
    if (shape == "triangle") return "triangle";
    if (shape == "star") return "star";
    if (shape == "hexagon") return "hexagon";
    return "circle";
}

int getNodeContextSize(const State& state, const GraphNode& node) {
    const NodeStyleOverride* style = styleOverrideOf(state, node);
    // An override size is used as given, not the radius clamp; either way the result is rounded
    // and limited to 4..30.
    const double size = style && std::isfinite(style->size) ? style->size : nodeRadius(state, node);
    return static_cast<int>(std::clamp(std::lround(size), 4L, 30L));
}

std::unordered_set<std::string> getSameNetworkCrossChainRectangleNodeIds(const State& state) {
    static const std::string_view providers[] = {"lifi", "layerzero", "wormhole", "celer", "debridge", "wanchain"};
    struct Side {
        const TransactionRecord* tx = nullptr;
    };
    struct Group {
        Side source;
        Side destination;
    };
    std::unordered_map<std::string, Group> groups;
    std::vector<std::string> groupOrder;
    constexpr std::string_view prefix = "crosschain-op:";
    for (const TransactionRecord& tx : state.transactions) {
        const std::string provider = lowerAscii(tx.sourceProvider.view());
        // Provider matching is case-insensitive against the fixed list.
        if (std::find(std::begin(providers), std::end(providers), provider) == std::end(providers)) continue;
        const std::string key = lowerAscii(trimmed(tx.sourceLookupKey.view()));
        if (key.rfind(prefix, 0) != 0) continue;
        // Splits at the last colon: "crosschain-op:abc:source" gives operation "crosschain-op:abc"
        // and side "source". A key like "crosschain-op:source" finds the prefix's own colon at
        // index 13 and is skipped.
        const std::size_t colon = key.rfind(':');
        if (colon == std::string::npos || colon < prefix.size()) continue;
        const std::string_view side = std::string_view(key).substr(colon + 1);
        const std::string operation = key.substr(0, colon);
        if (operation.size() <= prefix.size()) continue;
        auto [it, inserted] = groups.try_emplace(operation);
        if (inserted) groupOrder.push_back(operation);
        if (side == "source") {
            // Only the first source and first destination of each operation are kept; later
            // duplicates are ignored.
            if (!it->second.source.tx) it->second.source.tx = &tx;
        } else if (side == "destination") {
            if (!it->second.destination.tx) it->second.destination.tx = &tx;
        }
    }
    auto comparableNetwork = [](const TransactionRecord& tx) -> std::string {
        const std::string_view chain = getTransactionEffectiveChainCode(tx);
        // EVM transactions compare by normalised network key so that two EVM chains are told
        // apart; other chains compare by chain code.
        if (chain == "evm") return std::string(normalizeEvmNetwork(tx.networkKey.view()));
        return std::string(chain);
    };
    std::unordered_set<std::string> out;
    for (const std::string& key : groupOrder) {
        const Group& group = groups[key];
        if (!group.source.tx || !group.destination.tx) continue;
        const std::string a = comparableNetwork(*group.source.tx);
        // Both sides must have a non-empty, equal network; then the from and to nodes of both
        // transactions are marked.
        if (a.empty() || a != comparableNetwork(*group.destination.tx)) continue;
        for (const TransactionRecord* tx : {group.source.tx, group.destination.tx}) {
            out.insert(tx->fromNodeId.str());
            out.insert(tx->toNodeId.str());
        }
    }
    return out;
}

double relativeLuminance(const QColor& color) {
    // Linearises each sRGB channel before weighting, so white gives 1.0 and black 0.
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

std::string canvasNodeDisplayLabel(const GraphNode& node) {
    if (!node.userLabel.empty()) return node.userLabel;
    if (!node.csvLabel.empty()) return node.csvLabel;
    if (!node.apiLabel.empty()) return node.apiLabel;
    if (node.isVirtual) return node.virtualLabel;
    if (isBridgeNodeIdentity(node.id)) return formatBridgeNodeDisplayLabel(node.id);
    std::string address = node.address;
    if (address.empty()) {
        const std::size_t colon = node.id.find(':');
        // Without an address, the part of the id after its first colon is used, or the whole id if
        // it has no colon.
        address = colon == std::string::npos ? node.id : node.id.substr(colon + 1);
    }
    if (address.size() <= 14) return address;
    // A 42-character address shortens to its first 6 characters, "..." and its last 4, 13
    // characters in all.
    return address.substr(0, 6) + "..." + address.substr(address.size() - 4);
}

}  // namespace zarev::wb
