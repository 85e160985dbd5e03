#include "host/storage/name_sanitizer.h"

#include "common/text.h"

namespace zarev::host {

namespace {

bool isReplaced(char32_t cp) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
    switch (cp) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string sanitizeFolderName(std::string_view name) {
    const std::string_view trimmed = trimWhitespace(name);

    // Replace reserved characters and collapse white-space runs to one space.
    std::string collapsed;
    collapsed.reserve(trimmed.size());
    bool pendingSpace = false;
    std::size_t pos = 0;
    while (pos < trimmed.size()) {
        char32_t cp = decodeUtf8(trimmed, pos);
        if (isReplaced(cp)) cp = '-';
        if (isUnicodeWhitespace(cp)) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !collapsed.empty()) collapsed.push_back(' ');
        pendingSpace = false;
        appendUtf8(collapsed, cp);
    }

    auto strippable = [](char c) { return c == '.' || c == ' ' || c == '-'; };
    std::size_t begin = 0;
    std::size_t end = collapsed.size();
    while (begin < end && strippable(collapsed[begin])) ++begin;
    while (end > begin && strippable(collapsed[end - 1])) --end;
    return std::string(trimWhitespace(std::string_view(collapsed).substr(begin, end - begin)));
}

std::string sanitizeFileName(std::string_view name, std::string_view fallback) {
    std::string sanitized = sanitizeFolderName(name);
    return sanitized.empty() ? std::string(fallback) : sanitized;
}

}  // namespace zarev::host
