/*
 * Paints the graph into a QImage target: a background or grid, the edges, then edge annotations,
 * nodes, labels and custom elements. Frames are requested through requestRender(), which marks one
 * frame pending in state_.ui and schedules runScheduledFrame() no sooner than FRAME_INTERVAL_MS
 * after the last one; flushPendingRender() paints at once instead. While panning,
 * renderPannedGraph() paints a larger cache once and copies shifted windows of it. Edges either go
 * through the painter in runs of one colour and width, or are gathered into blend batches written
 * straight into the image, possibly on two threads. Large frames also split the overlay, with a
 * long-lived OverlayWorker painting the lower rows using its own text cache and sprites.
 */
#include "workbench/render/graph_renderer.h"

#include "workbench/domain/node_identity.h"
#include "workbench/render/raster_strokes.h"
#include "workbench/render/view_transform.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

namespace zarev::wb {

namespace {

// Zero, negative, NaN and infinite scales are all rejected; callers then fall back to 1.
bool validScale(double scale) { return std::isfinite(scale) && scale > 0; }

// World to screen: scale first, then pan. For example, (10, 5) at scale 2 with pan (100, 0) maps
// to (120, 10).
QPointF toScreen(QPointF p, const CanvasViewport& v) { return {p.x() * v.scale + v.panX, p.y() * v.scale + v.panY}; }

// A straight, curved or looping shaft in screen units, ending `cut` pixels
// before the geometry's end along the arrow direction.
void addShaft(QPainterPath& path, const EdgeGeometry& g, const CanvasViewport& v, double cutWorld) {
    const QPointF start = toScreen(g.start, v);
    // The end is pulled back along the arrow direction in world units, before the mapping, so the
    // cut scales with the view like the rest of the shaft.
    const QPointF end = toScreen(g.end - g.arrowDirection * cutWorld, v);
    path.moveTo(start);
    switch (g.kind) {
        case EdgeGeometry::Kind::Line:
            path.lineTo(end);
            break;
        case EdgeGeometry::Kind::Quadratic:
            path.quadTo(toScreen(g.control1, v), end);
            break;
        case EdgeGeometry::Kind::Loop:
            path.cubicTo(toScreen(g.control1, v), toScreen(g.control2, v), end);
            break;
    }
}

// The tip sits at g.end, and the base is lengthWorld back along the arrow; the two corners lie a
// further lengthWorld*spread to each side. With direction (1,0), end (0,0), length 10 and spread
// 0.5, the corners are (-10,5) and (-10,-5).
QPolygonF arrowHead(const EdgeGeometry& g, const CanvasViewport& v, double lengthWorld, double spread) {
    const QPointF a = g.arrowDirection;
    const QPointF p(-a.y(), a.x());
    const QPointF base = g.end - a * lengthWorld;
    const QPointF side = p * (lengthWorld * spread);
    return QPolygonF({toScreen(g.end, v), toScreen(base + side, v), toScreen(base - side, v)});
}

// Whether a screen-space box around the edge touches the viewport.
bool edgeOnScreen(const EdgeGeometry& g, const CanvasViewport& v, double pad) {
    // The box starts from the two endpoints; control points widen it because a Bézier curve stays
    // inside the hull of its control points.
    double minX = std::min(g.start.x(), g.end.x());
    double maxX = std::max(g.start.x(), g.end.x());
    double minY = std::min(g.start.y(), g.end.y());
    double maxY = std::max(g.start.y(), g.end.y());
    if (g.kind != EdgeGeometry::Kind::Line) {
        for (QPointF c : {g.control1, g.control2}) {
            // A quadratic curve uses only control1, so control2 is left out of its box.
            if (g.kind == EdgeGeometry::Kind::Quadratic && c == g.control2) continue;
            minX = std::min(minX, c.x());
            maxX = std::max(maxX, c.x());
            minY = std::min(minY, c.y());
            maxY = std::max(maxY, c.y());
        }
    }
    // The world box is mapped to screen and grown by `pad` pixels; any overlap with 0..width by
    // 0..height counts as on screen.
    const double left = minX * v.scale + v.panX - pad;
    const double right = maxX * v.scale + v.panX + pad;
    const double top = minY * v.scale + v.panY - pad;
    const double bottom = maxY * v.scale + v.panY + pad;
    return right >= 0 && bottom >= 0 && left <= v.width && top <= v.height;
}

}  // namespace

// A thread kept for the life of the renderer that paints part of each large
// frame. It stays the same thread so that the fonts, text and sprites it made
// in one frame serve the next.
class OverlayWorker {
public:
    // thread_ is the last member, so the mutex, condition variables and flags that run() uses are
    // constructed before the thread starts.
    OverlayWorker() : thread_([this] { run(); }) {}
    // run() returns only once no job is waiting, so a job handed over before destruction still
    // runs before the join.
    ~OverlayWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    OverlayWorker(const OverlayWorker&) = delete;
    OverlayWorker& operator=(const OverlayWorker&) = delete;

