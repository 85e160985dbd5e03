/*
 * Checks the conversion between world and screen coordinates and the zoom and fit operations on a
 * ViewState. The round trip pins screen = world × scale + pan. The zoom helpers keep the point
 * under the cursor fixed, clamp to ZOOM_MIN_SCALE and ZOOM_MAX_SCALE, and reject unusable input.
 * When they return false they leave the view as it was. Fitting centres the visible nodes, padded
 * by their radii and 120, with the scale kept within FIT_MIN_SCALE and the upper limit.
 */
#include "workbench/render/view_transform.h"

#include "workbench/render/render_fixture.h"

#include <gtest/gtest.h>

namespace zarev::wb {
namespace {

TEST(ViewTransform, ScreenAndWorldRoundTrip) {
    struct Case {
        double scale, panX, panY, x, y;
    };
    const Case cases[] = {{1, 0, 0, 10, 20}, {0.12, -350.5, 80, -4000, 9000}, {4.6, 1200, -3, 0.25, -0.75},
                          {2.2, 450, 300, 0, 0}};
    for (const Case& c : cases) {
        ViewState view;
        view.scale = c.scale;
        view.panX = c.panX;
        view.panY = c.panY;
        const QPointF screen = worldToScreen(view, c.x, c.y);
        EXPECT_DOUBLE_EQ(screen.x(), c.x * c.scale + c.panX);
        const QPointF back = screenToWorld(view, screen.x(), screen.y());
        EXPECT_NEAR(back.x(), c.x, 1e-9);
        EXPECT_NEAR(back.y(), c.y, 1e-9);
    }
}

TEST(ViewTransform, ZoomKeepsTheAnchorAndStaysWithinLimits) {
    ViewState view;
    view.scale = 1;
    view.panX = 40;
    view.panY = -25;
    const QPointF before = screenToWorld(view, 300, 200);
    // One wheel step at screen (300, 200) takes the scale from 1 to 1.12, and the pan shifts so
    // the same world point stays under the cursor.
    ASSERT_TRUE(zoomGraphAtPoint(view, ZOOM_WHEEL_STEP_FACTOR, 300, 200));
    EXPECT_NEAR(view.scale, 1.12, 1e-12);
    const QPointF after = screenToWorld(view, 300, 200);
    EXPECT_NEAR(after.x(), before.x(), 1e-9);
    EXPECT_NEAR(after.y(), before.y(), 1e-9);

    // A hundred steps either way stop at the limits.
    for (int i = 0; i < 100; ++i) zoomGraphAtPoint(view, 1.12, 10, 10);
    EXPECT_DOUBLE_EQ(view.scale, ZOOM_MAX_SCALE);
    for (int i = 0; i < 100; ++i) zoomGraphAtPoint(view, 1 / 1.12, 10, 10);
    EXPECT_DOUBLE_EQ(view.scale, ZOOM_MIN_SCALE);

    // Zero, negative, NaN and infinite factors are refused with false, and the scale stays at the
    // minimum.
    for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY)}) EXPECT_FALSE(zoomGraphAtPoint(view, bad, 0, 0));
    EXPECT_DOUBLE_EQ(view.scale, ZOOM_MIN_SCALE);

    view.scale = std::nan("");  // an unusable scale starts again from 1
    ASSERT_TRUE(zoomGraphAtPoint(view, 2, 0, 0));
    EXPECT_DOUBLE_EQ(view.scale, 2);
}

TEST(ViewTransform, ZoomButtonsAndTypedPercentages) {
    ViewState view;
    view.scale = ZOOM_MIN_SCALE;
    // Zooming out at the minimum stays there; one button step in lands on 0.22.
    zoomOutButtonStep(view, QSizeF(900, 600));
    EXPECT_DOUBLE_EQ(view.scale, ZOOM_MIN_SCALE);
    zoomInButtonStep(view, QSizeF(900, 600));
    EXPECT_NEAR(view.scale, 0.22, 1e-12);
    EXPECT_EQ(formatZoomPercent(view.scale), "22%");

    // Spaces and % signs around the number are dropped, and decimals are accepted.
    EXPECT_EQ(parseZoomPercent("1000"), 1000);
    EXPECT_EQ(parseZoomPercent(" 80 % "), 80);
    EXPECT_EQ(parseZoomPercent("%%150"), 150);
    EXPECT_EQ(parseZoomPercent("12.5"), 12.5);
    // Empty text, text with no digits, trailing letters and an overflowing exponent all give no
    // value.
    for (const char* bad : {"", "  % ", "abc", "12abc", "1e999"}) EXPECT_FALSE(parseZoomPercent(bad)) << bad;

    // 1000% is beyond the range and is capped, so the view shows 460%.
    ASSERT_TRUE(applyZoomPercent(view, 1000, QSizeF(900, 600)));
    EXPECT_EQ(formatZoomPercent(view.scale), "460%");
    // Zero and negative percentages are refused, and the scale stays at 460%.
    EXPECT_FALSE(applyZoomPercent(view, 0, QSizeF(900, 600)));
    EXPECT_FALSE(applyZoomPercent(view, -50, QSizeF(900, 600)));
    EXPECT_EQ(formatZoomPercent(view.scale), "460%");
}

TEST(ViewTransform, FitCentresTheVisibleNodesWithinTheFitLimits) {
    State state;
    testing::GraphFixture graph(state);
    graph.node("a", 500, -70, 1);  // one transfer: radius 8.2
    graph.publish();
    // A single node's padded bounds are tiny, so the scale stops at FIT_MAX_SCALE and the node
    // lands at the centre, (450, 300).
    ASSERT_TRUE(fitViewToGraph(state, QSizeF(900, 600)));
    EXPECT_DOUBLE_EQ(state.view.scale, FIT_MAX_SCALE);
    const QPointF centre = worldToScreen(state.view, 500, -70);
    EXPECT_NEAR(centre.x(), 450, 1e-9);
    EXPECT_NEAR(centre.y(), 300, 1e-9);

    // A surface without a size fits into 900 × 600; a lower upper limit is kept.
    ASSERT_TRUE(fitViewToGraph(state, QSizeF(0, 0), 1));
    EXPECT_DOUBLE_EQ(state.view.scale, 1);
    EXPECT_NEAR(worldToScreen(state.view, 500, -70).x(), 450, 1e-9);

    // A wide graph: min(viewport / (bounds + 120)), never below 0.16; hidden nodes do not count.
    graph.node("b", 500 + 3000, -70, 1);
    graph.node("far", 90000, 90000);
    graph.publish({"far"});
    ASSERT_TRUE(fitViewToGraph(state, QSizeF(900, 600)));
    // The width gives 3000 + 2 × 8.2 + 120 = 3136.4, so 900 / 3136.4 ≈ 0.287; the height gives 600
    // / 136.4 ≈ 4.4, so the width decides, and the hidden far node is ignored.
    EXPECT_NEAR(state.view.scale, 900 / (3000 + 2 * 8.2 + 120), 1e-9);
    graph.publish();
    ASSERT_TRUE(fitViewToGraph(state, QSizeF(900, 600)));
    // With far visible the bounds span about 90000, so the scale drops to FIT_MIN_SCALE.
    EXPECT_DOUBLE_EQ(state.view.scale, FIT_MIN_SCALE);

    State empty;
    empty.view.scale = 3;
    // With no visible nodes the fit returns false, and the earlier scale of 3 is kept.
    EXPECT_FALSE(fitViewToGraph(empty, QSizeF(900, 600)));
    EXPECT_DOUBLE_EQ(empty.view.scale, 3);
}

}  // namespace
}  // namespace zarev::wb
