/*
 * Drives the graph canvas with real mouse and wheel events over a small graph: two nodes joined by
 * an edge, plus a virtual cluster node below the first. A ManualScheduler runs frames in virtual
 * time, so hover and rendering only happen when the test advances it. The hooks passed to the
 * canvas record each commit with its undo flag, each rebuild, each selection change and each
 * status text, and the tests assert on those records. Positions are given in world units and
 * turned into screen pixels with worldToScreen under the fixture's view (scale 1, pan 100,100).
 */
#include "workbench/ui/graph_canvas.h"

#include "workbench/render/render_fixture.h"
#include "workbench/render/view_transform.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace zarev::wb {
namespace {

class GraphCanvasTest : public ::testing::Test {
protected:
    // World layout: node a at the origin, b 300 units to its right, and the cluster 200 units
    // below a.
    GraphCanvasTest() {
        testing::GraphFixture graph(state);
        graph.node("a", 0, 0, 1000);  // radius 15
        graph.node("b", 300, 0, 1000);
        GraphNode& cluster = graph.node("cluster:leaf:a", 0, 200);
        // The cluster's virtual flag, member count and label drive the click and expand hints; the
        // label is quoted in the status texts as "4 addresses".
        cluster.isVirtual = true;
        cluster.virtualMembers = 4;
        cluster.virtualLabel = "4 addresses";
        cluster.leafClusterKey = "cluster:leaf:a";
        graph.edge("a", "b");
        // The graph is published before the canvas is built, so the canvas starts out over the
        // finished graph.
        graph.publish();
        state.view.scale = 1;
        state.view.panX = 100;
        state.view.panY = 100;

        GraphCanvasHooks hooks;
        // Each commit records the bool the canvas passes; the pan and node-drag tests expect a
        // single false.
        hooks.commitStateChange = [this](bool undo) { commits.push_back(undo); };
        hooks.rebuildGraph = [this] { ++rebuilds; };
        hooks.selectionChanged = [this] { ++selectionChanges; };
        hooks.setStatus = [this](const QString& text) { statuses.push_back(text); };
        // Hooks are handed over at construction, so they are filled in before the canvas is made.
        canvas = std::make_unique<GraphCanvas>(state, scheduler, hooks);
        canvas->resize(800, 600);
        canvas->show();
        // Advancing the scheduler lets the first scheduled frame run, so no render is pending when
        // a test starts.
        scheduler.advance(100);
    }

    // toPoint rounds to whole pixels, so a hit lands within half a pixel of the world point.
    QPoint screenOf(double x, double y) const {
        const QPointF p = worldToScreen(state.view, x, y);
        return p.toPoint();
    }
    // Mouse events as the window system delivers them to the widget.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        // Follows Qt's convention: a release reports no held buttons, and a move reports NoButton
        // as the changed button but still carries the held ones. That is how a move during a press
        // reads as a drag.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(pressedButtons);
        QMouseEvent event(type, QPointF(at), canvas->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &event);
    }
    // pressedButtons is set before the event is sent, so the press reports the button as held.
    void press(QPoint at) {
        pressedButtons = Qt::LeftButton;
        mouse(QEvent::MouseButtonPress, at);
    }
    void release(QPoint at) {
        pressedButtons = Qt::NoButton;
        mouse(QEvent::MouseButtonRelease, at);
    }
    void click(QPoint at) {
        press(at);
        release(at);
    }
    // Same order as the window system: press, release, double-click, release.
    void doubleClick(QPoint at) {
        click(at);
        pressedButtons = Qt::LeftButton;
        mouse(QEvent::MouseButtonDblClick, at);
        release(at);
    }
    // Moves the pointer; without `process` the move waits for the next refresh.
    void moveTo(QPoint p, bool process = true) {
        mouse(QEvent::MouseMove, p);
        if (process) scheduler.advance(FRAME_INTERVAL_MS);
    }
    // Two moves, each followed by a frame; the midpoint uses integer division of the QPoint
    // offset.
    void drag(QPoint from, QPoint to) {
        press(from);
        moveTo(from + (to - from) / 2);
        moveTo(to);
        release(to);
    }
    void wheel(QPoint at, int deltaY, Qt::KeyboardModifiers modifiers = {}) {
        // Only the vertical angle delta is set, with no pixel delta; 120 is one wheel notch.
        QWheelEvent event(QPointF(at), canvas->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, deltaY), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas.get(), &event);
    }

    State state;
    ManualScheduler scheduler{1000};
    std::unique_ptr<GraphCanvas> canvas;
    std::vector<bool> commits;
    int rebuilds = 0;
    int selectionChanges = 0;
    std::vector<QString> statuses;
    // Default-constructed flags are empty, so no button is held before the first press.
    Qt::MouseButtons pressedButtons;
};

