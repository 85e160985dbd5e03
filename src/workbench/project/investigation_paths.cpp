/*
 * Reduces a stored relative path to forward-slash parts joined by single slashes, or to empty text
 * when it is absolute, has a "." or ".." part, or holds a refused character.
 */
#include "workbench/project/investigation_paths.h"

#include "common/text.h"

namespace zarev::wb {

std::string normalizeInvestigationRelativePath(std::string_view value) {
    std::string path(trimJsWhitespace(value));
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (path.empty() || path.front() == '/') return {};
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // Only the first two characters are checked, so "C:data" is refused as well as "C:/data".
    if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') return {};
    std::string out;
    std::size_t start = 0;
    // The <= lets the text after the last slash be read; a trailing or doubled slash gives an
    // empty part, which is skipped, so "a//b/" becomes "a/b".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (part == "." || part == "..") return {};
        for (const char c : part) {
            // Cast to unsigned so UTF-8 bytes above 0x7F do not read as negative and get refused
            // as control characters.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || c == '"' || c == '<' || c == '>' || c == ':' || c == '|' || c == '?' || c == '*') {
                return {};
            }
        }
        if (!out.empty()) out.push_back('/');
        out.append(part);
    }
    return out;
}

}  // namespace zarev::wb
