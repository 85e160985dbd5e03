/*
 * Reads and edits the trace part of the shared State through free functions: performTrace,
 * computeTracePaths, clearTraceView and selectTracePathByIndex change it, and tracePathLimit and
 * traceResultsList read it back. Trace and Return in either field call runTrace, a change of the
 * path limit calls applyLimitField, Clear Trace empties the fields and the view, and each result
 * button selects its path. After each change the panel rebuilds the results from the state and
 * calls one of the optional actions: commit, rebuild or requestRender. syncing_ marks writes the
 * code makes to the spin box, so they do not loop back into applyLimitField.
 */
#include "workbench/ui/trace_panel.h"

#include "workbench/graph/trace_paths.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zarev::wb {

namespace {

// Both fields share the placeholder; the label argument gives each its own accessible name.
QLineEdit* endpointField(QWidget* parent, const char* id, const char* label) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(id));
    field->setPlaceholderText(QStringLiteral("Address or label"));
    field->setAccessibleName(QLatin1String(label));
    return field;
}

}  // namespace

TracePanel::TracePanel(State& state, TracePanelActions actions, QWidget* parent)
    : QFrame(parent), state_(state), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("traceModal"));
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(QStringLiteral("Trace"));
    setFixedWidth(340);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 12, 16);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Trace"), this);
    title->setProperty("role", QStringLiteral("dialogTitle"));
    header->addWidget(title, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("traceModalClose"));
    close->setProperty("role", QStringLiteral("dialogClose"));
    close->setText(QStringLiteral("×"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setFixedSize(26, 26);
    // The panel does not hide itself; closing is left to the close action, and nothing happens
    // when none is set.
    connect(close, &QToolButton::clicked, this, [this] {
        if (actions_.close) actions_.close();
    });
    header->addWidget(close);
    column->addLayout(header);

    from_ = endpointField(this, "traceFromInput", "From");
    to_ = endpointField(this, "traceToInput", "To");
    // Return in either field runs the trace with both fields as they stand.
    for (const auto& [caption, field] : {std::pair{"From", from_}, std::pair{"To", to_}}) {
        auto* label = new QLabel(QLatin1String(caption), this);
        label->setBuddy(field);
        column->addWidget(label);
        column->addWidget(field);
        connect(field, &QLineEdit::returnPressed, this, [this] { runTrace(); });
    }

    optionsSummary_ = new QToolButton(this);
    optionsSummary_->setObjectName(QStringLiteral("traceOptionsToggle"));
    optionsSummary_->setCheckable(true);
    optionsSummary_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    column->addWidget(optionsSummary_);
    options_ = new QWidget(this);
    auto* optionsRow = new QHBoxLayout(options_);
    optionsRow->setContentsMargins(0, 0, 0, 0);
    limit_ = new QSpinBox(options_);
    limit_->setObjectName(QStringLiteral("tracePathLimitInput"));
    // The same range of 1 to 20 that applyLimitField clamps the stored setting to.
    limit_->setRange(1, 20);
    limit_->setAccessibleName(QStringLiteral("Path limit"));
    auto* limitLabel = new QLabel(QStringLiteral("Path limit"), options_);
    limitLabel->setBuddy(limit_);
    optionsRow->addWidget(limitLabel);
    optionsRow->addStretch(1);
    optionsRow->addWidget(limit_);
    options_->hide();
    column->addWidget(options_);
    // The options row starts hidden and the toggle unchecked, so the two stay in step.
    connect(optionsSummary_, &QToolButton::toggled, options_, &QWidget::setVisible);
    connect(limit_, &QSpinBox::valueChanged, this, [this] {
        // Skipped while syncing_ is set, so the code's own setValue calls neither write the
        // setting nor commit.
        if (!syncing_) applyLimitField();
    });

    auto* buttons = new QHBoxLayout;
    auto* clear = new QPushButton(QStringLiteral("Clear Trace"), this);
    clear->setObjectName(QStringLiteral("clearTraceBtn"));
    auto* trace = new QPushButton(QStringLiteral("Trace"), this);
    trace->setObjectName(QStringLiteral("traceBtn"));
    trace->setProperty("primary", true);
    buttons->addWidget(clear);
    buttons->addStretch(1);
    buttons->addWidget(trace);
    column->addLayout(buttons);
    connect(clear, &QPushButton::clicked, this, [this] { clearTrace(); });
    connect(trace, &QPushButton::clicked, this, [this] { runTrace(); });

    results_ = new QWidget(this);
    results_->setObjectName(QStringLiteral("traceResultsSection"));
    auto* resultsColumn = new QVBoxLayout(results_);
    resultsColumn->setContentsMargins(0, 6, 0, 0);
    resultsTitle_ = new QLabel(results_);
    resultsTitle_->setObjectName(QStringLiteral("traceResultsTitle"));
    resultsTitle_->setProperty("role", QStringLiteral("dialogTitle"));
    resultsColumn->addWidget(resultsTitle_);
    resultsList_ = new QWidget(results_);
    resultsList_->setObjectName(QStringLiteral("traceResults"));
    resultsColumn_ = new QVBoxLayout(resultsList_);
    resultsColumn_->setContentsMargins(0, 0, 0, 0);
    resultsColumn_->setSpacing(4);
    resultsColumn->addWidget(resultsList_);
    results_->hide();
    column->addWidget(results_);

    // Starts from the state's limit and builds the results list, but the results section stays
    // hidden until a trace runs.
    syncLimitControls();
    refreshResults();
}

std::string TracePanel::fromText() const { return from_->text().toStdString(); }
std::string TracePanel::toText() const { return to_->text().toStdString(); }

void TracePanel::syncLimitControls() {
    const std::int64_t limit = tracePathLimit(state_);
    // setValue emits valueChanged when the value changes; the flag keeps that from reaching
    // applyLimitField.
    syncing_ = true;
    limit_->setValue(static_cast<int>(limit));
    syncing_ = false;
    // The summary shows the state's limit, also while the options row is collapsed.
    optionsSummary_->setText(QStringLiteral("Path limit: %1").arg(limit));
}

void TracePanel::prepareToOpen() {
    syncLimitControls();
    results_->hide();
    (from_->text().isEmpty() ? from_ : to_)->setFocus(Qt::OtherFocusReason);
}

void TracePanel::runTrace() {
    // Shown before refreshResults so its adjustSize measures the panel with the section visible.
    results_->show();
    // The spin value goes in as a double, and the limit performTrace returns is written back to
    // the spin box and summary under the guard.
    const std::int64_t limit = performTrace(state_, fromText(), toText(), static_cast<double>(limit_->value()));
    syncing_ = true;
    limit_->setValue(static_cast<int>(limit));
    syncing_ = false;
    optionsSummary_->setText(QStringLiteral("Path limit: %1").arg(limit));
    refreshResults();
    if (actions_.commit) actions_.commit();
}

void TracePanel::applyLimitField() {
    // Stores the spin value as the setting, kept within 1 to 20, then recomputes the paths for the
    // current fields without running performTrace again.
    state_.settings.tracePathLimit = std::clamp(limit_->value() == 0 ? 5 : limit_->value(), 1, 20);
    syncLimitControls();
    computeTracePaths(state_, fromText(), toText());
    refreshResults();
    if (actions_.commit) actions_.commit();
}

// Empties both fields and the trace view, hides the results, and calls rebuild instead of commit.
void TracePanel::clearTrace() {
    from_->clear();
    to_->clear();
    clearTraceView(state_);
    refreshResults();
    results_->hide();
    if (actions_.rebuild) actions_.rebuild();
}

void TracePanel::refreshResults() {
    const TraceResultsList list = traceResultsList(state_);
    resultsTitle_->setText(QString::fromStdString(list.title));
    // Old widgets are hidden and deleted later rather than at once, because this runs from a
    // result button's own clicked handler; deleting that button at once would destroy the sender
    // while its signal is still being handled.
    while (QLayoutItem* item = resultsColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The empty-text label appears only when the list supplies one.
    if (!list.emptyText.empty()) {
        auto* empty = new QLabel(QString::fromStdString(list.emptyText), resultsList_);
        empty->setProperty("role", QStringLiteral("dialogText"));
        resultsColumn_->addWidget(empty);
    }
    // Numbers the items in list order; each button captures its own number, so the nth button
    // selects path n.
    std::int64_t index = 0;
    for (const TraceResultItem& item : list.items) {
        auto* button = new QPushButton(resultsList_);
        button->setObjectName(QStringLiteral("traceResult"));
        button->setProperty("active", item.active);
        button->setProperty("primary", item.active);
        // Two lines: rank, kind and hops first, then the route.
        button->setText(QString::fromStdString(item.rank + "  " + item.kind + " · " + item.hops + "\n" + item.route));
        const std::int64_t pathIndex = index++;
        connect(button, &QPushButton::clicked, this, [this, pathIndex] {
            selectTracePathByIndex(state_, pathIndex);
            refreshResults();
            if (actions_.requestRender) actions_.requestRender();
        });
        resultsColumn_->addWidget(button);
    }
    // Resizes the panel to fit the rebuilt list.
    adjustSize();
}

}  // namespace zarev::wb
