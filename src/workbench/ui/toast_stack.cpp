/*
 * Mirrors the toast list of StatusMessages as a column of cards floating in the bottom-right
 * corner of the parent area. The constructor registers a listener that calls sync on every change
 * to the messages, and the destructor removes it. sync builds a card for each new toast id, dims
 * cards whose toast is leaving, deletes cards whose id has gone, and re-stacks the rest newest
 * first. place then sizes the stack and pins it to the corner. place also runs after each layout
 * request and whenever the area is resized, which arrives through the event filter the constructor
 * installs on the area.
 */
#include "workbench/ui/toast_stack.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

namespace zarev::wb {

namespace {

// The stack's fixed width. place puts its right edge kMargin from the area's right edge and its
// bottom edge kMargin above the area's bottom edge.
constexpr int kToastWidth = 340;
constexpr int kMargin = 16;
constexpr int kGap = 8;

// Joins the detail lines with newlines, so each line starts its own line in the word-wrapped
// plain-text label.
QString joinLines(const std::vector<std::string>& lines) {
    QStringList out;
    for (const std::string& line : lines) out << QString::fromStdString(line);
    return out.join(QLatin1Char('\n'));
}

// Style sheet selectors are matched when a widget is polished, so after a property change the
// widget is unpolished and polished again for rules that test that property to apply.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

ToastStack::ToastStack(StatusMessages& messages, QWidget* area) : QWidget(area), messages_(messages) {
    setObjectName(QStringLiteral("toastStack"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(kGap);
    setFixedWidth(kToastWidth);
    applyStyle();
    area->installEventFilter(this);
    // The listener id is kept so the destructor can remove the listener; otherwise messages_ could
    // still call sync on a destroyed stack.
    listener_ = messages_.addListener([this] { sync(); });
    sync();
}

ToastStack::~ToastStack() { messages_.removeListener(listener_); }

void ToastStack::setColours(const Colours& colours) {
    colours_ = colours;
    applyStyle();
}

// One style sheet on the stack styles every card by object name. A card's tone property picks its
// accent colour, and any tone other than success, warn or error keeps the plain accent colour.
// setColours calls this again, so cards that already exist are restyled too.
void ToastStack::applyStyle() {
    setStyleSheet(QStringLiteral(
                      "#toast { background: %1; border: 1px solid %2; border-radius: 8px; }"
                      "#toastTitle { color: %3; }"
                      "#toastDetail { color: %4; }"
                      "#toastClose { color: %4; border: none; background: transparent; font-size: 16px; }"
                      "#toastClose:hover { color: %3; }"
                      "#toastAccent { background: %5; border-radius: 2px; }"
                      "#toast[tone=\"success\"] #toastAccent { background: %6; }"
                      "#toast[tone=\"warn\"] #toastAccent { background: %7; }"
                      "#toast[tone=\"error\"] #toastAccent { background: %8; }")
                      .arg(colours_.panel.name(), colours_.line.name(), colours_.text.name(),
                           colours_.muted.name(), colours_.accent.name(), colours_.success.name(),
                           colours_.warning.name(), colours_.danger.name()));
}

// The card's properties carry its toast's id, tone, live level and error code; tone feeds the
// style sheet. leaving starts false so that sync applies the leaving look only once.
QWidget* ToastStack::buildCard(const Toast& toast) {
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("toast"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setProperty("toastId", QVariant::fromValue<qint64>(toast.id));
    card->setProperty("tone", QString::fromUtf8(statusToneName(toast.tone).data(),
                                                static_cast<int>(statusToneName(toast.tone).size())));
    card->setProperty("live", toast.assertive() ? QStringLiteral("assertive") : QStringLiteral("polite"));
    card->setProperty("errorCode", QString::fromStdString(toast.code));
    card->setProperty("leaving", false);

    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 10, 6, 10);
    row->setSpacing(10);

    auto* accent = new QFrame(card);
    accent->setObjectName(QStringLiteral("toastAccent"));
    accent->setAttribute(Qt::WA_StyledBackground);
    accent->setFixedWidth(4);
    row->addWidget(accent);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Plain text, so any markup in a message title is shown as typed.
    auto* title = new QLabel(QString::fromStdString(toast.title), card);
    title->setObjectName(QStringLiteral("toastTitle"));
    title->setWordWrap(true);
    title->setTextFormat(Qt::PlainText);
    QFont bold(QStringLiteral("Lato"));
    bold.setWeight(QFont::Bold);
    bold.setPixelSize(13);
    title->setFont(bold);
    texts->addWidget(title);
    // The detail label exists only when there are detail lines; it is mouse-selectable so the text
    // can be copied.
    if (!toast.detail.empty()) {
        auto* detail = new QLabel(joinLines(toast.detail), card);
        detail->setObjectName(QStringLiteral("toastDetail"));
        detail->setWordWrap(true);
        detail->setTextFormat(Qt::PlainText);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont small(QStringLiteral("Lato"));
        small.setPixelSize(12);
        detail->setFont(small);
        texts->addWidget(detail);
    }
    row->addLayout(texts, 1);

    auto* close = new QToolButton(card);
    close->setObjectName(QStringLiteral("toastClose"));
    close->setText(QStringLiteral("\u00d7"));
    const QString label = QString::fromUtf8(TOAST_CLOSE_LABEL.data(), static_cast<int>(TOAST_CLOSE_LABEL.size()));
    close->setAccessibleName(label);
    close->setToolTip(label);
    close->setCursor(Qt::PointingHandCursor);
    close->setAutoRaise(true);
    row->addWidget(close, 0, Qt::AlignTop);
    const std::int64_t id = toast.id;
    // Only the id is captured, not the Toast. Clicking asks the model to dismiss; the card is
    // removed later, when the model notifies and sync no longer finds the id.
    connect(close, &QToolButton::clicked, this, [this, id] { messages_.dismiss(id); });

    card->setAccessibleName(title->text());
    return card;
}

void ToastStack::sync() {
    // Collects every id in the current list, so the second loop can delete the cards whose toast
    // is gone.
    std::set<std::int64_t> shown;
    for (const Toast& toast : messages_.toasts()) {
        shown.insert(toast.id);
        auto it = cards_.find(toast.id);
        if (it == cards_.end()) {
            it = cards_.emplace(toast.id, buildCard(toast)).first;
            it->second->show();
        }
        QWidget* card = it->second;
        // The property check stops a later sync from adding the fade again. The close button is
        // disabled so a leaving toast cannot be dismissed twice.
        if (toast.leaving && !card->property("leaving").toBool()) {
            card->setProperty("leaving", true);
            auto* fade = new QGraphicsOpacityEffect(card);
            fade->setOpacity(0.45);
            card->setGraphicsEffect(fade);
            if (auto* close = card->findChild<QToolButton*>(QStringLiteral("toastClose"))) close->setEnabled(false);
            repolish(card);
        }
    }
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (shown.count(it->first) == 0) {
            // Deleting the card also deletes its children and takes it out of column_.
            delete it->second;
            // erase returns the next iterator, which keeps the loop valid while entries are
            // removed.
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    // Newest on top.
    while (column_->count() > 0) delete column_->takeAt(0);
    // Taking items out of the layout deletes only the layout items, not the cards, which stay
    // children of the stack. Each toast has a card after the first loop, so at() finds one.
    // Example: toasts [1, 2, 3] are stacked 3, 2, 1 from top to bottom.
    const auto& toasts = messages_.toasts();
    for (auto it = toasts.rbegin(); it != toasts.rend(); ++it) column_->addWidget(cards_.at(it->id));

    // Hidden while empty, so no empty frame sits over the area.
    setVisible(!cards_.empty());
    place();
}

// Example: an area of 1000×700 and a card height of 120 place the stack at x = 1000 − 340 − 16 =
// 644 and y = 700 − 120 − 16 = 564. raise keeps it above its siblings.
void ToastStack::place() {
    QWidget* area = parentWidget();
    if (area == nullptr) return;
    // Word-wrapped titles and details need the height for the stack's width.
    const int h = layout()->hasHeightForWidth() ? layout()->heightForWidth(width()) : sizeHint().height();
    resize(width(), h);
    move(area->width() - width() - kMargin, area->height() - height() - kMargin);
    raise();
}

bool ToastStack::event(QEvent* event) {
    // The cards' sizes settle once their layouts run.
    if (event->type() == QEvent::LayoutRequest) {
        // The base handler runs first so the layout is updated before place reads the new sizes.
        const bool handled = QWidget::event(event);
        place();
        return handled;
    }
    return QWidget::event(event);
}

bool ToastStack::eventFilter(QObject* watched, QEvent* event) {
    // Only repositions; the resize event still goes on to the area.
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

}  // namespace zarev::wb
