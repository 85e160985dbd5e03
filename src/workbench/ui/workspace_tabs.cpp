/*
 * Draws the workspace tab strip from a WorkspaceTabStrip and turns mouse and key input on it into
 * calls on the WorkspaceTabActions callbacks, each of which is checked before it is called.
 * render() discards every tab widget and builds new ones, each with a caption or a rename field
 * and an optional close button. The bar filters events for each tab frame and rename field. That
 * filter drives two pieces of state: drag_, a press that becomes a reorder drag past the drag
 * distance and ends in actions_.move, and renaming_, the tab whose rename field ends in
 * actions_.finishRename.
 */
#include "workbench/ui/workspace_tabs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace zarev::wb {

namespace {

// Height of every tab and of the add button; the scroller is 2 pixels taller to fit the row's
// 1-pixel margins above and below.
constexpr int kTabHeight = 30;

// Re-applies the style so that selectors on dynamic properties such as "selected", "compact" and
// "dense" match the values just set.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

// Lays out the context chip and a scroll area whose row holds the tabs, then the add button, then
// a stretch; render() inserts tabs in front of the add button.
WorkspaceTabBar::WorkspaceTabBar(WorkspaceTabActions actions, QWidget* parent)
    : QFrame(parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("workspaceTabs"));
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(QStringLiteral("Workspaces"));
    setFixedHeight(40);
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(12, 4, 12, 4);
    bar->setSpacing(6);

    chip_ = new QLabel(this);
    chip_->setObjectName(QStringLiteral("investigationContextChip"));
    chip_->hide();
    bar->addWidget(chip_);

    // Many tabs scroll sideways; the active one is brought into view.
    scroller_ = new QScrollArea(this);
    scroller_->setObjectName(QStringLiteral("workspaceTabScroller"));
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setWidgetResizable(true);
    scroller_->setFixedHeight(kTabHeight + 2);
    // Drag positions and the drop mark's geometry are in host_ coordinates.
    host_ = new QWidget(scroller_);
    host_->setObjectName(QStringLiteral("workspaceTabList"));
    row_ = new QHBoxLayout(host_);
    row_->setContentsMargins(1, 1, 1, 1);
    row_->setSpacing(4);

    add_ = new QToolButton(host_);
    add_->setObjectName(QStringLiteral("addWorkspaceBtn"));
    add_->setText(QStringLiteral("+"));
    add_->setToolTip(QStringLiteral("New workspace"));
    add_->setAccessibleName(QStringLiteral("New workspace"));
    add_->setFixedSize(kTabHeight, kTabHeight);
    connect(add_, &QToolButton::clicked, this, [this] {
        if (actions_.add) actions_.add();
    });
    row_->addWidget(add_);
    row_->addStretch(1);
    scroller_->setWidget(host_);
    bar->addWidget(scroller_, 1);

    // A child of host_ but never added to row_, so the layout leaves it alone and updateDrag
    // places it by hand; it ignores the mouse so it never takes events from the tab under the
    // cursor.
    dropMark_ = new QFrame(host_);
    dropMark_->setObjectName(QStringLiteral("workspaceTabDropMark"));
    dropMark_->setAttribute(Qt::WA_StyledBackground);
    dropMark_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropMark_->hide();
}

QWidget* WorkspaceTabBar::tabOf(WorkspaceId id) const {
    for (const Tab& tab : tabs_) {
        if (tab.id == id) return tab.widget;
    }
    return nullptr;
}

// Matches either a tab frame or its rename field, so one filter serves both.
const WorkspaceTabBar::Tab* WorkspaceTabBar::tabAt(QObject* object) const {
    for (const Tab& tab : tabs_) {
        if (tab.widget == object || tab.rename == object) return &tab;
    }
    return nullptr;
}