    // Runs `job` on the thread; wait() returns once it is done.
    void start(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
            // busy_ is set under the same lock as job_, so a wait() right after start() always
            // waits for this job.
            busy_ = true;
        }
        wake_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups; if no job is outstanding, wait() returns at once.
        done_.wait(lock, [this] { return !busy_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The job is checked before stopping_, so a pending job runs even when stop is
            // requested at the same time.
            wake_.wait(lock, [this] { return stopping_ || job_ != nullptr; });
            if (job_ == nullptr) return;  // stopping with nothing left to do
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            // The lock is released while the job runs, so start(), wait() and the destructor are
            // not blocked by it.
            lock.unlock();
            job();
            lock.lock();
            // busy_ is cleared and done_ notified under the lock, so wait() cannot miss the
            // change.
            busy_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void()> job_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is in place
};

// Doubles or halves the base spacing until its screen size lies between the minimum and maximum. A
// non-finite scale counts as 1, and tiny scales are clamped to 0.001 so the doubling loop ends.
double viewportGridWorldSpacing(double scale) {
    const double s = std::isfinite(scale) ? std::max(scale, 0.001) : 1;
    double spacing = VIEWPORT_GRID_BASE_WORLD_SPACING;
    while (spacing * s < VIEWPORT_GRID_MIN_SCREEN_SPACING) spacing *= 2;
    while (spacing * s > VIEWPORT_GRID_MAX_SCREEN_SPACING) spacing /= 2;
    return spacing;
}

GraphRenderer::GraphRenderer(State& state, Scheduler* scheduler)
    : state_(state), scheduler_(scheduler), theme_(makeRenderTheme(false)) {
    // A 1x1 transparent image gives target_ a valid image before the first setSurfaceSize().
    screen_ = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    screen_.fill(Qt::transparent);
    target_ = &screen_;
}

GraphRenderer::~GraphRenderer() {
    // The scheduled callback captures `this`, so a pending frame is cancelled; the flags are
    // cleared so the state does not report a frame still coming.
    if (scheduler_ && state_.ui.renderRafId != 0) scheduler_->cancel(state_.ui.renderRafId);
    state_.ui.renderRafId = 0;
    state_.ui.renderPending = false;
}

void GraphRenderer::setTheme(RenderTheme theme) {
    theme_ = std::move(theme);
    // Cached pan pixels were painted with the old colours.
    discardPanCache();
}

void GraphRenderer::setSurfaceSize(QSize size) {
    // Sizes are clamped to at least 1x1. An unchanged size returns early and keeps the pan cache.
    size = QSize(std::max(1, size.width()), std::max(1, size.height()));
    if (size == screen_.size()) return;
    // A target other than the screen image is left pointing where it was.
    const bool targetIsScreen = target_ == &screen_;
    screen_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    screen_.fill(Qt::transparent);
    if (targetIsScreen) target_ = &screen_;
    discardPanCache();
}

bool GraphRenderer::isPaintableTarget(const QImage* target) {
    // A target is paintable only if the pointer is non-null, the image is non-null and it has a
    // paint engine.
    return target != nullptr && !target->isNull() && target->paintEngine() != nullptr;
}

GraphScene& GraphRenderer::scene() {
    // Every access syncs the scene with state_ first.
    scene_.sync(state_);
    return scene_;
}

const std::unordered_set<std::string>& GraphRenderer::crossChainRectangleNodeIds() {
    const void* source = state_.transactions.data();
    // The set is rebuilt only when the transactions buffer address or its length differs from the
    // last build; while both stay the same, the cached set is returned.
    if (source != crossChainSource_ || state_.transactions.size() != crossChainSize_) {
        crossChainIds_ = getSameNetworkCrossChainRectangleNodeIds(state_);
        crossChainSource_ = source;
        crossChainSize_ = state_.transactions.size();
    }
    return crossChainIds_;
}

// --- Scheduling ---------------------------------------------------------------

void GraphRenderer::requestRender(bool panPreview) {
    // The hook fires on every request, including ones merged into an already pending frame.
    if (hooks_.renderRequested) hooks_.renderRequested();
    // A pan preview is honoured only while a pan is in progress.
    const bool preview = panPreview && state_.view.isPanning;
    // Any full request drops the pan cache, so the next painted frame is drawn from scratch.
    if (!preview) discardPanCache();
    // Requests merge into the pending frame. A full request turns a pending preview into a full
    // frame, but a preview never turns a pending full frame back into a preview.
    if (state_.ui.renderPending) {
        if (!preview) panPreviewPending_ = false;
        return;
    }
    state_.ui.renderPending = true;
    panPreviewPending_ = preview;
    if (scheduler_ == nullptr) return;  // painted by flushPendingRender()
    std::int64_t delay = 0;
    // This keeps frames FRAME_INTERVAL_MS apart. For example, with a last frame at 1000, an
    // interval of 16 and now at 1010, the delay is 6; at 1030 it is 0. A negative lastFrameAt_
    // schedules at once.
    if (lastFrameAt_ >= 0) delay = std::max<std::int64_t>(0, lastFrameAt_ + FRAME_INTERVAL_MS - scheduler_->now());
    state_.ui.renderRafId = scheduler_->schedule(delay, [this] { runScheduledFrame(); });
}

void GraphRenderer::runScheduledFrame() {
    const bool preview = panPreviewPending_;
    // Pending state is cleared before painting, so a request made during the paint schedules a new
    // frame instead of being merged away.
    state_.ui.renderPending = false;
    state_.ui.renderRafId = 0;
    panPreviewPending_ = false;
    if (scheduler_) lastFrameAt_ = scheduler_->now();
    // The cached copy is used only if this is still a preview, panning continues and the cache
    // path succeeds; otherwise a full frame is painted.
    if (!(preview && state_.view.isPanning && renderPannedGraph())) renderGraph();
    if (hooks_.framePresented) hooks_.framePresented();
}

void GraphRenderer::flushPendingRender() {
    // Cancels any scheduled frame and paints a full one now, with the pan cache dropped.
    if (scheduler_ && state_.ui.renderRafId != 0) scheduler_->cancel(state_.ui.renderRafId);
    state_.ui.renderRafId = 0;
    state_.ui.renderPending = false;
    panPreviewPending_ = false;
    discardPanCache();
    renderGraph();
    if (hooks_.framePresented) hooks_.framePresented();
}

// --- Pan cache ------------------------------------------------------------------

void GraphRenderer::discardPanCache() {
    panCache_ = QImage();
    // Also clears the unavailable mark, so a later pan tries to build a cache again.
    panCacheUnavailable_ = false;
}

// Paints an image larger than the target by a margin on each side, then copies the window shifted
// by how far the pan has moved since. It repaints only when that shift exceeds the margin.
bool GraphRenderer::renderPannedGraph() {
    if (panCacheUnavailable_ || !isPaintableTarget(target_)) return false;
    const int width = target_->width();
    const int height = target_->height();
    const double scale = state_.view.scale;
    // A cache made for another size or scale cannot be reused.
    if (!panCache_.isNull() && (panCacheWidth_ != width || panCacheHeight_ != height || panCacheScale_ != scale)) {
        panCache_ = QImage();
    }
    // Each margin is at most half the matching dimension.
    int marginX = std::min(PAN_CACHE_MARGIN_PX, width / 2);
    int marginY = std::min(PAN_CACHE_MARGIN_PX, height / 2);
    auto area = [&] {
        return static_cast<std::int64_t>(width + 2 * marginX) * static_cast<std::int64_t>(height + 2 * marginY);
    };
    // An oversized cache first shrinks its margins to 256; if it is still too large, the cache is
    // marked unavailable until discardPanCache().
    if (area() > PAN_CACHE_MAX_PIXELS) {
        marginX = std::min(marginX, 256);
        marginY = std::min(marginY, 256);
        if (area() > PAN_CACHE_MAX_PIXELS) {
            panCache_ = QImage();
            panCacheUnavailable_ = true;
            return false;
        }
    }
    const double panX = state_.view.panX;
    const double panY = state_.view.panY;
    // Repaint when there is no cache, the pan has moved past a margin, or the margins have
    // changed.
    if (panCache_.isNull() || std::abs(panX - panCachePanX_) > panCacheMarginX_ ||
        std::abs(panY - panCachePanY_) > panCacheMarginY_ || panCacheMarginX_ != marginX ||
        panCacheMarginY_ != marginY) {
        QImage cache(width + 2 * marginX, height + 2 * marginY, QImage::Format_ARGB32_Premultiplied);
        if (cache.isNull()) {
            panCache_ = QImage();
            panCacheUnavailable_ = true;
            return false;
        }
        {
            QPainter painter(&cache);
            // The pan is shifted by the margins, so the current view lands at (marginX, marginY)
            // in the cache.
            paintFrame(painter, cache.size(), scale, panX + marginX, panY + marginY);
        }
        panCache_ = std::move(cache);
        panCacheWidth_ = width;
        panCacheHeight_ = height;
        panCacheMarginX_ = marginX;
        panCacheMarginY_ = marginY;
        panCachePanX_ = panX;
        panCachePanY_ = panY;
        panCacheScale_ = scale;
        ++panCachePaints_;
    }
    // For example, with margin 200, a cached pan of 50 and a current pan of 80, sourceX = 200 - 30
    // = 170: the window moves left and the content shows 30 pixels further right. The offset is
    // rounded to whole pixels.
    const double sourceX = marginX - (panX - panCachePanX_);
    const double sourceY = marginY - (panY - panCachePanY_);
    {
        QPainter painter(target_);
        // Source mode replaces target pixels outright, alpha included.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPoint(0, 0), panCache_,
                          QRect(static_cast<int>(std::lround(sourceX)), static_cast<int>(std::lround(sourceY)), width,
                                height));
    }
    // The same hooks as a full frame run here, except syncZoomValue.
    if (hooks_.positionActiveTextElementEditor) hooks_.positionActiveTextElementEditor();
    if (hooks_.frameRendered) hooks_.frameRendered();
    return true;
}

// --- Frames -----------------------------------------------------------------------

void GraphRenderer::renderGraph(const RenderGraphOptions& options) {
    // An invalid scale is written back into state as 1.
    if (!validScale(state_.view.scale)) state_.view.scale = 1;
    if (options.syncUi && hooks_.syncZoomValue) hooks_.syncZoomValue(formatZoomPercent(state_.view.scale));
    // An unpaintable target is skipped, but frameRendered still fires.
    if (isPaintableTarget(target_)) {
        QPainter painter(target_);
        paintFrame(painter, target_->size(), state_.view.scale, state_.view.panX, state_.view.panY);
    }
    if (options.syncUi && hooks_.positionActiveTextElementEditor) hooks_.positionActiveTextElementEditor();
    if (hooks_.frameRendered) hooks_.frameRendered();
}

void GraphRenderer::renderGraphToCanvas(QImage& target) {
    // Any text edit in progress is finished before the frame is drawn into `target`, with UI sync
    // turned off.
    if (hooks_.finishActiveTextEdit) hooks_.finishActiveTextEdit();
    withGraphRenderTarget(&target, [&] { renderGraph(RenderGraphOptions{false}); });
}

void GraphRenderer::paintGrid(QPainter& painter, QSize size, double scale, double panX, double panY) {
    const double spacing = viewportGridWorldSpacing(scale);
    const double screenSpacing = spacing * std::max(scale, 0.001);
    const QColor major = [&] {
        QColor c = getThemeTokenColor(theme_, "--line-strong", themeTokenFallback(theme_, "--line-strong").name().toStdString());
        c.setAlphaF(theme_.dark ? 0.47 : 0.43);
        return c;
    }();
    const QColor minor = [&] {
        QColor c = getThemeTokenColor(theme_, "--line", themeTokenFallback(theme_, "--line").name().toStdString());
        c.setAlphaF(theme_.dark ? 0.34 : 0.29);
        return c;
    }();
    QVector<QLineF> majorLines;
    QVector<QLineF> minorLines;
    const double width = size.width();
    const double height = size.height();
    auto collect = [&](double pan, double extent, bool vertical) {
        // first..last cover the screen: with screenSpacing 20, pan 35 and extent 100, i runs from
        // -2 to 4, placing lines at -5..115. The lines at -5 and 115 are then skipped.
        const long long first = static_cast<long long>(std::floor(-pan / screenSpacing));
        const long long last = static_cast<long long>(std::ceil((extent - pan) / screenSpacing));
        for (long long i = first; i <= last; ++i) {
            const double position = i * screenSpacing + pan;
            if (position < -1 || position > extent + 1) continue;
            // Snapping to a pixel centre (+0.5) keeps 1-pixel lines crisp.
            const double at = std::floor(position) + 0.5;
            const QLineF line = vertical ? QLineF(at, 0, at, height) : QLineF(0, at, width, at);
            (i % VIEWPORT_GRID_MAJOR_EVERY == 0 ? majorLines : minorLines).push_back(line);
        }
    };
    collect(panX, width, true);
    collect(panY, height, false);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(minor, 1.3));
    // Minor lines go first, so major lines are drawn on top where they cross.
    painter.drawLines(minorLines);
    painter.setPen(QPen(major, 1.3));
    painter.drawLines(majorLines);
    painter.restore();
}

void GraphRenderer::paintFrame(QPainter& painter, QSize size, double scale, double panX, double panY) {
    if (!validScale(scale)) scale = 1;
    const QColor surface =
        getThemeTokenColor(theme_, "--surface", themeTokenFallback(theme_, "--surface").name().toStdString());
    // Without the grid, a graph frame blended straight into its image gets its
    // background with the edges, tile by tile of rows: the same pixels, written
    // while the tile is in the cache and on both threads.
    const bool backgroundWithEdges = !state_.settings.showGrid && !state_.graph.nodes.empty() &&
                                     size == QSize(painter.device()->width(), painter.device()->height()) &&
                                     canBlendStrokesDirectly(painter);
    // Premultiplied in 16 bits before narrowing, to match the colour the fill would produce.
    const std::uint32_t background = qPremultiply(surface.rgba64()).toArgb32();
    if (!backgroundWithEdges) {
        // Source mode overwrites the whole area, alpha included; SourceOver is restored for
        // everything after.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(0, 0), size), surface);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (state_.settings.showGrid) paintGrid(painter, size, scale, panX, panY);

    const CanvasViewport viewport{static_cast<double>(size.width()), static_cast<double>(size.height()), scale, panX,
                                  panY};
    auto drawElements = [&] {
        if (!hooks_.drawCustomElements || state_.customElements.empty()) return;
        painter.save();
        painter.translate(panX, panY);
        painter.scale(scale, scale);
        hooks_.drawCustomElements(painter);
        painter.restore();
    };

    // An empty graph returns before the scene sync. It shows the hint only if there are no custom
    // elements, and otherwise draws just the elements.
    if (state_.graph.nodes.empty()) {
        if (state_.customElements.empty()) {
            painter.save();
            painter.setFont(formatCanvasUiFont(theme_, 14 * theme_.fontScale));
            painter.setPen(getThemeTokenColor(theme_, "--muted", themeTokenFallback(theme_, "--muted").name().toStdString()));
            painter.drawText(QRectF(0, 0, size.width(), size.height()), Qt::AlignCenter,
                             QString::fromUtf8(EMPTY_GRAPH_HINT));
            painter.restore();
        } else {
            drawElements();
        }
        return;
    }

    scene_.sync(state_);
    // The world rectangle visible through the viewport.
    const QRectF world(QPointF(-panX / scale, -panY / scale), QSizeF(size.width() / scale, size.height() / scale));
    painter.setRenderHint(QPainter::Antialiasing, true);

    // Exports, or the auto-hide setting turned off, force every label and annotation, with overlap
    // allowed.
    const bool forced = state_.ui.graphExportRendering || !state_.settings.autoHideGraphTextOnZoomOut;
    GraphLabelPlanOptions planOptions;
    planOptions.forceAllLabels = forced;
    planOptions.forceAllAnnotations = forced;
    planOptions.allowOverlap = forced;

    // Nodes that show on screen, in visible order.
    scene_.queryNodes(world, nodeCandidates_);
    std::vector<std::uint32_t> onScreen;
    onScreen.reserve(nodeCandidates_.size());
    for (std::uint32_t i : nodeCandidates_) {
        const GraphScene::NodeItem& n = scene_.nodes()[i];
        // A 3-pixel margin is added to the screen radius. For example, a node at x = -4 with
        // radius 5 at scale 1 gets r = 8, and x + r = 4 ≥ 0 keeps it.
        const double r = n.radius * scale + 3;
        const double x = n.x * scale + panX;
        const double y = n.y * scale + panY;
        if (x + r < 0 || y + r < 0 || x - r > size.width() || y - r > size.height()) continue;
        onScreen.push_back(i);
    }

    // Built on this thread with texts_; the overlay thread builds its own plan.
    const GraphLabelPlan plan = buildGraphLabelRenderPlan(state_, scene_, theme_, viewport, onScreen, planOptions, &texts_);
    std::vector<EdgeAnnotationEntry> drawnEdges;
    // The background is handed over only when it is being combined with the edges.
    paintEdges(painter, viewport, drawnEdges, backgroundWithEdges ? &background : nullptr);
    // Annotations, nodes and labels over the edges. On a large frame the lower
    // half of the rows is painted by the overlay thread at the same time,
    // through its own painter clipped to those rows, with its own fonts, text
    // and sprites; both halves draw every item in the same order.
    const bool split = onScreen.size() >= 256 && size.height() >= 64 && canBlendStrokesDirectly(painter) &&
                       std::thread::hardware_concurrency() > 1;
    if (split) {
        // crossChainRectangleNodeIds() writes members when its inputs change; refreshing it here
        // means paintNodes() on both threads only reads it.
        crossChainRectangleNodeIds();  // brought up to date before both halves read it
        auto* image = static_cast<QImage*>(painter.device());
        uchar* bits = image->bits();
        // For example, a height of 721 gives cut = 360: rows 0..359 go to this thread and rows
        // 360..720 to the worker.
        const int cut = size.height() / 2;
        if (!overlayWorker_) overlayWorker_ = std::make_unique<OverlayWorker>();
        overlayWorker_->start([&, bits, cut] {
            // The worker wraps the same pixel buffer in its own QImage, so both painters write
            // into one image through different clips.
            QImage rows(bits, image->width(), image->height(), image->bytesPerLine(), image->format());
            QPainter lower(&rows);
            lower.setRenderHint(QPainter::Antialiasing, true);
            lower.setClipRect(QRect(0, cut, image->width(), image->height() - cut));
            // Its own plan and overlayTexts_ keep the shaping caches separate between the threads.
            const GraphLabelPlan ownPlan =
                buildGraphLabelRenderPlan(state_, scene_, theme_, viewport, onScreen, planOptions, &overlayTexts_);
            drawEdgeAnnotations(lower, state_, scene_, theme_, viewport, drawnEdges, planOptions, &overlayTexts_);
            paintNodes(lower, viewport, onScreen, overlaySprites_);
            drawLabels(lower, ownPlan, theme_, &overlayTexts_);
        });
        // The lower rows read this frame's records: they are waited for even
        // when the upper rows fail.
        struct Join {
            // The job captures onScreen, drawnEdges and the plan by reference; the destructor
            // waits before they go out of scope, even when an exception leaves this block.
            OverlayWorker& worker;
            ~Join() { worker.wait(); }
        } join{*overlayWorker_};
        painter.save();
        // The upper half is clipped to rows above the cut, so no pixel is drawn by both threads.
        painter.setClipRect(QRect(0, 0, size.width(), cut));
        drawEdgeAnnotations(painter, state_, scene_, theme_, viewport, drawnEdges, planOptions, &texts_);
        paintNodes(painter, viewport, onScreen, sprites_);
        drawLabels(painter, plan, theme_, &texts_);
        painter.restore();
    } else {
        drawEdgeAnnotations(painter, state_, scene_, theme_, viewport, drawnEdges, planOptions, &texts_);
        paintNodes(painter, viewport, onScreen, sprites_);
        drawLabels(painter, plan, theme_, &texts_);
    }
    // Custom elements are drawn last, after the lower rows are finished.
    drawElements();
}

void GraphRenderer::paintEdges(QPainter& painter, const CanvasViewport& v, std::vector<EdgeAnnotationEntry>& drawn,
                               const std::uint32_t* background) {
    const double scale = v.scale;
    const QRectF world(QPointF(-v.panX / scale, -v.panY / scale), QSizeF(v.width / scale, v.height / scale));
    // The query is grown by the edge path reach plus 24 screen pixels, converted to world units.
    scene_.queryEdges(world, scene_.edgePathReach(scale) + 24 / scale, scale, edgeCandidates_);
    const bool dark = theme_.dark;
    // -1 means no edge is selected.
    const int selected = state_.view.selectedEdgeId.empty() ? -1 : scene_.edgeIndex(state_.view.selectedEdgeId);

    // Consecutive edges of one colour and width share one stroke call and one fill.
    QColor runColor;
    // A negative width means no run has started yet.
    double runWidth = -1;
    QVector<QLineF> runLines;
    QPainterPath runCurves;
    QPainterPath runArrows;
    // Winding fill keeps overlapping arrow heads in one path from cancelling each other.
    runArrows.setFillRule(Qt::WindingFill);
    bool runHasCurves = false;
    auto flush = [&] {
        // An empty run draws nothing.
        if (runLines.isEmpty() && !runHasCurves && runArrows.isEmpty()) return;
        QPen pen(runColor, runWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        if (!runLines.isEmpty()) painter.drawLines(runLines);
        if (runHasCurves) painter.drawPath(runCurves);
        painter.fillPath(runArrows, runColor);
        runLines.clear();
        runCurves = QPainterPath();
        runArrows = QPainterPath();
        runArrows.setFillRule(Qt::WindingFill);
        runHasCurves = false;
    };

    // Straight into the image when it allows it: shafts and arrow heads are
    // collected in order and blended afterwards, tile by tile of rows on two
    // threads when there are many.
    QImage* direct = canBlendStrokesDirectly(painter) ? static_cast<QImage*>(painter.device()) : nullptr;
    // When the background was meant to go with the edges but cannot be blended, it is filled here
    // instead; clearing `background` keeps blendInto() from getting it.
    if (background != nullptr && direct == nullptr) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(0, 0, static_cast<int>(v.width), static_cast<int>(v.height)), QColor::fromRgba(*background));
        painter.restore();
        background = nullptr;
    }

    // What one pass over a stretch of the edges gathers, with sizes by
    // transfer count and colours by token worked out once: an edge outside the
    // trace path and without an override takes its token's colour. Two passes
    // over the two halves of the edges may run at once.
    struct EdgeSize {
        double thickness = -1;
        EdgeArrowDimensions arrow;
    };
    // Sizes for transfer counts 0..511 are cached per pass.
    static constexpr std::int64_t kSizedCounts = 512;
    struct EdgePass {
        BlendBatch* batch = nullptr;
        std::vector<EdgeAnnotationEntry>* drawn = nullptr;
        EdgeSize sizes[kSizedCounts];
        std::vector<std::pair<std::string_view, QColor>> tokenColors;
    };
    auto sizeOf = [&](EdgePass& pass, std::int64_t count, bool isSelected) {
        // Selected, negative and large counts are computed every time.
        if (isSelected || count < 0 || count >= kSizedCounts) {
            return EdgeSize{edgeThickness(count), edgeArrowDimensions(count, isSelected)};
        }
        EdgeSize& size = pass.sizes[count];
        // A negative thickness marks a slot not yet filled.
        if (size.thickness < 0) size = EdgeSize{edgeThickness(count), edgeArrowDimensions(count, false)};
        return size;
    };
    auto colorOf = [&](EdgePass& pass, const GraphEdge& edge) {
        // Trace edges and edges with a style override get their colour per edge. The rest are
        // cached by token, at most 64 tokens per pass, and beyond that are computed each time.
        if (isTraceEdge(state_, edge.id) ||
            (!state_.edgeStyleOverrides.empty() && state_.edgeStyleOverrides.get(edge.id) != nullptr)) {
            return resolveEdgeColor(state_, edge, dark);
        }
        const std::string_view token = edge.displayToken.empty() ? edge.tokenKey : edge.displayToken;
        for (const auto& [known, color] : pass.tokenColors) {
            if (known == token) return color;
        }
        const QColor color = resolveEdgeColor(state_, edge, dark);
        if (pass.tokenColors.size() < 64) pass.tokenColors.emplace_back(token, color);
        return color;
    };
    // Curves are flattened into straight pieces: 16 for a loop and 12 for a quadratic.
    auto blendShaft = [&](BlendBatch& batch, const EdgeGeometry& g, double cut, double width, std::uint32_t color) {
        const QPointF end = g.end - g.arrowDirection * cut;
        if (g.kind == EdgeGeometry::Kind::Line) {
            batch.line(toScreen(g.start, v), toScreen(end, v), width, color);
            return;
        }
        const int segments = g.kind == EdgeGeometry::Kind::Loop ? 16 : 12;
        QPointF previous = toScreen(g.start, v);
        for (int i = 1; i <= segments; ++i) {
            const double t = static_cast<double>(i) / segments;
            const QPointF next = toScreen(g.kind == EdgeGeometry::Kind::Loop
                                              ? cubicPointAt(g.start, g.control1, g.control2, end, t)
                                              : quadraticPointAt(g.start, g.control1, end, t),
                                          v);
            batch.line(previous, next, width, color);
            previous = next;
        }
    };

    // Only the selected edge, and every edge when the image cannot be blended
    // into, goes through the painter; those are drawn on this thread.
    auto drawOne = [&](std::uint32_t index, bool isSelected, EdgePass& pass) {
        const GraphScene::EdgeItem& item = scene_.edges()[index];
        const std::optional<EdgeGeometry> geometry = scene_.geometryOf(index, scale);
        if (!geometry) return;
        const EdgeSize size = sizeOf(pass, item.edge->count, isSelected);
        const double t = size.thickness;
        const EdgeArrowDimensions arrow = size.arrow;
        const double arrowWorld = arrow.length / scale;
        // The on-screen test is padded by the thickness, the arrow length and 6 pixels.
        if (!edgeOnScreen(*geometry, v, t + arrow.length + 6)) return;
        // Recorded before the short-edge skip below, so hidden edges still get their annotations.
        pass.drawn->push_back(EdgeAnnotationEntry{index, *geometry, index});
        // Shorter than a pixel on screen: hidden under its nodes.
        const QPointF span = (geometry->end - geometry->start) * scale;
        // The test uses |dx| + |dy| in screen pixels.
        if (geometry->kind == EdgeGeometry::Kind::Line && std::abs(span.x()) + std::abs(span.y()) < 0.75) return;
        const double width = isSelected ? t + 2.1 : t;
        const QColor color = colorOf(pass, *item.edge);
        // The shaft stops 5% past the arrow's length back from the tip, so it ends under the head.
        const double cut = 1.05 * arrowWorld;
        // Any open run is flushed first to keep the drawing order. A halo 4.8 pixels wider than
        // the edge goes under the coloured shaft, then the head is filled.
        if (isSelected) {
            flush();
            QPainterPath shaft;
            addShaft(shaft, *geometry, v, cut);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(dark ? QColor(241, 245, 249, 87) : QColor(15, 23, 42, 56), t + 4.8, Qt::SolidLine,
                                Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(shaft);
            painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(shaft);
            QPainterPath head;
            head.addPolygon(arrowHead(*geometry, v, arrowWorld, arrow.spread));
            head.closeSubpath();
            painter.fillPath(head, color);
            return;
        }
        if (direct != nullptr) {
            // Shafts take an 8-bit premultiplied colour, while the head below is premultiplied in
            // 16 bits first.
            const std::uint32_t premultiplied = qPremultiply(color.rgba());
            blendShaft(*pass.batch, *geometry, cut, width, premultiplied);
            const QPolygonF head = arrowHead(*geometry, v, arrowWorld, arrow.spread);
            // Premultiplied in 16 bits first, as QPainter does for a brush.
            pass.batch->triangle(head[0], head[1], head[2], qPremultiply(color.rgba64()).toArgb32());
            return;
        }
        // A new run starts whenever the colour or width changes.
        if (color != runColor || width != runWidth) {
            flush();
            runColor = color;
            runWidth = width;
        }
        if (geometry->kind == EdgeGeometry::Kind::Line) {
            runLines.push_back(QLineF(toScreen(geometry->start, v), toScreen(geometry->end - geometry->arrowDirection * cut, v)));
        } else {
            addShaft(runCurves, *geometry, v, cut);
            runHasCurves = true;
        }
        runArrows.addPolygon(arrowHead(*geometry, v, arrowWorld, arrow.spread));
        runArrows.closeSubpath();
    };

    blendBatch_.clear();
    auto first = std::make_unique<EdgePass>();
    // The first pass gathers into blendBatch_ and appends to the caller's `drawn`.
    first->batch = &blendBatch_;
    first->drawn = &drawn;
    auto passOver = [&](std::size_t begin, std::size_t end, EdgePass& pass) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t index = edgeCandidates_[i];
            // The selected edge is skipped here and drawn last, over every other edge.
            if (static_cast<int>(index) != selected) drawOne(index, false, pass);
        }
    };
    const bool twoThreads = std::thread::hardware_concurrency() > 1;
    // A second thread is used only when blending directly, with more than one hardware thread and
    // at least 4096 candidates.
    if (direct != nullptr && twoThreads && edgeCandidates_.size() >= 4096) {
        // The second part gathers on its own and is appended after the first.
        const std::size_t split = edgeCandidates_.size() / 2;
        std::vector<EdgeAnnotationEntry> secondDrawn;
        secondBatch_.clear();
        auto second = std::make_unique<EdgePass>();
        second->batch = &secondBatch_;
        second->drawn = &secondDrawn;
        // The second half writes only its own batch, entry list and caches, so the two passes
        // share no mutable state.
        std::thread helper([&] { passOver(split, edgeCandidates_.size(), *second); });
        struct Join {
            std::thread& thread;
            // Joins even if the first half throws.
            ~Join() { thread.join(); }
        };
        {
            Join join{helper};
            passOver(0, split, *first);
        }
        // The second half is appended after the first, so blend order and `drawn` order both
        // follow candidate order.
        blendBatch_.append(secondBatch_);
        drawn.insert(drawn.end(), secondDrawn.begin(), secondDrawn.end());
        secondBatch_.clear();
    } else {
        passOver(0, edgeCandidates_.size(), *first);
    }
    if (direct != nullptr) {
        // Two threads pay for themselves only with a few thousand items.
        blendBatch_.blendInto(*direct, blendBatch_.size() >= 2048 && twoThreads ? 2 : 1, background);
        blendBatch_.clear();
    }
    // Flushes the last painter run, if any.
    flush();
    // Drawn last through the painter, using the first pass's caches; it is appended to `drawn`
    // after all other edges.
    if (selected >= 0) drawOne(static_cast<std::uint32_t>(selected), true, *first);
}

