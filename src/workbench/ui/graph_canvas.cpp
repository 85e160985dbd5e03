/*
 * Turns Qt paint, resize, mouse, wheel and touch events on the graph widget into changes of the
 * shared State's view, hover and selection, and paints the renderer's latest screen image. Mouse
 * moves are stored in pendingMove_ and handled by one Scheduler timer at most once per
 * FRAME_INTERVAL_MS; a release first flushes any stored move so the gesture ends where the pointer
 * did. A press starts a node drag when a node is under it and a pan otherwise, and the release
 * either selects (nothing moved, no touch used) or commits the moved state without an undo step.
 * Touch points are tracked by id; two or more form a pinch that pans and zooms about their
 * midpoint, and wheel events from or just after touch are ignored.
 */
#include "workbench/ui/graph_canvas.h"

#include "workbench/render/view_transform.h"
#include "workbench/workspaces/persistence_metrics.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace zarev::wb {

namespace {

// A position is kept for an address node and for a collapsed cluster whose
// cluster key is its id.
bool keepsPosition(const GraphNode& node) { return !node.isVirtual || (!node.leafClusterKey.empty() && node.leafClusterKey == node.id); }

// Converts the canvas label of a cluster node to a QString for the status messages below.
QString clusterCaption(const GraphNode& node) { return QString::fromStdString(canvasNodeDisplayLabel(node)); }

}  // namespace

// The renderer shares the same State and Scheduler, so view changes made here are what its next
// frame draws.
GraphCanvas::GraphCanvas(State& state, Scheduler& scheduler, GraphCanvasHooks hooks, QWidget* parent)
    : QWidget(parent), state_(state), scheduler_(scheduler), hooks_(std::move(hooks)), renderer_(state, &scheduler) {
    setObjectName(QStringLiteral("graphCanvas"));
    // Tracking lets moves without a pressed button reach mouseMoveEvent, which drives hover.
    setMouseTracking(true);
    // paintEvent copies the frame over the whole dirty rectangle, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without this attribute the TouchBegin/Update/End events that event() routes to handleTouch
    // never arrive.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::ClickFocus);
    GraphRendererHooks rendererHooks;
    // Frames push the zoom text out through zoomTextChanged, and a presented frame schedules a Qt
    // repaint, which paintEvent serves from the screen image.
    rendererHooks.syncZoomValue = [this](const std::string& text) { emit zoomTextChanged(QString::fromStdString(text)); };
    rendererHooks.framePresented = [this] { update(); };
    rendererHooks.renderRequested = [this] { countPersistenceOperation(state_, "graphRenderRequests"); };
    rendererHooks.frameRendered = [this] { countPersistenceOperation(state_, "graphRenders"); };
    renderer_.setHooks(std::move(rendererHooks));
}

GraphCanvas::~GraphCanvas() {
    // The move timer's callback captures this, so it must not fire after the widget is gone.
    if (moveTimer_ != 0) scheduler_.cancel(moveTimer_);
}

// Clamped at zero so a not yet laid out widget never passes a negative size to the view functions.
QSizeF GraphCanvas::surfaceSize() const { return QSizeF(std::max(0, width()), std::max(0, height())); }

// The flag is negated on the way in: requestRender(false), the pan preview, passes true to the
// renderer.
void GraphCanvas::requestRender(bool full) { renderer_.requestRender(!full); }

void GraphCanvas::flushPendingRender() { renderer_.flushPendingRender(); }

// --- View ----------------------------------------------------------------------

void GraphCanvas::fitView() {
    fitViewToGraph();
    requestRender();
    if (hooks_.setStatus) hooks_.setStatus(QStringLiteral("View fitted."));
}

// The qualified name reaches the free function in the namespace rather than recursing into this
// member.
bool GraphCanvas::fitViewToGraph(double maxScale) { return wb::fitViewToGraph(state_, surfaceSize(), maxScale); }

void GraphCanvas::centerViewOnNode(const std::string& nodeId) {
    // Only a successful centring costs a frame.
    if (wb::centerViewOnNode(state_, nodeId, surfaceSize())) requestRender();
}

void GraphCanvas::zoomIn() {
    zoomInButtonStep(state_.view, surfaceSize());
    requestRender();
}

void GraphCanvas::zoomOut() {
    zoomOutButtonStep(state_.view, surfaceSize());
    requestRender();
}

bool GraphCanvas::setZoomPercent(double percent) {
    const bool changed = applyZoomPercent(state_.view, percent, surfaceSize());
    // A frame is requested even when nothing changed; the return value only reports whether the
    // zoom moved.
    requestRender();
    return changed;
}

