/*
 * Places preferences.ini in Qt's per-user application configuration folder and opens it as an
 * INI-format QSettings owned by the caller.
 */
#include "workbench/platform/preference_store.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace zarev::wb {

QString preferenceStorePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("preferences.ini"));
}

std::unique_ptr<QSettings> openPreferenceStore() {
    return std::make_unique<QSettings>(preferenceStorePath(), QSettings::IniFormat);
}

}  // namespace zarev::wb
