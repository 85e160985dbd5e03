#pragma once
// Flat hash tables for the per-rebuild indexes: 64-bit keys (hashes of texts,
// packed index pairs) in one open-addressing array, so a lookup touches one
// cache line instead of a chain of nodes. Key 0 is reserved as "empty"; keys
// are remapped so that callers may pass any value.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace zarev::wb {

// FNV-1a over the bytes, finished with a mixer: the text keys of one rebuild
// are told apart by this 64-bit value alone.
inline std::uint64_t hashText64(std::string_view text) noexcept {
    std::uint64_t h = 1469598103934665603ULL;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h ^= text.size();
    return h;
}

template <typename V>
class FlatIndex {
public:
    explicit FlatIndex(std::size_t expected = 16) { rehash(capacityFor(expected)); }

    // The value of `key`, or nullptr.
    V* find(std::uint64_t key) noexcept {
        key = remap(key);
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask_) {
            if (keys_[i] == key) return &values_[i];
            if (keys_[i] == 0) return nullptr;
        }
    }

    // {value, inserted}: the value of `key`, inserted as `value` when absent.
    std::pair<V*, bool> insert(std::uint64_t key, const V& value) {
        if ((size_ + 1) * 2 > keys_.size()) rehash(keys_.size() * 2);
        key = remap(key);
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask_) {
            if (keys_[i] == key) return {&values_[i], false};
            if (keys_[i] == 0) {
                keys_[i] = key;
                values_[i] = value;
                ++size_;
                return {&values_[i], true};
            }
        }
    }

    std::size_t size() const noexcept { return size_; }

private:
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
        std::vector<std::uint64_t> oldKeys = std::move(keys_);
        std::vector<V> oldValues = std::move(values_);
        keys_.assign(capacity, 0);
        values_.assign(capacity, V{});
        mask_ = capacity - 1;
        size_ = 0;
        for (std::size_t i = 0; i < oldKeys.size(); ++i) {
            if (oldKeys[i] == 0) continue;
            for (std::size_t j = slotOf(oldKeys[i]);; j = (j + 1) & mask_) {
                if (keys_[j] == 0) {
                    keys_[j] = oldKeys[i];
                    values_[j] = std::move(oldValues[i]);
                    ++size_;
                    break;
                }
            }
        }
    }

    std::vector<std::uint64_t> keys_;
    std::vector<V> values_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace zarev::wb