// The row is a single line, so only x is compared. A point in the spacing between two tabs, e.g. x
// = 101 with tabs spanning 0..99 and 104..203, matches no tab.
const WorkspaceTabBar::Tab* WorkspaceTabBar::tabUnder(const QPoint& stripPoint) const {
    for (const Tab& tab : tabs_) {
        const QRect area = tab.widget->geometry();
        if (stripPoint.x() >= area.left() && stripPoint.x() <= area.right()) return &tab;
    }
    return nullptr;
}

void WorkspaceTabBar::render(const WorkspaceTabStrip& strip, const QString& investigationName) {
    // Remembers which tab had keyboard focus so the new widget for the same id can get it back
    // after the rebuild.
    std::optional<WorkspaceId> focused;
    if (QWidget* focus = QApplication::focusWidget()) {
        for (const Tab& tab : tabs_) {
            if (tab.widget == focus) focused = tab.id;
        }
    }
    // Filters are removed first so that events still queued for the old widgets no longer reach
    // eventFilter with stale records.
    for (Tab& tab : tabs_) {
        row_->removeWidget(tab.widget);
        tab.widget->removeEventFilter(this);
        if (tab.rename != nullptr) tab.rename->removeEventFilter(this);
        tab.widget->hide();
        // A tab may be drawn again from inside one of its own events.
        tab.widget->deleteLater();
    }
    tabs_.clear();
    renaming_.reset();
    // A drag in progress refers to widgets that are gone, so it ends without a drop.
    if (drag_) endDrag(false);

    chip_->setText(investigationName);
    chip_->setToolTip(investigationName);
    chip_->setVisible(!investigationName.isEmpty());
    setProperty("compact", strip.compact);
    setProperty("dense", strip.dense);
    // Kept as fields because buildTab reads them for widths; they must be set before the loop
    // below.
    compact_ = strip.compact;
    dense_ = strip.dense;

    // Each new tab goes in front of the add button. With add_ at 0, the first tab is inserted at 0
    // and the second at 1, while add_ moves along to the end.
    const int insertAt = row_->indexOf(add_);
    tabs_.reserve(strip.tabs.size());
    for (const WorkspaceTab& tab : strip.tabs) {
        Tab record;
        record.id = tab.id;
        record.widget = buildTab(tab, record);
        row_->insertWidget(insertAt + static_cast<int>(tabs_.size()), record.widget);
        record.widget->show();
        tabs_.push_back(record);
        if (tab.renaming) renaming_ = tab.id;
    }

    for (const Tab& tab : tabs_) {
        if (tab.widget->property("selected").toBool()) {
            QPointer<QWidget> active(tab.widget);
            // Deferred to the next event-loop turn so the tab geometry is final before scrolling;
            // the QPointer skips the call when another render has already deleted the widget.
            QTimer::singleShot(0, this, [this, active] {
                if (!active) return;
                // The strip's new size first, then the scroll position.
                row_->activate();
                QCoreApplication::sendPostedEvents(host_, QEvent::LayoutRequest);
                scroller_->ensureWidgetVisible(active, 40, 0);
                // The last tab keeps the add button beside it in view.
                if (!tabs_.empty() && tabs_.back().widget == active) scroller_->ensureWidgetVisible(add_, 0, 0);
            });
        }
        if (tab.rename != nullptr) {
            QPointer<QLineEdit> field(tab.rename);
            // Focus and selection are also deferred, because the new field is not yet laid out or
            // shown in its final place.
            QTimer::singleShot(0, this, [field] {
                if (!field) return;
                field->setFocus(Qt::OtherFocusReason);
                field->selectAll();
            });
        } else if (focused && tab.id == *focused) {
            tab.widget->setFocus(Qt::OtherFocusReason);
        }
    }
}

