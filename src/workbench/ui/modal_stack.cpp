/*
 * Tracks registered dialogs in two lists: stack_ holds the open modal dialogs with the newest
 * last, and docked_ holds the open docked panels. showModal and hideModal update these lists.
 * restack() then sets z-order, mirrors the modal ids into the state and puts the scrim under the
 * top modal dialog, and reposition() lays out both kinds. The focus held before each modal dialog
 * opened is kept in returnFocus_ and restored when no modal dialog is left. Event filters on the
 * root (resizes) and on the application (Tab, mouse presses) keep focus inside the top modal
 * dialog and close docked panels on a press outside them.
 */
#include "workbench/ui/modal_stack.h"

#include "workbench/ui/popup_list.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

namespace zarev::wb {

namespace {

// The lowest modal dialog gets this zOrder, and each dialog above it adds 2, so three dialogs get
// 70, 72 and 74.
constexpr int kModalBaseZ = 70;

bool takesTabFocus(const QWidget* widget) {
    // A widget counts when it is visible, enabled and reachable by Tab: a StrongFocus widget
    // qualifies, a ClickFocus one doesn't.
    return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// The dialog's focusable elements in focus-chain order.
QList<QWidget*> focusableIn(QWidget* dialog) {
    QList<QWidget*> result;
    // Walks the window's focus chain once round from the dialog, stopping when it returns to the
    // dialog or the chain ends, and keeps only the dialog's descendants.
    for (QWidget* next = dialog->nextInFocusChain(); next != nullptr && next != dialog; next = next->nextInFocusChain()) {
        if (dialog->isAncestorOf(next) && takesTabFocus(next)) result << next;
    }
    return result;
}

}  // namespace

ModalStack::ModalStack(QWidget* root, State& state) : QObject(root), root_(root), state_(state) {
    scrim_ = new QWidget(root);
    scrim_->setObjectName(QStringLiteral("modalScrim"));
    scrim_->setAttribute(Qt::WA_StyledBackground);
    scrim_->hide();
    // The root filter catches resizes; the application filter sees keys and presses for every
    // widget.
    root->installEventFilter(this);
    qApp->installEventFilter(this);
}

ModalStack::~ModalStack() { qApp->removeEventFilter(this); }

void ModalStack::addDialog(QWidget* dialog, DialogKind kind, std::function<void()> cleanup) {
    // Tagged with dynamic properties that style sheets can match.
    dialog->setProperty("dialogKind", kind == DialogKind::Modal ? QStringLiteral("modal") : QStringLiteral("docked"));
    if (kind == DialogKind::Docked) dialog->setProperty("dialogGroup", QStringLiteral("tools"));
    dialog->hide();
    // Registering the same dialog twice adds a second entry; entryOf only ever finds the first.
    entries_.push_back({dialog, kind, std::move(cleanup)});
}

const ModalStack::Entry* ModalStack::entryOf(const QWidget* dialog) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [dialog](const Entry& e) { return e.dialog == dialog; });
    // Points into entries_, so a later addDialog can invalidate it by growing the vector.
    return it == entries_.end() ? nullptr : &*it;
}

bool ModalStack::isOpen(const QWidget* dialog) const {
    return std::find(stack_.begin(), stack_.end(), dialog) != stack_.end() ||
           std::find(docked_.begin(), docked_.end(), dialog) != docked_.end();
}

void ModalStack::showModal(QWidget* dialog) {
    const Entry* entry = entryOf(dialog);
    if (entry == nullptr) return;
    if (entry->kind == DialogKind::Docked) {
        // One docked panel of the group at a time.
        for (const QPointer<QWidget>& other : std::vector<QPointer<QWidget>>(docked_)) {
            if (other && other != dialog) closeDialog(other);
        }
        if (std::find(docked_.begin(), docked_.end(), dialog) == docked_.end()) docked_.emplace_back(dialog);
        dialog->adjustSize();
        dialog->show();
        reposition();
        dialog->raise();
        // Raising the panel put it above the scrim; restack puts the scrim and the top modal
        // dialog back above it.
        if (isAnyModalOpen()) restack();
        return;
    }

    QWidget* focus = QApplication::focusWidget();
    // Showing a dialog that is already stacked moves it to the top instead of adding it twice.
    std::erase_if(stack_, [dialog](const QPointer<QWidget>& d) { return d == dialog; });
    // Drops this dialog's old return focus as well as pairs whose dialog has been destroyed.
    std::erase_if(returnFocus_, [dialog](const auto& pair) { return pair.first == dialog || !pair.first; });
    // Focus already inside the dialog is not recorded, since there is nothing to return to.
    if (focus != nullptr && !dialog->isAncestorOf(focus)) returnFocus_.emplace_back(dialog, focus);
    stack_.emplace_back(dialog);
    dialog->adjustSize();
    dialog->show();
    restack();
    reposition();
    focusInitial(dialog);
}