TEST_F(GraphCanvasTest, IsFoundByItsIdAndShowsFrames) {
    EXPECT_EQ(canvas->objectName(), "graphCanvas");
    EXPECT_EQ(canvas->renderer().surfaceSize(), QSize(800, 600));
    EXPECT_FALSE(state.ui.renderPending);
    QString zoomText;
    QObject::connect(canvas.get(), &GraphCanvas::zoomTextChanged, [&](const QString& text) { zoomText = text; });
    // The zoom text is read only after one frame has been run.
    canvas->setZoomPercent(150);
    scheduler.advance(FRAME_INTERVAL_MS);
    EXPECT_EQ(zoomText, "150%");
}

TEST_F(GraphCanvasTest, DragOnEmptyCanvasPansAndPersistsOnce) {
    // The pan moves by the pointer's offset: panX 100+60=160 and panY 100-30=70. One commit with
    // undo false follows at release, and isPanning is reset.
    drag(QPoint(400, 400), QPoint(460, 370));
    EXPECT_DOUBLE_EQ(state.view.panX, 160);
    EXPECT_DOUBLE_EQ(state.view.panY, 70);
    EXPECT_EQ(commits, std::vector<bool>{false});
    EXPECT_FALSE(state.view.isPanning);
    EXPECT_TRUE(state.view.selectedNodeId.empty());
}

TEST_F(GraphCanvasTest, DraggingAnEdgePansAndClickingItSelectsIt) {
    // World (150,0) is the midpoint of the a-to-b edge. Pressing there and dragging 40 pixels pans
    // (panY 100 to 140) rather than selecting the edge.
    const QPoint onEdge = screenOf(150, 0);
    drag(onEdge, onEdge + QPoint(0, 40));
    EXPECT_DOUBLE_EQ(state.view.panY, 140);
    EXPECT_TRUE(state.view.selectedEdgeId.empty());

    // Recomputed because the pan moved the edge on screen.
    const QPoint again = screenOf(150, 0);
    click(again);
    EXPECT_EQ(state.view.selectedEdgeId, "a->b");
    EXPECT_EQ(commits.size(), 1u);  // only the pan
}

TEST_F(GraphCanvasTest, WheelZoomsAboutThePointer) {
    const QPoint node = screenOf(300, 0);
    // One notch multiplies the scale by 1.12 and keeps the world point under the pointer at the
    // same screen spot, so b is still hit there. The opposite notch returns the scale to 1, and 60
    // notches out stop at ZOOM_MIN_SCALE.
    wheel(node, 120);
    EXPECT_NEAR(state.view.scale, 1.12, 1e-12);
    EXPECT_EQ(canvas->findNodeAtScreenPoint(node), "b");
    const QPointF stays = worldToScreen(state.view, 300, 0);
    EXPECT_NEAR(stays.x(), node.x(), 1e-9);
    EXPECT_NEAR(stays.y(), node.y(), 1e-9);
    wheel(node, -120);
    EXPECT_NEAR(state.view.scale, 1, 1e-12);
    wheel(node, 120, Qt::ControlModifier);  // left to the window
    EXPECT_NEAR(state.view.scale, 1, 1e-12);
    for (int i = 0; i < 60; ++i) wheel(node, -120);
    EXPECT_DOUBLE_EQ(state.view.scale, ZOOM_MIN_SCALE);
}

TEST_F(GraphCanvasTest, DraggingANodeMovesItAndStoresItsPositionWithoutSelecting) {
    // At scale 1 the node moves by the same amount in world units (0,0 to 40,60). The new position
    // is stored in nodePositions, with one non-undo commit, no selection and no pan.
    drag(screenOf(0, 0), screenOf(40, 60));
    const GraphNode* a = state.graph.nodes.get("a");
    EXPECT_DOUBLE_EQ(a->x, 40);
    EXPECT_DOUBLE_EQ(a->y, 60);
    ASSERT_TRUE(state.nodePositions.contains("a"));
    EXPECT_DOUBLE_EQ(state.nodePositions.at("a").x, 40);
    EXPECT_DOUBLE_EQ(state.nodePositions.at("a").y, 60);
    EXPECT_EQ(commits, std::vector<bool>{false});
    EXPECT_TRUE(state.view.selectedNodeId.empty());
    EXPECT_DOUBLE_EQ(state.view.panX, 100);  // the view stayed
    // The node is hit where it now is.
    EXPECT_EQ(canvas->findNodeAtScreenPoint(screenOf(40, 60)), "a");
}

