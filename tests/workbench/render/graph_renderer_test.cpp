/*
 * Renders small graphs into images and checks their pixels. RendererTest holds a State and a
 * GraphRenderer bound to it. Each test fills the state through GraphFixture, calls publish, sets
 * the view's scale and pan, then paints and samples colours, locating world points through
 * worldToScreen. Later tests cover the pan cache, temporary render targets, frames shared out
 * across threads, and frame scheduling through a ManualScheduler that the test advances by hand.
 */
#include "workbench/render/graph_renderer.h"
#include "workbench/render/view_transform.h"

#include "workbench/render/render_fixture.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace zarev::wb {
namespace {

using testing::countPixelsNear;
using testing::nearColor;

class RendererTest : public ::testing::Test {
protected:
    // renderer keeps using state, which is declared before it and so is constructed first;
    // swapping the two members would hand the renderer an unbuilt State.
    RendererTest() : renderer(state) {}

    // The image is not filled first, so these tests rely on the renderer covering every pixel, at
    // least with the surface colour.
    QImage paint(QSize size = QSize(400, 300)) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        renderer.renderGraphToCanvas(image);
        return image;
    }
    // Converts a world point with the current view, then truncates it to whole pixels.
    QColor at(const QImage& image, QPointF world) {
        const QPointF p = worldToScreen(state.view, world.x(), world.y());
        return image.pixelColor(static_cast<int>(p.x()), static_cast<int>(p.y()));
    }

    State state;
    GraphRenderer renderer;
    // The light theme's background, which the tests expect wherever nothing is drawn.
    const QColor surface = QColor(0xfb, 0xfd, 0xff);
    const QColor plainFill = QColor(0x1a, 0x6a, 0x7a);
};

TEST_F(RendererTest, EmptyGraphShowsBackgroundAndHint) {
    const QImage image = paint();
    EXPECT_EQ(image.pixelColor(5, 5), surface);
    // The hint is written in the middle, in the muted colour.
    QImage middle = image.copy(0, 130, 400, 40);
    // countPixelsNear counts pixels within the given tolerance of the colour. The hint text lies
    // in the 40-row band around the middle, and none of it in the top 100 rows.
    EXPECT_GT(countPixelsNear(middle, QColor(0x65, 0x74, 0x8b), 40), 20);
    EXPECT_EQ(countPixelsNear(image.copy(0, 0, 400, 100), QColor(0x65, 0x74, 0x8b), 40), 0);
}

TEST_F(RendererTest, NodesAreFilledAndTheSelectedOneIsOutlinedInTheSelectionColour) {
    testing::GraphFixture graph(state);
    // With scale 2 and pan (100, 150), world (0, 0) lands on pixel (100, 150), and b at world x
    // 100 lands on pixel x 300.
    graph.node("a", 0, 0, 1000);    // radius 15
    graph.node("b", 100, 0, 1000);
    graph.publish();
    state.view.scale = 2;
    state.view.panX = 100;
    state.view.panY = 150;

    QImage image = paint();
    EXPECT_TRUE(nearColor(at(image, {0, 0}), plainFill, 8));
    // On the outline (radius 15 at zoom 2 = 30 pixels): white while unselected.
    EXPECT_TRUE(nearColor(image.pixelColor(100 + 30, 150), Qt::white, 40));

    state.view.selectedNodeId = "a";
    image = paint();
    EXPECT_TRUE(nearColor(image.pixelColor(100 + 30, 150), QColor(0x10, 0x11, 0x14), 40));
    EXPECT_TRUE(nearColor(image.pixelColor(100 + 200 + 30, 150), Qt::white, 40));  // b is not selected

    // In the dark theme, the selection outline and the node fill take other colours.
    renderer.setTheme(makeRenderTheme(true));
    image = paint();
    EXPECT_TRUE(nearColor(image.pixelColor(100 + 30, 150), QColor(0xf4, 0xf7, 0xff), 40));
    EXPECT_TRUE(nearColor(at(image, {0, 0}), QColor(0x3a, 0x86, 0xff), 8));
}

