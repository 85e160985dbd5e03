/*
 * Turns stored appearance settings into a boot appearance and builds the shell's style sheet from
 * the colour tokens that appearance publishes as properties on the root widget. The sheet is
 * written once with @-named placeholders. shellStyleSheet replaces each one with a token colour or
 * with a colour mixed from tokens, so one text serves the light and dark themes.
 * applyWorkbenchTheme publishes the appearance first and then builds the sheet, because the sheet
 * reads what was just published.
 */
#include "workbench/ui/theme.h"

#include <QWidget>

#include <cmath>

namespace zarev::wb {

// The theme and systemPrefersDark pass unchanged to both calls; only the accent is swapped. If
// "blue" also produced no accent, that result is returned as it is.
BootAppearance appearanceForSettings(const AppearanceSettings& settings, bool systemPrefersDark) {
    const QString theme = QString::fromStdString(settings.theme);
    BootAppearance appearance =
        bootAppearanceFor(theme, QString::fromStdString(settings.accentColor), systemPrefersDark);
    if (!appearance.accent) appearance = bootAppearanceFor(theme, QStringLiteral("blue"), systemPrefersDark);
    return appearance;
}

// Tokens are string properties on root, parsed by QColor. A token that is not set gives an invalid
// colour.
QColor themeToken(const QWidget* root, const char* name) { return QColor(root->property(name).toString()); }

// A weighted average per channel, rounded to the nearest integer. With red 200 in base, 100 in
// other and percent 9: (200·9 + 100·91) / 100 = 109. Alpha is not mixed, so the result is opaque.
QColor mixColours(const QColor& base, int percent, const QColor& other) {
    const auto channel = [percent](int a, int b) {
        return static_cast<int>(std::lround((a * percent + b * (100 - percent)) / 100.0));
    };
    return QColor(channel(base.red(), other.red()), channel(base.green(), other.green()),
                  channel(base.blue(), other.blue()));
}

QString shellStyleSheet(const QWidget* root) {
    const auto t = [root](const char* name) { return themeToken(root, name); };
    // The dark theme gets stronger mixes throughout. Hover is 9% text over the panel in dark and
    // 6% in light; pressed is 15% or 11%; the danger hover is 22% or 10%.
    const bool dark = root->property("theme").toString() == QLatin1String("dark");
    const QColor panel = t("--panel");
    const QColor text = t("--text");
    const QColor hover = mixColours(text, dark ? 9 : 6, panel);
    const QColor pressed = mixColours(text, dark ? 15 : 11, panel);
    // The scrim is a fixed translucent colour per theme, not a token. Its alpha (150 or 90 of 255)
    // lets the shell show through behind modals.
    const QColor scrim = dark ? QColor(4, 8, 14, 150) : QColor(17, 24, 39, 90);
    const QColor dangerHover = mixColours(t("--danger"), dark ? 22 : 10, panel);

    // Each @name is replaced by plain text substitution below; any other text stays as written.
    QString sheet = QStringLiteral(R"(
#workbenchRoot { background: @bg; }
#workbenchRoot QWidget { font-family: "Lato"; font-size: 13px; color: @text; }
QToolTip { background: @panel; color: @text; border: 1px solid @line; padding: 3px 6px; }

#desktopTitlebar { background: @panel; border-bottom: 1px solid @line; }
#titleMenuBar QPushButton, #helpBtn, #exportMenuBtn {
  background: transparent; border: 1px solid transparent; border-radius: 6px; padding: 4px 9px; color: @text; }
#titleMenuBar QPushButton:hover, #helpBtn:hover, #exportMenuBtn:hover { background: @hover; }
#titleMenuBar QPushButton:focus, #helpBtn:focus, #exportMenuBtn:focus { border-color: @focus; }
#titleMenuBar QPushButton[menuOpen="true"], #exportMenuBtn[menuOpen="true"] { background: @accentSoft; color: @accent; }
#topSearchInput { background: @surface2; border: 1px solid @line; border-radius: 7px; padding: 4px 9px; }
#topSearchInput:focus { border-color: @focus; background: @panel; }
#settingsBtn { background: transparent; border: 1px solid transparent; border-radius: 6px; }
#settingsBtn:hover { background: @hover; }
#settingsBtn:focus { border-color: @focus; }

#shellMenu, #railPalette { background: @panel; border: 1px solid @lineStrong; border-radius: 8px; }
#shellMenu QPushButton, #railPalette QPushButton {
  background: transparent; border: 1px solid transparent; border-radius: 5px; padding: 6px 10px; text-align: left; color: @text; }
#shellMenu QPushButton:hover, #railPalette QPushButton:hover { background: @hover; }
#shellMenu QPushButton:focus, #railPalette QPushButton:focus { background: @accentSoft; border-color: @accentLine; }
#shellMenu QPushButton:disabled, #railPalette QPushButton:disabled { color: @disabled; }
#shellMenu QPushButton[danger="true"] { color: @danger; }
#shellMenu QPushButton[danger="true"]:disabled { color: @disabled; }
#shellMenu QLabel[role="shortcut"] { color: @muted; font-size: 12px; }
#shellMenu QFrame[role="separator"] { background: @line; max-height: 1px; min-height: 1px; border: none; }
#railPalette QLabel[role="group"] { color: @muted; font-size: 11px; font-weight: bold; padding: 4px 6px 0 6px; }

#workspaceTabs { background: @bg; border-bottom: 1px solid @line; }
#workspaceTabScroller, #workspaceTabList { background: transparent; }
#investigationContextChip { background: @accentSoft; color: @accent; border: 1px solid @accentLine;
  border-radius: 10px; padding: 2px 10px; font-weight: bold; font-size: 12px; }
