/*
 * Turns the stored device preferences into a theme and accent before any settings are loaded, then
 * paints that look onto a root widget. resolveBootAppearance parses the JSON and passes the theme
 * and accentColor strings of its appearance object to bootAppearanceFor. That function settles the
 * theme, resolving "system" through the caller's dark flag, and looks the accent up in a fixed
 * table. bootStyleTokens turns the result into named colours: the fixed theme colours first, then
 * accent colours, some mixed with the panel and line colours. applyBootAppearance writes the
 * tokens onto the widget as properties and builds its palette from them.
 */
#include "workbench/platform/boot_appearance.h"

#include <boost/json.hpp>

#include <QGuiApplication>
#include <QPalette>
#include <QSettings>
#include <QStyleHints>
#include <QWidget>

#include <array>
#include <cmath>

namespace zarev::wb {

namespace {

// One known accent: the fill colour and the foreground drawn on it, with an optional separate pair
// for the dark theme.
struct AccentEntry {
    const char* name;
    const char* base;
    const char* text;
    const char* darkBase;  // null: the same pair in both themes
    const char* darkText;
};

// The accent colours the Workbench knows before its settings are loaded.
constexpr std::array<AccentEntry, 7> kBootAccents{{
    {"blue", "#2f65e8", "#ffffff", nullptr, nullptr},
    {"purple", "#7c3aed", "#ffffff", nullptr, nullptr},
    {"pink", "#db2777", "#ffffff", nullptr, nullptr},
    {"orange", "#f97316", "#111827", nullptr, nullptr},
    {"green", "#16a34a", "#ffffff", nullptr, nullptr},
    {"teal", "#0891b2", "#ffffff", nullptr, nullptr},
    {"black", "#111827", "#ffffff", "#e5e7eb", "#111827"},
}};

// The theme's own accent, used until an accent colour is chosen.
constexpr const char* kDefaultAccent = "blue";

struct ThemeColour {
    const char* token;
    const char* light;
    const char* dark;
};

constexpr std::array<ThemeColour, 12> kThemeColours{{
    {"--bg", "#f4f7fb", "#121821"},
    {"--panel", "#ffffff", "#1a2535"},
    {"--surface", "#fbfdff", "#1f2c40"},
    {"--surface-2", "#f2f6fc", "#233147"},
    {"--line", "#d9e3f1", "#3c4f6b"},
    {"--line-strong", "#bfcee3", "#5d7496"},
    {"--text", "#111827", "#edf2fb"},
    {"--muted", "#65748b", "#9fb0c9"},
    {"--disabled", "#9aa8bc", "#5e6d86"},
    {"--danger", "#cf3f3f", "#ef8585"},
    {"--success", "#15966a", "#58b786"},
    {"--warning", "#b97812", "#e6b261"},
}};

// A missing or non-string value gives the empty text, which bootAppearanceFor treats as the light
// theme with no accent.
QString lowerText(const boost::json::value* value) {
    if (value == nullptr || !value->is_string()) return {};
    const boost::json::string& text = value->get_string();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

// The match is exact and case-sensitive, so callers pass the name already lower-cased. The dark
// pair is used only when the theme is dark and the entry has one: "black" in the dark theme gives
// base #e5e7eb with text #111827. An unknown or empty name gives no accent.
std::optional<BootAccent> accentFor(const QString& name, bool dark) {
    for (const AccentEntry& entry : kBootAccents) {
        if (name != QLatin1String(entry.name)) continue;
        const bool useDark = dark && entry.darkBase != nullptr;
        return BootAccent{name, QColor(QLatin1String(useDark ? entry.darkBase : entry.base)),
                          QColor(QLatin1String(useDark ? entry.darkText : entry.text))};
    }
    return std::nullopt;
}

// `percent` % of `base` and the rest of `other`, channel by channel.
QColor mix(const QColor& base, int percent, const QColor& other) {
    // Each channel is rounded to the nearest integer and alpha stays opaque. Example, blue's soft
    // accent over the light panel #ffffff at 12 %: red (47·12 + 255·88)/100 = 230.04 → 230, green
    // 236.52 → 237, blue 252.24 → 252, giving #e6edfc.
    const auto channel = [percent](int a, int b) {
        return static_cast<int>(std::lround((a * percent + b * (100 - percent)) / 100.0));
    };
    return QColor(channel(base.red(), other.red()), channel(base.green(), other.green()),
                  channel(base.blue(), other.blue()));
}

// Linear search for the first token with that name; an unknown name gives a default-constructed,
// invalid QColor.
QColor tokenColour(const std::vector<StyleToken>& tokens, const char* name) {
    for (const auto& [token, colour] : tokens) {
        if (token == QLatin1String(name)) return colour;
    }
    return {};
}

}  // namespace

BootAppearance bootAppearanceFor(const QString& theme, const QString& accentColor, bool systemPrefersDark) {
    BootAppearance appearance;
    // Only "dark" and "system" survive; any other text, the empty one included, becomes "light".
    // Example: "System" with systemPrefersDark true gives themePreference "system" and theme
    // "dark".
    const QString kept = theme.toLower();
    appearance.themePreference =
        (kept == QLatin1String("dark") || kept == QLatin1String("system")) ? kept : QStringLiteral("light");
    if (appearance.themePreference == QLatin1String("system")) {
        appearance.theme = systemPrefersDark ? QStringLiteral("dark") : QStringLiteral("light");
    } else {
        appearance.theme = appearance.themePreference;
    }
    // The accent follows the resolved theme, not the preference, so a "system" preference on a
    // dark desktop gets the dark pair.
    appearance.accent = accentFor(accentColor.toLower(), appearance.theme == QLatin1String("dark"));
    return appearance;
}

BootAppearance resolveBootAppearance(const QString& storedPreferences, bool systemPrefersDark) {
    const QByteArray utf8 = storedPreferences.toUtf8();
    boost::system::error_code ec;
    const boost::json::value stored = boost::json::parse(std::string_view(utf8.constData(), utf8.size()), ec);
    // Invalid JSON, or JSON that is not an object, yields the default light appearance without an
    // accent.
    if (ec || !stored.is_object()) return BootAppearance{};
    const boost::json::value* section = stored.get_object().if_contains("appearance");
    // A missing or non-object "appearance" leaves fields null, so both lookups below give empty
    // text and the defaults follow.
    const boost::json::object* fields = section != nullptr ? section->if_object() : nullptr;
    return bootAppearanceFor(lowerText(fields != nullptr ? fields->if_contains("theme") : nullptr),
                             lowerText(fields != nullptr ? fields->if_contains("accentColor") : nullptr),
                             systemPrefersDark);
}

QString readStoredDevicePreferences(const QSettings& store) {
    // An empty or missing value under the current key falls through to the
    // LEGACY_DEVICE_PREFERENCES_KEY entry; when both are absent, the empty text leads
    // resolveBootAppearance to the defaults.
    const QString current = store.value(QLatin1String(DEVICE_PREFERENCES_KEY)).toString();
    if (!current.isEmpty()) return current;
    return store.value(QLatin1String(LEGACY_DEVICE_PREFERENCES_KEY)).toString();
}

bool systemPrefersDarkColorScheme() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // Only an explicit Dark scheme counts, so Light, Unknown or a missing style-hints object all
    // mean light.
    if (const QStyleHints* hints = QGuiApplication::styleHints()) {
        return hints->colorScheme() == Qt::ColorScheme::Dark;
    }
#endif
    // This Qt reports no colour-scheme preference: the light theme.
    return false;
}

std::vector<StyleToken> bootStyleTokens(const BootAppearance& appearance) {
    const bool dark = appearance.theme == QLatin1String("dark");
    std::vector<StyleToken> tokens;
    for (const ThemeColour& colour : kThemeColours) {
        tokens.emplace_back(QLatin1String(colour.token), QColor(QLatin1String(dark ? colour.dark : colour.light)));
    }
    // With no stored accent the table's blue entry is used; it is always present, so the
    // dereference finds a value.
    const BootAccent accent =
        appearance.accent ? *appearance.accent : *accentFor(QLatin1String(kDefaultAccent), dark);
    const QColor panel = tokenColour(tokens, "--panel");
    const QColor line = tokenColour(tokens, "--line");
    tokens.emplace_back(QStringLiteral("--accent"), accent.base);
    tokens.emplace_back(QStringLiteral("--focus"), accent.base);
    tokens.emplace_back(QStringLiteral("--chrome-active"), accent.base);
    tokens.emplace_back(QStringLiteral("--chrome-active-text"), accent.text);
    tokens.emplace_back(QStringLiteral("--accent-soft"), mix(accent.base, dark ? 28 : 12, panel));
    tokens.emplace_back(QStringLiteral("--accent-line"), mix(accent.base, dark ? 68 : 42, line));
    tokens.emplace_back(QStringLiteral("--rail-primary-bg"), accent.base);
    tokens.emplace_back(QStringLiteral("--rail-primary-bg-hover"), mix(accent.base, dark ? 82 : 86, panel));
    tokens.emplace_back(QStringLiteral("--rail-primary-border"), mix(accent.base, 76, line));
    return tokens;
}

void applyBootAppearance(QWidget* root, const BootAppearance& appearance) {
    if (root == nullptr) return;
    const std::vector<StyleToken> tokens = bootStyleTokens(appearance);
    for (const auto& [token, colour] : tokens) {
        // Each token becomes a dynamic property named exactly as the token, leading "--" included,
        // holding "#rrggbb" text.
        root->setProperty(token.toLatin1().constData(), colour.name());
    }
    root->setProperty("themePreference", appearance.themePreference);
    root->setProperty("theme", appearance.theme);

    const auto colour = [&tokens](const char* name) { return tokenColour(tokens, name); };
    // Starts from the widget's current palette, so roles not set here keep their values.
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, colour("--bg"));
    palette.setColor(QPalette::WindowText, colour("--text"));
    palette.setColor(QPalette::Base, colour("--panel"));
    palette.setColor(QPalette::AlternateBase, colour("--surface-2"));
    palette.setColor(QPalette::Text, colour("--text"));
    palette.setColor(QPalette::Button, colour("--panel"));
    palette.setColor(QPalette::ButtonText, colour("--text"));
    palette.setColor(QPalette::ToolTipBase, colour("--panel"));
    palette.setColor(QPalette::ToolTipText, colour("--text"));
    palette.setColor(QPalette::PlaceholderText, colour("--muted"));
    palette.setColor(QPalette::Highlight, colour("--accent"));
    palette.setColor(QPalette::HighlightedText, colour("--chrome-active-text"));
    palette.setColor(QPalette::Link, colour("--accent"));
    palette.setColor(QPalette::Mid, colour("--line"));
    palette.setColor(QPalette::Dark, colour("--line-strong"));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, colour("--disabled"));
    palette.setColor(QPalette::Disabled, QPalette::Text, colour("--disabled"));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, colour("--disabled"));
    root->setPalette(palette);
}

}  // namespace zarev::wb