TEST_F(RendererTest, HiddenAndOffscreenNodesAreNotDrawn) {
    testing::GraphFixture graph(state);
    graph.node("shown", 0, 0, 1000);
    graph.node("hidden", 60, 0, 1000);
    graph.node("away", 5000, 0, 1000);
    graph.publish({"hidden"});
    state.view.scale = 1;
    state.view.panX = 100;
    state.view.panY = 150;
    const QImage image = paint();
    EXPECT_TRUE(nearColor(at(image, {0, 0}), plainFill, 8));
    // The hidden node's place shows bare surface, and the node at x 5000 is far off the 400-pixel
    // image.
    EXPECT_EQ(at(image, {60, 0}), surface);
    // Only the shown node's fill appears.
    const int filled = countPixelsNear(image, plainFill, 8);
    EXPECT_GT(filled, 400);
    EXPECT_LT(filled, 800);  // about π × 14²
}

TEST_F(RendererTest, EdgesAreStrokedInTheirColourAndTheSelectedOneIsThicker) {
    testing::GraphFixture graph(state);
    graph.node("a", 0, 0);
    graph.node("b", 300, 0);
    graph.edge("a", "b", 1);
    graph.publish();
    state.view.scale = 1;
    state.view.panX = 50;
    state.view.panY = 150;
    const QColor token = hexToRgba(getEdgeTokenColorHex(state, "USDT"), 0.72);
    // Counts the rows of column 200 that differ from the surface; the edge runs along world y 0,
    // which is screen row 150.
    auto thickness = [&](const QImage& image) {
        int rows = 0;
        for (int y = 130; y < 170; ++y) {
            if (image.pixelColor(200, y) != surface) ++rows;
        }
        return rows;
    };
    QImage image = paint();
    // Halfway along the edge: a is at screen x 50 and b at 350.
    const QColor mid = image.pixelColor(200, 150);
    // The token colour at 0.72 over the surface.
    EXPECT_TRUE(nearColor(mid, QColor::fromRgbF(token.redF() * 0.72 + surface.redF() * 0.28,
                                                token.greenF() * 0.72 + surface.greenF() * 0.28,
                                                token.blueF() * 0.72 + surface.blueF() * 0.28),
                          16));
    const int plain = thickness(image);
    state.view.selectedEdgeId = "a->b";
    image = paint();
    EXPECT_GT(thickness(image), plain + 3);  // thicker, with its halo
}

TEST_F(RendererTest, EdgesToFarAwayNodesAreClippedToTheSurface) {
    testing::GraphFixture graph(state);
    graph.node("a", 0, 0);
    // Screen coordinates here overflow integers, since far lies about 4.6e13 pixels away. The edge
    // to it has slope 0.3, so 199 pixels right of a (at x 200) it is near y 150 + 59.7, which is
    // why (399, 210) is sampled.
    graph.node("far", 1e13, 3e12);
    graph.node("west", -1e13, 0);
    graph.edge("a", "far");
    graph.edge("west", "a");
    graph.publish();
    state.view.scale = 4.6;
    state.view.panX = 200;
    state.view.panY = 150;
    const QImage image = paint();
    EXPECT_TRUE(nearColor(at(image, {0, 0}), plainFill, 8));
    EXPECT_NE(image.pixelColor(5, 150), surface);  // the edge from the west reaches across
    EXPECT_NE(image.pixelColor(399, 210), surface);  // and the one to the far east leaves it
}

TEST_F(RendererTest, GridLinesWhenShown) {
    testing::GraphFixture graph(state);
    graph.node("a", 0, 0);
    graph.publish();
    state.view.scale = 1;
    state.view.panX = 0;
    state.view.panY = 0;
    const QImage plain = paint();
    EXPECT_EQ(plain.pixelColor(40, 100), surface);
    state.settings.showGrid = true;
    const QImage grid = paint();
    EXPECT_NE(grid.pixelColor(40, 100), surface);  // a minor line at x = 40
    EXPECT_NE(grid.pixelColor(200, 100), grid.pixelColor(40, 100));  // a major line at x = 200
    EXPECT_EQ(grid.pixelColor(60, 100), surface);
}

