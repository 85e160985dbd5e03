#pragma once
// The folders the user opened, created or picked in this run. One value per
// process, shared by every command; never persisted.

#include "host/storage/fs_util.h"

#include <mutex>
#include <set>
#include <string>

namespace zarev::host {

class AuthorizedInvestigationRoots {
public:
    // Resolves `path` as an investigation folder and records it as opened.
    fs::path authorizeRoot(const std::string& path);
    // The canonical folder of `path`, which must have been opened or created in this run.
    fs::path requireAuthorizedRoot(const std::string& path);
    // Resolves `path` as a parent folder and records it as chosen.
    fs::path authorizeParent(const std::string& path);

    bool isAuthorizedRoot(const fs::path& canonical);
    bool isAuthorizedParent(const fs::path& canonical);

private:
    // A set behind its own lock. A holder that failed while holding it leaves it
    // unusable for the rest of the run.
    struct GuardedSet {
        std::mutex mutex;
        std::set<std::string> paths;
        bool poisoned = false;
    };

    static void insert(GuardedSet& set, const fs::path& path, const char* lockMessage);
    static bool contains(GuardedSet& set, const fs::path& path, const char* lockMessage);

    GuardedSet roots_;
    GuardedSet parents_;
};

}  // namespace zarev::host