bool GraphCanvas::applyZoomText(const QString& text) {
    const std::optional<double> percent = parseZoomPercent(text.toStdString());
    if (!percent) {
        // The frame still runs so its zoom text, sent out through zoomTextChanged, can put the
        // current zoom back into the field.
        requestRender();
        return false;
    }
    return setZoomPercent(*percent);
}

QString GraphCanvas::zoomPercentText() const { return QString::fromStdString(formatZoomPercent(state_.view.scale)); }

void GraphCanvas::setGridVisible(bool visible) {
    state_.settings.showGrid = visible;
    requestRender();
}

void GraphCanvas::setTheme(RenderTheme theme) {
    renderer_.setTheme(std::move(theme));
    requestRender();
}

// --- Selection -------------------------------------------------------------------

void GraphCanvas::selectNode(const std::string& id) {
    // Exactly one kind of selection is held at a time: setting one clears the other two.
    state_.view.selectedNodeId = id;
    state_.view.selectedEdgeId.clear();
    state_.view.selectedElementId.clear();
    if (hooks_.selectionChanged) hooks_.selectionChanged();
    requestRender();
}

void GraphCanvas::selectEdge(const std::string& id) {
    state_.view.selectedEdgeId = id;
    state_.view.selectedNodeId.clear();
    state_.view.selectedElementId.clear();
    if (hooks_.selectionChanged) hooks_.selectionChanged();
    requestRender();
}

void GraphCanvas::clearSelection() {
    state_.view.selectedNodeId.clear();
    state_.view.selectedEdgeId.clear();
    state_.view.selectedElementId.clear();
    if (hooks_.selectionChanged) hooks_.selectionChanged();
    requestRender();
}

// Only clears ids: a node or edge stays selected while it exists and is in the visible set, an
// element while some custom element has its id. Neither selectionChanged nor a frame is triggered
// here; the caller does that.
void GraphCanvas::enforceValidSelection() {
    const Graph& graph = state_.graph;
    if (!state_.view.selectedNodeId.empty() &&
        (!graph.nodes.contains(state_.view.selectedNodeId) || !graph.visibleNodeIds.count(state_.view.selectedNodeId)))
        state_.view.selectedNodeId.clear();
    if (!state_.view.selectedEdgeId.empty() &&
        (!graph.edges.contains(state_.view.selectedEdgeId) || !graph.visibleEdgeIds.count(state_.view.selectedEdgeId)))
        state_.view.selectedEdgeId.clear();
    if (!state_.view.selectedElementId.empty()) {
        const bool exists = std::any_of(state_.customElements.begin(), state_.customElements.end(),
                                        [&](const CustomElement& e) { return e.id == state_.view.selectedElementId; });
        if (!exists) state_.view.selectedElementId.clear();
    }
}

std::string GraphCanvas::findNodeAtScreenPoint(QPointF point) {
    GraphScene& scene = renderer_.scene();
    // A negative index is a miss; otherwise it indexes the scene's node list.
    const int index = scene.findNodeAt(state_.view, point.x(), point.y());
    return index < 0 ? std::string() : scene.nodes()[index].node->id;
}

std::string GraphCanvas::findEdgeAtScreenPoint(QPointF point) {
    GraphScene& scene = renderer_.scene();
    const int index = scene.findEdgeAt(state_.view, point.x(), point.y());
    return index < 0 ? std::string() : scene.edges()[index].edge->id;
}

// --- Painting ----------------------------------------------------------------------

void GraphCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QImage& frame = renderer_.screenImage();
    // Source mode copies the frame's pixels instead of blending them, matching the opaque-paint
    // attribute.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(event->rect().topLeft(), frame, event->rect());
}

void GraphCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The renderer learns the new size before the frame is requested, so that frame matches the
    // widget.
    renderer_.setSurfaceSize(event->size());
    requestRender();
}

// --- Pointer ---------------------------------------------------------------------------

void GraphCanvas::setHover(const std::string& nodeId, const std::string& edgeId, bool requestFrame) {
    // Hover state is always stored, but a frame is only asked for when it changed and the caller
    // wants one.
    const bool changed = state_.ui.hoveredGraphNodeId != nodeId || state_.ui.hoveredGraphEdgeId != edgeId;
    state_.ui.hoveredGraphNodeId = nodeId;
    state_.ui.hoveredGraphEdgeId = edgeId;
    if (changed && requestFrame) requestRender();
}