TEST_F(RendererTest, PanCacheServesSmallPansAndRepaintsBeyondItsMargin) {
    testing::GraphFixture graph(state);
    for (int i = 0; i < 30; ++i) {
        // Thirty nodes on a grid six wide, 90 by 70 apart, chained by 29 edges.
        graph.node("n" + std::to_string(i), (i % 6) * 90.0, (i / 6) * 70.0, i);
        if (i > 0) graph.edge("n" + std::to_string(i - 1), "n" + std::to_string(i), i);
    }
    graph.publish();
    state.view.scale = 1;
    state.view.panX = 20;
    state.view.panY = 10;
    // The pan cache's size depends on the surface, so the surface is sized before the first panned
    // render.
    renderer.setSurfaceSize(QSize(400, 300));
    state.view.isPanning = true;
    ASSERT_TRUE(renderer.renderPannedGraph());
    // The first panned render paints the cache once; panCachePaints counts those paints.
    EXPECT_EQ(renderer.panCachePaints(), 1);

    // Within the margin (200 × 150 here) the copy equals a full frame.
    state.view.panX += 37;
    state.view.panY -= 21;
    ASSERT_TRUE(renderer.renderPannedGraph());
    EXPECT_EQ(renderer.panCachePaints(), 1);
    // copy() detaches from the screen buffer, so later renders cannot change it.
    const QImage served = renderer.screenImage().copy();
    QImage full(400, 300, QImage::Format_ARGB32_Premultiplied);
    renderer.withGraphRenderTarget(&full, [&] { renderer.renderGraph({false}); });
    // The same picture, up to the rounding of stroke coverage.
    EXPECT_LE(testing::maxPixelDifference(served, full), 3);

    // A 300-pixel pan exceeds the 200-pixel horizontal margin, so the cache is painted again.
    state.view.panX += 300;  // beyond the margin
    ASSERT_TRUE(renderer.renderPannedGraph());
    EXPECT_EQ(renderer.panCachePaints(), 2);

    // A zoom change discards the cache.
    state.view.scale = 1.5;
    ASSERT_TRUE(renderer.renderPannedGraph());
    EXPECT_EQ(renderer.panCachePaints(), 3);
}

TEST_F(RendererTest, PanCacheStaysWithinItsPixelBudget) {
    testing::GraphFixture graph(state);
    graph.node("a", 0, 0);
    graph.publish();
    state.view.isPanning = true;
    renderer.setSurfaceSize(QSize(2000, 1500));  // (2000 + 1024) × (1500 + 1024) is too large; 256 margins fit
    ASSERT_TRUE(renderer.renderPannedGraph());
    renderer.setSurfaceSize(QSize(3000, 2000));  // even 256 margins are too large
    EXPECT_FALSE(renderer.renderPannedGraph());
    EXPECT_FALSE(renderer.panCacheAvailable());
}

TEST_F(RendererTest, RenderTargetsAreRestoredAndUnusableOnesRefused) {
    // A null QImage is refused with a runtime_error, and so is a null pointer below.
    QImage none;
    try {
        renderer.withGraphRenderTarget(&none, [] {});
        FAIL() << "an empty image was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Canvas render target is unavailable.");
    }
    EXPECT_THROW(renderer.withGraphRenderTarget(nullptr, [] {}), std::runtime_error);

    renderer.setSurfaceSize(QSize(50, 40));
    QImage target(30, 20, QImage::Format_ARGB32_Premultiplied);
    // The callback paints into the target and then throws; the exception reaches the caller
    // unchanged.
    EXPECT_THROW(renderer.withGraphRenderTarget(&target, [&] {
        renderer.renderGraph({false});
        throw std::logic_error("callback failed");
    }),
                 std::logic_error);
    EXPECT_EQ(target.pixelColor(3, 3), surface);
    // The screen is the target again.
    renderer.renderGraph({false});
    // Pixel (45, 35) lies outside the 30 × 20 target, so the surface colour there shows that the
    // 50 × 40 screen buffer is being drawn to again.
    EXPECT_EQ(renderer.screenImage().pixelColor(45, 35), surface);
}