TEST_F(GraphCanvasTest, ClickSelectsAndClickOnNothingClears) {
    // Selecting notifies selectionChanged but commits nothing; clicking empty space clears the
    // selection and notifies again.
    click(screenOf(300, 0));
    EXPECT_EQ(state.view.selectedNodeId, "b");
    EXPECT_EQ(selectionChanges, 1);
    EXPECT_TRUE(commits.empty());
    click(QPoint(700, 500));
    EXPECT_TRUE(state.view.selectedNodeId.empty());
    EXPECT_EQ(selectionChanges, 2);
    // A press that moves a couple of pixels still counts as a click.
    press(screenOf(0, 0));
    moveTo(screenOf(0, 0) + QPoint(1, 1));
    release(screenOf(0, 0) + QPoint(1, 1));
    EXPECT_EQ(state.view.selectedNodeId, "a");
}

TEST_F(GraphCanvasTest, HoverFollowsThePointerOncePerRefresh) {
    // Moves without a frame are only queued; when the next frame runs, the hover reflects the
    // latest of them.
    moveTo(screenOf(0, 0), false);
    moveTo(screenOf(300, 0), false);
    EXPECT_TRUE(state.ui.hoveredGraphNodeId.empty());  // not processed yet
    scheduler.advance(FRAME_INTERVAL_MS);
    EXPECT_EQ(state.ui.hoveredGraphNodeId, "b");  // only the latest position
    // Over the edge midpoint the hover moves from the node to the edge and the node hover is
    // cleared.
    moveTo(screenOf(150, 0));
    EXPECT_TRUE(state.ui.hoveredGraphNodeId.empty());
    EXPECT_EQ(state.ui.hoveredGraphEdgeId, "a->b");
}

TEST_F(GraphCanvasTest, ClusterClickHintsAndDoubleClickExpands) {
    const QPoint cluster = screenOf(0, 200);
    // A single click selects the cluster and posts a hint built from its label.
    click(cluster);
    EXPECT_EQ(state.view.selectedNodeId, "cluster:leaf:a");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "4 addresses selected. Double-click to expand this cluster.");

    // doubleClick begins with a full click. The double-click adds the cluster key to
    // expandedLeafClusters and calls the rebuild hook exactly once.
    doubleClick(cluster);
    EXPECT_TRUE(state.expandedLeafClusters.count("cluster:leaf:a"));
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(statuses.back(), "Expanded 4 addresses.");
}

TEST_F(GraphCanvasTest, LockedClusterStaysCollapsed) {
    // With importClusterLocked set, the click hint changes and double-click only posts a status:
    // nothing is expanded or rebuilt.
    state.graph.nodes.get("cluster:leaf:a")->importClusterLocked = true;
    const QPoint cluster = screenOf(0, 200);
    click(cluster);
    EXPECT_EQ(statuses.back(), "4 addresses selected. Clustered Bitcoin imports stay collapsed.");
    doubleClick(cluster);
    EXPECT_TRUE(state.expandedLeafClusters.empty());
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(statuses.back(), "Clustered Bitcoin imports stay collapsed to keep the graph responsive.");
}

TEST_F(GraphCanvasTest, ZoomControlsAndFit) {
    // An oversized entry is clamped to 460%, and non-numeric text leaves the zoom unchanged.
    canvas->applyZoomText("1000");
    EXPECT_EQ(canvas->zoomPercentText(), "460%");
    canvas->applyZoomText("letters");
    EXPECT_EQ(canvas->zoomPercentText(), "460%");
    canvas->setZoomPercent(12);
    // zoomOut at 12% stays at 12%, and zoomIn from there gives 22%.
    canvas->zoomOut();
    EXPECT_EQ(canvas->zoomPercentText(), "12%");
    canvas->zoomIn();
    EXPECT_EQ(canvas->zoomPercentText(), "22%");

    // fitView changes scale and pan so that every node centre lands inside the 800x600 surface;
    // only the centres are checked.
    canvas->fitView();
    EXPECT_EQ(statuses.back(), "View fitted.");
    // Every node is on the surface.
    for (const char* id : {"a", "b", "cluster:leaf:a"}) {
        const GraphNode* node = state.graph.nodes.get(id);
        const QPointF p = worldToScreen(state.view, node->x, node->y);
        EXPECT_TRUE(QRectF(0, 0, 800, 600).contains(p)) << id;
    }
}

}  // namespace
}  // namespace zarev::wb
