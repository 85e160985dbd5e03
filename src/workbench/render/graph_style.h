#pragma once
// How graph things look: node radius, shape and colour, edge thickness, arrow
// size and colour, token colours and the theme tokens the painter reads. Every
// function reads `state` and never changes it.

#include "workbench/core/state.h"

#include <QColor>
#include <QFont>

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zarev::wb {


// The active theme as the painter sees it: light or dark, the current values
// of the theme tokens ("--surface", "--line-strong", "--line", "--muted",
// "--accent", "--font-ui"), and the font scale of the font size setting.
struct RenderTheme {
    bool dark = false;
    std::unordered_map<std::string, std::string> tokens;
    double fontScale = 1;
};

// The theme with the current token values of the light or dark theme, the
// accent colour ("#rrggbb"; empty for the theme's own) and the font scale.
RenderTheme makeRenderTheme(bool dark, std::string_view accentHex = {}, double fontScale = 1);

// The token's colour when it is "#rgb" or "#rrggbb", else `fallback`.
QColor getThemeTokenColor(const RenderTheme& theme, std::string_view token, std::string_view fallback);
// The fallback of a theme token for the theme's mode; invalid for an unknown token.
QColor themeTokenFallback(const RenderTheme& theme, std::string_view token);
// A font of `sizePx` pixels in the interface family (else "Lato" and the
// platform's sans-serif).
QFont formatCanvasUiFont(const RenderTheme& theme, double sizePx, int weight = 400, bool italic = false);

// "#rgb" or "#rrggbb" as a colour; invalid for anything else.
QColor parseCanvasHexColor(std::string_view text);
// `hex` at `alpha`; an unreadable colour gives rgba(50, 60, 70, alpha).
QColor hexToRgba(std::string_view hex, double alpha);
// "#rrggbb" in lower case.
std::string colorToHex(const QColor& color);

double nodeRadius(const State& state, const GraphNode& node);
double edgeThickness(std::int64_t count);

struct EdgeArrowDimensions {
    double length = 0;  // screen pixels; divide by the scale for world units
    double spread = 0;
};
EdgeArrowDimensions edgeArrowDimensions(std::int64_t count, bool selected = false);

// The colour of a token text: the workspace palette first, then TOKEN_COLORS
// by the text's hash.
std::string getEdgeTokenColorHex(const State& state, std::string_view token);
// The Java-style hash of the text's UTF-16 code units, as a non-negative value.
std::int64_t canvasStringHash(std::string_view text);

// The chosen trace path includes the node / edge.
bool isTraceNode(const State& state, const std::string& nodeId);
bool isTraceEdge(const State& state, const std::string& edgeId);

QColor resolveNodeColor(const State& state, const GraphNode& node, bool dark);
QColor resolveEdgeColor(const State& state, const GraphEdge& edge, bool dark);
std::string defaultNodeColorHex(const State& state, const GraphNode& node, bool dark);
// The token colour of the edge; #5f728d / #7f95b9 without one.
std::string defaultEdgeColorHex(const State& state, const GraphEdge* edge, bool dark);

// "circle", "square", "triangle", "star" or "hexagon". `crossChainRectangles`
// is the set of getSameNetworkCrossChainRectangleNodeIds (may be null).
std::string_view getNodeShape(const State& state, const GraphNode& node,
                              const std::unordered_set<std::string>* crossChainRectangles = nullptr);
// The node size the node panel shows: the override when set, else the radius,
// rounded and kept within 4..30.
int getNodeContextSize(const State& state, const GraphNode& node);

// Node ids of both sides of same-network cross-chain operations (bridge
// providers whose source and destination lie on one network).
std::unordered_set<std::string> getSameNetworkCrossChainRectangleNodeIds(const State& state);

// Relative luminance of a colour (sRGB).
double relativeLuminance(const QColor& color);

// The text drawn for a node: the analyst's label, the imported label, the
// attribution label, the cluster caption, else the abbreviated address.
std::string canvasNodeDisplayLabel(const GraphNode& node);

}  // namespace zarev::wb
