/*
 * Draws flat title-bar buttons and lays an invisible frame of resize handles over a parent widget.
 * WindowGlyphButton records hover and whether focus arrived from the keyboard. Its paintEvent
 * picks a background by priority (close-button danger, then pressed, then hover) and draws a
 * one-pixel glyph in a 10 x 10 box at the centre. ResizeHandleFrame creates eight child widgets
 * tagged with a "direction" property and watches its parent for resizes and added children. On
 * each relayout it covers the parent, raises itself and masks itself down to the handle strips, so
 * the pointer reaches the widgets beneath everywhere else.
 */
#include "workbench/ui/window_controls.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <cmath>

namespace zarev::wb {

// The one name serves as text, tooltip and accessible name.
WindowGlyphButton::WindowGlyphButton(Glyph glyph, const QString& name, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph) {
    setText(name);
    setToolTip(name);
    setAccessibleName(name);
    // Reachable with the keyboard, but a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    // Defaults follow the field order of Colours: glyph, hover, pressed, focus, dangerHover,
    // dangerGlyph. setColours replaces all six at once.
    colours_ = {QColor("#111827"), QColor("#eef2f8"), QColor("#e2e8f2"), QColor("#2f65e8"), QColor("#d92d2d"),
                QColor("#ffffff")};
}

void WindowGlyphButton::setColours(const Colours& colours) {
    colours_ = colours;
    // paintEvent reads colours_ directly, so a repaint is enough to show the new set.
    update();
}

QSize WindowGlyphButton::sizeHint() const { return {46, 36}; }

void WindowGlyphButton::enterEvent(QEnterEvent* event) {
    // hovered_ feeds the background choice in paintEvent, so each change schedules a repaint.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowGlyphButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WindowGlyphButton::focusInEvent(QFocusEvent* event) {
    // The ring is drawn only for Tab or Backtab focus. Focus given with any other reason, such as
    // a programmatic setFocus, leaves it hidden.
    focusVisible_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void WindowGlyphButton::focusOutEvent(QFocusEvent* event) {
    // Cleared so that the next focus-in decides afresh.
    focusVisible_ = false;
    QAbstractButton::focusOutEvent(event);
}

void WindowGlyphButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Only Close has a danger state, and a Close that is pressed while the pointer is off the
    // button still counts.
    const bool danger = glyph_ == Glyph::Close && (hovered_ || isDown());
    QColor background;
    if (danger) {
        background = colours_.dangerHover;
        // The pressed close button is the danger colour darkened by a factor of 1.12.
        if (isDown()) background = background.darker(112);
    } else if (isDown()) {
        background = colours_.pressed;
    } else if (hovered_) {
        background = colours_.hover;
    }
    // In the idle state background stays a default, invalid QColor, so nothing is filled and the
    // parent shows through.
    if (background.isValid()) painter.fillRect(rect(), background);
    if (hasFocus() && focusVisible_) {
        QPen ring(colours_.focus, 2);
        painter.setPen(ring);
        // The one-pixel inset keeps the 2-pixel pen inside the widget. A 46 x 40 button gets the
        // rectangle (1, 1, 44, 38).
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

    const QColor ink = danger ? colours_.dangerGlyph : colours_.glyph;
    const QPointF c = QRectF(rect()).center();
    const qreal half = 5;  // the glyphs are 10 x 10
    // Example: a 46 x 40 button has centre (23, 20), so box is (18.5, 15.5, 10, 10). The
    // half-pixel offset puts the cosmetic 1-pixel lines on pixel centres.
    QPen pen(ink, 1.0);
    pen.setCosmetic(true);
    painter.setPen(pen);
    // Pixel-aligned rectangles for sharp lines; the cross is smoothed.
    const QRectF box(std::floor(c.x() - half) + 0.5, std::floor(c.y() - half) + 0.5, 2 * half, 2 * half);
    switch (glyph_) {
        case Glyph::Minimize:
            // Continuing the example, the dash runs at y = 20.5 from x 18.5 to 28.5.
            painter.drawLine(QPointF(box.left(), std::floor(c.y()) + 0.5), QPointF(box.right(), std::floor(c.y()) + 0.5));
            break;
        case Glyph::Maximize:
            // The checked state selects the restore glyph instead of the single square.
            if (isChecked()) {
                // Restore: a window in front of another.
                const QRectF front = box.adjusted(0, 2, -2, 0);
                painter.drawRect(front);
                QPainterPath back;
                back.moveTo(box.left() + 2, box.top() + 2);
                back.lineTo(box.left() + 2, box.top());
                back.lineTo(box.right(), box.top());
                back.lineTo(box.right(), box.bottom() - 2);
                back.lineTo(box.right() - 2, box.bottom() - 2);
                painter.drawPath(back);
            } else {
                painter.drawRect(box);
            }
            break;
        case Glyph::Close:
            // Antialiasing is set here alone, so only the diagonal cross is smoothed.
            painter.setRenderHint(QPainter::Antialiasing);
            painter.drawLine(box.topLeft(), box.bottomRight());
            painter.drawLine(box.topRight(), box.bottomLeft());
            break;
    }
}

// Creates the eight handles, starts watching the parent and lays everything out once.
ResizeHandleFrame::ResizeHandleFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desktopWindowResizeHandles"));
    struct Handle {
        const char* direction;
        Qt::CursorShape cursor;
    };
    // Opposite corners share a diagonal cursor: NorthEast and SouthWest use SizeBDiag, NorthWest
    // and SouthEast use SizeFDiag.
    static const Handle kHandles[] = {
        {"North", Qt::SizeVerCursor},     {"NorthEast", Qt::SizeBDiagCursor}, {"East", Qt::SizeHorCursor},
        {"SouthEast", Qt::SizeFDiagCursor}, {"South", Qt::SizeVerCursor},     {"SouthWest", Qt::SizeBDiagCursor},
        {"West", Qt::SizeHorCursor},      {"NorthWest", Qt::SizeFDiagCursor},
    };
    for (const Handle& spec : kHandles) {
        // Handles are owned by the frame as plain children. layoutHandles finds them again through
        // their "direction" property, not through stored pointers.
        auto* handle = new QWidget(this);
        handle->setObjectName(QStringLiteral("desktopWindowResize") + QLatin1String(spec.direction));
        handle->setProperty("direction", QLatin1String(spec.direction));
        handle->setCursor(spec.cursor);
    }
    // Without a parent there is nothing to watch, and layoutHandles falls back to the frame's own
    // size.
    if (parent != nullptr) parent->installEventFilter(this);
    layoutHandles();
}

bool ResizeHandleFrame::eventFilter(QObject* watched, QEvent* event) {
    // ChildAdded also relayouts, because layoutHandles raises the frame above any sibling added
    // later. Returning false lets the parent handle the event as usual.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        layoutHandles();
    }
    return false;
}