// Fills record.rename and record.close; the caller stores the returned frame in record.widget.
// Only the selected tab takes Tab focus. The others are reached by click or through the arrow keys
// in focusNeighbour.
QWidget* WorkspaceTabBar::buildTab(const WorkspaceTab& tab, Tab& record) {
    const QString title = QString::fromStdString(tab.title);
    auto* widget = new QFrame(host_);
    widget->setObjectName(QStringLiteral("workspaceTab"));
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setProperty("workspaceId", QVariant::fromValue<qint64>(tab.id));
    widget->setProperty("selected", tab.selected);
    widget->setToolTip(title);
    widget->setAccessibleName(title);
    widget->setFocusPolicy(tab.selected ? Qt::StrongFocus : Qt::ClickFocus);
    widget->setFixedHeight(kTabHeight);
    // Widths by mode: dense 140, compact 180, otherwise 240. The caption below is elided at 90,
    // 130 or 180 to leave room for the padding and the close button.
    widget->setMaximumWidth(dense_ ? 140 : compact_ ? 180 : 240);
    widget->installEventFilter(this);

    auto* row = new QHBoxLayout(widget);
    // The right padding shrinks to 4 when a close button sits at that edge, and is 12 otherwise,
    // matching the left.
    row->setContentsMargins(12, 0, tab.closable ? 4 : 12, 0);
    row->setSpacing(6);
    if (tab.renaming) {
        record.rename = new QLineEdit(title, widget);
        record.rename->setObjectName(QStringLiteral("workspaceTabRename"));
        record.rename->setAccessibleName(QStringLiteral("Workspace name"));
        record.rename->setMinimumWidth(120);
        record.rename->installEventFilter(this);
        row->addWidget(record.rename);
    } else {
        auto* caption = new QLabel(widget);
        caption->setObjectName(QStringLiteral("workspaceTabTitle"));
        // Lets presses fall through to the tab frame, whose event filter handles drag, activation
        // and rename.
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        caption->setText(caption->fontMetrics().elidedText(title, Qt::ElideRight, dense_ ? 90 : compact_ ? 130 : 180));
        row->addWidget(caption);
    }
    if (tab.closable) {
        record.close = new QToolButton(widget);
        record.close->setObjectName(QStringLiteral("workspaceTabClose"));
        record.close->setText(QStringLiteral("×"));
        record.close->setToolTip(QString::fromStdString(tab.closeLabel));
        record.close->setAccessibleName(QString::fromStdString(tab.closeLabel));
        record.close->setFocusPolicy(Qt::ClickFocus);
        record.close->setFixedSize(20, 20);
        // The id is copied into the lambda because `tab` belongs to the strip passed to render and
        // does not outlive the call.
        const WorkspaceId id = tab.id;
        connect(record.close, &QToolButton::clicked, this, [this, id] {
            if (actions_.close) actions_.close(id);
        });
        row->addWidget(record.close);
    }
    repolish(widget);
    return widget;
}

// Pointing at no tab, or at the dragged tab itself, clears the target so a drop does nothing.
// Otherwise the right half means "after". With a tab spanning 100..199 (centre 149), x = 160 puts
// the 2-pixel mark at 201 and x = 120 puts it at 97, both inside the 4-pixel spacing.
void WorkspaceTabBar::updateDrag(const QPoint& stripPoint) {
    const Tab* target = tabUnder(stripPoint);
    if (target == nullptr || target->id == drag_->source) {
        drag_->target.reset();
        dropMark_->hide();
        return;
    }
    const QRect area = target->widget->geometry();
    drag_->target = target->id;
    drag_->after = stripPoint.x() >= area.center().x();
    const int x = drag_->after ? area.right() + 2 : area.left() - 3;
    dropMark_->setGeometry(x, area.top(), 2, area.height());
    dropMark_->show();
    dropMark_->raise();
}

void WorkspaceTabBar::endDrag(bool drop) {
    dropMark_->hide();
    // drag_ is cleared before actions_.move runs, so a render triggered by the move finds no drag
    // and does not call endDrag again.
    const std::optional<Drag> drag = drag_;
    drag_.reset();
    if (drop && drag && drag->active && drag->target && actions_.move) {
        actions_.move(drag->source, *drag->target, drag->after);
    }
}

