#pragma once
// The shell's pop-up lists: the title bar menus and the tool rail palettes.
// A pop-up is a column of item buttons floating over the window, owned by the
// button that opens it. PopupCoordinator keeps at most one open, closes it on
// any press elsewhere in the window, and moves the focus through its items
// with the keyboard.

#include <QFrame>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <vector>

class QAbstractButton;
class QPushButton;
class QVBoxLayout;

namespace zarev::wb {

// The widget a press went to. A press that no widget takes travels up to the
// parents, and filters see it once per parent; this is the deepest widget
// under the pointer whichever step they see.
QWidget* pressedWidget(QObject* watched, const QEvent* press);

class PopupList : public QFrame {
    Q_OBJECT

public:
    // Menus move with Up and Down; palettes also with Left and Right, and Tab
    // closes them.
    enum class Kind { Menu, Palette };

    // `layer` is the widget the pop-up floats in.
    PopupList(Kind kind, QAbstractButton* owner, QWidget* layer);

    Kind kind() const { return kind_; }
    QAbstractButton* owner() const { return owner_; }

    // An item with `id` as objectName; `shortcut` is shown at its right.
    QPushButton* addItem(const QString& id, const QString& caption, const QString& shortcut = {});
    void addSeparator();
    void addGroupLabel(const QString& caption);

    // The items that take part in keyboard moves: enabled and not hidden.
    QList<QPushButton*> activeItems() const;

signals:
    void itemTriggered();
    void escapePressed();
    void tabPressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moveFocus(QPushButton* from, int step);

    Kind kind_;
    QAbstractButton* owner_;
    QVBoxLayout* column_ = nullptr;
    std::vector<QPushButton*> items_;
};

class PopupCoordinator : public QObject {
    Q_OBJECT

public:
    enum class Focus { None, First, Last };

    // Watches presses inside `window`'s top-level widget.
    explicit PopupCoordinator(QWidget* root);
    ~PopupCoordinator() override;

    // `place` gives the pop-up's top-left corner in its layer when it opens.
    void add(PopupList* popup, std::function<QPoint()> place);

    // Opens `popup` (closing every other one first) or closes it when open.
    void toggle(PopupList* popup);
    void open(PopupList* popup, Focus focus = Focus::None);
    // Closes the open pop-up; a focus inside it goes back to its button.
    void closeAll();
    PopupList* openPopup() const { return open_; }
    // Re-places the open pop-up (after a resize).
    void reposition();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        PopupList* popup;
        std::function<QPoint()> place;
    };
    const Entry* entryOf(const PopupList* popup) const;

    QWidget* root_;
    std::vector<Entry> entries_;
    QPointer<PopupList> open_;
};

}  // namespace zarev::wb
