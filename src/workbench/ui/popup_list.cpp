/*
 * Builds pop-up menus and palettes as child frames of a layer widget, plus a coordinator that
 * keeps at most one of them open. Each PopupList is a column of push-button items, and an event
 * filter on every item handles arrow, Home, End, Escape and Tab keys, reporting Escape, Tab and
 * clicks as signals. PopupCoordinator listens to those signals and places each popup through its
 * registered position callback. It marks the owner button with the menuOpen property, and closes
 * the open popup on a mouse press elsewhere in the window.
 */
#include "workbench/ui/popup_list.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <QStyle>

#include <algorithm>
#include <climits>

namespace zarev::wb {

// Returns the deepest child under the cursor in the watched widget's window. A press over no child
// yields the watched widget, and a non-widget yields null; press must be a mouse event.
QWidget* pressedWidget(QObject* watched, const QEvent* press) {
    if (!watched->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(watched);
    const auto* mouse = static_cast<const QMouseEvent*>(press);
    QWidget* window = widget->window();
    if (QWidget* under = window->childAt(window->mapFromGlobal(mouse->globalPosition().toPoint()))) return under;
    return widget;
}

PopupList::PopupList(Kind kind, QAbstractButton* owner, QWidget* layer)
    : QFrame(layer), kind_(kind), owner_(owner) {
    setObjectName(kind == Kind::Menu ? QStringLiteral("shellMenu") : QStringLiteral("railPalette"));
    setAttribute(Qt::WA_StyledBackground);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(5, 5, 5, 5);
    column_->setSpacing(1);
    // Stays hidden until the coordinator opens it.
    hide();
}

QPushButton* PopupList::addItem(const QString& id, const QString& caption, const QString& shortcut) {
    auto* item = new QPushButton(caption, this);
    item->setObjectName(id);
    item->setFocusPolicy(Qt::StrongFocus);
    item->setMinimumWidth(kind_ == Kind::Menu ? 220 : 150);
    if (!shortcut.isEmpty()) {
        // The shortcut text sits in a layout inside the button, pushed to the right edge by a
        // stretch.
        auto* row = new QHBoxLayout(item);
        row->setContentsMargins(10, 0, 10, 0);
        row->addStretch(1);
        auto* hint = new QLabel(shortcut, item);
        hint->setProperty("role", QStringLiteral("shortcut"));
        // Clicks pass through the hint to the button beneath.
        hint->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(hint);
    }
    // Each item's keys go through eventFilter below.
    item->installEventFilter(this);
    connect(item, &QPushButton::clicked, this, &PopupList::itemTriggered);
    column_->addWidget(item);
    // items_ holds only buttons; separators and group labels live in the layout but never take
    // focus.
    items_.push_back(item);
    return item;
}

void PopupList::addSeparator() {
    auto* line = new QFrame(this);
    line->setProperty("role", QStringLiteral("separator"));
    line->setFixedHeight(1);
    column_->addSpacing(3);
    column_->addWidget(line);
    column_->addSpacing(3);
}

void PopupList::addGroupLabel(const QString& caption) {
    auto* label = new QLabel(caption, this);
    label->setProperty("role", QStringLiteral("group"));
    column_->addWidget(label);
}

QList<QPushButton*> PopupList::activeItems() const {
    QList<QPushButton*> active;
    for (QPushButton* item : items_) {
        // isHidden checks only the item's own flag, so this works while the whole popup is still
        // hidden.
        if (item->isEnabled() && !item->isHidden()) active << item;
    }
    return active;
}

void PopupList::moveFocus(QPushButton* from, int step) {
    const QList<QPushButton*> active = activeItems();
    if (active.isEmpty()) return;
    int index = active.indexOf(from);
    // INT_MIN and INT_MAX stand for Home and End.
    if (step == INT_MIN) {
        index = 0;
    } else if (step == INT_MAX) {
        index = static_cast<int>(active.size()) - 1;
    } else {
        // Adding the size keeps a step of -1 non-negative: with 4 items, up from 0 gives (0 - 1 +
        // 4) % 4 = 3. A widget not among the active items starts at the first.
        index = index < 0 ? 0 : static_cast<int>((index + step + active.size()) % active.size());
    }
    active[index]->setFocus(Qt::TabFocusReason);
}

bool PopupList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
    auto* item = qobject_cast<QPushButton*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool palette = kind_ == Kind::Palette;
    switch (key->key()) {
        case Qt::Key_Down:
            moveFocus(item, 1);
            return true;
        case Qt::Key_Up:
            moveFocus(item, -1);
            return true;
        case Qt::Key_Right:
        case Qt::Key_Left:
            // Menus swallow Left and Right; palettes treat them like Down and Up.
            if (!palette) return true;
            moveFocus(item, key->key() == Qt::Key_Right ? 1 : -1);
            return true;
        case Qt::Key_Home:
            moveFocus(item, INT_MIN);
            return true;
        case Qt::Key_End:
            moveFocus(item, INT_MAX);
            return true;
        case Qt::Key_Escape:
            emit escapePressed();
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (!palette) return true;  // the focus stays in the menu
            emit tabPressed();
            return true;
        default:
            return QFrame::eventFilter(watched, event);
    }
}

// --- PopupCoordinator --------------------------------------------------------------

PopupCoordinator::PopupCoordinator(QWidget* root) : QObject(root), root_(root) { qApp->installEventFilter(this); }

PopupCoordinator::~PopupCoordinator() { qApp->removeEventFilter(this); }

void PopupCoordinator::add(PopupList* popup, std::function<QPoint()> place) {
    entries_.push_back({popup, std::move(place)});
    // Choosing any item closes the popup.
    connect(popup, &PopupList::itemTriggered, this, [this] { closeAll(); });
    connect(popup, &PopupList::escapePressed, this, [this, popup] {
        closeAll();
        // Returns focus to the owner even when focus was not inside the popup.
        if (popup->owner() != nullptr) popup->owner()->setFocus(Qt::OtherFocusReason);
    });
    connect(popup, &PopupList::tabPressed, this, [this] { closeAll(); });
}

const PopupCoordinator::Entry* PopupCoordinator::entryOf(const PopupList* popup) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [popup](const Entry& e) { return e.popup == popup; });
    return it == entries_.end() ? nullptr : &*it;
}

