/*
 * Keeps two sets of folder paths for the run, one for investigation folders and one for parent
 * folders, each behind its own mutex. authorizeRoot and authorizeParent resolve a path with
 * resolveFolder and store its native text. requireAuthorizedRoot and the isAuthorized queries look
 * that text up, so a folder must be authorized before it can be required. A throw while inserting
 * poisons that set, after which every call on it fails with the set's lock message.
 */
#include "host/storage/authorized_roots.h"

#include "host/storage/host_error.h"
#include "host/storage/investigation_layout.h"

namespace zarev::host {

namespace {
constexpr const char* kRootsLock = "Could not lock authorized investigation roots.";
constexpr const char* kParentsLock = "Could not lock authorized investigation parent folders.";
}  // namespace

void AuthorizedInvestigationRoots::insert(GuardedSet& set, const fs::path& path, const char* lockMessage) {
    std::lock_guard lock(set.mutex);
    if (set.poisoned) fail(lockMessage);
    try {
        // If this throws, the flag set below makes every later insert or contains on this set
        // fail, whatever it holds.
        set.paths.insert(path.native());
    } catch (...) {
        set.poisoned = true;
        throw;
    }
}

bool AuthorizedInvestigationRoots::contains(GuardedSet& set, const fs::path& path, const char* lockMessage) {
    std::lock_guard lock(set.mutex);
    if (set.poisoned) fail(lockMessage);
    // Lookup compares native path text exactly, so two spellings of a folder match only when
    // resolveFolder turns both into the same text.
    return set.paths.count(path.native()) != 0;
}

fs::path AuthorizedInvestigationRoots::authorizeRoot(const std::string& path) {
    fs::path root = resolveFolder(path, "Investigation");
    insert(roots_, root, kRootsLock);
    return root;
}

fs::path AuthorizedInvestigationRoots::requireAuthorizedRoot(const std::string& path) {
    fs::path root = resolveFolder(path, "Investigation");
    if (!contains(roots_, root, kRootsLock)) {
        fail("Investigation folder is not authorized for this session. Open it first.");
    }
    return root;
}

fs::path AuthorizedInvestigationRoots::authorizeParent(const std::string& path) {
    fs::path parent = resolveFolder(path, "Investigation parent");
    insert(parents_, parent, kParentsLock);
    return parent;
}

bool AuthorizedInvestigationRoots::isAuthorizedRoot(const fs::path& canonical) {
    return contains(roots_, canonical, kRootsLock);
}

bool AuthorizedInvestigationRoots::isAuthorizedParent(const fs::path& canonical) {
    return contains(parents_, canonical, kParentsLock);
}

}  // namespace zarev::host
