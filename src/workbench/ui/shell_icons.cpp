/*
 * Draws the shell's line icons at run time instead of loading images. Each glyph is stroked on an
 * 18 × 18 logical grid into a transparent pixmap with twice the pixels, using one round-capped
 * 1.6-wide pen and no fill. shellIcon renders a glyph in the normal ink and again in the disabled
 * ink, and packs the pixmaps into one QIcon, so a theme change only needs new colours.
 */
#include "workbench/ui/shell_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace zarev::wb {

namespace {

// The side of the logical grid; every coordinate in drawGlyph lies in 0..18.
constexpr int kSize = 18;
// The pixmap holds 36 × 36 device pixels shown as 18 × 18, so strokes stay sharp on high-density
// screens.
constexpr qreal kPixelRatio = 2.0;

// Shapes are only outlined, since render sets no brush; the triangle and circles stay hollow.
void drawGlyph(QPainter& p, ShellIcon icon) {
    switch (icon) {
        case ShellIcon::AddData: {
            p.drawRoundedRect(QRectF(3, 3.5, 12, 11), 1.8, 1.8);
            p.drawLine(QPointF(3, 7.2), QPointF(15, 7.2));
            p.drawLine(QPointF(7.5, 7.2), QPointF(7.5, 14.5));
            break;
        }
        case ShellIcon::AddElement: {
            p.drawRect(QRectF(2.5, 2.5, 6, 6));
            p.drawEllipse(QRectF(10, 2.5, 6, 6));
            QPainterPath triangle;
            triangle.moveTo(5.5, 10);
            triangle.lineTo(8.8, 15.5);
            triangle.lineTo(2.2, 15.5);
            triangle.closeSubpath();
            p.drawPath(triangle);
            p.drawLine(QPointF(13, 10.5), QPointF(13, 15.5));
            p.drawLine(QPointF(10.5, 13), QPointF(15.5, 13));
            break;
        }
        case ShellIcon::Search:
            p.drawEllipse(QRectF(3, 3, 9, 9));
            p.drawLine(QPointF(10.8, 10.8), QPointF(15, 15));
            break;
        case ShellIcon::Trace: {
            p.drawEllipse(QPointF(4, 13.5), 1.8, 1.8);
            p.drawEllipse(QPointF(14, 4.5), 1.8, 1.8);
            QPainterPath path;
            path.moveTo(5.6, 12.6);
            // Starts and ends just outside the two dots of radius 1.8 at (4, 13.5) and (14, 4.5),
            // so the curve links them without crossing into them.
            path.cubicTo(10, 11, 6, 7, 12.4, 5.4);
            p.drawPath(path);
            break;
        }
        case ShellIcon::Grid:
            p.drawRoundedRect(QRectF(3, 3, 12, 12), 1.5, 1.5);
            p.drawLine(QPointF(7, 3), QPointF(7, 15));
            p.drawLine(QPointF(11, 3), QPointF(11, 15));
            p.drawLine(QPointF(3, 7), QPointF(15, 7));
            p.drawLine(QPointF(3, 11), QPointF(15, 11));
            break;
        case ShellIcon::Undo:
        case ShellIcon::Redo: {
            // Mirrors the Undo arrow: translating by 18 and then scaling x by −1 maps x to 18 − x,
            // so the arrow tip at x = 4 lands at x = 14.
            if (icon == ShellIcon::Redo) {
                p.translate(kSize, 0);
                p.scale(-1, 1);
            }
            QPainterPath path;
            path.moveTo(4, 8);
            path.lineTo(11, 8);
            path.cubicTo(14.5, 8, 15, 14, 11, 14);
            path.lineTo(7, 14);
            p.drawPath(path);
            p.drawLine(QPointF(4, 8), QPointF(7, 5));
            p.drawLine(QPointF(4, 8), QPointF(7, 11));
            break;
        }
        case ShellIcon::Settings: {
            const QPointF centre(9, 9);
            // Eight ticks, one every 45°, run from radius 5.2 to 7, just outside the ring of
            // radius 5, which makes the gear's teeth.
            for (int i = 0; i < 8; ++i) {
                const double a = i * M_PI / 4;
                p.drawLine(centre + QPointF(std::cos(a) * 5.2, std::sin(a) * 5.2),
                           centre + QPointF(std::cos(a) * 7, std::sin(a) * 7));
            }
            p.drawEllipse(centre, 5, 5);
            p.drawEllipse(centre, 2, 2);
            break;
        }
        case ShellIcon::Fullscreen:
            // The four corners (3,3), (15,3), (3,15) and (15,15), each with two 4-long arms
            // pointing inwards. For sx = −1 the corner is at x = 3 and its arm ends at x = 7.
            for (int sx : {-1, 1}) {
                for (int sy : {-1, 1}) {
                    const QPointF corner(9 + sx * 6, 9 + sy * 6);
                    p.drawLine(corner, corner - QPointF(sx * 4, 0));
                    p.drawLine(corner, corner - QPointF(0, sy * 4));
                }
            }
            break;
        case ShellIcon::FitView:
            p.drawRoundedRect(QRectF(3, 3, 12, 12), 2, 2);
            p.drawEllipse(QPointF(9, 9), 2.2, 2.2);
            break;
        case ShellIcon::ZoomIn:
            p.drawLine(QPointF(9, 4), QPointF(9, 14));
            // The vertical bar is added, then the horizontal bar shared with ZoomOut is drawn:
            // plus for ZoomIn, minus for ZoomOut.
            [[fallthrough]];
        case ShellIcon::ZoomOut:
            p.drawLine(QPointF(4, 9), QPointF(14, 9));
            break;
        case ShellIcon::Lock:
        case ShellIcon::Unlock: {
            p.drawRoundedRect(QRectF(4, 8, 10, 7.5), 1.5, 1.5);
            QPainterPath shackle;
            shackle.moveTo(6.2, 8);
            shackle.lineTo(6.2, 6);
            // Sweeps from 180° by −180° across the top of a circle of diameter 5.6, ending at
            // (11.8, 5.8). Lock then draws the right leg down into the body; Unlock leaves the
            // shackle open on that side.
            shackle.arcTo(QRectF(6.2, 3, 5.6, 5.6), 180, -180);
            if (icon == ShellIcon::Lock) shackle.lineTo(11.8, 8);
            p.drawPath(shackle);
            break;
        }
    }
}

QPixmap render(ShellIcon icon, const QColor& ink) {
    QPixmap pixmap(QSize(kSize, kSize) * kPixelRatio);
    pixmap.setDevicePixelRatio(kPixelRatio);
    // A new QPixmap's contents are undefined, so it is cleared before drawing to keep everything
    // outside the strokes transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    drawGlyph(painter, icon);
    return pixmap;
}

}  // namespace

QIcon shellIcon(ShellIcon icon, const QColor& ink, const QColor& disabledInk) {
    QIcon result;
    result.addPixmap(render(icon, ink), QIcon::Normal);
    // Active reuses the normal ink, so hover or focus does not recolour the glyph. An explicit
    // Disabled pixmap replaces the greyed version QIcon would otherwise derive.
    result.addPixmap(render(icon, ink), QIcon::Active);
    result.addPixmap(render(icon, disabledInk), QIcon::Disabled);
    return result;
}

}  // namespace zarev::wb
