#pragma once
// The transaction record: one movement of one asset amount from one address to
// another inside one on-chain transaction, with its canonical operation record.
// Data only; loading, normalisation and the operation builder belong to the
// transaction domain (workbench/domain/transaction_records.h,
// operation_schema.h).
// Text fields are trimmed and never null (empty means absent); unknown numbers
// are NaN.
//
// A workspace holds up to 500,000 records, and a record repeats the same texts
// several times (`from` and `fromNodeId`, the token address under four names,
// the hash in the record and in its operation), so text fields are
// `SharedText`: eight bytes, short texts inline, longer ones in an immutable
// reference-counted block that copies of the text share. A load that makes
// many texts at once places them in the slabs of a `SharedTextArena` instead
// of asking the heap for each.

#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

class SharedTextArena;

// An immutable text of at most 4 GiB. Up to 7 bytes live inside the object;
// longer texts live in a shared block. Reads like a std::string_view (to which
// it converts implicitly); assigning a new text replaces it. Copies share the
// block, so copying a record copies no characters. The reference count is
// atomic: records may be built on one thread and used on another.
class SharedText {
public:
    SharedText() noexcept = default;
    // Construction from std::string and std::string_view is explicit (assignment
    // is not), so that an expression mixing them with SharedText has one type.
    explicit SharedText(std::string_view text) { init(text); }
    explicit SharedText(const std::string& text) { init(text); }
    SharedText(const char* text) { init(text); }
    // A copy of `text` placed in `arena`: the same text as SharedText(text),
    // without a heap block of its own unless it is long.
    SharedText(std::string_view text, SharedTextArena& arena);
    SharedText(const SharedText& other) noexcept : bits_(other.bits_) { retain(); }
    SharedText(SharedText&& other) noexcept : bits_(other.bits_) { other.bits_ = kEmpty; }
    ~SharedText() { release(); }

    SharedText& operator=(const SharedText& other) noexcept {
        if (bits_ != other.bits_) {
            other.retain();
            release();
            bits_ = other.bits_;
        }
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        if (this != &other) {
            release();
            bits_ = other.bits_;
            other.bits_ = kEmpty;
        }
        return *this;
    }
    SharedText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    SharedText& operator=(const std::string& text) {
        assign(text);
        return *this;
    }
    SharedText& operator=(const char* text) {
        assign(text);
        return *this;
    }

    void assign(std::string_view text) {
        // `text` may view this very object.
        if (text.data() == data() && text.size() == size()) return;
        SharedText next(text);
        *this = std::move(next);
    }
    void clear() noexcept {
        release();
        bits_ = kEmpty;
    }

    std::string_view view() const noexcept {
        if (isInline()) return {inlineData(), static_cast<std::size_t>((bits_ & 0xFF) >> 1)};
        const Block* b = block();
        return {b->chars(), b->size};
    }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }

    const char* data() const noexcept { return isInline() ? inlineData() : block()->chars(); }
    std::size_t size() const noexcept { return isInline() ? (bits_ & 0xFF) >> 1 : block()->size; }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return bits_ == kEmpty || size() == 0; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](std::size_t i) const noexcept { return data()[i]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }

    std::size_t find(std::string_view part, std::size_t from = 0) const noexcept { return view().find(part, from); }
    std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
    std::size_t rfind(std::string_view part, std::size_t from = std::string_view::npos) const noexcept {
        return view().rfind(part, from);
    }
    std::size_t rfind(char c, std::size_t from = std::string_view::npos) const noexcept { return view().rfind(c, from); }
    bool starts_with(std::string_view part) const noexcept { return view().starts_with(part); }
    bool ends_with(std::string_view part) const noexcept { return view().ends_with(part); }
    std::string substr(std::size_t pos, std::size_t count = std::string_view::npos) const {
        return std::string(view().substr(pos, count));
    }
    int compare(std::string_view other) const noexcept { return view().compare(other); }

    // Whether both hold the same block (a copy of one another), for tests.
    bool sharesStorageWith(const SharedText& other) const noexcept {
        return !isInline() && bits_ == other.bits_;
    }

    // A text that lives for the whole run: copying and destroying it never
    // touches a count. For the vocabulary of chains, kinds and types.
    static SharedText immortal(std::string_view text) {
        SharedText out(text);
        if (!out.isInline()) out.block()->refs.store(kImmortal, std::memory_order_relaxed);
        return out;
    }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.bits_ == b.bits_ || a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

