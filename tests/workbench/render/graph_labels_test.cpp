/*
 * Checks that CanvasTextCache paints and measures text exactly as QPainter::drawText and
 * QFontMetricsF::horizontalAdvance do. The same strings are drawn on two copies of a white image,
 * one directly and one through the cache, for two fonts and two rounds, so the second round is
 * served from what the first laid out. The images must then match pixel for pixel.
 */
#include "workbench/render/graph_labels.h"
#include "workbench/render/graph_style.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace zarev::wb {
namespace {

TEST(CanvasTextCache, DrawsAndMeasuresLikeThePainter) {
    struct Case {
        const char* text;
        QPointF origin;
    };
    const Case cases[] = {
        {"1,234.56 USDT", {20.3, 30.7}},
        {"0x3a86ff...9daf", {-7.41, 61.05}},  // starts left of the image
        {"(0x0000...4dfe)", {12.5, -3.2}},    // above the top
        {"2024-03-07", {101.0078125, 90.4999}},
        {"Exchange 12 — hot wallet", {3.33, 118.6}},
        {"Привет, ウォレット", {40.9, 140.25}},
        {"tab\there", {5, 160.5}},  // a control character: drawn by the painter itself
    };
    const RenderTheme theme = makeRenderTheme(false);
    const QFont fonts[] = {formatCanvasUiFont(theme, 12, 400), formatCanvasUiFont(theme, 7, 600)};
    CanvasTextCache cache;
    for (const QFont& font : fonts) {
        // One cache serves both fonts and both rounds, so its cached layouts must be kept apart by
        // font.
        for (int round = 0; round < 2; ++round) {  // laid out, then from the cache
            QImage expected(240, 180, QImage::Format_ARGB32_Premultiplied);
            expected.fill(Qt::white);
            // QImage copies share data until painted, so this starts as an identical white image.
            QImage cached = expected;
            QPainter direct(&expected);
            QPainter through(&cached);
            for (QPainter* painter : {&direct, &through}) {
                painter->setFont(font);
                painter->setPen(QColor(51, 65, 85, 235));
            }
            for (const Case& c : cases) {
                const QString text = QString::fromUtf8(c.text);
                direct.drawText(c.origin, text);
                cache.draw(through, c.origin, text);
                EXPECT_EQ(cache.advance(font, text), QFontMetricsF(font).horizontalAdvance(text)) << c.text;
            }
            direct.end();
            through.end();
            EXPECT_EQ(cached, expected) << "font size " << font.pixelSize() << ", round " << round;
        }
    }
}

}  // namespace
}  // namespace zarev::wb
