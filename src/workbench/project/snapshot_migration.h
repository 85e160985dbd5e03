#pragma once
// Bringing a stored project snapshot of versions 1 to 4 up to the current
// version, PROJECT_FILE_VERSION.

#include <boost/json.hpp>

namespace zarev::wb {

// A migrated copy of `payload`. Fails with PlainError "Invalid project file."
// when it is not an object, and with the coded error
// PROJECT_VERSION_UNSUPPORTED ("Unsupported project version: <stored value>",
// detail "This app supports project version 5 or earlier.") when its version
// is newer. Whatever the version, the legacy label keys "zarevLabels",
// "zarevEntityTypes", "zarevEntityTags" and "zarevLabelStates" are removed.
boost::json::value migrateProjectPayload(const boost::json::value& payload);

// The same, on an object the caller owns.
void migrateProjectPayloadInPlace(boost::json::object& payload);

}  // namespace zarev::wb