#workspaceTab { background: transparent; border: 1px solid transparent; border-radius: 7px; }
#workspaceTab:hover { background: @hover; }
#workspaceTab[selected="true"] { background: @panel; border-color: @line; }
#workspaceTab:focus { border-color: @focus; }
#workspaceTab QLabel#workspaceTabTitle { color: @muted; }
#workspaceTab[selected="true"] QLabel#workspaceTabTitle { color: @text; font-weight: bold; }
#workspaceTabClose { background: transparent; border: none; border-radius: 4px; color: @muted; font-size: 14px; padding: 0; }
#workspaceTabClose:hover { background: @pressed; color: @text; }
#workspaceTabRename { background: @panel; border: 1px solid @focus; border-radius: 4px; padding: 1px 4px; }
#workspaceTabDropMark { background: @accent; border: none; }
#addWorkspaceBtn { background: transparent; border: 1px solid transparent; border-radius: 7px; color: @muted; font-size: 17px; padding: 0; }
#addWorkspaceBtn:hover { background: @hover; color: @text; }
#addWorkspaceBtn:focus { border-color: @focus; }

#workbenchStage { background: @bg; }
#graphHost { background: @surface; border: 1px solid @line; border-radius: 10px; }
#graphToolRail, #viewDock, #zoomDock { background: @panel; border: 1px solid @line; border-radius: 10px; }
#graphToolRail QToolButton, #viewDock QToolButton, #zoomDock QToolButton {
  background: transparent; border: 1px solid transparent; border-radius: 7px; color: @text; padding: 4px; }
#graphToolRail QToolButton:hover, #viewDock QToolButton:hover, #zoomDock QToolButton:hover { background: @hover; }
#graphToolRail QToolButton:pressed, #viewDock QToolButton:pressed, #zoomDock QToolButton:pressed { background: @pressed; }
#graphToolRail QToolButton:focus, #viewDock QToolButton:focus, #zoomDock QToolButton:focus { border-color: @focus; }
#graphToolRail QToolButton:checked, #zoomDock QToolButton:checked { background: @accentSoft; border-color: @accentLine; color: @accent; }
#graphToolRail QToolButton#railCsvBtn { background: @railPrimary; border-color: @railPrimaryBorder; color: @chromeActiveText; }
#graphToolRail QToolButton#railCsvBtn:hover { background: @railPrimaryHover; }
#graphToolRail QToolButton#railCsvBtn:disabled { background: @surface2; border-color: @line; }
#graphToolRail QFrame[role="separator"] { background: @line; max-height: 1px; min-height: 1px; border: none; }
#zoomValue { background: @surface2; border: 1px solid @line; border-radius: 6px; padding: 2px 4px; min-width: 48px; max-width: 56px; }
#zoomValue:focus { border-color: @focus; }
#zoomValue:disabled { color: @disabled; }
#layoutBtn { font-weight: bold; }

