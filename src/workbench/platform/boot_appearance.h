#pragma once
// The appearance the Workbench has from its very first paint: the theme and
// accent colour stored in the device preferences, read before the window shows.

#include <QColor>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class QSettings;
class QWidget;

namespace zarev::wb {

inline constexpr const char* DEVICE_PREFERENCES_KEY = "zarev.device-preferences.v1";
inline constexpr const char* LEGACY_DEVICE_PREFERENCES_KEY = "vantrel.device-preferences.v1";

struct BootAccent {
    QString name;
    QColor base;
    QColor text;
};

struct BootAppearance {
    // "light", "dark" or "system".
    QString themePreference = QStringLiteral("light");
    // "light" or "dark".
    QString theme = QStringLiteral("light");
    // Absent when no known accent colour is stored: the theme's own accent stays.
    std::optional<BootAccent> accent;

    bool operator==(const BootAppearance&) const = default;
};

// The appearance described by the stored device preferences text (JSON).
// Anything unreadable gives the defaults.
BootAppearance resolveBootAppearance(const QString& storedPreferences, bool systemPrefersDark);

// The appearance for a theme ("light", "dark", "system"; anything else is
// "light") and an accent colour name (unknown: the theme's own accent), both
// in any letter case.
BootAppearance bootAppearanceFor(const QString& theme, const QString& accentColor, bool systemPrefersDark);

// The stored device preferences text: the current key, else the legacy key.
QString readStoredDevicePreferences(const QSettings& store);

// The operating system's colour-scheme preference, where the platform reports one.
bool systemPrefersDarkColorScheme();

// One named colour of the Workbench's look ("--bg", "--accent", ...).
using StyleToken = std::pair<QString, QColor>;

// The theme's base colours followed by the accent colours for `appearance`.
std::vector<StyleToken> bootStyleTokens(const BootAppearance& appearance);

// Publishes `appearance` on `root`: the properties themePreference and theme,
// every style token as a property of its own name, and a matching palette.
void applyBootAppearance(QWidget* root, const BootAppearance& appearance);

}  // namespace zarev::wb
