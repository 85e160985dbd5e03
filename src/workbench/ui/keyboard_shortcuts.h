#pragma once
// The Workbench window's global keys: save (also while typing), undo and redo
// (not while typing in a field), Escape, and Delete for the active selection.

#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;

namespace zarev::wb {

// Whether `focus` takes typed text: a text field, text area, selection list,
// number field or editable text.
bool isTypingIntoInputField(const QWidget* focus);

struct ShortcutActions {
    std::function<void()> save;
    std::function<void()> undo;
    std::function<void()> redo;
    std::function<bool()> isAnyModalOpen;
    // Escape without an open modal dialog.
    std::function<void()> escape;
    // Deletes the active selection; true when it did something.
    std::function<bool()> deleteSelection;
};

class KeyboardShortcuts : public QObject {
    Q_OBJECT

public:
    // Handles the keys of `root`'s window.
    KeyboardShortcuts(QWidget* root, ShortcutActions actions);
    ~KeyboardShortcuts() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handle(QWidget* target, const QKeyEvent& key);

    QWidget* root_;
    ShortcutActions actions_;
};

}  // namespace zarev::wb