#modalScrim { background: @scrim; }
#workbenchRoot QFrame[dialogKind="modal"], #workbenchRoot QFrame[dialogKind="docked"] { background: @panel; border: 1px solid @lineStrong; border-radius: 12px; }
#workbenchRoot QFrame[dialogKind] QLabel[role="dialogTitle"] { font-size: 15px; font-weight: bold; }
#workbenchRoot QFrame[dialogKind] QLabel[role="dialogText"] { color: @muted; }
#workbenchRoot QFrame[dialogKind] QPushButton { background: @panel; border: 1px solid @line; border-radius: 7px; padding: 6px 14px; }
#workbenchRoot QFrame[dialogKind] QPushButton:hover { background: @hover; }
#workbenchRoot QFrame[dialogKind] QPushButton:focus { border-color: @focus; }
#workbenchRoot QFrame[dialogKind] QPushButton[primary="true"] { background: @accent; border-color: @accent; color: @chromeActiveText; }
#workbenchRoot QFrame[dialogKind] QPushButton[danger="true"] { background: @danger; border-color: @danger; color: @dangerInk; }
#workbenchRoot QFrame[dialogKind] QToolButton#traceOptionsToggle { background: transparent; border: none; color: @muted; padding: 2px 0; }
#workbenchRoot QFrame[dialogKind] QToolButton#traceOptionsToggle:hover { color: @text; }
#workbenchRoot QFrame[dialogKind] QSpinBox { background: @surface2; border: 1px solid @line; border-radius: 6px; padding: 3px 6px; min-width: 56px; }
#workbenchRoot QFrame[dialogKind] QPushButton#traceResult { text-align: left; padding: 6px 10px; }
#workbenchRoot QFrame[dialogKind] QToolButton[role="dialogClose"] { background: transparent; border: none; border-radius: 6px; color: @muted; font-size: 16px; }
#workbenchRoot QFrame[dialogKind] QToolButton[role="dialogClose"]:hover { background: @dangerHover; color: @danger; }
#workbenchRoot QFrame[dialogKind] QLineEdit, #workbenchRoot QFrame[dialogKind] QComboBox { background: @surface2; border: 1px solid @line; border-radius: 6px; padding: 4px 7px; }
#workbenchRoot QFrame[dialogKind] QLineEdit:focus { border-color: @focus; }
)");
    // Replacement is by plain substring, so a key that begins another key must come after it.
    // @surface2 precedes @surface, @lineStrong precedes @line, @dangerHover and @dangerInk precede
    // @danger, and the @accent and @railPrimary variants precede their stems. Swapped, "@surface2"
    // would become a colour followed by a stray "2".
    const struct {
        const char* key;
        QColor colour;
    } values[] = {
        {"@bg", t("--bg")},
        {"@panel", panel},
        {"@surface2", t("--surface-2")},
        {"@surface", t("--surface")},
        {"@lineStrong", t("--line-strong")},
        {"@line", t("--line")},
        {"@text", text},
        {"@muted", t("--muted")},
        {"@disabled", t("--disabled")},
        {"@dangerHover", dangerHover},
        {"@dangerInk", dark ? panel : QColor("#ffffff")},
        {"@danger", t("--danger")},
        {"@accentSoft", t("--accent-soft")},
        {"@accentLine", t("--accent-line")},
        {"@accent", t("--accent")},
        {"@focus", t("--focus")},
        {"@chromeActiveText", t("--chrome-active-text")},
        {"@railPrimaryHover", t("--rail-primary-bg-hover")},
        {"@railPrimaryBorder", t("--rail-primary-border")},
        {"@railPrimary", t("--rail-primary-bg")},
        {"@hover", hover},
        {"@pressed", pressed},
    };
    // name() gives "#rrggbb" and drops alpha, which is why the translucent scrim is written
    // separately as rgba().
    for (const auto& value : values) sheet.replace(QLatin1String(value.key), value.colour.name());
    sheet.replace(QLatin1String("@scrim"), QStringLiteral("rgba(%1, %2, %3, %4)")
                                               .arg(scrim.red())
                                               .arg(scrim.green())
                                               .arg(scrim.blue())
                                               .arg(scrim.alpha()));
    return sheet;
}

// Order matters. applyBootAppearance publishes the "theme" property and the tokens that
// shellStyleSheet reads. Building the sheet first would use the previous or missing tokens.
void applyWorkbenchTheme(QWidget* root, const BootAppearance& appearance) {
    applyBootAppearance(root, appearance);
    root->setStyleSheet(shellStyleSheet(root));
}

}  // namespace zarev::wb
