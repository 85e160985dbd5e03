#pragma once
// The tool rail at the left edge of the graph stage (`graphToolRail`), top to
// bottom: Add data, Add element, Search, Trace, the grid switch, Undo and
// Redo; with its two palettes ("Add data", "Add element") placed beside the
// button that opens them.

#include "workbench/history/undo_history.h"

#include <QFrame>

class QToolButton;

namespace zarev::wb {

class PopupCoordinator;
class PopupList;

class ToolRail : public QFrame {
    Q_OBJECT

public:
    // The palettes float in `stage`, the graph stage the rail sits on.
    ToolRail(QWidget* stage, PopupCoordinator& popups);

    QToolButton* button(const QString& id) const;
    PopupList* dataPalette() const { return dataPalette_; }
    PopupList* elementPalette() const { return elementPalette_; }

    // Undo and Redo: enabled state and tooltips.
    void showHistoryControls(const HistoryControls& controls);
    // The grid switch: pressed and "Hide grid" when on, "Show grid" when off.
    void showGrid(bool visible);

    // Where a palette opens beside `button`, in stage coordinates.
    QPoint paletteOrigin(const QToolButton* button, const PopupList* palette) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* addButton(const char* id, const char* tooltip);
    PopupList* buildPalette(QToolButton* owner);

    QWidget* stage_;
    PopupCoordinator& popups_;
    PopupList* dataPalette_ = nullptr;
    PopupList* elementPalette_ = nullptr;
};

}  // namespace zarev::wb
