#pragma once
// The shell's line icons, drawn in one ink colour so they follow the theme.

#include <QColor>
#include <QIcon>

namespace zarev::wb {

enum class ShellIcon {
    AddData,
    AddElement,
    Search,
    Trace,
    Grid,
    Undo,
    Redo,
    Settings,
    Fullscreen,
    FitView,
    ZoomIn,
    ZoomOut,
    Lock,
    Unlock,
};

// The icon at 18 × 18 logical pixels; `disabledInk` draws its disabled state.
QIcon shellIcon(ShellIcon icon, const QColor& ink, const QColor& disabledInk);

}  // namespace zarev::wb
