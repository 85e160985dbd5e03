// The appearance the Workbench boots with, read from the stored device preferences.
#include "workbench/platform/boot_appearance.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <map>
#include <string>

namespace zarev::wb {
namespace {

TEST(BootAppearance, FollowsTheStoredThemeAndAccent) {
    const struct {
        const char* name;
        const char* stored;
        bool systemDark;
        const char* preference;
        const char* theme;
        const char* accentBase;  // null: no accent applied
        const char* accentText;
    } cases[] = {
        {"nothing stored", "", false, "light", "light", nullptr, nullptr},
        {"dark", R"({"appearance":{"theme":"dark","accentColor":"green"}})", false, "dark", "dark", "#16a34a",
         "#ffffff"},
        {"system on a dark desktop", R"({"appearance":{"theme":"SYSTEM"}})", true, "system", "dark", nullptr, nullptr},
        {"system on a light desktop", R"({"appearance":{"theme":"System"}})", false, "system", "light", nullptr,
         nullptr},
        {"unknown theme", R"({"appearance":{"theme":"sepia","accentColor":"Orange"}})", true, "light", "light",
         "#f97316", "#111827"},
        {"black on light", R"({"appearance":{"theme":"light","accentColor":"black"}})", false, "light", "light",
         "#111827", "#ffffff"},
        {"black on dark", R"({"appearance":{"theme":"system","accentColor":"BLACK"}})", true, "system", "dark",
         "#e5e7eb", "#111827"},
        {"unknown accent", R"({"appearance":{"theme":"dark","accentColor":"magenta"}})", false, "dark", "dark",
         nullptr, nullptr},
        {"accent of the wrong type", R"({"appearance":{"accentColor":7}})", false, "light", "light", nullptr, nullptr},
        {"no appearance section", R"({"general":{}})", true, "light", "light", nullptr, nullptr},
        {"not JSON", "{appearance: dark", true, "light", "light", nullptr, nullptr},
        {"not an object", R"(["dark"])", true, "light", "light", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BootAppearance appearance = resolveBootAppearance(QString::fromUtf8(c.stored), c.systemDark);
        EXPECT_EQ(appearance.themePreference, c.preference);
        EXPECT_EQ(appearance.theme, c.theme);
        ASSERT_EQ(appearance.accent.has_value(), c.accentBase != nullptr);
        if (c.accentBase != nullptr) {
            EXPECT_EQ(appearance.accent->base.name(), c.accentBase);
            EXPECT_EQ(appearance.accent->text.name(), c.accentText);
        }
    }
}

TEST(BootAppearance, ReadsTheCurrentKeyAndFallsBackToTheLegacyOne) {
    QTemporaryDir folder;
    QSettings store(folder.filePath("preferences.ini"), QSettings::IniFormat);
    EXPECT_EQ(readStoredDevicePreferences(store), "");

    store.setValue("vantrel.device-preferences.v1", R"({"appearance":{"theme":"dark"}})");
    EXPECT_EQ(readStoredDevicePreferences(store), R"({"appearance":{"theme":"dark"}})");

    store.setValue("zarev.device-preferences.v1", "");
    EXPECT_EQ(readStoredDevicePreferences(store), R"({"appearance":{"theme":"dark"}})");

    store.setValue("zarev.device-preferences.v1", R"({"appearance":{"theme":"light"}})");
    EXPECT_EQ(readStoredDevicePreferences(store), R"({"appearance":{"theme":"light"}})");
}

TEST(BootAppearance, AccentColoursAreMixedIntoTheThemeColours) {
    const auto tokens = [](const char* stored) {
        QWidget root;
        applyBootAppearance(&root, resolveBootAppearance(QString::fromUtf8(stored), false));
        return std::map<std::string, std::string>{
            {"--accent", root.property("--accent").toString().toStdString()},
            {"--chrome-active-text", root.property("--chrome-active-text").toString().toStdString()},
            {"--accent-soft", root.property("--accent-soft").toString().toStdString()},
            {"--accent-line", root.property("--accent-line").toString().toStdString()},
            {"--rail-primary-bg-hover", root.property("--rail-primary-bg-hover").toString().toStdString()},
            {"--rail-primary-border", root.property("--rail-primary-border").toString().toStdString()},
            {"--panel", root.property("--panel").toString().toStdString()},
            {"theme", root.property("theme").toString().toStdString()},
        };
    };

    // Pink on light: 12 % into #ffffff, 42 % into #d9e3f1, 86 % into #ffffff, 76 % into #d9e3f1.
    const auto light = tokens(R"({"appearance":{"theme":"light","accentColor":"pink"}})");
    EXPECT_EQ(light.at("--accent"), "#db2777");
    EXPECT_EQ(light.at("--chrome-active-text"), "#ffffff");
    EXPECT_EQ(light.at("--accent-soft"), "#fbe5ef");
    EXPECT_EQ(light.at("--accent-line"), "#da94be");
    EXPECT_EQ(light.at("--rail-primary-bg-hover"), "#e0458a");
    EXPECT_EQ(light.at("--rail-primary-border"), "#db5494");
    EXPECT_EQ(light.at("--panel"), "#ffffff");

    // Black on dark takes the dark pair: 28 % of #e5e7eb into #1a2535.
    const auto dark = tokens(R"({"appearance":{"theme":"dark","accentColor":"black"}})");
    EXPECT_EQ(dark.at("theme"), "dark");
    EXPECT_EQ(dark.at("--accent"), "#e5e7eb");
    EXPECT_EQ(dark.at("--chrome-active-text"), "#111827");
    EXPECT_EQ(dark.at("--accent-soft"), "#535b68");
}

TEST(BootAppearance, AnUnknownAccentLeavesTheDefaultAccent) {
    QWidget chosen;
    applyBootAppearance(&chosen, resolveBootAppearance(R"({"appearance":{"accentColor":"purple"}})", false));
    QWidget unknown;
    applyBootAppearance(&unknown, resolveBootAppearance(R"({"appearance":{"accentColor":"chartreuse"}})", false));
    QWidget nothing;
    applyBootAppearance(&nothing, resolveBootAppearance("", false));

    EXPECT_EQ(chosen.property("--accent").toString(), "#7c3aed");
    EXPECT_EQ(unknown.property("--accent").toString(), nothing.property("--accent").toString());
    EXPECT_EQ(unknown.property("--accent-soft").toString(), nothing.property("--accent-soft").toString());
    EXPECT_EQ(unknown.property("themePreference").toString(), "light");
}

}  // namespace
}  // namespace zarev::wb
