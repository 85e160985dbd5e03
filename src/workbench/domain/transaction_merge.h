#pragma once
// Merging imported rows into a workspace. Every incoming candidate is compared
// with the stored transactions and with the earlier candidates of its batch
// and classified as new, already visible, hidden but restorable, a network
// conflict or invalid. Stored rows without log or trace indexes are upgraded
// by richer incoming rows instead of gaining a second copy.
//
// The merge lookup indexes records by their identity keys. It holds no copy
// of a record: it points at records the caller keeps alive and unchanged for
// as long as the lookup is used, and lists each key's records as indexes into
// its record table. Keys are kept as 64-bit hashes of their text, built once
// per record.

#include "workbench/core/state.h"
#include "workbench/core/transaction_record.h"
#include "workbench/domain/identity_keys.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarev::wb {

inline constexpr std::string_view MERGE_STATUS_NEW = "new_transaction";
inline constexpr std::string_view MERGE_STATUS_ACTIVE_DUPLICATE = "active_duplicate";
inline constexpr std::string_view MERGE_STATUS_RESTORABLE_DUPLICATE = "restorable_duplicate";
inline constexpr std::string_view MERGE_STATUS_CONFLICT = "conflict";
inline constexpr std::string_view MERGE_STATUS_INVALID = "invalid_transaction";

inline constexpr std::string_view MERGE_REASON_MISSING_ENDPOINTS = "missing-endpoints";
inline constexpr std::string_view MERGE_REASON_NETWORK_MISMATCH = "network-mismatch";
inline constexpr std::string_view MERGE_REASON_ALREADY_VISIBLE = "already-visible";
inline constexpr std::string_view MERGE_REASON_ALREADY_VISIBLE_WITH_HIDDEN = "already-visible-with-hidden-duplicates";
inline constexpr std::string_view MERGE_REASON_HIDDEN = "hidden-in-project";
inline constexpr std::string_view MERGE_REASON_NOT_FOUND = "not-found";
inline constexpr std::string_view MERGE_REASON_DUPLICATE_IN_BATCH = "duplicate-in-batch";

inline constexpr std::string_view MATCH_REASON_EXACT = "exact-identity";
inline constexpr std::string_view MATCH_REASON_MISSING_ASSET_METADATA = "missing-asset-metadata";

void* allocateLookupTable(std::size_t bytes);
void releaseLookupTable(void* p, std::size_t bytes) noexcept;

// Large tables of the lookup are read at random; they ask for huge pages so
// that a read costs no page-table walk.
template <typename T>
struct LookupTableAllocator {
    using value_type = T;
    LookupTableAllocator() = default;
    template <typename U>
    LookupTableAllocator(const LookupTableAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateLookupTable(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { releaseLookupTable(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const LookupTableAllocator<U>&) const noexcept { return true; }
};

// Key text -> the records listed under it, in the order they were added.
class TransactionKeyIndex {
public:
    void add(std::string_view key, std::int32_t record) { addHashed(hashKey(key), record); }
    void addHashed(std::uint64_t hash, std::int32_t record);
    // Brings the slot of `hash` towards the cache ahead of addHashed.
    void prefetch(std::uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)], 1);
    }
    // Asks for nothing when the key is surely not listed.
    void prefetchRead(std::uint64_t hash) const {
        if (!slots_.empty() && mayList(hash)) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)], 0);
    }
    void reserve(std::size_t keys);
    // Room for `postings` listings in all without moving the list of listings.
    void reservePostings(std::size_t postings) { postings_.reserve(postings); }
    std::size_t postingCount() const { return postings_.size(); }
    std::size_t keyCount() const { return used_; }
    // Calls `visit(record)` for each record listed under `key`, in order.
    template <typename Visit>
    void forEach(std::string_view key, Visit&& visit) const {
        forEachHashed(hashKey(key), visit);
    }
    template <typename Visit>
    void forEachHashed(std::uint64_t hash, Visit&& visit) const {
        const std::int32_t slot = find(hash);
        if (slot < 0) return;
        for (std::int32_t p = slots_[slot].head; p >= 0; p = postings_[p].next) visit(postings_[p].record);
    }

    static std::uint64_t hashKey(std::string_view key);

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::int32_t head = -1;  // -1: empty slot
        std::int32_t tail = -1;
    };
    struct Posting {
        std::int32_t record;
        std::int32_t next;
    };
    std::int32_t find(std::uint64_t hash) const;
    void grow();
    // A bit per listed key, at a place read from other bits of its hash than
    // the slot's, with room for eight bits per key: a key whose bit is clear
    // is not listed, which most searches for absent keys learn without
    // reading the slots.
    bool mayList(std::uint64_t hash) const {
        const std::uint64_t bit = (hash >> 32) & (present_.size() * 64 - 1);
        return (present_[bit >> 6] >> (bit & 63)) & 1;
    }
    void markListed(std::uint64_t hash) {
        const std::uint64_t bit = (hash >> 32) & (present_.size() * 64 - 1);
        present_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }

    std::vector<Slot, LookupTableAllocator<Slot>> slots_;
    std::vector<Posting, LookupTableAllocator<Posting>> postings_;
    std::vector<std::uint64_t, LookupTableAllocator<std::uint64_t>> present_;  // with slots_
    std::size_t used_ = 0;
};

