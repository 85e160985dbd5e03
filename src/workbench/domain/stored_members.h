#pragma once
// Small steps of the walks over stored record members, shared by the record
// and operation loaders and kept inline in the long functions that use them.

#include "common/text.h"
#include "workbench/domain/operation_schema.h"

#include <boost/json.hpp>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace zarev::wb::stored {

// trimJsWhitespace, answered at once for text that starts and ends on a
// visible ASCII character.
[[gnu::always_inline]] inline std::string_view trimmedText(std::string_view text) {
    if (text.empty()) return text;
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return text;
    return trimJsWhitespace(text);
}

// Whether a member's key is `name`, comparing whole words where it can.
[[gnu::always_inline]] inline bool keyIs(std::string_view name, std::string_view key) {
    const std::size_t n = name.size();
    if (n != key.size()) return false;
    const char* p = name.data();
    const char* q = key.data();
    if (n >= 8) {
        std::uint64_t x;
        std::uint64_t y;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&x, p + i, 8);
            std::memcpy(&y, q + i, 8);
            if (x != y) return false;
        }
        std::memcpy(&x, p + n - 8, 8);
        std::memcpy(&y, q + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        std::uint32_t x;
        std::uint32_t y;
        std::uint32_t u;
        std::uint32_t v;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, q, 4);
        std::memcpy(&u, p + n - 4, 4);
        std::memcpy(&v, q + n - 4, 4);
        return x == y && u == v;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != q[i]) return false;
    }
    return true;
}

// looseLabel of a stored value (nullptr is absent).
[[gnu::always_inline]] inline std::string_view storedLabel(const boost::json::value* value, TextScratch& scratch) {
    if (value == nullptr) return {};
    if (const auto* text = value->if_string()) return trimmedText(std::string_view(text->data(), text->size()));
    if (value->is_null()) return {};
    return looseLabelSlow(LooseValue::of(value), scratch);
}

}  // namespace zarev::wb::stored
