#pragma once
// Flat hash tables for the per-rebuild indexes: 64-bit keys (hashes of texts,
// packed index pairs) in one open-addressing array, so a lookup touches one
// cache line instead of a chain of nodes. Key 0 is reserved as "empty"; keys
// are remapped so that callers may pass any value.

#include "workbench/core/transaction_record.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/node_identity.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarev::wb {

namespace detail {

// ASCII upper-case letters of eight bytes lowered at once; other bytes,
// those above 0x7F included, stay as they are.
inline std::uint64_t lowerAscii8(std::uint64_t w) noexcept {
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    const std::uint64_t low7 = w & ~high;
    const std::uint64_t atLeastA = low7 + 0x3F3F3F3F3F3F3F3FULL;  // bit 7 set from 'A' up
    const std::uint64_t aboveZ = low7 + 0x2525252525252525ULL;    // bit 7 set above 'Z'
    const std::uint64_t upper = atLeastA & ~aboveZ & ~w & high;
    return w | (upper >> 2);
}

template <bool Fold>
inline std::uint64_t hashWords(std::string_view text) noexcept {
    constexpr std::uint64_t k1 = 0x87C37B91114253D5ULL;
    constexpr std::uint64_t k2 = 0x4CF5AD432745937FULL;
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (text.size() * k2);
    const char* p = text.data();
    std::size_t n = text.size();
    const auto fold = [&](std::uint64_t word) {
        if constexpr (Fold) word = lowerAscii8(word);
        word *= k1;
        word = (word << 31) | (word >> 33);
        word *= k2;
        h ^= word;
        h = ((h << 27) | (h >> 37)) * 5 + 0x52DCE729;
    };
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        fold(word);
    }
    if (n > 0) {
        // The last bytes as the low bytes of a word: one load of the final
        // eight bytes when the text has them (a partial copy would stall
        // the load that follows it).
        std::uint64_t word = 0;
        if (std::endian::native == std::endian::little && text.size() >= 8) {
            std::memcpy(&word, text.data() + text.size() - 8, 8);
            word >>= (8 - n) * 8;
        } else {
            for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        }
        if constexpr (Fold) word = lowerAscii8(word);
        word ^= static_cast<std::uint64_t>(n) << 59;
        if constexpr (Fold) {
            word *= k1;
            word = (word << 31) | (word >> 33);
            word *= k2;
            h ^= word;
            h = ((h << 27) | (h >> 37)) * 5 + 0x52DCE729;
        } else {
            fold(word);
        }
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace detail

// Eight bytes at a time, each word folded in by a multiply and a rotation,
// finished with a full avalanche: the text keys of one rebuild are told apart
// by this 64-bit value alone.
inline std::uint64_t hashText64(std::string_view text) noexcept { return detail::hashWords<false>(text); }

// The same over the text with its ASCII letters lowered: texts that differ
// only in the case of ASCII letters hash alike.
inline std::uint64_t hashFoldedText64(std::string_view text) noexcept { return detail::hashWords<true>(text); }

template <typename V>
class FlatIndex {
public:
    explicit FlatIndex(std::size_t expected = 16) { rehash(capacityFor(expected)); }

    // The value of `key`, or nullptr.
    V* find(std::uint64_t key) noexcept {
        key = remap(key);
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (slots_[i].key == 0) return nullptr;
        }
    }
    const V* find(std::uint64_t key) const noexcept { return const_cast<FlatIndex*>(this)->find(key); }

    // Starts loading the slot of `key`, so that several lookups of one record
    // wait for memory together.
    void prefetch(std::uint64_t key) const noexcept { __builtin_prefetch(&slots_[slotOf(remap(key))]); }

    // {value, inserted}: the value of `key`, inserted as `value` when absent.
    std::pair<V*, bool> insert(std::uint64_t key, const V& value) {
        if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        key = remap(key);
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return {&slots_[i].value, false};
            if (slots_[i].key == 0) {
                slots_[i].key = key;
                slots_[i].value = value;
                ++size_;
                return {&slots_[i].value, true};
            }
        }
    }

    std::size_t size() const noexcept { return size_; }

private:
    // Key and value side by side: a probe reads one cache line.
    struct Slot {
        std::uint64_t key = 0;
        V value{};
    };