// What the matching rules read of a listed record, computed when it is added.
struct MergeLookupRecordFacts {
    std::uint64_t operationIdentity = 0;  // hash of the operation identity text; 0 without endpoints
    std::uint64_t hiddenKeyHash = 0;      // hash of the canonical key, a hidden-transaction key
    std::string network;                  // network key, else chain code, else chain label
    bool hasIndex = false;                // a log index or a tx index
    bool unknownToken = false;            // names no token at all
    bool removed = false;                 // replaced by an upgraded copy
    bool assetByCandidateChain = false;   // see assetIdentity
    // What a visibility test reads of the record, when `visibilityRead`:
    // whether both endpoint texts are network node ids as every load leaves
    // them, whether it has an id, and the hash of its "id:" hidden key.
    bool visibilityRead = false;
    bool canonicalEndpoints = false;
    bool hasId = false;
    std::uint64_t idKeyHash = 0;
    // The authoritative asset identity as a candidate compares it: read with
    // the record's own chain code (hash, 0 when none), unless the record
    // names no chain code and is read with the candidate's chain instead
    // (`assetByCandidateChain`).
    std::uint64_t assetIdentity = 0;
    // The hash in identity form (hash of its text, 0 when none) under the
    // descriptor's chain code.
    std::uint64_t txHash = 0;
    std::string_view chainCode;
};

// Which records one collection has met; a caller on another thread brings its own.
struct LookupVisitMarks {
    std::vector<std::uint32_t, LookupTableAllocator<std::uint32_t>> seen;
    std::uint32_t stamp = 0;
};

struct TransactionMergeLookup {
    std::vector<const TransactionRecord*> records;
    std::vector<MergeLookupRecordFacts, LookupTableAllocator<MergeLookupRecordFacts>> facts;
    TransactionKeyIndex main;              // lookup keys
    TransactionKeyIndex metadataAgnostic;  // metadata-agnostic keys
    TransactionKeyIndex crossNetwork;      // cross-network conflict keys
    bool hasSideMaps = true;
    // The metadata-agnostic keys of the records that name no token, which
    // are all a candidate that names one can reconcile with; kept when
    // `hasUnknownTokenIndex` (by every lookup these functions build).
    TransactionKeyIndex unknownTokenMetadataAgnostic;
    bool hasUnknownTokenIndex = true;

    // Marks for collecting each record once (the single-threaded callers').
    mutable LookupVisitMarks marks;
};

// ---- Lookup ----

// Lists each record under its keys, computed with the record's own effective
// chain and network, the options' as fallback.
TransactionMergeLookup buildTransactionMergeLookup(const std::vector<TransactionRecord>& records,
                                                   const TransactionIdentityOptions& options = {});
TransactionMergeLookup buildTransactionMergeLookup(const State& state);
// Returns the record's index in the lookup.
std::int32_t addTransactionToMergeLookup(TransactionMergeLookup& lookup, const TransactionRecord& record,
                                         const TransactionIdentityOptions& options = {});
// The records listed under any of the keys, in key order, each once.
std::vector<std::int32_t> collectTransactionMergeLookupMatches(const std::vector<std::string>& keys,
                                                               const TransactionKeyIndex& index,
                                                               const TransactionMergeLookup& lookup);

// The keys under which a candidate is searched.
std::vector<std::string> getTransactionMergeIdentityKeys(const TransactionRecord& record,
                                                         const TransactionIdentityOptions& options = {});

// ---- Matching ----

struct FindMatchingOptions {
    TransactionIdentityOptions identity;
    const TransactionRecord* excludeTransaction = nullptr;
    bool detectNetworkConflicts = false;
};

struct TransactionMatchResult {
    std::vector<std::string> identityKeys;
    std::vector<const TransactionRecord*> matches;
    std::vector<const TransactionRecord*> conflicts;
    std::string_view matchReason;  // MATCH_REASON_* or empty
};

TransactionMatchResult findMatchingProjectTransactions(const TransactionRecord& candidate,
                                                       const TransactionMergeLookup& lookup,
                                                       const FindMatchingOptions& options = {});

// Number of distinct operation identities among the records.
std::size_t countDistinctTransactionOperations(const std::vector<const TransactionRecord*>& records,
                                               const TransactionIdentityOptions& options = {});

// ---- Classification ----