// Leaves lastPointer and movedSincePointerDown alone; finishRelease reads movedSincePointerDown
// before calling this.
void GraphCanvas::resetInteraction() {
    ViewState& view = state_.view;
    view.isPanning = false;
    view.isDraggingNode = false;
    view.dragNodeId.clear();
    view.isDraggingElement = false;
    view.dragElementId.clear();
    view.isResizingElement = false;
    view.resizeElementId.clear();
    view.isCreatingElement = false;
    view.creatingElementId.clear();
    view.elementResizeAnchor.clear();
    pressed_ = false;
}

void GraphCanvas::beginPress(QPointF point) {
    ViewState& view = state_.view;
    resetInteraction();
    pressed_ = true;
    view.lastPointerX = point.x();
    view.lastPointerY = point.y();
    view.movedSincePointerDown = false;
    // A node under the press wins; anything else, an edge included, starts a pan.
    const std::string node = findNodeAtScreenPoint(point);
    if (!node.empty()) {
        view.isDraggingNode = true;
        view.dragNodeId = node;
        return;
    }
    // A press on an edge pans too; the edge is selected on release.
    view.isPanning = true;
}

void GraphCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || pinching_) {
        event->ignore();
        return;
    }
    gestureUsedTouch_ = false;
    // Drops a move queued before the press so it is not applied to the new drag.
    pendingMove_.reset();
    beginPress(event->position());
    event->accept();
}

void GraphCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || pinching_) {
        event->ignore();
        return;
    }
    // The second press of a double-click: pressed as usual, and the double-click
    // acts after its release.
    pendingMove_.reset();
    beginPress(event->position());
    doubleClickPending_ = true;
    // The double-click acts at this press position, not where the button is later released.
    doubleClickPoint_ = event->position();
    event->accept();
}

void GraphCanvas::mouseMoveEvent(QMouseEvent* event) {
    // Only the latest position is kept; moves arriving before the timer fires overwrite each
    // other.
    pendingMove_ = event->position();
    scheduleMove();
    event->accept();
}

void GraphCanvas::scheduleMove() {
    // At most one timer is outstanding; later moves just update pendingMove_.
    if (moveTimer_ != 0) return;
    std::int64_t delay = 0;
    if (lastMoveProcessedAt_ >= 0)
        delay = std::max<std::int64_t>(0, lastMoveProcessedAt_ + FRAME_INTERVAL_MS - scheduler_.now());
    moveTimer_ = scheduler_.schedule(delay, [this] {
        // Cleared before processing so a move arriving during processing can schedule a fresh
        // timer.
        moveTimer_ = 0;
        processPendingMove();
    });
}

void GraphCanvas::processPendingMove() {
    // finishRelease calls this directly, so a still scheduled timer is cancelled to avoid a
    // second, empty run.
    if (moveTimer_ != 0) {
        scheduler_.cancel(moveTimer_);
        moveTimer_ = 0;
    }
    if (!pendingMove_) return;
    const QPointF point = *pendingMove_;
    pendingMove_.reset();
    lastMoveProcessedAt_ = scheduler_.now();
    processMove(point);
}

void GraphCanvas::processMove(QPointF point) {
    ViewState& view = state_.view;
    const bool busy = view.isPanning || view.isDraggingNode || view.isDraggingElement || view.isResizingElement ||
                      view.isCreatingElement;
    if (!busy) {
        if (pinching_) return;
        std::string node = findNodeAtScreenPoint(point);
        // Edges are hit-tested only when no node is under the pointer, so a node always takes the
        // hover.
        std::string edge = node.empty() ? findEdgeAtScreenPoint(point) : std::string();
        setHover(node, edge, true);
        return;
    }
    // During a drag or pan hover is cleared silently; the drag's own frame request covers the
    // repaint.
    setHover({}, {}, false);
    const double dx = point.x() - view.lastPointerX;
    const double dy = point.y() - view.lastPointerY;
    // The threshold applies to each single step's |dx| + |dy|, for example 2 + 1 = 3, since
    // lastPointer advances every step; once set, the flag stays set until the next press.
    if (std::abs(dx) + std::abs(dy) > POINTER_MOVE_THRESHOLD_PX) view.movedSincePointerDown = true;
    view.lastPointerX = point.x();
    view.lastPointerY = point.y();
    if (view.isPanning) {
        view.panX += dx;
        view.panY += dy;
        // Pans ask for the cheap preview frame; finishRelease requests the full one at the end.
        requestRender(false);
        return;
    }
    if (view.isDraggingNode) {
        GraphNode* node = state_.graph.nodes.get(view.dragNodeId);
        if (node == nullptr) return;  // gone from the graph during the drag
        const QPointF world = screenToWorld(view, point.x(), point.y());
        // The node's coordinates become the pointer's world position.
        node->x = world.x();
        node->y = world.y();
        // Positions are stored only for nodes keepsPosition accepts; other virtual nodes move just
        // for this graph build.
        if (keepsPosition(*node)) state_.nodePositions[node->id] = NodePosition{node->x, node->y};
        requestRender();
    }
}

void GraphCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    finishRelease(event->position());
    event->accept();
}

void GraphCanvas::finishRelease(QPointF point) {
    // Applies the last stored move first, so selection and commit see the final pointer position.
    if (pendingMove_) processPendingMove();
    // A release without a press of ours, for example after cancelPointer or a press ignored during
    // a pinch, does nothing more.
    if (!pressed_) return;
    ViewState& view = state_.view;
    const bool moved = view.movedSincePointerDown;
    const bool panned = view.isPanning;
    // A touch gesture never counts as a click, even when the fingers did not move.
    const bool clickable = !moved && !gestureUsedTouch_;
    if (clickable) {
        const std::string node = findNodeAtScreenPoint(point);
        if (!node.empty()) {
            selectNode(node);
            const GraphNode* record = state_.graph.nodes.get(node);
            // A collapsed cluster's status tells whether a double-click can expand it, matching
            // handleDoubleClick.
            if (record && isCollapsedClusterNode(*record) && hooks_.setStatus) {
                hooks_.setStatus(clusterCaption(*record) +
                                 (record->importClusterLocked
                                      ? QStringLiteral(" selected. Clustered Bitcoin imports stay collapsed.")
                                      : QStringLiteral(" selected. Double-click to expand this cluster.")));
            }
        } else if (const std::string edge = findEdgeAtScreenPoint(point); !edge.empty()) {
            selectEdge(edge);
        } else {
            clearSelection();
        }
    }
    resetInteraction();
    gestureUsedTouch_ = false;
    // A moved node or a pan is committed without an undo step.
    if (moved && hooks_.commitStateChange) hooks_.commitStateChange(false);
    if (moved && panned) requestRender();
    // Runs after the release's own selection, so the double-clicked node is selected when it
    // expands.
    if (doubleClickPending_) {
        doubleClickPending_ = false;
        handleDoubleClick(doubleClickPoint_);
    }
}

void GraphCanvas::handleDoubleClick(QPointF point) {
    // While an element insert type is chosen, double-clicks do nothing here.
    if (!state_.ui.elementInsertType.empty()) return;
    const std::string id = findNodeAtScreenPoint(point);
    if (id.empty()) return;
    const GraphNode* node = state_.graph.nodes.get(id);
    if (node == nullptr || !isCollapsedClusterNode(*node)) return;
    if (node->importClusterLocked) {
        if (hooks_.setStatus)
            hooks_.setStatus(QStringLiteral("Clustered Bitcoin imports stay collapsed to keep the graph responsive."));
        return;
    }
    // The caption is taken while node still points into the current graph, before rebuildGraph
    // runs.
    const QString caption = clusterCaption(*node);
    state_.expandedLeafClusters.insert(node->leafClusterKey);
    if (hooks_.setStatus) hooks_.setStatus(QStringLiteral("Expanded ") + caption + QStringLiteral("."));
    if (hooks_.rebuildGraph) hooks_.rebuildGraph();
    requestRender();
}

void GraphCanvas::cancelPointer() {
    // Drops every pending move, double-click and drag and repaints in full; nothing is committed.
    if (moveTimer_ != 0) scheduler_.cancel(moveTimer_);
    moveTimer_ = 0;
    pendingMove_.reset();
    doubleClickPending_ = false;
    setHover({}, {}, false);
    resetInteraction();
    requestRender();
}

void GraphCanvas::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // While pressed, hover is left as is; processMove clears it during the drag anyway.
    if (!pressed_) setHover({}, {}, true);
}

