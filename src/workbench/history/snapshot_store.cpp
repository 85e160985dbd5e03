#include "workbench/history/snapshot_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace zarev::wb {

namespace {

// One fixed pseudo-random 64-bit value per byte value (splitmix64), so the
// same text is always cut at the same places.
constexpr std::array<std::uint64_t, 256> makeGearTable() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t seed = 0x5a52455621564945ULL;
    for (auto& entry : table) {
        seed += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        entry = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kGear = makeGearTable();

// The hash is shifted left once per byte, so its top bits depend on the last
// 64 bytes; a cut falls where the top log2(kAveragePiece) bits are all zero.
constexpr int kMaskBits = 15;
static_assert((std::size_t{1} << kMaskBits) == SnapshotStore::kAveragePiece);
constexpr std::uint64_t kCutMask = ((std::uint64_t{1} << kMaskBits) - 1) << (64 - kMaskBits);
constexpr std::size_t kWindow = 64;

// The length of the piece that starts at `data`.
std::size_t nextPiece(const unsigned char* data, std::size_t available) {
    if (available <= SnapshotStore::kMinPiece) return available;
    const std::size_t limit = std::min(available, SnapshotStore::kMaxPiece);
    std::uint64_t hash = 0;
    // Only the last kWindow bytes before a candidate cut count.
    std::size_t i = SnapshotStore::kMinPiece - kWindow;
    for (; i < SnapshotStore::kMinPiece; ++i) hash = (hash << 1) + kGear[data[i]];
    for (; i < limit; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & kCutMask) == 0) return i + 1;
    }
    return limit;
}

}  // namespace

struct SnapshotStore::Index {
    struct Entry {
        const std::string* text;
        std::weak_ptr<const std::string> owner;
    };
    std::unordered_multimap<std::size_t, Entry> pieces;
    std::size_t bytes = 0;
};

SnapshotStore::SnapshotStore() : index_(std::make_shared<Index>()) {}

SnapshotStore::~SnapshotStore() = default;

std::vector<std::size_t> SnapshotStore::cutPoints(std::string_view text) {
    std::vector<std::size_t> lengths;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t length = nextPiece(data + offset, text.size() - offset);
        lengths.push_back(length);
        offset += length;
    }
    return lengths;
}

std::shared_ptr<const std::string> SnapshotStore::intern(std::string_view piece) {
    const std::size_t hash = std::hash<std::string_view>{}(piece);
    auto [first, last] = index_->pieces.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        // Every indexed piece is alive: its deleter takes it out of the index.
        if (*it->second.text != piece) continue;
        if (auto alive = it->second.owner.lock()) return alive;
    }
    std::weak_ptr<Index> index = index_;
    auto* text = new std::string(piece);
    std::shared_ptr<const std::string> shared(text, [index, hash](const std::string* gone) {
        if (auto live = index.lock()) {
            auto [from, to] = live->pieces.equal_range(hash);
            for (auto it = from; it != to; ++it) {
                if (it->second.text == gone) {
                    live->pieces.erase(it);
                    break;
                }
            }
            live->bytes -= gone->size();
        }
        delete gone;
    });
    index_->pieces.emplace(hash, Index::Entry{text, shared});
    index_->bytes += text->size();
    return shared;
}

StoredSnapshot SnapshotStore::store(std::string_view text, const StoredSnapshot* similar) {
    StoredSnapshot result;
    if (text.empty()) return result;
    auto layout = std::make_shared<StoredSnapshot::Layout>();
    layout->size = text.size();
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());

    // Where each piece of the earlier version starts.
    const StoredSnapshot::Layout* before = similar != nullptr ? similar->layout_.get() : nullptr;
    std::vector<std::size_t> starts;
    if (before != nullptr) {
        starts.reserve(before->pieces.size());
        std::size_t end = 0;
        for (const auto& piece : before->pieces) {
            starts.push_back(end);
            end += piece->size();
        }
    }
    // An edit moves what follows it by the length it added or removed; the
    // pieces after it are looked for where they were (no shift), where the
    // last one taken over was, and where the whole length change puts them.
    const std::ptrdiff_t totalShift =
        before != nullptr ? static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(before->size) : 0;
    std::ptrdiff_t lastShift = 0;
    const auto takeOver = [&](std::size_t offset) -> bool {
        for (const std::ptrdiff_t shift : {lastShift, std::ptrdiff_t{0}, totalShift}) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(offset) - shift;
            if (at < 0) continue;
            const auto it = std::lower_bound(starts.begin(), starts.end(), static_cast<std::size_t>(at));
            if (it == starts.end() || *it != static_cast<std::size_t>(at)) continue;
            const std::size_t index = static_cast<std::size_t>(it - starts.begin());
            const auto& piece = before->pieces[index];
            if (offset + piece->size() > text.size()) continue;
            // The earlier text's last piece was cut by its end: it is the
            // same piece only where this text ends too.
            if (index + 1 == before->pieces.size() && offset + piece->size() != text.size()) continue;
            if (std::memcmp(piece->data(), text.data() + offset, piece->size()) != 0) continue;
            // The same bytes from a piece start are cut at the same place.
            layout->pieces.push_back(piece);
            lastShift = shift;
            return true;
        }
        return false;
    };

    std::size_t offset = 0;
    while (offset < text.size()) {
        if (before != nullptr && takeOver(offset)) {
            offset += layout->pieces.back()->size();
            continue;
        }
        const std::size_t length = nextPiece(data + offset, text.size() - offset);
        layout->pieces.push_back(intern(text.substr(offset, length)));
        offset += length;
    }
    result.layout_ = std::move(layout);
    return result;
}

SnapshotStoreUsage SnapshotStore::usage() const { return {index_->pieces.size(), index_->bytes}; }

std::string StoredSnapshot::text() const {
    std::string out;
    if (!layout_) return out;
    out.reserve(layout_->size);
    for (const auto& piece : layout_->pieces) out.append(*piece);
    return out;
}

bool StoredSnapshot::equals(std::string_view other) const {
    if (other.size() != size()) return false;
    if (!layout_) return true;
    std::size_t offset = 0;
    for (const auto& piece : layout_->pieces) {
        if (std::memcmp(piece->data(), other.data() + offset, piece->size()) != 0) return false;
        offset += piece->size();
    }
    return true;
}

}  // namespace zarev::wb