void ResizeHandleFrame::layoutHandles() {
    const QSize area = parentWidget() != nullptr ? parentWidget()->size() : size();
    setGeometry(QRect(QPoint(0, 0), area));
    raise();
    const int w = area.width();
    const int h = area.height();
    const int t = kEdgeThickness;
    const int k = kCornerSize;
    // region collects every handle's grab area and becomes the mask. A child with an unknown
    // direction gets an empty place and adds nothing.
    QRegion region;
    for (QWidget* handle : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QString direction = handle->property("direction").toString();
        QRect place;
        // Example with a 800 x 600 parent, t 5 and k 10: North is (10, 0, 780, 5), East is (795,
        // 10, 5, 580) and SouthEast is (790, 590, 10, 10).
        if (direction == QLatin1String("North")) place = QRect(k, 0, w - 2 * k, t);
        else if (direction == QLatin1String("South")) place = QRect(k, h - t, w - 2 * k, t);
        else if (direction == QLatin1String("West")) place = QRect(0, k, t, h - 2 * k);
        else if (direction == QLatin1String("East")) place = QRect(w - t, k, t, h - 2 * k);
        else if (direction == QLatin1String("NorthWest")) place = QRect(0, 0, k, k);
        else if (direction == QLatin1String("NorthEast")) place = QRect(w - k, 0, k, k);
        else if (direction == QLatin1String("SouthWest")) place = QRect(0, h - k, k, k);
        else if (direction == QLatin1String("SouthEast")) place = QRect(w - k, h - k, k, k);
        handle->setGeometry(place);
        // Corners are recognised by their k x k size, while edge strips are t thick.
        if (place.width() == k && place.height() == k) {
            // Corners take only the strips along their two edges.
            const bool top = direction.startsWith(QLatin1String("North"));
            const bool left = direction.endsWith(QLatin1String("West"));
            // For SouthEast at (790, 590): bottom() is 599, so the horizontal strip is (790, 595,
            // 10, 5). right() is 799, so the vertical strip is (795, 590, 5, 10). The inner 5 x 5
            // square stays outside the mask.
            region += QRect(place.x(), top ? place.y() : place.bottom() + 1 - t, k, t);
            region += QRect(left ? place.x() : place.right() + 1 - t, place.y(), t, k);
        } else {
            // An empty QRegion given to setMask removes the mask and would make the frame catch
            // the whole parent, so a 1 x 1 region is used instead.
            region += place;
        }
    }
    // Everywhere else the pointer reaches the widgets underneath.
    setMask(region.isEmpty() ? QRegion(0, 0, 1, 1) : region);
}

}  // namespace zarev::wb
