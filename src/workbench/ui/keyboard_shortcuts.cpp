/*
 * Maps key presses anywhere in the root's window to the ShortcutActions callbacks. One
 * application-wide event filter sees key presses, keeps those whose target shares the root's
 * top-level window, and passes them to handle(). handle() checks whether the focused widget takes
 * text and whether a modal dialog is open before it picks an action. Returning true swallows the
 * key; returning false lets it reach the focused widget.
 */
#include "workbench/ui/keyboard_shortcuts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace zarev::wb {

bool isTypingIntoInputField(const QWidget* focus) {
    if (focus == nullptr) return false;
    if (qobject_cast<const QLineEdit*>(focus) != nullptr || qobject_cast<const QComboBox*>(focus) != nullptr ||
        qobject_cast<const QAbstractSpinBox*>(focus) != nullptr) {
        return true;
    }
    // Read-only text views take no input, so undo, redo and Delete stay global there.
    if (const auto* text = qobject_cast<const QTextEdit*>(focus)) return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) return !plain->isReadOnly();
    // Other widgets opt in by setting the dynamic property editableText to true.
    return focus->property("editableText").toBool();
}

KeyboardShortcuts::KeyboardShortcuts(QWidget* root, ShortcutActions actions)
    : QObject(root), root_(root), actions_(std::move(actions)) {
    // Installed on the application rather than on root, so keys sent to any child widget pass
    // through here; the destructor removes it again.
    qApp->installEventFilter(this);
}

KeyboardShortcuts::~KeyboardShortcuts() { qApp->removeEventFilter(this); }

bool KeyboardShortcuts::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* target = static_cast<QWidget*>(watched);
    if (target->window() != root_->window()) return false;
    return handle(target, *static_cast<QKeyEvent*>(event));
}

bool KeyboardShortcuts::handle(QWidget* target, const QKeyEvent& key) {
    const Qt::KeyboardModifiers mods = key.modifiers();
    // Control and Meta both count, so each shortcut works with either modifier.
    const bool command = (mods & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
    const bool alt = (mods & Qt::AltModifier) != 0;
    const bool shift = (mods & Qt::ShiftModifier) != 0;
    const bool typing = isTypingIntoInputField(target);
    const bool modalOpen = actions_.isAnyModalOpen && actions_.isAnyModalOpen();

    // Shift is not checked, and save runs even while typing; the key is always swallowed.
    if (command && !alt && key.key() == Qt::Key_S) {
        if (actions_.save) actions_.save();
        return true;
    }
    if (command && !alt && !shift && key.key() == Qt::Key_Z) {
        // Returning false leaves undo to the text field itself.
        if (typing) return false;
        if (actions_.undo) actions_.undo();
        return true;
    }
    if (command && !alt && (key.key() == Qt::Key_Y || (shift && key.key() == Qt::Key_Z))) {
        if (typing) return false;
        if (actions_.redo) actions_.redo();
        return true;
    }
    if (key.key() == Qt::Key_Escape) {
        // A modal dialog stays open: only its buttons close it.
        if (modalOpen) return true;
        if (actions_.escape) actions_.escape();
        // False lets Escape still reach the focused widget after the action has run.
        return false;
    }
    if (key.key() == Qt::Key_Delete && !command && !alt) {
        if (typing || modalOpen || !actions_.deleteSelection) return false;
        // When deleteSelection reports that nothing was deleted, the key goes on to the focused
        // widget.
        return actions_.deleteSelection();
    }
    return false;
}

}  // namespace zarev::wb