void GraphRenderer::paintNodes(QPainter& painter, const CanvasViewport& v, const std::vector<std::uint32_t>& onScreen,
                               NodeSpriteCache& sprites) {
    const bool dark = theme_.dark;
    const double scale = v.scale;
    const std::unordered_set<std::string>& rectangles = crossChainRectangleNodeIds();
    const QColor accent = [&] {
        QColor c = getThemeTokenColor(theme_, "--accent", themeTokenFallback(theme_, "--accent").name().toStdString());
        c.setAlphaF(dark ? 0.76 : 0.68);
        return c;
    }();
    const QColor selectedOutline = dark ? QColor(0xf4, 0xf7, 0xff) : QColor(0x10, 0x11, 0x14);
    const QColor traceOutline = dark ? QColor(0xff, 0x6b, 0x6b) : QColor(0xc9, 0x3a, 0x3a);
    const QColor plainOutline = dark ? QColor(228, 236, 248, 235) : QColor(255, 255, 255);

    QColor lastBrush;
    QColor lastPenColor;
    double lastPenWidth = -1;
    painter.setBrush(Qt::NoBrush);
    // A painter clipped to some rows skips the nodes that cannot reach them.
    const QRectF clip = painter.hasClipping() ? painter.clipBoundingRect() : QRectF();
    for (std::uint32_t index : onScreen) {
        const GraphScene::NodeItem& item = scene_.nodes()[index];
        if (!clip.isNull()) {
            // The 6-pixel allowance covers the outline and sprite margin.
            const double reach = item.radius * scale + 6;  // outline and sprite margin included
            const double cx = item.x * scale + v.panX;
            const double cy = item.y * scale + v.panY;
            if (!clip.intersects(QRectF(cx - reach, cy - reach, 2 * reach, 2 * reach))) continue;
        }
        const GraphNode& node = *item.node;
        const bool bridge = isBridgeNodeIdentity(node.id);
        const bool isSelected = node.id == state_.view.selectedNodeId;
        const bool onTrace = !isSelected && isTraceNode(state_, node.id);
        const QColor fill = resolveNodeColor(state_, node, dark);
        // Selected outranks trace, which outranks bridge, which outranks plain.
        const double outlineWidth = isSelected ? 2.8 : onTrace ? 2.2 : (bridge ? 1.35 : 1.2);
        const QColor outline = isSelected ? selectedOutline : onTrace ? traceOutline : bridge ? accent : plainOutline;
        const std::string_view shape = getNodeShape(state_, node, &rectangles);
        const double x = item.x * scale + v.panX;
        const double y = item.y * scale + v.panY;
        const double r = item.radius * scale;

        // Small nodes are stamped from the sprite cache, centred on the rounded position. Larger
        // ones are drawn with the painter, setting brush and pen only when they change.
        if (r <= NodeSpriteCache::kMaxSpriteRadius) {
            const QImage& sprite = sprites.sprite(shape, r, fill, outline, outlineWidth);
            painter.drawImage(QPoint(static_cast<int>(std::lround(x)) - sprite.width() / 2,
                                     static_cast<int>(std::lround(y)) - sprite.height() / 2),
                              sprite);
        } else {
            if (fill != lastBrush) {
                painter.setBrush(fill);
                lastBrush = fill;
            }
            if (outline != lastPenColor || outlineWidth != lastPenWidth) {
                painter.setPen(QPen(outline, outlineWidth));
                lastPenColor = outline;
                lastPenWidth = outlineWidth;
            }
            drawNodeShape(painter, shape, x, y, r);
        }
        // Only bridge nodes get the glyph below.
        if (!bridge) continue;

        // Bridge glyph: two dots joined by a line, and a chevron.
        const QColor glyph = [&] {
            if (fill.isValid()) {
                // A dark fill (luminance below 0.42) gets a light glyph, otherwise a dark one; an
                // invalid fill falls back to the theme's choice.
                return relativeLuminance(fill) < 0.42 ? QColor(224, 235, 252, 230) : QColor(34, 45, 62, 204);
            }
            return dark ? QColor(224, 235, 252, 230) : QColor(34, 45, 62, 204);
        }();
        // Dots keep a radius of at least 1.45 pixels, so they stay visible on small nodes.
        const double dot = std::max(0.13 * r, 1.45);
        const double lineWidth = std::max(1.05, 0.055 * r);
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(glyph);
        painter.drawEllipse(QPointF(x - 0.38 * r, y), dot, dot);
        painter.drawEllipse(QPointF(x + 0.38 * r, y), dot, dot);
        painter.setPen(QPen(glyph, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // The line runs between the dots, starting 1.28 dot radii in from each centre.
        painter.drawLine(QPointF(x - 0.38 * r + 1.28 * dot, y), QPointF(x + 0.38 * r - 1.28 * dot, y));
        const QPointF chevron[3] = {QPointF(x + 0.09 * r, y - 0.13 * r), QPointF(x + 0.23 * r, y),
                                    QPointF(x + 0.09 * r, y + 0.13 * r)};
        painter.drawPolyline(chevron, 3);
        painter.restore();
        // The remembered brush and pen are reset, so the next large node sets its own again.
        lastBrush = QColor();
        lastPenColor = QColor();
        lastPenWidth = -1;
    }
}

}  // namespace zarev::wb
