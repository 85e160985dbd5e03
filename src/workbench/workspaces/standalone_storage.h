#pragma once
// Where the Workbench keeps its session when it runs without the Host: the
// snapshot database "zarev-app-storage" (object store "snapshots", values
// "latest" and "backup", each {version 4, persistedAt, snapshot}; a bare text
// value reads too), the preference store, and project files opened directly.
// The platform layer implements this interface; the coordinator decides what
// is written when.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

inline constexpr std::string_view LEGACY_STORAGE_KEY = "vantrel.project.v2";
inline constexpr std::string_view LEGACY_LOCAL_PROJECT_KEY = "vantrel.local-project.v1";

struct ProjectFileWriteResult {
    bool ok = false;
    bool aborted = false;  // the analyst cancelled: not reported
    std::string message;   // why it failed
};

class StandaloneStorage {
public:
    virtual ~StandaloneStorage() = default;

    // Snapshot database. Writing stores the current "latest" text under
    // "backup" (with a new persistedAt) and `envelope` under "latest", in one
    // transaction, then reports success; it may complete later.
    virtual void writeDatabaseSnapshot(const std::string& envelope, std::function<void(bool ok)> done) = 0;
    // The envelope text under "latest", else "backup"; nothing when the
    // database is empty or fails.
    virtual std::optional<std::string> readDatabaseSnapshot() = 0;
    // The same from the database "vantrel-app-storage" of an older installation.
    virtual std::optional<std::string> readLegacyDatabaseSnapshot() = 0;
    // Stores a text found in the legacy database as "latest"; false on failure.
    virtual bool copyLegacyDatabaseSnapshot(const std::string& envelope) = 0;

    // Preference store.
    virtual std::optional<std::string> readPreference(std::string_view key) = 0;
    virtual bool writePreference(std::string_view key, const std::string& text) = 0;
    virtual void removePreference(std::string_view key) = 0;

    // Project files opened directly (the web view's own file access).
    virtual bool canWriteProjectFiles() const = 0;
    // Writes `text` to the file behind `handle`, which must exist.
    virtual void writeProjectFile(const std::string& handle, const std::string& text,
                                  std::function<void(ProjectFileWriteResult)> done) = 0;
};

}  // namespace zarev::wb
