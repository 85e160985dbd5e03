/*
 * Resolves the per-user application configuration folder through QStandardPaths, fails through
 * fail when the platform gives none, and encodes the name with QFile::encodeName.
 */
#include "host/app/app_config_folder.h"

#include "host/storage/host_error.h"

#include <QFile>
#include <QStandardPaths>

namespace zarev::host {

std::filesystem::path resolveAppConfigFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (folder.isEmpty()) {
        fail("Could not resolve app config folder: the platform has no configuration folder for this user");
    }
    return std::filesystem::path(QFile::encodeName(folder).toStdString());
}

}  // namespace zarev::host
