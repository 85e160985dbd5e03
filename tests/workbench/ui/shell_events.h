/*
 * Sends key and mouse events to a widget and then drains the event loop, so follow-up work posted
 * while handling them has run before the test checks. click and doubleClick aim at the widget's
 * centre unless a point is given. typeText sends only key presses that carry the character text,
 * with key code 0.
 */
#pragma once
// Key and mouse events delivered to widgets the way the window delivers them
// (through the application, its event filters included).

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace zarev::wb::testing {

inline void settle() {
    // Three passes, because handling one batch of events can post more.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

inline void keyClick(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    settle();
}

// Sends no releases and does not settle, so callers drain the loop themselves when needed.
inline void typeText(QWidget* target, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
    }
}

// button is the button that changed and buttons is the set still held, so a release passes
// LeftButton and NoButton.
inline void mouseEvent(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                       Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

inline QPoint centreOf(const QWidget* target) { return target->rect().center(); }

inline void click(QWidget* target, QPoint pos) {
    mouseEvent(target, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    mouseEvent(target, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
    settle();
}
inline void click(QWidget* target) { click(target, centreOf(target)); }

// Same order as the window system: press, release, double-click, release.
inline void doubleClick(QWidget* target) {
    const QPoint pos = centreOf(target);
    click(target, pos);
    mouseEvent(target, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    mouseEvent(target, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
    settle();
}

}  // namespace zarev::wb::testing