void PopupCoordinator::toggle(PopupList* popup) {
    if (open_ == popup) {
        closeAll();
    } else {
        open(popup);
    }
}

void PopupCoordinator::open(PopupList* popup, Focus focus) {
    // Any other open popup closes first; an unregistered popup then stays closed.
    if (open_ != popup) closeAll();
    const Entry* entry = entryOf(popup);
    if (entry == nullptr) return;
    open_ = popup;
    popup->adjustSize();
    // Without a place callback, the popup sits at the layer's origin.
    popup->move(entry->place ? entry->place() : QPoint());
    popup->show();
    popup->raise();
    if (popup->owner() != nullptr) {
        popup->owner()->setProperty("menuOpen", true);
        // Re-polishing makes style sheet rules that match menuOpen take effect.
        popup->owner()->style()->unpolish(popup->owner());
        popup->owner()->style()->polish(popup->owner());
    }
    const QList<QPushButton*> items = popup->activeItems();
    // First focuses the first active item, and any other value except None focuses the last.
    if (focus != Focus::None && !items.isEmpty()) {
        (focus == Focus::First ? items.first() : items.last())->setFocus(Qt::TabFocusReason);
    }
}

void PopupCoordinator::closeAll() {
    PopupList* popup = open_;
    // open_ is cleared first, so a second call, including one from a slot triggered below, returns
    // at once.
    open_ = nullptr;
    if (popup == nullptr) return;
    QWidget* focus = QApplication::focusWidget();
    // Checked before hiding, since hiding moves focus out of the popup.
    const bool focusInside = focus != nullptr && popup->isAncestorOf(focus);
    popup->hide();
    if (QAbstractButton* owner = popup->owner()) {
        owner->setProperty("menuOpen", false);
        owner->style()->unpolish(owner);
        owner->style()->polish(owner);
        // The owner regains focus only if focus was in the popup, so a click elsewhere keeps the
        // focus it gave.
        if (focusInside) owner->setFocus(Qt::OtherFocusReason);
    }
}

void PopupCoordinator::reposition() {
    if (open_ == nullptr) return;
    if (const Entry* entry = entryOf(open_); entry != nullptr && entry->place) open_->move(entry->place());
}

bool PopupCoordinator::eventFilter(QObject* watched, QEvent* event) {
    if (open_ != nullptr && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        QWidget* widget = pressedWidget(watched, event);
        // Presses in other windows leave the popup open.
        const bool insideWindow = widget->window() == root_->window();
        const bool onPopup = open_->isAncestorOf(widget) || widget == open_;
        QAbstractButton* owner = open_->owner();
        const bool onOwner = owner != nullptr && (widget == owner || owner->isAncestorOf(widget));
        // The owner's own click toggles the pop-up.
        if (insideWindow && !onPopup && !onOwner) closeAll();
    }
    // Never consumes the press, so the clicked widget still receives it.
    return QObject::eventFilter(watched, event);
}

}  // namespace zarev::wb