// The texts of a candidate's search keys, in order, read as string views. A
// classification made on its own holds its texts (copies share them); those
// of a batch plan live in blocks the plan holds (`TransactionMergePlan::
// keyTexts`), which a copy taken out of the plan must not outlive.
class IdentityKeyTexts {
public:
    using value_type = std::string_view;
    using const_iterator = const std::string_view*;
    using iterator = const_iterator;

    IdentityKeyTexts() = default;
    // Holds copies of `keys`.
    explicit IdentityKeyTexts(const std::vector<std::string>& keys);
    explicit IdentityKeyTexts(const IdentityKeyList& keys);
    // Views `count` keys that live elsewhere, for as long as they do.
    static IdentityKeyTexts viewing(const std::string_view* keys, std::size_t count) {
        IdentityKeyTexts out;
        out.keys_ = keys;
        out.count_ = count;
        return out;
    }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t i) const { return keys_[i]; }
    const_iterator begin() const { return keys_; }
    const_iterator end() const { return keys_ + count_; }
    std::vector<std::string> toStrings() const { return {begin(), end()}; }

    friend bool operator==(const IdentityKeyTexts& a, const IdentityKeyTexts& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const IdentityKeyTexts& a, const std::vector<std::string>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    struct Own;
    const std::string_view* keys_ = nullptr;
    std::size_t count_ = 0;
    std::shared_ptr<const Own> own_;
};

// Upgraded copy -> the stored record it copies.
using TransactionOriginals = std::unordered_map<const TransactionRecord*, const TransactionRecord*>;

struct TransactionClassification {
    std::string_view status;
    std::string_view reason;
    const TransactionRecord* candidate = nullptr;
    IdentityKeyTexts identityKeys;
    std::vector<const TransactionRecord*> matches;
    std::vector<const TransactionRecord*> visibleMatches;
    std::vector<const TransactionRecord*> hiddenMatches;
    std::vector<const TransactionRecord*> conflicts;  // conflict status only
    std::string_view matchReason;
    bool batchDuplicate = false;
};

struct ClassifyContext {
    // The workspace whose hidden entries decide visibility; its transactions
    // are the existing records when neither a lookup nor records are given.
    const State* state = nullptr;
    const TransactionMergeLookup* lookup = nullptr;
    const std::vector<TransactionRecord>* existingTransactions = nullptr;
    TransactionIdentityOptions identityOptions;
    const TransactionOriginals* originals = nullptr;
};

TransactionClassification classifyIncomingTransaction(const TransactionRecord& candidate,
                                                      const ClassifyContext& context);

// ---- Index upgrades ----

struct TransactionOperationUpgrade {
    const TransactionRecord* stored = nullptr;
    const TransactionRecord* candidate = nullptr;
    TransactionRecord upgraded;  // the stored record with the candidate's logIndex, txIndex and tabKey
};

struct ReconciledTransactions {
    std::vector<TransactionRecord> transactions;  // existing, upgraded rows replaced by their copies
    TransactionOriginals originals;               // copy in `transactions` -> stored record
    std::vector<TransactionOperationUpgrade> upgrades;
};

ReconciledTransactions reconcileIncomingOperationIndexes(const std::vector<TransactionRecord>& candidates,
                                                         const std::vector<TransactionRecord>& existing,
                                                         const TransactionIdentityOptions& options = {});

// ---- Batch plan ----

struct TransactionMergeStats {
    std::size_t total = 0;
    std::size_t activeDuplicateCount = 0;
    std::size_t restorableDuplicateCount = 0;
    std::size_t newTransactionCount = 0;
    std::size_t invalidTransactionCount = 0;
    std::size_t conflictCount = 0;
    std::size_t duplicateInBatchCount = 0;
};

// Blocks of key texts shared by the classifications of a plan.
class IdentityKeyTextBlocks;

struct TransactionMergePlan {
    std::vector<TransactionClassification> classifications;  // one per candidate, input order
    std::vector<const TransactionRecord*> newCandidates;
    std::vector<const TransactionRecord*> restorableTransactions;  // each once
    std::vector<TransactionOperationUpgrade> operationUpgrades;
    TransactionMergeStats stats;
    // The texts of the classifications' identity keys.
    std::shared_ptr<const IdentityKeyTextBlocks> keyTexts;
};

struct AnalyzeBatchOptions {
    const std::vector<TransactionRecord>* existingTransactions = nullptr;  // default the workspace's
    const TransactionMergeLookup* lookup = nullptr;  // ready lookup: no index upgrades are planned
    TransactionIdentityOptions identityOptions;
};

// Records referenced by the plan are the candidates and the existing records;
// both must outlive it.
TransactionMergePlan analyzeIncomingTransactionBatch(const State& state,
                                                     const std::vector<TransactionRecord>& candidates,
                                                     const AnalyzeBatchOptions& options = {});

}  // namespace zarev::wb
