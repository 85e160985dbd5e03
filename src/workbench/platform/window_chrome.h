#pragma once
// The window's own chrome, drawn by the Workbench because the window has no
// native decorations: the title bar (drag to move, double-click to maximize),
// the minimize, maximize and close buttons, and eight resize handles.

#include <QString>
#include <Qt>

class QWidget;

namespace zarev::wb {

// Binds the chrome found under `root` by object name: "desktopTitlebar",
// "desktopWindowMinimize", "desktopWindowMaximize" and "desktopWindowClose"
// (buttons) are required, else nothing is bound and the result is false;
// "desktopWindowResizeHandles" is optional, its children with a "direction"
// property are the handles. Publishes on `root` the properties
// windowChromeState ("ready"), windowFocused and windowMaximized ("true" or
// "false") and keeps them current. Binding twice keeps the first binding.
bool bindDesktopWindowChrome(QWidget* root);

// The window edges a resize handle's direction stands for: "North",
// "NorthEast", "East", "SouthEast", "South", "SouthWest", "West", "NorthWest";
// no edge for anything else.
Qt::Edges resizeEdgesForDirection(const QString& direction);

// Writes "Could not <action> the desktop window." to the developer console.
void reportWindowChromeFailure(const QString& action);

}  // namespace zarev::wb
