#pragma once
// Open-addressing tables for counting distinct keys of many rows: one array
// of slots, kept at most half full, each slot tagged with its key's hash.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zarev::wb {

// A power of two at least twice `mostKeys`: an open-addressing array of that
// many slots is at most half full.
inline std::size_t slotsFor(std::size_t mostKeys) {
    std::size_t capacity = 16;
    while (capacity < mostKeys * 2) capacity *= 2;
    return capacity;
}

// Twice the slots of an open-addressing array (slots with a `tag`, 0 when
// unused, that keeps the key's hash), every key placed again by its tag.
template <typename Slot>
void doubleSlots(std::vector<Slot>& slots) {
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.tag == 0) continue;
        std::size_t i = slot.tag & mask;
        while (slots[i].tag != 0) i = (i + 1) & mask;
        slots[i] = slot;
    }
}

// Counts distinct keys in one open-addressing array kept at most half full:
// counting addresses and pairs row by row, node-based sets spent more on
// allocating than on hashing. The array starts small and
// doubles as keys arrive, so that a file with few distinct keys keeps it in
// cache. Keys compare equal through `==`, with the hash the caller computed.
template <typename Key>
class DistinctCounter {
public:
    explicit DistinctCounter(std::size_t mostKeys) { slots_.resize(slotsFor(std::min(mostKeys, kFirstKeys))); }

    // True when `key` was not counted before.
    bool insert(const Key& key, std::size_t hash) {
        // The top bit marks a used slot, so a hash of zero needs no care.
        const std::size_t tag = hash | kUsed;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.tag == 0) {
                slot.tag = tag;
                slot.key = key;
                if (++count_ * 2 > slots_.size()) doubleSlots(slots_);
                return true;
            }
            if (slot.tag == tag && slot.key == key) return false;
        }
    }

    bool contains(const Key& key, std::size_t hash) const {
        const std::size_t tag = hash | kUsed;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.tag == 0) return false;
            if (slot.tag == tag && slot.key == key) return true;
        }
    }

    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t kUsed = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
    static constexpr std::size_t kFirstKeys = 4096;
    struct Slot {
        std::size_t tag = 0;
        Key key{};
    };

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace zarev::wb
