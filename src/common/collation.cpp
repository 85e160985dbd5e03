#include "common/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace zarev {

namespace {

// The collator every thread copies. ICU collators may be cloned from any
// thread; comparing with one instance from several threads at once is not
// promised to be safe, hence one clone per thread.
const icu::Collator& masterCollator() {
    static const std::unique_ptr<icu::Collator> master = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || collator == nullptr) {
            throw std::runtime_error(std::string("Could not create the text collator: ") + u_errorName(status));
        }
        return collator;
    }();
    return *master;
}

icu::Collator& threadCollator() {
    thread_local const std::unique_ptr<icu::Collator> local(masterCollator().clone());
    if (local == nullptr) throw std::runtime_error("Could not create the text collator.");
    return *local;
}

icu::StringPiece piece(std::string_view text) {
    return icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()));
}

void appendSortKey(std::string& out, icu::Collator& collator, std::string_view text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(piece(text));
    std::uint8_t buffer[256];
    std::int32_t length = collator.getSortKey(unicode, buffer, sizeof buffer);
    if (length <= static_cast<std::int32_t>(sizeof buffer)) {
        // The key ends in a zero byte that belongs to no level; leave it out.
        out.append(reinterpret_cast<const char*>(buffer), length > 0 ? length - 1 : 0);
        return;
    }
    std::string big(static_cast<std::size_t>(length), '\0');
    collator.getSortKey(unicode, reinterpret_cast<std::uint8_t*>(big.data()), length);
    big.pop_back();
    out += big;
}

}  // namespace

int compareLocale(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = threadCollator().compareUTF8(piece(a), piece(b), status);
    if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

std::string localeSortKey(std::string_view text) {
    std::string key;
    appendSortKey(key, threadCollator(), text);
    return key;
}

std::vector<std::uint32_t> localeRanks(std::span<const std::string_view> texts) {
    icu::Collator& collator = threadCollator();
    // All keys in one buffer; offsets[i]..offsets[i + 1] is the key of text i.
    std::string keys;
    std::vector<std::size_t> offsets;
    offsets.reserve(texts.size() + 1);
    offsets.push_back(0);
    for (std::string_view text : texts) {
        appendSortKey(keys, collator, text);
        offsets.push_back(keys.size());
    }
    auto keyOf = [&](std::uint32_t i) {
        return std::string_view(keys).substr(offsets[i], offsets[i + 1] - offsets[i]);
    };
    std::vector<std::uint32_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keyOf(a) < keyOf(b); });
    std::vector<std::uint32_t> ranks(texts.size());
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && keyOf(order[i - 1]) != keyOf(order[i])) ++rank;
        ranks[order[i]] = rank;
    }
    return ranks;
}

}  // namespace zarev