private:
    friend class SharedTextArena;

    // The header of a block; `size` characters and a NUL follow it.
    struct Block {
        std::atomic<std::uint32_t> refs;
        std::uint32_t size;
        char* chars() noexcept { return reinterpret_cast<char*>(this + 1); }
        const char* chars() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    };
    // The head of an arena's slab of kSlabBytes. A block in a slab counts on
    // the slab instead of itself: its count field holds kInSlab plus its
    // distance from the head in 8-byte steps, and the slab is freed with its
    // last text.
    struct Slab {
        std::atomic<std::uint64_t> refs;
    };
    static constexpr std::uintptr_t kEmpty = 1;  // inline, length 0
    static constexpr std::uint32_t kImmortal = 0xFFFFFFFFu;
    static constexpr std::size_t kSlabBytes = std::size_t{1} << 15;
    static constexpr std::uint32_t kInSlab = 0xFFFF0000u;
    static_assert(kSlabBytes / 8 <= kImmortal - kInSlab, "slab offsets stay below the immortal mark");
    static constexpr std::size_t kInlineMax = sizeof(std::uintptr_t) - 1;
    static_assert(sizeof(std::uintptr_t) == 8, "SharedText packs seven bytes beside its tag");
    static_assert(std::endian::native == std::endian::little, "the tag is the lowest byte of the word");

    bool isInline() const noexcept { return (bits_ & 1) != 0; }
    // Little-endian: the tag (length << 1 | 1) is the first byte, the text follows.
    const char* inlineData() const noexcept { return reinterpret_cast<const char*>(&bits_) + 1; }
    Block* block() const noexcept { return reinterpret_cast<Block*>(bits_); }

    // The word of an inline text: the tag, then the characters, gathered in
    // a register from two loads that together cover the text.
    static std::uintptr_t inlineBits(std::string_view text) noexcept {
        const std::size_t n = text.size();
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        std::uint64_t chars = 0;
        if (n >= 4) {
            std::uint32_t head;
            std::uint32_t tail;
            std::memcpy(&head, p, 4);
            std::memcpy(&tail, p + n - 4, 4);
            chars = head | (std::uint64_t{tail} << ((n - 4) * 8));
        } else if (n > 0) {
            chars = p[0] | (std::uint64_t{p[n / 2]} << (n / 2 * 8)) | (std::uint64_t{p[n - 1]} << ((n - 1) * 8));
        }
        return static_cast<std::uintptr_t>((chars << 8) | ((n << 1) | 1));
    }

    void init(std::string_view text) {
        if (text.size() <= kInlineMax) {
            bits_ = inlineBits(text);
            return;
        }
        if (text.size() >= kImmortal) throw std::length_error("SharedText is limited to 4 GiB");
        void* memory = ::operator new(sizeof(Block) + text.size() + 1);
        Block* b = new (memory) Block{{1}, static_cast<std::uint32_t>(text.size())};
        std::memcpy(b->chars(), text.data(), text.size());
        b->chars()[text.size()] = '\0';
        bits_ = reinterpret_cast<std::uintptr_t>(b);
    }
    // The slab of a block whose count field is `refs`, or null for a block
    // of its own. The count field of a block in a slab never changes.
    static Slab* slabOf(const Block* b, std::uint32_t refs) noexcept {
        if (refs < kInSlab || refs == kImmortal) return nullptr;
        return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(b) - std::uintptr_t{refs - kInSlab} * 8);
    }
    static void releaseSlab(Slab* slab, std::uint64_t count) noexcept {
        if (slab->refs.fetch_sub(count, std::memory_order_acq_rel) == count) {
            slab->~Slab();
            ::operator delete(static_cast<void*>(slab));
        }
    }
    void retain() const noexcept {
        if (isInline()) return;
        Block* b = block();
        const std::uint32_t refs = b->refs.load(std::memory_order_relaxed);
        if (refs == kImmortal) return;
        if (Slab* slab = slabOf(b, refs)) slab->refs.fetch_add(1, std::memory_order_relaxed);
        else b->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (isInline()) return;
        Block* b = block();
        const std::uint32_t refs = b->refs.load(std::memory_order_relaxed);
        if (refs == kImmortal) return;
        if (Slab* slab = slabOf(b, refs)) {
            releaseSlab(slab, 1);
            return;
        }
        if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            b->~Block();
            ::operator delete(b);
        }
    }

    std::uintptr_t bits_ = kEmpty;
};

