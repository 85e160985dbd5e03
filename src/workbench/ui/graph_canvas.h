#pragma once
// The graph drawing surface ("graphCanvas"): shows the frames of the graph
// renderer and turns pointer input into view and selection changes: wheel,
// button and pinch zoom, panning, hover, click selection, node dragging and
// cluster expansion by double-click. Pointer moves are processed at most once
// per display refresh and frames are coalesced likewise, both through the
// Scheduler.
//
// What needs the rest of the Workbench (committing a change, rebuilding the
// graph, refreshing the panels, reporting a status) goes through the hooks.

#include "workbench/core/scheduler.h"
#include "workbench/core/state.h"
#include "workbench/render/graph_renderer.h"

#include <QPointF>
#include <QString>
#include <QWidget>

class QTouchEvent;

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace zarev::wb {

struct GraphCanvasHooks {
    // Commits a change of the workspace (a moved node, a pan) through the
    // persistence path; `recordUndo` asks for an undo step.
    std::function<void(bool recordUndo)> commitStateChange;
    // Rebuilds the graph after `expandedLeafClusters` changed, keeping the
    // layout and recording an undo step.
    std::function<void()> rebuildGraph;
    // The selection changed: refresh the context panels.
    std::function<void()> selectionChanged;
    // Reports a status message.
    std::function<void(const QString&)> setStatus;
};

class GraphCanvas : public QWidget {
    Q_OBJECT

public:
    GraphCanvas(State& state, Scheduler& scheduler, GraphCanvasHooks hooks = {}, QWidget* parent = nullptr);
    ~GraphCanvas() override;

    GraphRenderer& renderer() { return renderer_; }
    void setHooks(GraphCanvasHooks hooks) { hooks_ = std::move(hooks); }

    // Schedules a frame for the next display refresh; `full` false asks for a
    // pan preview served from the pan cache while a pan is in progress.
    void requestRender(bool full = true);
    // Paints the pending frame now.
    void flushPendingRender();

    // "Fit View": fits the visible nodes, requests a frame and reports "View fitted.".
    void fitView();
    // Fits without a frame of its own; `maxScale` lowers the upper zoom limit.
    bool fitViewToGraph(double maxScale = std::nan(""));
    void centerViewOnNode(const std::string& nodeId);
    void zoomIn();
    void zoomOut();
    // Zoom about the centre; false for a non-finite or non-positive percentage.
    bool setZoomPercent(double percent);
    // The zoom field's typed text ("150", " 80 % "); an unreadable text changes
    // nothing. Every attempt requests a frame.
    bool applyZoomText(const QString& text);
    // "125%".
    QString zoomPercentText() const;
    void setGridVisible(bool visible);
    void setTheme(RenderTheme theme);

    // Selection (each clears the other kinds, refreshes the panels and
    // requests a frame).
    void selectNode(const std::string& id);
    void selectEdge(const std::string& id);
    void clearSelection();
    // Drops a selected node or edge that is no longer visible.
    void enforceValidSelection();

    // Hit-testing in widget coordinates: the node / edge id, or empty.
    std::string findNodeAtScreenPoint(QPointF point);
    std::string findEdgeAtScreenPoint(QPointF point);

signals:
    // The zoom field's text after every frame ("125%").
    void zoomTextChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void beginPress(QPointF point);
    void scheduleMove();
    void processPendingMove();
    void processMove(QPointF point);
    void finishRelease(QPointF point);
    void handleDoubleClick(QPointF point);
    void resetInteraction();
    void cancelPointer();
    void setHover(const std::string& nodeId, const std::string& edgeId, bool requestFrame);
    void handleTouch(QTouchEvent* event);
    void startPinch();
    QSizeF surfaceSize() const;

    State& state_;
    Scheduler& scheduler_;
    GraphCanvasHooks hooks_;
    GraphRenderer renderer_;

    bool pressed_ = false;
    std::optional<QPointF> pendingMove_;
    TimerId moveTimer_ = 0;
    std::int64_t lastMoveProcessedAt_ = -1;
    bool doubleClickPending_ = false;
    QPointF doubleClickPoint_;

    // Touch pointers by id, and the pinch they form.
    std::unordered_map<int, QPointF> touches_;
    bool pinching_ = false;
    bool gestureUsedTouch_ = false;
    QPointF pinchMid_;
    double pinchDistance_ = 0;
    std::int64_t lastTouchAt_ = -1;
};

}  // namespace zarev::wb
