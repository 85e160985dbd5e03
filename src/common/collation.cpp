#include "common/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Texts of printable ASCII only (U+0020 to U+007E) are compared without ICU.
// The root collation maps each of those characters to exactly one collation
// element with no contractions, no accents and, apart from the upper-case
// letters, the common tertiary weight. Comparing such texts is therefore:
// the sequences of primary weights first (a proper prefix sorts first), then
// the sequences of tertiary weights. The weights are read from the collator
// itself once, as ranks of the single characters.
struct AsciiWeights {
    std::uint8_t primary[128] = {};   // 0: the character takes no fast path
    std::uint8_t tertiary[128] = {};
};

const AsciiWeights& asciiWeights() {
    static const AsciiWeights weights = [] {
        AsciiWeights w;
        std::unique_ptr<icu::Collator> primaryOnly(masterCollator().clone());
        if (primaryOnly == nullptr) throw std::runtime_error("Could not create the text collator.");
        primaryOnly->setStrength(icu::Collator::PRIMARY);
        std::vector<char> chars;
        for (char c = 0x20; c < 0x7f; ++c) chars.push_back(c);
        auto cmp = [](const icu::Collator& collator, char a, char b) {
            UErrorCode status = U_ZERO_ERROR;
            return collator.compareUTF8(icu::StringPiece(&a, 1), icu::StringPiece(&b, 1), status);
        };
        std::stable_sort(chars.begin(), chars.end(),
                         [&](char a, char b) { return cmp(masterCollator(), a, b) == UCOL_LESS; });
        std::uint8_t primary = 2;  // 1 ends the primary part of a fast key
        std::uint8_t tertiary = 1;
        for (std::size_t i = 0; i < chars.size(); ++i) {
            if (i > 0) {
                if (cmp(*primaryOnly, chars[i - 1], chars[i]) != UCOL_EQUAL) {
                    ++primary;
                    tertiary = 1;
                } else {
                    ++tertiary;
                }
            }
            w.primary[static_cast<unsigned char>(chars[i])] = primary;
            w.tertiary[static_cast<unsigned char>(chars[i])] = tertiary;
        }
        return w;
    }();
    return weights;
}

// Every byte of `text` is printable ASCII (0x20 to 0x7e), eight bytes at a time.
bool isFastText(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const char* p = text.data();
    std::size_t n = text.size();
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // A high bit where a byte is below 0x20, or at least 0x7f.
        const std::uint64_t below = (word - ones * 0x20) & ~word & highs;
        const std::uint64_t above = ((word + ones) | word) & highs;
        if ((below | above) != 0) return false;
        p += 8;
        n -= 8;
    }
    for (; n > 0; --n, ++p) {
        const auto u = static_cast<unsigned char>(*p);
        if (u < 0x20 || u > 0x7e) return false;
    }
    return true;
}

int compareFast(const AsciiWeights& w, std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    int tertiary = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca == cb) continue;
        if (w.primary[ca] != w.primary[cb]) return w.primary[ca] < w.primary[cb] ? -1 : 1;
        if (tertiary == 0) tertiary = w.tertiary[ca] < w.tertiary[cb] ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return tertiary;
}

// Primary weights, the byte 1, tertiary weights: ordered byte by byte like compareFast.
void appendFastKey(std::string& out, const AsciiWeights& w, std::string_view text) {
    const std::size_t at = out.size();
    out.resize(at + 2 * text.size() + 1);
    char* primary = out.data() + at;
    char* tertiary = primary + text.size() + 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        primary[i] = static_cast<char>(w.primary[u]);
        tertiary[i] = static_cast<char>(w.tertiary[u]);
    }
    primary[text.size()] = '\x01';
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
    const AsciiWeights& w = asciiWeights();
    if (isFastText(a) && isFastText(b)) return compareFast(w, a, b);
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
    // All keys in one buffer; offsets[i]..offsets[i + 1] is the key of text i.
    // Fast keys and ICU keys do not mix: ICU makes them all unless every text
    // takes the fast path.
    const AsciiWeights& w = asciiWeights();
    const bool fast = std::all_of(texts.begin(), texts.end(), [](std::string_view t) { return isFastText(t); });
    std::string keys;
    std::vector<std::size_t> offsets;
    offsets.reserve(texts.size() + 1);
    offsets.push_back(0);
    std::size_t total = 0;
    for (std::string_view text : texts) total += text.size();
    keys.reserve(fast ? 2 * total + texts.size() : 3 * total);
    icu::Collator* collator = fast ? nullptr : &threadCollator();
    for (std::string_view text : texts) {
        if (fast) {
            appendFastKey(keys, w, text);
        } else {
            appendSortKey(keys, *collator, text);
        }
        offsets.push_back(keys.size());
    }
    auto keyOf = [&](std::uint32_t i) {
        return std::string_view(keys).substr(offsets[i], offsets[i + 1] - offsets[i]);
    };
    // Ids share long prefixes ("ethereum:0x"); skip what every key shares and
    // sort on the next eight bytes first, comparing whole keys only on a tie.
    std::size_t common = texts.empty() ? 0 : keyOf(0).size();
    for (std::uint32_t i = 1; i < texts.size() && common > 0; ++i) {
        const std::string_view a = keyOf(0).substr(0, common);
        const std::string_view b = keyOf(i);
        std::size_t n = 0;
        const std::size_t limit = std::min(a.size(), b.size());
        while (n < limit && a[n] == b[n]) ++n;
        common = n;
    }
    struct Entry {
        std::uint64_t head;
        std::uint32_t index;
    };
    std::vector<Entry> entries(texts.size());
    for (std::uint32_t i = 0; i < texts.size(); ++i) {
        const std::string_view key = keyOf(i).substr(common);
        std::uint64_t head = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            head = (head << 8) | (k < key.size() ? static_cast<unsigned char>(key[k]) : 0u);
        }
        entries[i] = {head, i};
    }
    auto less = [&](const Entry& a, const Entry& b) {
        if (a.head != b.head) return a.head < b.head;
        return keyOf(a.index) < keyOf(b.index);
    };
    std::sort(entries.begin(), entries.end(), less);
    std::vector<std::uint32_t> ranks(texts.size());
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && less(entries[i - 1], entries[i])) ++rank;
        ranks[entries[i].index] = rank;
    }
    return ranks;
}

}  // namespace zarev
