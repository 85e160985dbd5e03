#pragma once
// The Workbench's key-value preference store: an INI file in the per-user
// configuration folder. Keys keep their dotted names ("zarev.device-preferences.v1").

#include <QString>

#include <memory>

class QSettings;

namespace zarev::wb {

// The store's file; needs the application's name to be set.
QString preferenceStorePath();

std::unique_ptr<QSettings> openPreferenceStore();

}  // namespace zarev::wb