// Room for the texts of one load, made one after another on one thread:
// texts go into shared slabs of 32 KiB instead of a heap block each, which
// spares a heap request per text when they are made and a release per text
// when they go. Texts over 1 KiB get a heap block of their own. The texts are
// ordinary SharedTexts and may be copied, kept and released anywhere, on any
// thread, before or after the arena goes; a slab is freed with the last of
// its texts, so a few texts kept for long keep their slabs.
class SharedTextArena {
public:
    SharedTextArena() noexcept = default;
    SharedTextArena(const SharedTextArena&) = delete;
    SharedTextArena& operator=(const SharedTextArena&) = delete;
    ~SharedTextArena() { leave(); }

private:
    friend class SharedText;
    using Slab = SharedText::Slab;
    static constexpr std::size_t kMaxText = 1024;
    // The slab head has a cache line of its own.
    static constexpr std::size_t kHeadBytes = 64;
    // The count a slab holds while the arena fills it. The texts made in it
    // are not counted one by one: the arena gives back the hold less those
    // texts when it leaves the slab, after which the count is the number of
    // texts alive.
    static constexpr std::uint64_t kHold = std::uint64_t{1} << 48;

    // Room for `bytes` (a multiple of 8) in the current slab, and the count
    // field of a block placed there.
    void* place(std::size_t bytes, std::uint32_t& refs) {
        if (static_cast<std::size_t>(end_ - next_) < bytes) {
            leave();
            void* memory = ::operator new(SharedText::kSlabBytes);
            slab_ = new (memory) Slab{{kHold}};
            next_ = static_cast<char*>(memory) + kHeadBytes;
            end_ = static_cast<char*>(memory) + SharedText::kSlabBytes;
        }
        void* at = next_;
        refs = SharedText::kInSlab + static_cast<std::uint32_t>((next_ - reinterpret_cast<char*>(slab_)) / 8);
        next_ += bytes;
        ++made_;
        return at;
    }
    void leave() noexcept {
        if (slab_ == nullptr) return;
        SharedText::releaseSlab(slab_, kHold - made_);
        slab_ = nullptr;
        next_ = end_ = nullptr;
        made_ = 0;
    }

    Slab* slab_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::uint64_t made_ = 0;
};

inline SharedText::SharedText(std::string_view text, SharedTextArena& arena) {
    if (text.size() <= kInlineMax || text.size() > SharedTextArena::kMaxText) {
        init(text);
        return;
    }
    const std::size_t bytes = (sizeof(Block) + text.size() + 1 + 7) & ~std::size_t{7};
    std::uint32_t refs = 0;
    void* memory = arena.place(bytes, refs);
    Block* b = new (memory) Block{{refs}, static_cast<std::uint32_t>(text.size())};
    std::memcpy(b->chars(), text.data(), text.size());
    b->chars()[text.size()] = '\0';
    bits_ = reinterpret_cast<std::uintptr_t>(b);
}

inline std::string operator+(const std::string& a, const SharedText& b) {
    std::string out(a);
    out.append(b.view());
    return out;
}
inline std::string operator+(const SharedText& a, const std::string& b) {
    std::string out(a.view());
    out.append(b);
    return out;
}
inline std::string operator+(const char* a, const SharedText& b) { return std::string(a) + b; }
inline std::string operator+(const SharedText& a, const char* b) { return a + std::string(b); }
inline std::string& operator+=(std::string& a, const SharedText& b) { return a.append(b.view()); }

inline constexpr int CANONICAL_OPERATION_SCHEMA_VERSION = 1;

// One Bitcoin OP_RETURN output.
struct OpReturnPayload {
    std::int64_t outputIndex = 0;
    std::string dataHex;      // lower-case hexadecimal of even length, or empty
    std::string decodedText;
    std::string displayText;  // never empty: "OP_RETURN" when nothing else

    bool operator==(const OpReturnPayload&) const = default;
};

struct OperationAsset {
    SharedText type;  // "native" or "token"
    SharedText symbol;
    SharedText name;
    SharedText address;
    SharedText canonical;
    std::optional<double> decimals;  // whole number at least 0

    bool operator==(const OperationAsset&) const = default;
};

struct OperationAmount {
    SharedText exact;
    double value = std::numeric_limits<double>::quiet_NaN();  // null when unknown
    SharedText raw;
    std::optional<double> decimals;  // whole number at least 0

