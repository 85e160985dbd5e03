/*
 * Builds a column of fixed-size tool buttons on the graph stage, plus two popup palettes, Add data
 * and Add element, whose items are all created disabled. Each palette is registered with the
 * PopupCoordinator together with a callback that asks paletteOrigin for its position. Its owning
 * button toggles it on click, and the event filter opens it with focus on the first item when Down
 * is pressed on that button. showHistoryControls and showGrid only show state passed in; the rail
 * does not itself act on undo, redo or the grid.
 */
#include "workbench/ui/tool_rail.h"

#include "workbench/ui/popup_list.h"
#include "workbench/ui/title_menus.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zarev::wb {

namespace {

// Theme values of the palette placement: the gap to the rail and the optical
// correction of the top edge.
constexpr int kPaletteGap = 12;
constexpr int kPaletteOpticalTop = -1;
// The least distance a palette keeps from the stage's left and top edges, and from its bottom edge
// when there is room.
constexpr int kPaletteMinimum = 8;

}  // namespace

ToolRail::ToolRail(QWidget* stage, PopupCoordinator& popups) : QFrame(stage), stage_(stage), popups_(popups) {
    setObjectName(QStringLiteral("graphToolRail"));
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(QStringLiteral("Graph tools"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);

    // Separators are one-pixel frames styled through their role property.
    const auto separator = [this, column] {
        auto* line = new QFrame(this);
        line->setProperty("role", QStringLiteral("separator"));
        line->setFixedHeight(1);
        column->addWidget(line);
    };

    column->addWidget(addButton("railCsvBtn", "Add data"));
    column->addWidget(addButton("railAddElementBtn", "Add element"));
    separator();
    column->addWidget(addButton("railSearchBtn", "Search"));
    column->addWidget(addButton("railTraceBtn", "Trace"));
    column->addWidget(addButton("railGridBtn", "Show grid"));
    separator();
    column->addWidget(addButton("railUndoBtn", "Undo"));
    column->addWidget(addButton("railRedoBtn", "Redo"));

    // Only the grid button is checkable, so showGrid's setChecked has an effect on it.
    button(QStringLiteral("railGridBtn"))->setCheckable(true);

    QToolButton* data = button(QStringLiteral("railCsvBtn"));
    dataPalette_ = buildPalette(data);
    // Both data options are disabled, with a tooltip saying why.
    setShellActionAvailable(dataPalette_->addItem(QStringLiteral("railCsvImportOption"), QStringLiteral("CSV Import")),
                            false);
    setShellActionAvailable(dataPalette_->addItem(QStringLiteral("railCsvAppendOption"), QStringLiteral("CSV Append")),
                            false);

    QToolButton* element = button(QStringLiteral("railAddElementBtn"));
    elementPalette_ = buildPalette(element);
    // Each group label is followed by its types. Item ids come from the caption: "Circle" gives
    // railElementCircleOption.
    const struct {
        const char* group;
        std::vector<const char*> types;
    } groups[] = {
        {"Shapes", {"Rectangle", "Circle", "Triangle"}},
        {"Lines", {"Line", "Arrow"}},
        {"Content", {"Text", "Image"}},
    };
    for (const auto& group : groups) {
        elementPalette_->addGroupLabel(QLatin1String(group.group));
        for (const char* type : group.types) {
            const QString caption = QLatin1String(type);
            setShellActionAvailable(
                elementPalette_->addItem(QStringLiteral("railElement") + caption + QStringLiteral("Option"), caption),
                false);
        }
    }

    // Sets the undo and redo buttons from a default HistoryControls, and the grid button to off,
    // with the tooltip "Show grid".
    showHistoryControls({});
    showGrid(false);
}

// The tooltip doubles as the accessible name. StrongFocus lets the button take keyboard focus,
// which the Down key handling in eventFilter needs.
QToolButton* ToolRail::addButton(const char* id, const char* tooltip) {
    auto* button = new QToolButton(this);
    button->setObjectName(QLatin1String(id));
    button->setToolTip(QLatin1String(tooltip));
    button->setAccessibleName(QLatin1String(tooltip));
    button->setFixedSize(36, 36);
    button->setIconSize(QSize(18, 18));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Finds a descendant by objectName, and returns null when no descendant has that id.
QToolButton* ToolRail::button(const QString& id) const { return findChild<QToolButton*>(id); }

PopupList* ToolRail::buildPalette(QToolButton* owner) {
    auto* palette = new PopupList(PopupList::Kind::Palette, owner, stage_);
    // The callback captures owner and palette, so the position is worked out again each time the
    // coordinator asks for it.
    popups_.add(palette, [this, owner, palette] { return paletteOrigin(owner, palette); });
    connect(owner, &QToolButton::clicked, this, [this, palette] { popups_.toggle(palette); });
    // Lets eventFilter see this button's key presses.
    owner->installEventFilter(this);
    return palette;
}

// Example: a rail whose right edge is at x = 47 gives left = max(8, 47 + 1 + 12) = 60. A button at
// stage y = 100, a stage 600 high and a palette 300 high give highest = 292 and top = clamp(99, 8,
// 292) = 99. A palette taller than the stage gives highest = 8 and top = 8. The max keeps highest
// at 8 or more, so clamp's lower bound never exceeds its upper one.
QPoint ToolRail::paletteOrigin(const QToolButton* button, const PopupList* palette) const {
    const QRect rail = geometry();  // in stage coordinates
    const int left = std::max(kPaletteMinimum, rail.right() + 1 + kPaletteGap);
    const int buttonTop = button->mapTo(stage_, QPoint(0, 0)).y();
    const int highest = std::max(kPaletteMinimum, stage_->height() - palette->sizeHint().height() - kPaletteMinimum);
    const int top = std::clamp(buttonTop + kPaletteOpticalTop, kPaletteMinimum, highest);
    return {left, top};
}

// The enabled state and tooltip of both buttons come straight from controls.
void ToolRail::showHistoryControls(const HistoryControls& controls) {
    QToolButton* undo = button(QStringLiteral("railUndoBtn"));
    QToolButton* redo = button(QStringLiteral("railRedoBtn"));
    undo->setEnabled(controls.undoEnabled);
    undo->setToolTip(QString::fromStdString(controls.undoTooltip));
    redo->setEnabled(controls.redoEnabled);
    redo->setToolTip(QString::fromStdString(controls.redoTooltip));
}

void ToolRail::showGrid(bool visible) {
    QToolButton* grid = button(QStringLiteral("railGridBtn"));
    grid->setChecked(visible);
    grid->setToolTip(visible ? QStringLiteral("Hide grid") : QStringLiteral("Show grid"));
}

bool ToolRail::eventFilter(QObject* watched, QEvent* event) {
    // Down uses open, not toggle, so a palette that is already open stays open. The key is
    // consumed; every other event passes on to the base filter.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
        if (watched == dataPalette_->owner()) {
            popups_.open(dataPalette_, PopupCoordinator::Focus::First);
            return true;
        }
        if (watched == elementPalette_->owner()) {
            popups_.open(elementPalette_, PopupCoordinator::Focus::First);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace zarev::wb
