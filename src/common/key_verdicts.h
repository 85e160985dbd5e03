#pragma once
// A yes/no answer per exact key text, remembered in a small direct-mapped
// table. Checks of member names (is this key one that must never be stored?)
// meet the same few dozen names millions of times in a large document; the
// table answers a repeat with one hash and one comparison.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zarev {

template <std::size_t Slots = 256>
class KeyVerdicts {
    static_assert((Slots & (Slots - 1)) == 0, "a power of two");

public:
    // Keys longer than this are always checked afresh.
    static constexpr std::size_t kLongestKept = 30;

    // `check(key)`'s answer, from the table when this exact text was checked before.
    template <class Check>
    bool answer(std::string_view key, Check&& check) {
        if (key.size() > kLongestKept) return check(key);
        Slot& slot = slots_[slotOf(key)];
        if (slot.length == key.size() + 1 && std::memcmp(slot.text, key.data(), key.size()) == 0) return slot.verdict;
        const bool verdict = check(key);
        std::memcpy(slot.text, key.data(), key.size());
        slot.length = static_cast<std::uint8_t>(key.size() + 1);
        slot.verdict = verdict;
        return verdict;
    }

private:
    struct Slot {
        std::uint8_t length = 0;  // the key's length plus one; 0 for an empty slot
        bool verdict = false;
        char text[kLongestKept];
    };

    static std::size_t slotOf(std::string_view key) {
        // The first and the last eight bytes (or the bytes there are) and the length.
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        if (key.size() >= 8) {
            std::memcpy(&head, key.data(), 8);
            std::memcpy(&tail, key.data() + key.size() - 8, 8);
        } else if (!key.empty()) {
            std::memcpy(&head, key.data(), key.size());
        }
        std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ key.size()) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 29;
        return static_cast<std::size_t>(h) & (Slots - 1);
    }

    std::array<Slot, Slots> slots_{};
};

}  // namespace zarev