void ModalStack::hideModal(QWidget* dialog) {
    if (std::find(docked_.begin(), docked_.end(), dialog) != docked_.end()) {
        // Also prunes panels that have been destroyed.
        std::erase_if(docked_, [dialog](const QPointer<QWidget>& d) { return d == dialog || !d; });
        dialog->hide();
        return;
    }
    const auto it = std::find(stack_.begin(), stack_.end(), dialog);
    if (it == stack_.end()) {
        // The dialog is unknown or already closed, so it is only hidden and focus is left alone.
        dialog->hide();
        return;
    }
    stack_.erase(it);
    dialog->hide();
    QPointer<QWidget> previous;
    for (auto pair = returnFocus_.begin(); pair != returnFocus_.end(); ++pair) {
        if (pair->first == dialog) {
            previous = pair->second;
            returnFocus_.erase(pair);
            break;
        }
    }
    restack();
    // Focus goes into the new top dialog if one remains. Otherwise it returns to where it was
    // before this dialog opened, provided that widget still exists and is visible.
    if (QWidget* top = topModal()) {
        focusInitial(top);
    } else if (previous && previous->isVisible()) {
        previous->setFocus(Qt::OtherFocusReason);
    }
}

void ModalStack::closeDialog(QWidget* dialog) {
    const Entry* entry = entryOf(dialog);
    if (entry == nullptr || !isOpen(dialog)) return;
    // Copied before the call, so the callable stays valid even if cleanup registers a dialog and
    // entries_ reallocates.
    const std::function<void()> cleanup = entry->cleanup;
    hideModal(dialog);
    if (cleanup) cleanup();
}

void ModalStack::closeDockedPanels() {
    for (const QPointer<QWidget>& panel : std::vector<QPointer<QWidget>>(docked_)) {
        if (panel) closeDialog(panel);
    }
}

void ModalStack::restack() {
    // Destroyed dialogs are dropped before the ids are rebuilt.
    std::erase_if(stack_, [](const QPointer<QWidget>& d) { return !d; });
    state_.ui.openDialogs.clear();
    for (std::size_t i = 0; i < stack_.size(); ++i) {
        stack_[i]->setProperty("zOrder", kModalBaseZ + 2 * static_cast<int>(i));
        stack_[i]->raise();
        state_.ui.openDialogs.push_back(stack_[i]->objectName().toStdString());
    }
    if (stack_.empty()) {
        scrim_->hide();
        return;
    }
    // Everything below the top dialog, docked panels included, is behind the scrim.
    scrim_->setGeometry(root_->rect());
    scrim_->show();
    scrim_->raise();
    stack_.back()->raise();
}

void ModalStack::focusInitial(QWidget* dialog) {
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        if (child->property("initialFocus").toBool() && takesTabFocus(child)) {
            child->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    const QList<QWidget*> focusable = focusableIn(dialog);
    if (!focusable.isEmpty()) {
        focusable.first()->setFocus(Qt::OtherFocusReason);
        return;
    }
    // With nothing focusable, the dialog itself takes focus so key presses still land inside it.
    dialog->setFocusPolicy(Qt::StrongFocus);
    dialog->setFocus(Qt::OtherFocusReason);
}

void ModalStack::cycleFocus(bool forward) {
    QWidget* top = topModal();
    if (top == nullptr) return;
    const QList<QWidget*> focusable = focusableIn(top);
    if (focusable.isEmpty()) {
        top->setFocus(Qt::OtherFocusReason);
        return;
    }
    const qsizetype count = focusable.size();
    const qsizetype current = focusable.indexOf(QApplication::focusWidget());
    qsizetype next = 0;
    if (current < 0) {
        next = forward ? 0 : count - 1;
    } else {
        // Adding count - 1 steps back without a negative remainder: with 3 items, back from 0
        // gives (0 + 2) % 3 = 2, and forward from 2 gives 0.
        next = (current + (forward ? 1 : count - 1)) % count;
    }
    focusable[next]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void ModalStack::reposition() {
    const QRect area = root_->rect();
    if (scrim_->isVisible()) scrim_->setGeometry(area);
    for (const QPointer<QWidget>& dialog : stack_) {
        if (!dialog) continue;
        // Leaves at least 16 px on each side. In an 800x600 root, a 500x700 hint becomes 500x568,
        // placed at x 150 and y max(16, 300 - 284) = 16.
        const QSize size = dialog->sizeHint().boundedTo(area.size() - QSize(32, 32));
        dialog->resize(size);
        dialog->move(area.center().x() - size.width() / 2, std::max(16, area.center().y() - size.height() / 2));
    }
    for (const QPointer<QWidget>& panel : docked_) {
        if (!panel) continue;
        // Without an anchor, panels go to (80, 90).
        panel->move(dockAnchor_ ? dockAnchor_() : QPoint(80, 90));
    }
}

bool ModalStack::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Resize) {
        reposition();
        return false;
    }
    // Only widgets in the root's window matter; events of other windows pass through untouched.
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != root_->window()) return false;

    if (event->type() == QEvent::KeyPress && isAnyModalOpen()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            const bool back = key == Qt::Key_Backtab || (static_cast<QKeyEvent*>(event)->modifiers() & Qt::ShiftModifier);
            cycleFocus(!back);
            // Swallowed so that Qt's own focus chain can't move focus out of the top modal dialog.
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress && !docked_.empty() && !isAnyModalOpen()) {
        QWidget* widget = pressedWidget(watched, event);
        const bool inside = std::any_of(docked_.begin(), docked_.end(), [widget](const QPointer<QWidget>& panel) {
            return panel && (panel == widget || panel->isAncestorOf(widget));
        });
        // A press outside every docked panel closes them all, each with its cleanup; the press
        // itself still goes through.
        if (!inside) closeDockedPanels();
    }
    return false;
}

}  // namespace zarev::wb
