/*
 * Derives workspace tab titles and project file names from free text: default "Workspace N"
 * titles, titles cleaned from imported file names, lower-case dashed file names built on those
 * titles, and quoted names for messages. Case changes are ASCII-only, and whitespace follows
 * JavaScript's definition, decoded as UTF-8.
 */
#include "workbench/workspaces/workspace_titles.h"

#include "common/text.h"

#include <algorithm>
#include <vector>

namespace zarev::wb {

namespace {

// Only A to Z change; the bytes of multi-byte UTF-8 sequences pass through untouched.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// Only the text side is lowered, so the suffix must already be lower case, as ".json" and ".csv"
// are.
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && lowerAscii(text.substr(text.size() - suffix.size())) == suffix;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The N of a title reading "workspace", white space and N; 0 when it does not.
std::size_t defaultTitleNumber(std::string_view title) {
    const std::string_view trimmed = trimJsWhitespace(title);
    constexpr std::string_view kWord = "workspace";
    if (trimmed.size() <= kWord.size() || lowerAscii(trimmed.substr(0, kWord.size())) != kWord) return 0;
    std::size_t pos = kWord.size();
    const std::size_t spaceStart = pos;
    // Whitespace is decoded as UTF-8 characters, so a non-ASCII JavaScript space also separates
    // the word from the number.
    while (pos < trimmed.size()) {
        std::size_t next = pos;
        if (!isJsWhitespace(decodeUtf8(trimmed, next))) break;
        pos = next;
    }
    // Without any space between word and number, as in "Workspace3", the title is not a default
    // one.
    if (pos == spaceStart || pos == trimmed.size()) return 0;
    std::size_t number = 0;
    for (std::size_t i = pos; i < trimmed.size(); ++i) {
        // Any non-digit, as in "Workspace 3a", gives 0; "Workspace 0" also yields 0 and so marks
        // nothing.
        if (!isDigit(trimmed[i])) return 0;
        // Only numbers up to the count of records can be the smallest free one.
        number = std::min<std::size_t>(number * 10 + static_cast<std::size_t>(trimmed[i] - '0'), 1u << 30);
    }
    return number;
}

}  // namespace

// An id of 0 still gives "Workspace 1".
std::string defaultWorkspaceTitle(WorkspaceId id) { return "Workspace " + std::to_string(std::max<WorkspaceId>(1, id)); }

std::string nextDefaultWorkspaceTitle(const WorkspacesState& workspaces) {
    // With k records at most k numbers are taken, so one of 1..k+1 is free and the scan below
    // stops inside the vector; larger numbers are ignored. For example, "Workspace 1" and
    // "workspace 2" mark 1 and 2, which gives "Workspace 3".
    std::vector<bool> used(workspaces.items.size() + 2, false);
    for (const auto& record : workspaces.items) {
        const std::size_t n = defaultTitleNumber(record.title);
        if (n > 0 && n < used.size()) used[n] = true;
    }
    std::size_t n = 1;
    while (used[n]) ++n;
    return "Workspace " + std::to_string(n);
}

std::string workspaceTitleFromName(std::string_view name, std::string_view fallback) {
    std::string_view text = trimJsWhitespace(name);
    // Only one suffix is removed, and ".json" is checked first: "a.csv.json" becomes "a.csv".
    if (endsWithIgnoringCase(text, ".json")) {
        text.remove_suffix(5);
    } else if (endsWithIgnoringCase(text, ".csv")) {
        text.remove_suffix(4);
    }
    std::string title;
    title.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '_' && text[i] != '-') {
            title.push_back(text[i]);
            continue;
        }
        // A whole run of separators becomes one space: "case__2-b" gives "case 2 b".
        title.push_back(' ');
        while (i + 1 < text.size() && (text[i + 1] == '_' || text[i + 1] == '-')) ++i;
    }
    if (title.empty() || lowerAscii(title) == "zarev project") return std::string(fallback);
    return title;
}

std::string projectFileNameFromSource(std::string_view source, std::string_view fallback) {
    // The empty fallback lets names with nothing usable, including the default project file name,
    // reach the fallback check below.
    const std::string title = lowerAscii(workspaceTitleFromName(source, ""));
    std::string name;
    name.reserve(title.size());
    bool inRun = false;
    // Everything outside a-z and 0-9, including each byte of non-ASCII text, joins a run written
    // as a single "-": "My Case_2.CSV" gives the title "My Case 2" and then "my-case-2.json".
    for (const char c : title) {
        if ((c >= 'a' && c <= 'z') || isDigit(c)) {
            name.push_back(c);
            inRun = false;
        } else if (!inRun) {
            name.push_back('-');
            inRun = true;
        }
    }
    // Leading and trailing dashes are dropped; an empty or all-dash name gives the fallback.
    const std::size_t first = name.find_first_not_of('-');
    if (first == std::string::npos) return std::string(fallback);
    const std::size_t last = name.find_last_not_of('-');
    return name.substr(first, last - first + 1) + ".json";
}

std::string quoteProjectName(std::string_view name) {
    const std::string_view trimmed = trimJsWhitespace(name);
    return "\"" + std::string(trimmed.empty() ? std::string_view("Project") : trimmed) + "\"";
}

std::string currentWorkspaceDisplayName(const State& state) {
    // An active id with no matching record falls through to the project file name.
    if (state.workspaces.activeId) {
        for (const auto& record : state.workspaces.items) {
            if (record.id == *state.workspaces.activeId) return record.title;
        }
    }
    return workspaceTitleFromName(state.io.projectFileName, "Workspace");
}

}  // namespace zarev::wb
