#pragma once
// Compact storage for many versions of one large text. Undo keeps up to 80
// workspace snapshots per stack, each of which may be 100 MB, and consecutive
// snapshots differ in a few places only. A stored text is cut into pieces at
// content-defined boundaries (a rolling hash over the last 64 bytes decides
// where a piece ends), so an edit changes only the pieces around it and every
// other piece is found again, byte for byte, in the versions stored before.
// Identical pieces are held once, whichever text they came from; a piece lives
// as long as some stored text refers to it. Reading a stored text back gives
// exactly the bytes that were stored.
//
// Single-threaded, like the rest of the Workbench model.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarev::wb {

// A text held by a SnapshotStore. Copying one is cheap: copies share the
// pieces. A default-constructed one is the empty text.
class StoredSnapshot {
public:
    StoredSnapshot() = default;

    std::size_t size() const { return layout_ ? layout_->size : 0; }
    bool empty() const { return size() == 0; }

    // The stored bytes.
    std::string text() const;

    // True when `other` is the stored text, compared piece by piece without
    // building the text.
    bool equals(std::string_view other) const;

    // The number of pieces the text is cut into.
    std::size_t pieceCount() const { return layout_ ? layout_->pieces.size() : 0; }

private:
    friend class SnapshotStore;
    struct Layout {
        std::vector<std::shared_ptr<const std::string>> pieces;
        std::size_t size = 0;
    };
    std::shared_ptr<const Layout> layout_;
};

struct SnapshotStoreUsage {
    std::size_t pieces = 0;      // distinct pieces alive
    std::size_t pieceBytes = 0;  // their bytes
};

class SnapshotStore {
public:
    // Piece sizes: no cut before kMinPiece bytes, always one at kMaxPiece, and
    // about kMinPiece + kAveragePiece between cuts on ordinary text.
    static constexpr std::size_t kMinPiece = 8 * 1024;
    static constexpr std::size_t kAveragePiece = 32 * 1024;
    static constexpr std::size_t kMaxPiece = 128 * 1024;

    SnapshotStore();
    ~SnapshotStore();
    SnapshotStore(const SnapshotStore&) = delete;
    SnapshotStore& operator=(const SnapshotStore&) = delete;

    // Stores `text`, sharing every piece already held. With `similar` (an
    // earlier version of the same text) its pieces are compared and taken over
    // where the bytes are unchanged, so only the stretches around edits are cut
    // and looked up again; the pieces are the same either way.
    StoredSnapshot store(std::string_view text, const StoredSnapshot* similar = nullptr);

    // What the store holds now (pieces of texts still referred to).
    SnapshotStoreUsage usage() const;

    // The lengths of the pieces `text` is cut into.
    static std::vector<std::size_t> cutPoints(std::string_view text);

private:
    struct Index;
    std::shared_ptr<const std::string> intern(std::string_view piece);

    // Shared with the pieces, which remove themselves from it when the last
    // text referring to them goes, even after the store itself is gone.
    std::shared_ptr<Index> index_;
};

}  // namespace zarev::wb