    static std::uint64_t remap(std::uint64_t key) noexcept { return key == 0 ? 0x9E3779B97F4A7C15ULL : key; }
    static std::size_t capacityFor(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        return capacity;
    }
    std::size_t slotOf(std::uint64_t key) const noexcept {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 17) & mask_;
    }
    void rehash(std::size_t capacity) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        size_ = 0;
        for (Slot& slot : old) {
            if (slot.key == 0) continue;
            for (std::size_t j = slotOf(slot.key);; j = (j + 1) & mask_) {
                if (slots_[j].key == 0) {
                    slots_[j].key = slot.key;
                    slots_[j].value = std::move(slot.value);
                    ++size_;
                    break;
                }
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

// What a transfer's chain fields resolve to. Records repeat the same few
// chain texts and the same addresses over and over, so every rule is worked
// out once per distinct input of one rebuild.
struct ChainScope {
    std::string_view effectiveChain;  // getTransactionEffectiveChainCode
    std::string_view hint;            // getTransactionNodeIdentityHint
    std::string canonicalLabel;       // getTransactionCanonicalChainLabel
    std::string_view networkKey;      // normalizeNodeNetwork of networkKey, else network, else chain
    std::uint64_t hintHash = 0;
};

class ChainScopeCache {
public:
    // The scope of `tx`; the reference stays valid for the whole rebuild.
    const ChainScope& scopeOf(const TransactionRecord& tx) {
        const std::string_view inferred = inferredChain(tx);
        std::uint64_t key = 0;
        for (const std::string_view part :
             {tx.chainCode.view(), tx.networkKey.view(), tx.network.view(), tx.chain.view(), inferred}) {
            key = (key ^ hashText64(part)) * 0x100000001B3ULL + 0x9E3779B97F4A7C15ULL;
        }
        if (ChainScope** found = scopes_.find(key)) return **found;
        ChainScope* scope = &scopeSlots_.emplace_back();
        TransactionChainFields fields = chainFieldsOf(tx);
        scope->effectiveChain = effectiveChain(fields, inferred);
        scope->hint = identityHint(fields, scope->effectiveChain);
        scope->canonicalLabel = getTransactionCanonicalChainLabel(fields);
        const std::string_view network = !tx.networkKey.empty() ? tx.networkKey.view() : (!tx.network.empty() ? tx.network.view() : tx.chain.view());
        scope->networkKey = network.empty() ? std::string_view() : normalizeNodeNetwork(network);
        scope->hintHash = hashText64(scope->hint);
        scopes_.insert(key, scope);
        return *scope;
    }

private:
    // inferTransactionEndpointChain with the form of each text detected once.
    std::string_view inferredChain(const TransactionRecord& tx) {
        const std::string_view fields[] = {tx.fromAddress.view(), tx.toAddress.view(), tx.from.view(),
                                           tx.to.view(),          tx.fromNodeId.view(), tx.toNodeId.view()};
        constexpr std::size_t kFields = std::size(fields);
        std::uint64_t keys[kFields];
        bool distinct[kFields];
        for (std::size_t i = 0; i < kFields; ++i) {
            distinct[i] = !fields[i].empty() && std::find(fields, fields + i, fields[i]) == fields + i;
            if (!distinct[i]) continue;
            keys[i] = hashText64(fields[i]);
            detected_.prefetch(keys[i]);
        }
        std::string_view found;
        for (std::size_t i = 0; i < kFields; ++i) {
            if (!distinct[i]) continue;
            const std::string_view chain = detectedChain(fields[i], keys[i]);
            if (chain == "other") continue;
            if (found.empty()) found = chain;
            else if (found != chain) return {};
        }
        return found;
    }

    std::string_view detectedChain(std::string_view text, std::uint64_t key) {
        if (const std::string_view* found = detected_.find(key)) return *found;
        return *detected_.insert(key, detectNormalizedAddressChain(text)).first;
    }

    // getTransactionEffectiveChainCode, given the inferred endpoint chain.
    static std::string_view effectiveChain(const TransactionChainFields& tx, std::string_view inferred) {
        const std::string_view stated = normalizeTransactionChainCode(tx.chainCode);
        if (!stated.empty()) return !inferred.empty() ? inferred : stated;
        if (!inferred.empty()) return inferred;
        for (const std::string_view named : {tx.chain, tx.networkKey, tx.network}) {
            if (!named.empty()) return normalizeTransactionChainCode(named);
        }
        return {};
    }

    // getTransactionNodeIdentityHint, given the effective chain.
    static std::string_view identityHint(const TransactionChainFields& tx, std::string_view chain) {
        if (chain == "evm") {
            for (const std::string_view named : {tx.networkKey, tx.network, tx.chain}) {
                if (!named.empty()) return normalizeNodeNetwork(named, "evm");
            }
            return normalizeNodeNetwork({}, "evm");
        }
        if (!chain.empty()) return chain;
        for (const std::string_view named : {tx.networkKey, tx.network, tx.chain, tx.chainCode}) {
            if (!named.empty()) return named;
        }
        return {};
    }

    std::deque<ChainScope> scopeSlots_;
    FlatIndex<ChainScope*> scopes_;
    FlatIndex<std::string_view> detected_{1 << 16};
};

}  // namespace zarev::wb
