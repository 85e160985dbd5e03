#pragma once
// The launcher's list of recently opened investigations, newest first, kept in
// the preference store as a JSON array of {name, path, lastOpenedAt}.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

inline constexpr std::string_view INVESTIGATION_RECENTS_KEY = "zarev.investigations.recent.v1";
// Read when the current key holds nothing; removed on every write.
inline constexpr std::string_view INVESTIGATION_RECENTS_LEGACY_KEY = "vantrel.investigations.recent.v1";
inline constexpr std::size_t INVESTIGATION_RECENTS_MAX = 12;

// The Workbench's key-value preference store. The app backs it with its INI
// store; tests with a map.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    // Nothing when the key holds no value.
    virtual std::optional<std::string> read(std::string_view key) = 0;
    // False when the value could not be written.
    virtual bool write(std::string_view key, const std::string& text) = 0;
    virtual void remove(std::string_view key) = 0;
};

struct RecentInvestigation {
    std::string name;
    std::string path;
    std::string lastOpenedAt;  // ISO 8601 time text

    bool operator==(const RecentInvestigation&) const = default;
};

// The list in `text`: entries without a path are dropped, an empty name reads
// "Investigation"; anything that is not a JSON array reads as an empty list.
std::vector<RecentInvestigation> parseRecentInvestigations(std::string_view text);
std::string serializeRecentInvestigations(const std::vector<RecentInvestigation>& entries);

// The stored list (the legacy key when the current one is empty).
std::vector<RecentInvestigation> readRecentInvestigations(PreferenceStore& store);
// Writes the list under the current key and removes the legacy key. False when
// the store refused the write.
bool writeRecentInvestigations(PreferenceStore& store, const std::vector<RecentInvestigation>& entries);

// `entries` with {name, path, now} first: the path is trimmed (an empty one
// changes nothing), the name cleaned, else the last segment of the path, else
// "Investigation"; older entries with exactly that path are dropped and at
// most 12 kept.
std::vector<RecentInvestigation> withRememberedInvestigation(std::vector<RecentInvestigation> entries,
                                                             std::string_view name, std::string_view path,
                                                             std::string_view nowIso);
// `entries` without those whose path is `path`.
std::vector<RecentInvestigation> withoutInvestigation(std::vector<RecentInvestigation> entries, std::string_view path);

// The path as the list shows it: "\" as "/", no trailing "/", and beyond
// three segments "…/" with the last three.
std::string shortenInvestigationPath(std::string_view path);

// The last segment of a path ("/" and "\" both separate), empty when none.
std::string lastPathSegment(std::string_view path);

// "Open " + name; "Remove " + name + " from recent investigations".
std::string recentOpenLabel(std::string_view name);
std::string recentRemoveLabel(std::string_view name);
inline constexpr std::string_view RECENT_REMOVE_TOOLTIP = "Remove from recent investigations";

}  // namespace zarev::wb
