/*
 * Keeps the launcher's recent-investigation list as plain values: JSON text is parsed into entries
 * and serialized back, the preference store is read with a fallback to the legacy key, and every
 * write removes that legacy key. Edits go through withRememberedInvestigation and
 * withoutInvestigation, which take the list by value and return a new one. The caller reads, edits
 * and then writes. Path helpers turn stored paths into short display text and default names.
 */
#include "workbench/io/recent_investigations.h"

#include "common/text.h"
#include "workbench/domain/text_rules.h"

#include <boost/json.hpp>

#include <algorithm>

namespace zarev::wb {

namespace {

// Yields an empty string when the key is missing or its value is not a JSON string, so callers
// only need an emptiness test.
std::string textMember(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    if (value == nullptr || !value->is_string()) return {};
    return std::string(value->as_string());
}

// Splits on both '/' and '\' and skips empty pieces, so "//a\\b/" gives ["a", "b"]. The views
// point into `path`, which must outlive the result.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (i > start) parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

// A parse error or a non-array root gives an empty list. Non-object items and items whose trimmed
// path is empty are skipped. Duplicate paths are kept as stored, and lastOpenedAt is taken as text
// without checking it.
std::vector<RecentInvestigation> parseRecentInvestigations(std::string_view text) {
    std::vector<RecentInvestigation> entries;
    boost::json::error_code ec;
    const boost::json::value parsed = boost::json::parse(text, ec);
    if (ec || !parsed.is_array()) return entries;
    for (const auto& item : parsed.as_array()) {
        if (!item.is_object()) continue;
        const auto& object = item.as_object();
        RecentInvestigation entry;
        entry.path = std::string(trimJsWhitespace(textMember(object, "path")));
        if (entry.path.empty()) continue;
        // The raw JSON value goes to cleanLabel whatever its type.
        const boost::json::value* name = object.if_contains("name");
        entry.name = name != nullptr ? cleanLabel(*name) : std::string();
        if (entry.name.empty()) entry.name = "Investigation";
        entry.lastOpenedAt = textMember(object, "lastOpenedAt");
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string serializeRecentInvestigations(const std::vector<RecentInvestigation>& entries) {
    boost::json::array array;
    for (const auto& entry : entries) {
        array.push_back(boost::json::object{{"name", entry.name}, {"path", entry.path}, {"lastOpenedAt", entry.lastOpenedAt}});
    }
    return boost::json::serialize(array);
}

// Falls back to the legacy key when the current key is absent or holds an empty string. If the
// legacy key is also absent, the result is an empty list.
std::vector<RecentInvestigation> readRecentInvestigations(PreferenceStore& store) {
    std::optional<std::string> text = store.read(INVESTIGATION_RECENTS_KEY);
    if (!text || text->empty()) text = store.read(INVESTIGATION_RECENTS_LEGACY_KEY);
    if (!text) return {};
    return parseRecentInvestigations(*text);
}

bool writeRecentInvestigations(PreferenceStore& store, const std::vector<RecentInvestigation>& entries) {
    const bool written = store.write(INVESTIGATION_RECENTS_KEY, serializeRecentInvestigations(entries));
    // The legacy key is removed whatever the write returned.
    store.remove(INVESTIGATION_RECENTS_LEGACY_KEY);
    return written;
}

std::vector<RecentInvestigation> withRememberedInvestigation(std::vector<RecentInvestigation> entries,
                                                             std::string_view name, std::string_view path,
                                                             std::string_view nowIso) {
    const std::string trimmed(trimJsWhitespace(path));
    if (trimmed.empty()) return entries;
    std::string label(cleanLabel(name));
    if (label.empty()) label = lastPathSegment(trimmed);
    if (label.empty()) label = "Investigation";
    // Matches the trimmed path exactly against stored paths, so remembering an existing path moves
    // it to the front with the new label and time.
    std::erase_if(entries, [&](const RecentInvestigation& entry) { return entry.path == trimmed; });
    entries.insert(entries.begin(), RecentInvestigation{label, trimmed, std::string(nowIso)});
    // Example: a full list of 12 plus a new path gives 13 entries after the insert, and the last
    // one, the oldest, is cut.
    if (entries.size() > INVESTIGATION_RECENTS_MAX) entries.resize(INVESTIGATION_RECENTS_MAX);
    return entries;
}

// The path is not trimmed here, so only an exact match is dropped.
std::vector<RecentInvestigation> withoutInvestigation(std::vector<RecentInvestigation> entries, std::string_view path) {
    std::erase_if(entries, [&](const RecentInvestigation& entry) { return entry.path == path; });
    return entries;
}

std::string shortenInvestigationPath(std::string_view path) {
    std::string text(trimJsWhitespace(path));
    std::replace(text.begin(), text.end(), '\\', '/');
    while (!text.empty() && text.back() == '/') text.pop_back();
    const auto parts = segments(text);
    // At three segments or fewer the normalized text comes back as it is, including any leading or
    // doubled '/'.
    if (parts.size() <= 3) return text;
    // The prefix named in the header, then the last three segments. The example above gives that
    // prefix plus "cases/north/harbor".
    std::string shortened = "\xE2\x80\xA6/";
    for (std::size_t i = parts.size() - 3; i < parts.size(); ++i) {
        shortened.append(parts[i]);
        if (i + 1 < parts.size()) shortened.push_back('/');
    }
    return shortened;
}

// Each segment is trimmed again, so a trailing "name " still gives "name".
std::string lastPathSegment(std::string_view path) {
    const auto parts = segments(trimJsWhitespace(path));
    return parts.empty() ? std::string() : std::string(trimJsWhitespace(parts.back()));
}

std::string recentOpenLabel(std::string_view name) { return "Open " + std::string(name); }

std::string recentRemoveLabel(std::string_view name) {
    return "Remove " + std::string(name) + " from recent investigations";
}

}  // namespace zarev::wb