TEST(RendererLargeFrames, AreTheSameFromFreshAndFromWarmRenderers) {
    // Enough nodes and edges on screen for the frame to be shared out between
    // threads; the picture must not depend on the threads or the caches.
    State state;
    testing::GraphFixture graph(state);
    // 640 nodes on a grid 32 wide, each with 8 outgoing edges, giving 5120 edges.
    for (int i = 0; i < 640; ++i) graph.node("n" + std::to_string(i), (i % 32) * 40.0, (i / 32) * 30.0, i % 50);
    for (int i = 0; i < 640; ++i) {
        for (int step : {1, 2, 3, 5, 7, 31, 32, 33}) graph.edge("n" + std::to_string(i), "n" + std::to_string((i + step) % 640), 1 + (i * step) % 120);
    }
    // Every twentieth node is given again, this time with a user label.
    for (int i = 0; i < 640; i += 20) graph.node("n" + std::to_string(i), (i % 32) * 40.0, (i / 32) * 30.0).userLabel = "Label " + std::to_string(i);
    graph.publish();
    // Labels stay drawn at this small scale, so text is part of the compared picture.
    state.settings.autoHideGraphTextOnZoomOut = false;
    state.view.scale = 0.32;
    state.view.panX = 3;
    state.view.panY = 5;
    auto paint = [&](GraphRenderer& renderer) {
        QImage image(QSize(420, 200), QImage::Format_ARGB32_Premultiplied);
        renderer.renderGraphToCanvas(image);
        return image;
    };
    GraphRenderer warm(state);
    const QImage first = paint(warm);
    // The second frame comes from a renderer whose caches the first frame filled; fresh is built
    // only afterwards.
    const QImage second = paint(warm);
    GraphRenderer fresh(state);
    EXPECT_EQ(second, first);
    EXPECT_EQ(paint(fresh), first);
}

TEST(RendererScheduling, RequestsCoalesceIntoOneFramePerRefresh) {
    State state;
    ManualScheduler scheduler(1000);
    GraphRenderer renderer(state, &scheduler);
    int frames = 0;
    int requests = 0;
    std::vector<std::string> zoomTexts;
    GraphRendererHooks hooks;
    hooks.frameRendered = [&] { ++frames; };
    hooks.renderRequested = [&] { ++requests; };
    hooks.syncZoomValue = [&](const std::string& text) { zoomTexts.push_back(text); };
    renderer.setHooks(hooks);

    state.view.scale = 1.25;
    // Three requests before the scheduler runs make one frame but fire renderRequested three
    // times. renderPending holds until the frame is painted, and the zoom text for scale 1.25 is
    // 125%.
    renderer.requestRender();
    renderer.requestRender();
    renderer.requestRender();
    EXPECT_TRUE(state.ui.renderPending);
    scheduler.advance(0);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(requests, 3);
    EXPECT_FALSE(state.ui.renderPending);
    EXPECT_EQ(zoomTexts, std::vector<std::string>{"125%"});

    // The next frame waits for the next refresh.
    renderer.requestRender();
    // A frame asked for just after one was painted waits a whole FRAME_INTERVAL_MS; one
    // millisecond short, nothing is painted.
    scheduler.advance(FRAME_INTERVAL_MS - 1);
    EXPECT_EQ(frames, 1);
    scheduler.advance(1);
    EXPECT_EQ(frames, 2);

    // flushPendingRender paints at once and cancels the scheduled frame.
    renderer.requestRender();
    renderer.flushPendingRender();
    EXPECT_EQ(frames, 3);
    scheduler.advance(100);
    EXPECT_EQ(frames, 3);
}

TEST(RendererScheduling, PanPreviewsUseTheCacheUnlessAFullFrameWasAskedFor) {
    State state;
    testing::GraphFixture graph(state);
    graph.node("a", 0, 0);
    graph.publish();
    ManualScheduler scheduler;
    GraphRenderer renderer(state, &scheduler);
    renderer.setSurfaceSize(QSize(200, 100));
    state.view.isPanning = true;
    // Passing true asks for a pan preview; the first one paints the cache.
    renderer.requestRender(true);
    scheduler.advance(20);
    EXPECT_EQ(renderer.panCachePaints(), 1);
    state.view.panX += 10;
    renderer.requestRender(true);
    scheduler.advance(20);
    EXPECT_TRUE(renderer.hasPanCache());
    // A 10-pixel pan is served from the cache without a new paint.
    EXPECT_EQ(renderer.panCachePaints(), 1);
    // Any other request in between discards the cache and paints a full frame.
    renderer.requestRender(true);
    renderer.requestRender(false);
    scheduler.advance(20);
    EXPECT_FALSE(renderer.hasPanCache());
}

}  // namespace
}  // namespace zarev::wb