void GraphCanvas::wheelEvent(QWheelEvent* event) {
    event->accept();
    // Ctrl+wheel is accepted but changes nothing.
    if (event->modifiers() & Qt::ControlModifier) return;
    const bool touchSource = event->device() && event->device()->type() == QInputDevice::DeviceType::TouchScreen;
    const bool recentTouch = lastTouchAt_ >= 0 && scheduler_.now() - lastTouchAt_ < TOUCH_WHEEL_SUPPRESSION_MS;
    // Wheel events from a touchscreen, during a touch, or within TOUCH_WHEEL_SUPPRESSION_MS of the
    // last touch event are dropped so pinches do not also zoom by wheel.
    if (touchSource || !touches_.empty() || recentTouch) return;
    // The vertical angle delta is preferred; the pixel delta serves devices that report only that.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    if (delta == 0 && event->angleDelta().x() == 0) return;
    // Scrolling up (a negative delta on the web's axis) zooms in.
    const double factor = delta > 0 ? ZOOM_WHEEL_STEP_FACTOR : 1 / ZOOM_WHEEL_STEP_FACTOR;
    const QPointF at = event->position();
    if (zoomGraphAtPoint(state_.view, factor, at.x(), at.y())) requestRender();
}

// --- Touch ---------------------------------------------------------------------------------

bool GraphCanvas::event(QEvent* event) {
    // Touch events are consumed here and never reach QWidget's own handling; TouchCancel abandons
    // the whole gesture.
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            handleTouch(static_cast<QTouchEvent*>(event));
            return true;
        case QEvent::TouchCancel:
            touches_.clear();
            pinching_ = false;
            lastTouchAt_ = scheduler_.now();
            cancelPointer();
            return true;
        default:
            return QWidget::event(event);
    }
}

// Needs at least two entries in touches_; the first two in map order form the pinch and give the
// midpoint and distance baselines.
void GraphCanvas::startPinch() {
    auto it = touches_.begin();
    const QPointF a = it->second;
    const QPointF b = std::next(it)->second;
    pinching_ = true;
    pinchMid_ = (a + b) / 2;
    pinchDistance_ = std::hypot(a.x() - b.x(), a.y() - b.y());
    resetInteraction();
    pendingMove_.reset();
    // Marks the gesture as moved so its end is not taken as a click and is committed.
    state_.view.movedSincePointerDown = true;
    gestureUsedTouch_ = true;
}

void GraphCanvas::handleTouch(QTouchEvent* event) {
    event->accept();
    lastTouchAt_ = scheduler_.now();
    const std::size_t before = touches_.size();
    for (const QEventPoint& p : event->points()) {
        // Released points leave the map; every other state adds or updates the point's position.
        if (p.state() == QEventPoint::State::Released) {
            touches_.erase(p.id());
        } else {
            touches_[p.id()] = p.position();
        }
    }
    if (touches_.size() >= 2) {
        // Any change in finger count starts a new baseline, so a third finger landing does not
        // make the view jump.
        if (!pinching_ || touches_.size() != before) {
            startPinch();
            return;
        }
        auto it = touches_.begin();
        const QPointF a = it->second;
        const QPointF b = std::next(it)->second;
        const QPointF mid = (a + b) / 2;
        const double distance = std::hypot(a.x() - b.x(), a.y() - b.y());
        // Pans by the midpoint's motion, then zooms about the new midpoint.
        state_.view.panX += mid.x() - pinchMid_.x();
        state_.view.panY += mid.y() - pinchMid_.y();
        // The ratio to the previous distance, at least 1 as divisor so zero cannot divide: fingers
        // going from 100 to 110 apart give 1.1 before clamping.
        const double factor = std::clamp(distance / std::max(1.0, pinchDistance_), PINCH_FACTOR_MIN, PINCH_FACTOR_MAX);
        if (std::abs(factor - 1) > PINCH_DEAD_ZONE) zoomGraphAtPoint(state_.view, factor, mid.x(), mid.y());
        // Baselines advance even when the dead zone skipped the zoom, so each step is compared
        // with the previous one only.
        pinchMid_ = mid;
        pinchDistance_ = distance;
        requestRender();
        return;
    }
    if (touches_.size() == 1 && pinching_) {
        // One finger left after a pinch: pan from where it is.
        pinching_ = false;
        const QPointF p = touches_.begin()->second;
        // The remaining finger takes over as a pan press, so processMove-style panning can follow.
        pressed_ = true;
        state_.view.isPanning = true;
        state_.view.lastPointerX = p.x();
        state_.view.lastPointerY = p.y();
        return;
    }
    if (touches_.empty()) {
        // A touch that never formed a pinch leaves wasPinch false, so nothing is committed or
        // reset here.
        const bool wasPinch = pinching_ || gestureUsedTouch_;
        pinching_ = false;
        if (wasPinch) {
            if (state_.view.movedSincePointerDown && hooks_.commitStateChange) hooks_.commitStateChange(false);
            resetInteraction();
            gestureUsedTouch_ = false;
            requestRender();
        }
    }
}

}  // namespace zarev::wb