    bool operator==(const OperationAmount& other) const {
        const bool sameValue = value == other.value || (value != value && other.value != other.value);
        return exact == other.exact && sameValue && raw == other.raw && decimals == other.decimals;
    }
};

struct OperationSource {
    SharedText kind;
    SharedText provider;  // lower case
    SharedText tabKey;
    SharedText rawId;
    SharedText confidenceReason;

    bool operator==(const OperationSource&) const = default;
};

// The canonical operation record attached to every transaction record.
struct CanonicalOperation {
    int schemaVersion = CANONICAL_OPERATION_SCHEMA_VERSION;
    SharedText chainCode;
    SharedText networkKey;
    SharedText txHash;
    SharedText operationId;
    std::optional<double> operationOrder;  // whole number at least 0
    SharedText from;                       // endpoint addresses
    SharedText to;
    SharedText fromNodeId;
    SharedText toNodeId;
    OperationAsset asset;
    OperationAmount amount;
    SharedText operationType;
    OperationSource source;
    double confidence = 0.9;                                        // 0-1
    double timestampMs = std::numeric_limits<double>::quiet_NaN();  // null when unknown

    bool operator==(const CanonicalOperation& other) const {
        const bool sameTime =
            timestampMs == other.timestampMs || (timestampMs != timestampMs && other.timestampMs != other.timestampMs);
        return schemaVersion == other.schemaVersion && chainCode == other.chainCode &&
               networkKey == other.networkKey && txHash == other.txHash && operationId == other.operationId &&
               operationOrder == other.operationOrder && from == other.from && to == other.to &&
               fromNodeId == other.fromNodeId && toNodeId == other.toNodeId && asset == other.asset &&
               amount == other.amount && operationType == other.operationType && source == other.source &&
               confidence == other.confidence && sameTime;
    }
};

struct TransactionRecord {
    SharedText id;                 // unique within the workspace
    std::int64_t datasetId = 1;    // at least 1
    SharedText from;               // endpoint node ids
    SharedText to;
    SharedText fromAddress;        // endpoint addresses, normalised
    SharedText toAddress;
    SharedText fromNodeId;         // equal to from and to
    SharedText toNodeId;
    SharedText token = "UNKNOWN";
    SharedText tokenSymbol;
    SharedText tokenDisplay;
    SharedText tokenCanonical;
    SharedText tokenAddress;       // tokenAddress and mint hold the same value
    SharedText mint;
    double value = std::numeric_limits<double>::quiet_NaN();
    SharedText valueExact;
    std::optional<int> valueDecimals;  // 0-36
    double timeMs = std::numeric_limits<double>::quiet_NaN();
    SharedText txHash;
    SharedText chain;              // chain label ("ETH", "BASE", "TRX", ...)
    SharedText chainCode;
    SharedText networkKey;
    SharedText network;            // a provider's network name; read where networkKey is empty
    SharedText sourceType;
    SharedText sourceProvider;
    SharedText sourceLookupKey;
    SharedText key;                // a provider's lookup key; read where sourceLookupKey is empty
    SharedText sourceTag;
    SharedText destinationTag;
    SharedText memo;
    SharedText logIndex;           // event-log index
    SharedText txIndex;            // trace, output or sub-operation index
    SharedText tabKey;             // the source tab ("native", "internal", "crosschain", ...)
    SharedText operationId;
    SharedText direction;
    std::optional<double> operationOrder;  // whole number at least 0
    bool changeLikely = false;
    bool bitcoinImportCluster = false;
    bool coinJoinLikely = false;
    int changeConfidence = 0;      // 1 exactly when changeLikely
    SharedText changeReason;
    std::vector<OpReturnPayload> opReturnPayloads;
    SharedText bitcoinImportClusterReason;
    SharedText coinJoinReason;
    SharedText fromClusterLabel;
    SharedText toClusterLabel;
    std::vector<std::string> fromClusterMembers;
    std::vector<std::string> toClusterMembers;
    std::int64_t fromClusterCount = 0;
    std::int64_t toClusterCount = 0;
    std::int64_t bitcoinInputCount = 0;
    std::int64_t bitcoinOutputCount = 0;
    SharedText fetchedAt;
    // Every loaded or imported record carries one; a record being built has
    // none until the operation is attached.
    std::optional<CanonicalOperation> operation;
};

}  // namespace zarev::wb

template <>
struct std::hash<zarev::wb::SharedText> {
    std::size_t operator()(const zarev::wb::SharedText& text) const noexcept {
        return std::hash<std::string_view>{}(text.view());
    }
};