// Left and Right wrap around: with 3 tabs, Left from index 0 gives (0 + 3 - 1) % 3 = 2. Home and
// End jump to the ends. The target gets focus and is activated if it is not already selected.
void WorkspaceTabBar::focusNeighbour(const Tab& from, int key) {
    const auto count = static_cast<int>(tabs_.size());
    int index = 0;
    for (; index < count && tabs_[index].id != from.id; ++index) {
    }
    if (key == Qt::Key_Left) index = (index + count - 1) % count;
    if (key == Qt::Key_Right) index = (index + 1) % count;
    if (key == Qt::Key_Home) index = 0;
    if (key == Qt::Key_End) index = count - 1;
    const Tab& target = tabs_[index];
    target.widget->setFocus(Qt::TabFocusReason);
    if (!target.widget->property("selected").toBool() && actions_.activate) actions_.activate(target.id);
}

void WorkspaceTabBar::finishRenameSoon(WorkspaceId id) {
    const Tab* tab = nullptr;
    for (const Tab& candidate : tabs_) {
        if (candidate.id == id) tab = &candidate;
    }
    // The text is read now because the field may have been deleted by a render before the deferred
    // call runs.
    const std::string text = tab != nullptr && tab->rename != nullptr ? tab->rename->text().toStdString() : "";
    // A click on the strip that took the focus is handled first.
    QTimer::singleShot(0, this, [this, id, text] {
        // Ends the rename only if renaming_ still names this tab, i.e. Enter, Escape or a render
        // has not already ended it.
        if (renaming_ == id && actions_.finishRename) actions_.finishRename(id, text, false);
    });
}

bool WorkspaceTabBar::eventFilter(QObject* watched, QEvent* event) {
    const Tab* tab = tabAt(watched);
    if (tab == nullptr) return QFrame::eventFilter(watched, event);
    const WorkspaceId id = tab->id;

    if (watched == tab->rename) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // renaming_ is reset before the callback so the FocusOut that usually follows finds
            // the rename already finished and does not report it twice.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                const bool canceled = key == Qt::Key_Escape;
                const std::string text = tab->rename->text().toStdString();
                renaming_.reset();
                if (actions_.finishRename) actions_.finishRename(id, text, canceled);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            finishRenameSoon(id);
        }
        return QFrame::eventFilter(watched, event);
    }

    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && tab->rename == nullptr) {
                // The press is only a drag candidate here and returns false so the tab still takes
                // focus. No drag starts while the tab shows a rename field.
                drag_ = Drag{id, tab->widget->mapTo(host_, mouse->position().toPoint())};
            }
            return false;
        }
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (!drag_ || drag_->source != id || !(mouse->buttons() & Qt::LeftButton)) return false;
            const QPoint point = tab->widget->mapTo(host_, mouse->position().toPoint());
            // The drag becomes active only after the platform drag distance. From then on moves
            // are swallowed and update the drop mark.
            if (!drag_->active && (point - drag_->start).manhattanLength() >= QApplication::startDragDistance()) {
                drag_->active = true;
            }
            if (drag_->active) updateDrag(point);
            return drag_->active;
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            if (drag_ && drag_->active) {
                // A drop swallows the click that would follow it.
                endDrag(true);
                return true;
            }
            drag_.reset();
            // Releasing outside the pressed tab cancels activation, as with ordinary buttons.
            const bool inside = tab->widget->rect().contains(mouse->position().toPoint());
            if (inside && tab->rename == nullptr && !tab->widget->property("selected").toBool() &&
                actions_.activate) {
                actions_.activate(id);
            }
            return false;
        }
        case QEvent::MouseButtonDblClick: {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && tab->rename == nullptr &&
                actions_.startRename) {
                actions_.startRename(id);
            }
            // The double click is always swallowed, whether or not it starts a rename.
            return true;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End) {
                // These keys are swallowed so the focus change comes only from focusNeighbour.
                focusNeighbour(*tab, key);
                return true;
            }
            return false;
        }
        default:
            return QFrame::eventFilter(watched, event);
    }
}

}  // namespace zarev::wb
