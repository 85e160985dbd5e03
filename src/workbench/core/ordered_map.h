#pragma once
// A map that iterates in insertion order, for the keyed collections whose order
// shows in output (snapshots, exports, panels). Assigning to a present key keeps
// its place; erasing and inserting again moves it to the end.
//
// Entries live in a vector of slots with a hash index beside it. Erasing leaves
// an empty slot that iteration skips; the slots are compacted once more than half
// of them are empty, so erasing many entries stays linear. Inserting and
// erasing invalidate iterators.

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zarev::wb {

namespace detail {

template <typename K>
struct OrderedMapHash : std::hash<K> {};

// Text keys are looked up by std::string_view without building a string.
template <>
struct OrderedMapHash<std::string> {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

template <typename K>
struct OrderedMapEqual : std::equal_to<K> {};

template <>
struct OrderedMapEqual<std::string> : std::equal_to<> {
    using is_transparent = void;
};

}  // namespace detail

template <typename K, typename V>
class OrderedMap {
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using size_type = std::size_t;

    // Entries are handed out as std::pair<K, V>; their key must not be changed.
    template <bool Const>
    class Iterator {
    public:
        using Entry = std::pair<K, V>;
        using Slots = std::conditional_t<Const, const std::vector<std::optional<Entry>>,
                                         std::vector<std::optional<Entry>>>;
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const Entry&, Entry&>;
        using pointer = std::conditional_t<Const, const Entry*, Entry*>;

        Iterator() = default;
        Iterator(Slots* slots, std::size_t pos) : slots_(slots), pos_(pos) { skipEmpty(); }
        // A mutable iterator converts to a const one.
        template <bool C = Const, typename = std::enable_if_t<C>>
        Iterator(const Iterator<false>& other) : slots_(other.slots_), pos_(other.pos_) {}

        reference operator*() const { return *(*slots_)[pos_]; }
        pointer operator->() const { return &*(*slots_)[pos_]; }
        Iterator& operator++() {
            ++pos_;
            skipEmpty();
            return *this;
        }
        Iterator operator++(int) {
            Iterator copy = *this;
            ++*this;
            return copy;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.pos_ == b.pos_; }

    private:
        template <bool>
        friend class Iterator;
        friend class OrderedMap;

        void skipEmpty() {
            while (slots_ != nullptr && pos_ < slots_->size() && !(*slots_)[pos_]) ++pos_;
        }

        Slots* slots_ = nullptr;
        std::size_t pos_ = 0;
    };

    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> entries) {
        for (const auto& entry : entries) insert_or_assign(entry.first, entry.second);
    }

    iterator begin() { return iterator(&slots_, 0); }
    iterator end() { return iterator(&slots_, slots_.size()); }
    const_iterator begin() const { return const_iterator(&slots_, 0); }
    const_iterator end() const { return const_iterator(&slots_, slots_.size()); }

    size_type size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }

    void clear() {
        slots_.clear();
        index_.clear();
    }

    void reserve(size_type count) {
        slots_.reserve(count);
        index_.reserve(count);
    }

    template <typename Key>
    bool contains(const Key& key) const {
        return index_.find(key) != index_.end();
    }

    template <typename Key>
    iterator find(const Key& key) {
        auto it = index_.find(key);
        return it == index_.end() ? end() : iterator(&slots_, it->second);
    }

    template <typename Key>
    const_iterator find(const Key& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? end() : const_iterator(&slots_, it->second);
    }

    // The value of `key`, or nullptr.
    template <typename Key>
    V* get(const Key& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &(*slots_[it->second]).second;
    }

    template <typename Key>
    const V* get(const Key& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &(*slots_[it->second]).second;
    }

    template <typename Key>
    V& at(const Key& key) {
        V* value = get(key);
        if (value == nullptr) throw std::out_of_range("OrderedMap::at");
        return *value;
    }

    template <typename Key>
    const V& at(const Key& key) const {
        const V* value = get(key);
        if (value == nullptr) throw std::out_of_range("OrderedMap::at");
        return *value;
    }

    // The value of `key`, appended with a default value when absent.
    V& operator[](const K& key) { return try_emplace(key).first->second; }

    // Appends `key` with a value built from `args` unless it is present.
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
        auto it = index_.find(key);
        if (it != index_.end()) return {iterator(&slots_, it->second), false};
        slots_.emplace_back(std::in_place, std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple(std::forward<Args>(args)...));
        // Index by the stored key: `key` may live inside the value just moved
        // in (insert_or_assign(record.id, std::move(record))).
        index_.emplace(slots_.back()->first, slots_.size() - 1);
        return {iterator(&slots_, slots_.size() - 1), true};
    }

    // Sets `key` to `value`; a present key keeps its place.
    template <typename Value>
    std::pair<iterator, bool> insert_or_assign(const K& key, Value&& value) {
        auto [it, inserted] = try_emplace(key, std::forward<Value>(value));
        if (!inserted) it->second = std::forward<Value>(value);
        return {it, inserted};
    }

    template <typename Key>
    bool erase(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        slots_[it->second].reset();
        index_.erase(it);
        if (slots_.size() > 8 && index_.size() * 2 < slots_.size()) compact();
        return true;
    }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
        if (a.size() != b.size()) return false;
        auto ib = b.begin();
        for (const auto& entry : a) {
            if (!(entry == *ib)) return false;
            ++ib;
        }
        return true;
    }

private:
    void compact() {
        std::vector<std::optional<value_type>> live;
        live.reserve(index_.size());
        for (auto& slot : slots_) {
            if (!slot) continue;
            index_.find(slot->first)->second = live.size();
            live.push_back(std::move(slot));
        }
        slots_ = std::move(live);
    }

    std::vector<std::optional<value_type>> slots_;
    std::unordered_map<K, std::size_t, detail::OrderedMapHash<K>, detail::OrderedMapEqual<K>> index_;
};

}  // namespace zarev::wb
