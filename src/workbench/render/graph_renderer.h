#pragma once
// The graph painter. Immediate-mode: every frame clears its target and paints
// the grid, the edges, the nodes and their text from `state` and the theme.
// The painter keeps only a resolved scene (positions, radii, a grid index), the
// pan cache and the same-network cross-chain node set between frames.
//
// Frames go to the current render target, by default the screen image the
// canvas widget shows. withGraphRenderTarget() points the painter at another
// image (PNG export, tests) for the length of a callback. requestRender()
// coalesces requests into one frame per display refresh through the Scheduler.

#include "workbench/core/scheduler.h"
#include "workbench/core/state.h"
#include "workbench/render/graph_labels.h"
#include "workbench/render/graph_scene.h"
#include "workbench/render/graph_style.h"
#include "workbench/render/raster_strokes.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

class QPainter;

namespace zarev::wb {

class OverlayWorker;

inline constexpr double VIEWPORT_GRID_BASE_WORLD_SPACING = 40;
inline constexpr double VIEWPORT_GRID_MIN_SCREEN_SPACING = 24;
inline constexpr double VIEWPORT_GRID_MAX_SCREEN_SPACING = 80;
inline constexpr int VIEWPORT_GRID_MAJOR_EVERY = 5;
inline constexpr int PAN_CACHE_MARGIN_PX = 512;
inline constexpr std::int64_t PAN_CACHE_MAX_PIXELS = 7'000'000;
// One display refresh.
inline constexpr std::int64_t FRAME_INTERVAL_MS = 16;

inline constexpr const char* EMPTY_GRAPH_HINT = "Import a CSV or open an investigation to begin.";
inline constexpr const char* RENDER_TARGET_UNAVAILABLE = "Canvas render target is unavailable.";

// The grid spacing in world units for a zoom: 40, doubled or halved until it
// lies between 24 and 80 pixels on screen.
double viewportGridWorldSpacing(double scale);

struct RenderGraphOptions {
    bool syncUi = true;
};

// The hooks the painter calls out of the frame; all optional.
struct GraphRendererHooks {
    // The zoom field's text after a frame with syncUi ("125%").
    std::function<void(const std::string&)> syncZoomValue;
    // Keeps an open text editor over its element.
    std::function<void()> positionActiveTextElementEditor;
    // Ends an open text edit before an export frame.
    std::function<void()> finishActiveTextEdit;
    // Draws the canvas annotations under the view transform (world units).
    std::function<void(QPainter&)> drawCustomElements;
    // The screen image changed and should be shown.
    std::function<void()> framePresented;
    // A frame request and a painted frame (persistence metrics).
    std::function<void()> renderRequested;
    std::function<void()> frameRendered;
};

class GraphRenderer {
public:
    GraphRenderer(State& state, Scheduler* scheduler = nullptr);
    ~GraphRenderer();
    GraphRenderer(const GraphRenderer&) = delete;
    GraphRenderer& operator=(const GraphRenderer&) = delete;

    void setHooks(GraphRendererHooks hooks) { hooks_ = std::move(hooks); }
    GraphRendererHooks& hooks() { return hooks_; }
    void setTheme(RenderTheme theme);
    const RenderTheme& theme() const { return theme_; }

    // The screen image: its size is the surface's size in whole pixels (at
    // least 1 × 1). Resizing discards the pan cache.
    void setSurfaceSize(QSize size);
    QSize surfaceSize() const { return screen_.size(); }
    const QImage& screenImage() const { return screen_; }

    // Schedules one frame for the next display refresh. A pan preview (only
    // while a pan is in progress) may be served from the pan cache; any other
    // request discards the cache.
    void requestRender(bool panPreview = false);
    // Cancels the scheduled frame and paints now, without the pan cache.
    void flushPendingRender();
    bool framePending() const { return state_.ui.renderPending; }

    // Paints one frame on the current target.
    void renderGraph(const RenderGraphOptions& options = {});
    // Ends an open text edit, then paints one frame onto `target` without UI sync.
    void renderGraphToCanvas(QImage& target);
    // Serves the current pan from the pan cache onto the current target; false
    // when no cache can be had (the caller paints a full frame).
    bool renderPannedGraph();
    void discardPanCache();
    // Pan cache figures, for tests and diagnostics.
    bool panCacheAvailable() const { return !panCacheUnavailable_; }
    bool hasPanCache() const { return !panCache_.isNull(); }
    int panCachePaints() const { return panCachePaints_; }

    // Runs `callback` with `target` as the current target and restores the
    // previous one afterwards, also when the callback throws. A target that
    // cannot be painted on throws std::runtime_error(RENDER_TARGET_UNAVAILABLE).
    template <typename Callback>
    auto withGraphRenderTarget(QImage* target, Callback&& callback) -> decltype(callback()) {
        if (!isPaintableTarget(target)) throw std::runtime_error(RENDER_TARGET_UNAVAILABLE);
        QImage* previous = target_;
        target_ = target;
        struct Restore {
            GraphRenderer* self;
            QImage* previous;
            ~Restore() { self->target_ = previous; }
        } restore{this, previous};
        return callback();
    }

    // The resolved scene, brought up to date with `state`.
    GraphScene& scene();
    const std::unordered_set<std::string>& crossChainRectangleNodeIds();

    // Paints one full frame of `size` pixels with the given transform onto
    // `painter` (no UI sync).
    void paintFrame(QPainter& painter, QSize size, double scale, double panX, double panY);

private:
    static bool isPaintableTarget(const QImage* target);
    void runScheduledFrame();
    void paintGrid(QPainter& painter, QSize size, double scale, double panX, double panY);
    // With `background`, every pixel is first set to it (premultiplied).
    void paintEdges(QPainter& painter, const CanvasViewport& viewport, std::vector<EdgeAnnotationEntry>& drawn,
                    const std::uint32_t* background = nullptr);
    void paintNodes(QPainter& painter, const CanvasViewport& viewport, const std::vector<std::uint32_t>& onScreen,
                    NodeSpriteCache& sprites);

    State& state_;
    Scheduler* scheduler_;
    GraphRendererHooks hooks_;
    RenderTheme theme_;
    GraphScene scene_;
    QImage screen_;
    QImage* target_ = nullptr;
    bool panPreviewPending_ = false;
    std::int64_t lastFrameAt_ = -1;

    QImage panCache_;
    int panCacheWidth_ = 0;
    int panCacheHeight_ = 0;
    int panCacheMarginX_ = 0;
    int panCacheMarginY_ = 0;
    double panCachePanX_ = 0;
    double panCachePanY_ = 0;
    double panCacheScale_ = 0;
    bool panCacheUnavailable_ = false;
    int panCachePaints_ = 0;

    std::unordered_set<std::string> crossChainIds_;
    const void* crossChainSource_ = nullptr;
    std::size_t crossChainSize_ = static_cast<std::size_t>(-1);

    NodeSpriteCache sprites_;
    BlendBatch blendBatch_;
    BlendBatch secondBatch_;
    CanvasTextCache texts_;
    // Used only by the overlay thread.
    std::unique_ptr<OverlayWorker> overlayWorker_;
    NodeSpriteCache overlaySprites_;
    CanvasTextCache overlayTexts_;
    std::vector<std::uint32_t> nodeCandidates_;
    std::vector<std::uint32_t> edgeCandidates_;
};

}  // namespace zarev::wb
