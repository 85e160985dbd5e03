#pragma once
// The Workbench's light and dark themes, applied natively: the colour tokens
// and palette of the boot appearance, and one style sheet over them for the
// whole shell (title bar, menus, tab strip, tool rail, docks and dialogs).

#include "workbench/core/settings.h"
#include "workbench/platform/boot_appearance.h"

#include <QString>

class QWidget;

namespace zarev::wb {

// The appearance of the stored settings: theme and accent colour normalised
// (an unknown accent is "blue"), "system" resolved through `systemPrefersDark`.
BootAppearance appearanceForSettings(const AppearanceSettings& settings, bool systemPrefersDark);

// The shell's style sheet for the tokens published on `root`.
QString shellStyleSheet(const QWidget* root);

// One of the tokens published on `root` ("--panel", "--accent", ...).
QColor themeToken(const QWidget* root, const char* name);

// `percent` % of `base` and the rest of `other`, channel by channel.
QColor mixColours(const QColor& base, int percent, const QColor& other);

// Publishes `appearance` on `root` (properties, palette) and styles the shell.
void applyWorkbenchTheme(QWidget* root, const BootAppearance& appearance);

}  // namespace zarev::wb
