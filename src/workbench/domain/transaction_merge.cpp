#include "workbench/domain/transaction_merge.h"

#include "workbench/domain/transaction_visibility.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace zarev::wb {

// ---- Key index ----

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* allocateLookupTable(std::size_t bytes) {
    if (bytes < kHugePage) return ::operator new(bytes);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void releaseLookupTable(void* p, std::size_t bytes) noexcept {
    if (bytes < kHugePage) ::operator delete(p);
    else std::free(p);
}

std::uint64_t TransactionKeyIndex::hashKey(std::string_view key) {
    // Eight bytes at a time, then a final mix so that the low bits spread.
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (key.size() * 0xff51afd7ed558ccdull);
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, key.data() + i, 8);
        h = (h ^ (word * 0x87c37b91114253d5ull)) * 0x4cf5ad432745937full;
        h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, key.data() + i, key.size() - i);
    h = (h ^ (tail * 0x87c37b91114253d5ull)) * 0x4cf5ad432745937full;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

std::int32_t TransactionKeyIndex::find(std::uint64_t hash) const {
    if (slots_.empty()) return -1;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.head < 0) return -1;
        if (slot.hash == hash) return static_cast<std::int32_t>(i);
    }
}

void TransactionKeyIndex::reserve(std::size_t keys) {
    std::size_t capacity = 16;
    while (capacity * 7 < keys * 10) capacity *= 2;
    if (capacity <= slots_.size()) return;
    auto old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    const std::size_t mask = capacity - 1;
    for (const Slot& slot : old) {
        if (slot.head < 0) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].head >= 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
    postings_.reserve(keys);
}

void TransactionKeyIndex::grow() { reserve(std::max<std::size_t>(used_ * 3, 16)); }

void TransactionKeyIndex::addHashed(std::uint64_t hash, std::int32_t record) {
    if ((used_ + 1) * 10 > slots_.size() * 7) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].head >= 0 && slots_[i].hash != hash) i = (i + 1) & mask;
    const auto posting = static_cast<std::int32_t>(postings_.size());
    postings_.push_back({record, -1});
    Slot& slot = slots_[i];
    if (slot.head < 0) {
        slot = Slot{hash, posting, posting};
        ++used_;
    } else {
        postings_[slot.tail].next = posting;
        slot.tail = posting;
    }
}

namespace {

std::string_view descriptorNetwork(const TransactionIdentityDescriptor& d) {
    if (!d.networkKey.empty()) return d.networkKey;
    if (!d.chainCode.empty()) return d.chainCode;
    return d.chainLabel;
}

bool isLooseOperationCoreKey(std::string_view key) {
    return key.size() > IDENTITY_KEY_OPERATION_CORE_LOOSE.size() && key.starts_with(IDENTITY_KEY_OPERATION_CORE_LOOSE) &&
           key[IDENTITY_KEY_OPERATION_CORE_LOOSE.size()] == '|';
}

std::uint32_t nextStamp(const TransactionMergeLookup& lookup, LookupVisitMarks& marks) {
    if (marks.seen.size() < lookup.records.size()) marks.seen.resize(lookup.records.size(), 0);
    if (++marks.stamp == 0) {
        std::fill(marks.seen.begin(), marks.seen.end(), 0);
        marks.stamp = 1;
    }
    return marks.stamp;
}

// Visits each live record listed under any of the hashed keys once, in key order.
template <typename Visit>
void visitUnderHashes(const TransactionMergeLookup& lookup, LookupVisitMarks& marks, const TransactionKeyIndex& index,
                      const std::uint64_t* hashes, std::size_t count, Visit&& visit) {
    const std::uint32_t stamp = nextStamp(lookup, marks);
    // Ask for every slot first, so that the slot reads overlap.
    for (std::size_t k = 0; k < count; ++k) index.prefetchRead(hashes[k]);
    for (std::size_t k = 0; k < count; ++k) {
        index.forEachHashed(hashes[k], [&](std::int32_t i) {
            if (marks.seen[i] == stamp) return;
            marks.seen[i] = stamp;
            if (lookup.facts[i].removed) return;
            visit(i);
        });
    }
}

// Visits each live record under any of the keys once, in key order.
template <typename Keys, typename Visit>
void visitUnder(const TransactionMergeLookup& lookup, LookupVisitMarks& marks, const TransactionKeyIndex& index,
                const Keys& keys, Visit&& visit) {
    std::uint64_t fixed[32];
    std::vector<std::uint64_t> more;
    std::uint64_t* hashes = fixed;
    std::size_t count = 0;
    for ([[maybe_unused]] std::string_view key : keys) ++count;
    if (count > 32) {
        more.resize(count);
        hashes = more.data();
    }
    std::size_t k = 0;
    for (std::string_view key : keys) hashes[k++] = TransactionKeyIndex::hashKey(key);
    visitUnderHashes(lookup, marks, index, hashes, count, visit);
}

std::int32_t addWithKeys(TransactionMergeLookup& lookup, const TransactionRecord& record,
                         const TransactionIdentityKeys& keys, const IdentityKeyList& lookupKeys) {
    const auto index = static_cast<std::int32_t>(lookup.records.size());
    lookup.records.push_back(&record);
    MergeLookupRecordFacts facts;
    facts.operationIdentity = keys.operationIdentity.empty() ? 0 : TransactionKeyIndex::hashKey(keys.operationIdentity);
    facts.network = std::string(descriptorNetwork(keys.descriptor));
    facts.hasIndex = keys.descriptor.hasIndex();
    facts.unknownToken = keys.descriptor.hasUnknownToken();
    lookup.facts.push_back(std::move(facts));
    for (std::string_view key : lookupKeys) lookup.main.add(key, index);
    for (std::string_view key : keys.metadataAgnosticKeys) lookup.metadataAgnostic.add(key, index);
    for (std::string_view key : keys.crossNetworkKeys) lookup.crossNetwork.add(key, index);
    return index;
}

std::int32_t addStored(TransactionMergeLookup& lookup, const TransactionRecord& record,
                       const TransactionIdentityOptions& options, TransactionIdentityKeys& scratch) {
    buildTransactionIdentityKeys(record, options, IdentityKeyUse::Stored, scratch);
    return addWithKeys(lookup, record, scratch, scratch.identityKeys);
}

// The candidate's keys and what the rules read of them.
struct CandidateKeys {
    TransactionIdentityKeys keys;
    IdentityKeyList lookupKeys;  // filled only when the candidate joins a lookup
    LookupVisitMarks marks;
    std::string hashBuffer;

    void build(const TransactionRecord& candidate, const TransactionIdentityOptions& options) {
        buildTransactionIdentityKeys(candidate, options, IdentityKeyUse::Incoming, keys);
    }
};

struct MatchCore {
    std::vector<std::int32_t> matches;
    std::vector<std::int32_t> conflicts;
    std::string_view reason;
};

bool allShareOneOperation(const TransactionMergeLookup& lookup, const std::vector<std::int32_t>& set) {
    for (std::int32_t i : set) {
        if (lookup.facts[i].operationIdentity != lookup.facts[set.front()].operationIdentity) return false;
    }
    return true;
}

void exactMatches(const TransactionRecord& candidate, CandidateKeys& ck, const TransactionMergeLookup& lookup,
                  const TransactionIdentityOptions& options, const TransactionRecord* exclude,
                  std::vector<std::int32_t>& out) {
    const TransactionIdentityDescriptor& d = ck.keys.descriptor;
    visitUnder(lookup, ck.marks, lookup.main, ck.keys.identityKeys, [&](std::int32_t i) {
        const TransactionRecord& record = *lookup.records[i];
        if (&record == exclude) return;
        if (!canMatchTransactionAssetIdentity(candidate, record, options)) return;
        if (d.hasHash() && !record.txHash.empty()) {
            normalizeTransactionHash(record.txHash, d.chainCode, ck.hashBuffer);
            if (!ck.hashBuffer.empty() && ck.hashBuffer != d.txHash) return;
        }
        out.push_back(i);
    });
}

void matchCore(const TransactionRecord& candidate, CandidateKeys& ck, const TransactionMergeLookup& lookup,
               const TransactionIdentityOptions& options, const TransactionRecord* exclude, bool detectConflicts,
               MatchCore& out) {
    out.matches.clear();
    out.conflicts.clear();
    out.reason = {};
    const TransactionIdentityDescriptor& d = ck.keys.descriptor;

    exactMatches(candidate, ck, lookup, options, exclude, out.matches);
    if (!out.matches.empty()) {
        out.reason = MATCH_REASON_EXACT;
        return;
    }

    if (lookup.hasSideMaps && !ck.keys.metadataAgnosticKeys.empty()) {
        const bool candidateUnknown = d.hasUnknownToken();
        auto reconcilable = [&](std::int32_t i) {
            const TransactionRecord& record = *lookup.records[i];
            if (&record == exclude) return false;
            if (!candidateUnknown && !lookup.facts[i].unknownToken) return false;
            return canMatchTransactionAssetIdentity(candidate, record, options);
        };
        std::vector<std::string_view> strong;
        for (std::string_view key : ck.keys.metadataAgnosticKeys) {
            if (!isLooseOperationCoreKey(key)) strong.push_back(key);
        }
        std::vector<std::int32_t> set;
        visitUnder(lookup, ck.marks, lookup.metadataAgnostic, strong, [&](std::int32_t i) {
            if (reconcilable(i)) set.push_back(i);
        });
        if (set.empty()) {
            const bool candidateIndexed = d.hasIndex();
            visitUnder(lookup, ck.marks, lookup.metadataAgnostic, ck.keys.metadataAgnosticKeys, [&](std::int32_t i) {
                if (candidateIndexed && lookup.facts[i].hasIndex) return;
                if (reconcilable(i)) set.push_back(i);
            });
        }
        if (!set.empty() && allShareOneOperation(lookup, set)) {
            out.matches = std::move(set);
            out.reason = MATCH_REASON_MISSING_ASSET_METADATA;
            return;
        }
    }

    if (detectConflicts) {
        const std::string_view network = descriptorNetwork(d);
        if (network.empty()) return;
        visitUnder(lookup, ck.marks, lookup.crossNetwork, ck.keys.crossNetworkKeys, [&](std::int32_t i) {
            if (lookup.records[i] == exclude) return;
            const std::string& other = lookup.facts[i].network;
            if (!other.empty() && other != network) out.conflicts.push_back(i);
        });
        if (!out.conflicts.empty() && !allShareOneOperation(lookup, out.conflicts)) out.conflicts.clear();
    }
}

std::vector<const TransactionRecord*> recordsOf(const TransactionMergeLookup& lookup,
                                                const std::vector<std::int32_t>& indexes) {
    std::vector<const TransactionRecord*> out;
    out.reserve(indexes.size());
    for (std::int32_t i : indexes) out.push_back(lookup.records[i]);
    return out;
}

// Visibility of the records a lookup lists, computed once each.
struct VisibilityCache {
    const State* state = nullptr;
    std::vector<signed char> known;  // -1 unknown, 0 hidden, 1 visible

    bool visible(std::int32_t index, const TransactionRecord& record) {
        if (state == nullptr) return true;
        if (known.size() <= static_cast<std::size_t>(index)) known.resize(index + 1, -1);
        if (known[index] < 0) known[index] = isTransactionVisibleInGraph(*state, record) ? 1 : 0;
        return known[index] == 1;
    }
};

void classifyCore(const TransactionRecord& candidate, CandidateKeys& ck, const TransactionMergeLookup& lookup,
                  const TransactionIdentityOptions& options, const TransactionOriginals* originals,
                  VisibilityCache& visibility, MatchCore& scratch, TransactionClassification& out) {
    ck.build(candidate, options);
    matchCore(candidate, ck, lookup, options, nullptr, true, scratch);
    out.candidate = &candidate;
    out.identityKeys = ck.keys.identityKeys.toStrings();
    out.matchReason = scratch.reason;
    auto original = [&](std::int32_t i) {
        const TransactionRecord* record = lookup.records[i];
        if (originals != nullptr && !originals->empty()) {
            auto it = originals->find(record);
            if (it != originals->end()) return it->second;
        }
        return record;
    };
    for (std::int32_t i : scratch.matches) {
        const TransactionRecord* record = original(i);
        out.matches.push_back(record);
        (visibility.visible(i, *record) ? out.visibleMatches : out.hiddenMatches).push_back(record);
    }
    if (ck.keys.identityKeys.empty()) {
        out.status = MERGE_STATUS_INVALID;
        out.reason = MERGE_REASON_MISSING_ENDPOINTS;
    } else if (out.matches.empty() && !scratch.conflicts.empty()) {
        out.status = MERGE_STATUS_CONFLICT;
        out.reason = MERGE_REASON_NETWORK_MISMATCH;
        for (std::int32_t i : scratch.conflicts) out.conflicts.push_back(original(i));
    } else if (!out.visibleMatches.empty()) {
        out.status = MERGE_STATUS_ACTIVE_DUPLICATE;
        out.reason = out.hiddenMatches.empty() ? MERGE_REASON_ALREADY_VISIBLE : MERGE_REASON_ALREADY_VISIBLE_WITH_HIDDEN;
    } else if (!out.hiddenMatches.empty()) {
        out.status = MERGE_STATUS_RESTORABLE_DUPLICATE;
        out.reason = MERGE_REASON_HIDDEN;
    } else {
        out.status = MERGE_STATUS_NEW;
        out.reason = MERGE_REASON_NOT_FOUND;
    }
}

// A candidate of the batch as the batch's own lookup needs it: its keys as
// hashes, built once while it was classified against the workspace.
struct PreparedCandidate {
    std::vector<std::uint64_t> hashes;  // search keys, metadata-agnostic keys, lookup keys
    std::uint32_t searchEnd = 0;
    std::uint32_t metadataEnd = 0;
    std::int32_t looseCore = -1;  // position of the loose operation-core key
    MergeLookupRecordFacts facts;
    std::string txHash;
    std::string chainCode;
};

void prepareCandidate(CandidateKeys& ck, PreparedCandidate& out) {
    const TransactionIdentityDescriptor& d = ck.keys.descriptor;
    for (std::string_view key : ck.keys.identityKeys) out.hashes.push_back(TransactionKeyIndex::hashKey(key));
    out.searchEnd = static_cast<std::uint32_t>(out.hashes.size());
    for (std::string_view key : ck.keys.metadataAgnosticKeys) {
        if (out.looseCore < 0 && isLooseOperationCoreKey(key)) out.looseCore = static_cast<std::int32_t>(out.hashes.size());
        out.hashes.push_back(TransactionKeyIndex::hashKey(key));
    }
    out.metadataEnd = static_cast<std::uint32_t>(out.hashes.size());
    ck.lookupKeys.clear();
    collectTransactionIdentityLookupKeys(d, ck.lookupKeys);
    for (std::string_view key : ck.lookupKeys) out.hashes.push_back(TransactionKeyIndex::hashKey(key));
    out.facts.operationIdentity =
        ck.keys.operationIdentity.empty() ? 0 : TransactionKeyIndex::hashKey(ck.keys.operationIdentity);
    out.facts.network = std::string(descriptorNetwork(d));
    out.facts.hasIndex = d.hasIndex();
    out.facts.unknownToken = d.hasUnknownToken();
    out.txHash = d.txHash;
    out.chainCode = std::string(d.chainCode);
}

// The exact and missing-asset-metadata rules of matchCore over prepared keys;
// true when the candidate matches a record of `lookup`.
bool matchesPrepared(const TransactionRecord& candidate, const PreparedCandidate& prep,
                     const TransactionMergeLookup& lookup, const TransactionIdentityOptions& options,
                     LookupVisitMarks& marks, std::string& hashBuffer) {
    bool found = false;
    visitUnderHashes(lookup, marks, lookup.main, prep.hashes.data(), prep.searchEnd, [&](std::int32_t i) {
        if (found) return;
        const TransactionRecord& record = *lookup.records[i];
        if (!canMatchTransactionAssetIdentity(candidate, record, options)) return;
        if (!prep.txHash.empty() && !record.txHash.empty()) {
            normalizeTransactionHash(record.txHash, prep.chainCode, hashBuffer);
            if (!hashBuffer.empty() && hashBuffer != prep.txHash) return;
        }
        found = true;
    });
    if (found) return true;
    if (!lookup.hasSideMaps || prep.metadataEnd == prep.searchEnd) return false;

    auto reconcilable = [&](std::int32_t i) {
        if (!prep.facts.unknownToken && !lookup.facts[i].unknownToken) return false;
        return canMatchTransactionAssetIdentity(candidate, *lookup.records[i], options);
    };
    std::uint64_t strong[32];
    std::size_t strongCount = 0;
    for (std::uint32_t k = prep.searchEnd; k < prep.metadataEnd && strongCount < 32; ++k) {
        if (static_cast<std::int32_t>(k) != prep.looseCore) strong[strongCount++] = prep.hashes[k];
    }
    std::vector<std::int32_t> set;
    visitUnderHashes(lookup, marks, lookup.metadataAgnostic, strong, strongCount, [&](std::int32_t i) {
        if (reconcilable(i)) set.push_back(i);
    });
    if (set.empty()) {
        visitUnderHashes(lookup, marks, lookup.metadataAgnostic, prep.hashes.data() + prep.searchEnd,
                         prep.metadataEnd - prep.searchEnd, [&](std::int32_t i) {
                             if (prep.facts.hasIndex && lookup.facts[i].hasIndex) return;
                             if (reconcilable(i)) set.push_back(i);
                         });
    }
    return !set.empty() && allShareOneOperation(lookup, set);
}

// Lists a prepared candidate in the batch's lookup. The batch's lookup is
// never asked for network conflicts, so it keeps no cross-network keys.
void addPrepared(TransactionMergeLookup& lookup, const TransactionRecord& record, PreparedCandidate&& prep) {
    const auto index = static_cast<std::int32_t>(lookup.records.size());
    lookup.records.push_back(&record);
    lookup.facts.push_back(std::move(prep.facts));
    for (std::uint32_t k = prep.metadataEnd; k < prep.hashes.size(); ++k) lookup.main.addHashed(prep.hashes[k], index);
    for (std::uint32_t k = prep.searchEnd; k < prep.metadataEnd; ++k)
        lookup.metadataAgnostic.addHashed(prep.hashes[k], index);
}

// An upgrade while it is planned: the stored record by its lookup index.
struct PendingUpgrade {
    std::int32_t stored;
    const TransactionRecord* candidate;
    TransactionRecord upgraded;
};

// What the index upgrade reads of one incoming candidate, prepared for all
// candidates at once.
struct ReconcileProbe {
    bool eligible = false;  // a hash and a log or tx index
    bool unknownToken = false;
    std::uint64_t operation = 0;  // hash of the operation identity
    std::string txHash;           // identity form
    std::string chainCode;
    // Search keys, then the loose hash keys, then the loose operation-core key.
    std::vector<std::uint64_t> hashes;
    std::uint32_t exactEnd = 0;
    std::uint32_t looseEnd = 0;
};

template <typename Body>
void forEachPartOnTwoThreads(std::size_t count, Body&& body);

// Upgrades stored rows without indexes by indexed candidates; `lookup` lists
// the existing records.
std::deque<PendingUpgrade> reconcileCore(const std::vector<TransactionRecord>& candidates,
                                         const TransactionMergeLookup& lookup,
                                         const TransactionIdentityOptions& options) {
    std::vector<ReconcileProbe> probes(candidates.size());
    forEachPartOnTwoThreads(candidates.size(), [&](std::size_t begin, std::size_t end) {
        CandidateKeys ck;
        IdentityKeyList looseHashKeys;
        for (std::size_t c = begin; c < end; ++c) {
            const TransactionRecord& candidate = candidates[c];
            if (candidate.txHash.empty() || (candidate.logIndex.empty() && candidate.txIndex.empty())) continue;
            ck.build(candidate, options);
            const TransactionIdentityDescriptor& d = ck.keys.descriptor;
            if (!d.hasHash() || !d.hasIndex() || ck.keys.operationIdentity.empty()) continue;
            ReconcileProbe& probe = probes[c];
            probe.eligible = true;
            probe.unknownToken = d.hasUnknownToken();
            probe.operation = TransactionKeyIndex::hashKey(ck.keys.operationIdentity);
            probe.txHash = d.txHash;
            probe.chainCode = std::string(d.chainCode);
            for (std::string_view key : ck.keys.identityKeys) probe.hashes.push_back(TransactionKeyIndex::hashKey(key));
            probe.exactEnd = static_cast<std::uint32_t>(probe.hashes.size());
            looseHashKeys.clear();
            collectTransactionLooseHashKeys(d, looseHashKeys);
            for (std::string_view key : looseHashKeys) probe.hashes.push_back(TransactionKeyIndex::hashKey(key));
            probe.looseEnd = static_cast<std::uint32_t>(probe.hashes.size());
            for (std::string_view key : ck.keys.metadataAgnosticKeys) {
                if (!isLooseOperationCoreKey(key)) continue;
                probe.hashes.push_back(TransactionKeyIndex::hashKey(key));
                break;
            }
        }
    });

    std::deque<PendingUpgrade> upgrades;
    std::unordered_set<std::uint64_t> operations;
    std::vector<char> upgraded(lookup.records.size(), 0);
    LookupVisitMarks marks;
    std::string hashBuffer;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const ReconcileProbe& probe = probes[c];
        if (!probe.eligible) continue;
        if (!operations.insert(probe.operation).second) continue;
        const TransactionRecord& candidate = candidates[c];

        // An exact match that has an index takes precedence.
        bool indexedExact = false;
        visitUnderHashes(lookup, marks, lookup.main, probe.hashes.data(), probe.exactEnd, [&](std::int32_t i) {
            if (indexedExact || !lookup.facts[i].hasIndex) return;
            const TransactionRecord& record = *lookup.records[i];
            if (!canMatchTransactionAssetIdentity(candidate, record, options)) return;
            if (!record.txHash.empty()) {
                normalizeTransactionHash(record.txHash, probe.chainCode, hashBuffer);
                if (!hashBuffer.empty() && hashBuffer != probe.txHash) return;
            }
            indexedExact = true;
        });
        if (indexedExact) continue;

        auto eligible = [&](std::int32_t i) {
            return !upgraded[i] && !lookup.facts[i].hasIndex &&
                   canMatchTransactionAssetIdentity(candidate, *lookup.records[i], options);
        };
        std::int32_t chosen = -1;
        visitUnderHashes(lookup, marks, lookup.main, probe.hashes.data() + probe.exactEnd,
                         probe.looseEnd - probe.exactEnd, [&](std::int32_t i) {
                             if (chosen < 0 && eligible(i)) chosen = i;
                         });
        if (chosen < 0) {
            visitUnderHashes(lookup, marks, lookup.metadataAgnostic, probe.hashes.data() + probe.looseEnd,
                             probe.hashes.size() - probe.looseEnd, [&](std::int32_t i) {
                                 if (chosen >= 0) return;
                                 if (!probe.unknownToken && !lookup.facts[i].unknownToken) return;
                                 if (eligible(i)) chosen = i;
                             });
        }
        if (chosen < 0) continue;
        upgraded[chosen] = 1;
        PendingUpgrade& upgrade = upgrades.emplace_back(PendingUpgrade{chosen, &candidate, *lookup.records[chosen]});
        upgrade.upgraded.logIndex = candidate.logIndex;
        upgrade.upgraded.txIndex = candidate.txIndex;
        upgrade.upgraded.tabKey = candidate.tabKey;
    }
    return upgrades;
}

// Runs `body(begin, end)` over [0, count) in contiguous parts on up to two
// threads; small inputs stay on the calling thread.
template <typename Body>
void forEachPartOnTwoThreads(std::size_t count, Body&& body) {
    const std::size_t threads =
        count >= 16384 ? std::max<std::size_t>(1, std::min(2u, std::thread::hardware_concurrency())) : 1;
    if (threads <= 1) {
        body(std::size_t{0}, count);
        return;
    }
    const std::size_t step = (count + threads - 1) / threads;
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto guarded = [&](std::size_t begin, std::size_t end) {
        try {
            body(begin, end);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            failure = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t begin = std::min(count, t * step);
        workers.emplace_back(guarded, begin, std::min(count, begin + step));
    }
    guarded(0, std::min(count, step));
    for (auto& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// ---- Lookup ----

TransactionMergeLookup buildTransactionMergeLookup(const std::vector<TransactionRecord>& records,
                                                   const TransactionIdentityOptions& options) {
    // The keys of the records are built in parts on up to two threads, as
    // hashes; the hashes then join the indexes in record order.
    struct Part {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::vector<std::uint64_t> hashes[3];
        std::vector<std::uint32_t> ends[3];
    };
    TransactionMergeLookup lookup;
    const std::size_t count = records.size();
    lookup.records.reserve(count);
    for (const TransactionRecord& record : records) lookup.records.push_back(&record);
    lookup.facts.resize(count);
    const std::size_t threads = count >= 16384 ? std::max<std::size_t>(1, std::min(2u, std::thread::hardware_concurrency())) : 1;
    std::vector<Part> parts(threads);
    const std::size_t step = (count + threads - 1) / std::max<std::size_t>(threads, 1);
    auto build = [&](Part& part) {
        TransactionIdentityKeys keys;
        for (auto& e : part.ends) e.reserve(part.end - part.begin);
        for (std::size_t i = part.begin; i < part.end; ++i) {
            buildTransactionIdentityKeys(records[i], options, IdentityKeyUse::Stored, keys);
            MergeLookupRecordFacts& facts = lookup.facts[i];
            facts.operationIdentity =
                keys.operationIdentity.empty() ? 0 : TransactionKeyIndex::hashKey(keys.operationIdentity);
            facts.network = std::string(descriptorNetwork(keys.descriptor));
            facts.hasIndex = keys.descriptor.hasIndex();
            facts.unknownToken = keys.descriptor.hasUnknownToken();
            const IdentityKeyList* families[3] = {&keys.identityKeys, &keys.metadataAgnosticKeys, &keys.crossNetworkKeys};
            for (int f = 0; f < 3; ++f) {
                for (std::string_view key : *families[f]) part.hashes[f].push_back(TransactionKeyIndex::hashKey(key));
                part.ends[f].push_back(static_cast<std::uint32_t>(part.hashes[f].size()));
            }
        }
    };
    for (std::size_t t = 0; t < threads; ++t) {
        parts[t].begin = std::min(count, t * step);
        parts[t].end = std::min(count, parts[t].begin + step);
    }
    if (threads > 1) {
        std::exception_ptr failure;
        std::mutex failureMutex;
        std::vector<std::thread> workers;
        for (std::size_t t = 1; t < threads; ++t) {
            workers.emplace_back([&, t] {
                try {
                    build(parts[t]);
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(failureMutex);
                    failure = std::current_exception();
                }
            });
        }
        try {
            build(parts[0]);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            failure = std::current_exception();
        }
        for (auto& worker : workers) worker.join();
        if (failure) std::rethrow_exception(failure);
    } else if (!parts.empty()) {
        build(parts[0]);
    }

    TransactionKeyIndex* indexes[3] = {&lookup.main, &lookup.metadataAgnostic, &lookup.crossNetwork};
    for (int f = 0; f < 3; ++f) {
        std::size_t total = 0;
        for (const Part& part : parts) total += part.hashes[f].size();
        indexes[f]->reserve(total);
        constexpr std::size_t kAhead = 16;
        for (Part& part : parts) {
            const std::vector<std::uint64_t>& hashes = part.hashes[f];
            std::size_t h = 0;
            for (std::size_t r = 0; r < part.ends[f].size(); ++r) {
                const auto record = static_cast<std::int32_t>(part.begin + r);
                for (; h < part.ends[f][r]; ++h) {
                    if (h + kAhead < hashes.size()) indexes[f]->prefetch(hashes[h + kAhead]);
                    indexes[f]->addHashed(hashes[h], record);
                }
            }
            part.hashes[f] = {};
            part.ends[f] = {};
        }
    }
    return lookup;
}

TransactionMergeLookup buildTransactionMergeLookup(const State& state) {
    TransactionIdentityOptions options;
    options.nodeMaps = nodeMapsOf(state);
    return buildTransactionMergeLookup(state.transactions, options);
}

std::int32_t addTransactionToMergeLookup(TransactionMergeLookup& lookup, const TransactionRecord& record,
                                         const TransactionIdentityOptions& options) {
    TransactionIdentityKeys scratch;
    return addStored(lookup, record, options, scratch);
}

std::vector<std::int32_t> collectTransactionMergeLookupMatches(const std::vector<std::string>& keys,
                                                               const TransactionKeyIndex& index,
                                                               const TransactionMergeLookup& lookup) {
    std::vector<std::int32_t> out;
    visitUnder(lookup, lookup.marks, index, keys, [&](std::int32_t i) { out.push_back(i); });
    return out;
}

std::vector<std::string> getTransactionMergeIdentityKeys(const TransactionRecord& record,
                                                         const TransactionIdentityOptions& options) {
    return getTransactionIdentitySearchKeys(record, options);
}

// ---- Matching ----

TransactionMatchResult findMatchingProjectTransactions(const TransactionRecord& candidate,
                                                       const TransactionMergeLookup& lookup,
                                                       const FindMatchingOptions& options) {
    CandidateKeys ck;
    ck.build(candidate, options.identity);
    MatchCore core;
    matchCore(candidate, ck, lookup, options.identity, options.excludeTransaction, options.detectNetworkConflicts,
              core);
    TransactionMatchResult out;
    out.identityKeys = ck.keys.identityKeys.toStrings();
    out.matches = recordsOf(lookup, core.matches);
    out.conflicts = recordsOf(lookup, core.conflicts);
    out.matchReason = core.reason;
    return out;
}

std::size_t countDistinctTransactionOperations(const std::vector<const TransactionRecord*>& records,
                                               const TransactionIdentityOptions& options) {
    std::unordered_set<std::string> operations;
    for (const TransactionRecord* record : records) {
        if (record != nullptr) operations.insert(buildTransactionOperationIdentity(*record, options));
    }
    return operations.size();
}

// ---- Classification ----

TransactionClassification classifyIncomingTransaction(const TransactionRecord& candidate,
                                                      const ClassifyContext& context) {
    TransactionIdentityOptions options = context.identityOptions;
    if (context.state != nullptr && options.nodeMaps.nodeChains == nullptr) options.nodeMaps = nodeMapsOf(*context.state);
    TransactionMergeLookup built;
    const TransactionMergeLookup* lookup = context.lookup;
    if (lookup == nullptr) {
        static const std::vector<TransactionRecord> none;
        const std::vector<TransactionRecord>& existing =
            context.existingTransactions != nullptr ? *context.existingTransactions
            : context.state != nullptr             ? context.state->transactions
                                                    : none;
        built = buildTransactionMergeLookup(existing, options);
        lookup = &built;
    }
    CandidateKeys ck;
    MatchCore scratch;
    VisibilityCache visibility{context.state, {}};
    TransactionClassification out;
    classifyCore(candidate, ck, *lookup, options, context.originals, visibility, scratch, out);
    return out;
}

// ---- Index upgrades ----

ReconciledTransactions reconcileIncomingOperationIndexes(const std::vector<TransactionRecord>& candidates,
                                                         const std::vector<TransactionRecord>& existing,
                                                         const TransactionIdentityOptions& options) {
    const TransactionMergeLookup lookup = buildTransactionMergeLookup(existing, options);
    std::deque<PendingUpgrade> pending = reconcileCore(candidates, lookup, options);
    ReconciledTransactions out;
    out.transactions = existing;
    out.upgrades.reserve(pending.size());
    for (PendingUpgrade& upgrade : pending) {
        const TransactionRecord* stored = lookup.records[upgrade.stored];
        out.transactions[upgrade.stored] = upgrade.upgraded;
        out.originals.emplace(&out.transactions[upgrade.stored], stored);
        out.upgrades.push_back({stored, upgrade.candidate, std::move(upgrade.upgraded)});
    }
    return out;
}

// ---- Batch plan ----

TransactionMergePlan analyzeIncomingTransactionBatch(const State& state,
                                                     const std::vector<TransactionRecord>& candidates,
                                                     const AnalyzeBatchOptions& options) {
    TransactionIdentityOptions identity = options.identityOptions;
    if (identity.nodeMaps.nodeChains == nullptr) identity.nodeMaps = nodeMapsOf(state);
    const std::vector<TransactionRecord>& existing =
        options.existingTransactions != nullptr ? *options.existingTransactions : state.transactions;

    // The lookup of the existing records, with upgraded rows replaced by their copies.
    TransactionMergeLookup built;
    std::deque<PendingUpgrade> pending;
    TransactionOriginals originals;
    const TransactionMergeLookup* lookup = options.lookup;
    if (lookup == nullptr) {
        built = buildTransactionMergeLookup(existing, identity);
        pending = reconcileCore(candidates, built, identity);
        TransactionIdentityKeys scratch;
        for (PendingUpgrade& upgrade : pending) {
            built.facts[upgrade.stored].removed = true;
            addStored(built, upgrade.upgraded, identity, scratch);
            originals.emplace(&upgrade.upgraded, built.records[upgrade.stored]);
        }
        lookup = &built;
    }

    TransactionMergePlan plan;
    plan.classifications.resize(candidates.size());
    plan.stats.total = candidates.size();

    // Every candidate against the workspace: independent of one another.
    std::vector<PreparedCandidate> prepared(candidates.size());
    forEachPartOnTwoThreads(candidates.size(), [&](std::size_t begin, std::size_t end) {
        CandidateKeys ck;
        MatchCore scratch;
        VisibilityCache visibility{&state, {}};
        for (std::size_t c = begin; c < end; ++c) {
            TransactionClassification& out = plan.classifications[c];
            classifyCore(candidates[c], ck, *lookup, identity, &originals, visibility, scratch, out);
            if (out.status == MERGE_STATUS_NEW || out.status == MERGE_STATUS_RESTORABLE_DUPLICATE) {
                prepareCandidate(ck, prepared[c]);
            }
        }
    });

    // Then, in input order, against the candidates planned before it.
    TransactionMergeLookup planned;
    {
        std::size_t count = 0;
        std::size_t lookupKeys = 0;
        std::size_t metadataKeys = 0;
        for (const PreparedCandidate& p : prepared) {
            if (p.hashes.empty()) continue;
            ++count;
            lookupKeys += p.hashes.size() - p.metadataEnd;
            metadataKeys += p.metadataEnd - p.searchEnd;
        }
        planned.records.reserve(count);
        planned.facts.reserve(count);
        planned.main.reserve(lookupKeys);
        planned.metadataAgnostic.reserve(metadataKeys);
    }
    std::unordered_set<std::string_view> restored;  // ids
    std::unordered_set<const TransactionRecord*> matchedStored;
    LookupVisitMarks marks;
    std::string hashBuffer;
    auto repeatsPlanned = [&](std::size_t c) {
        if (planned.records.empty()) return false;
        return matchesPrepared(candidates[c], prepared[c], planned, identity, marks, hashBuffer);
    };
    auto plan_ = [&](std::size_t c) { addPrepared(planned, candidates[c], std::move(prepared[c])); };

    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const TransactionRecord& candidate = candidates[c];
        TransactionClassification& out = plan.classifications[c];
        if (out.status == MERGE_STATUS_INVALID) {
            ++plan.stats.invalidTransactionCount;
        } else if (out.status == MERGE_STATUS_RESTORABLE_DUPLICATE) {
            if (repeatsPlanned(c)) {
                out.batchDuplicate = true;
                out.reason = MERGE_REASON_DUPLICATE_IN_BATCH;
                ++plan.stats.duplicateInBatchCount;
            } else {
                ++plan.stats.restorableDuplicateCount;
                plan_(c);
                for (const TransactionRecord* hidden : out.hiddenMatches) {
                    if (restored.insert(hidden->id.view()).second) plan.restorableTransactions.push_back(hidden);
                }
            }
        } else if (out.status == MERGE_STATUS_NEW) {
            if (repeatsPlanned(c)) {
                out.status = MERGE_STATUS_ACTIVE_DUPLICATE;
                out.reason = MERGE_REASON_DUPLICATE_IN_BATCH;
                out.batchDuplicate = true;
                ++plan.stats.duplicateInBatchCount;
            } else {
                ++plan.stats.newTransactionCount;
                plan.newCandidates.push_back(&candidate);
                plan_(c);
            }
        } else if (out.status == MERGE_STATUS_CONFLICT) {
            ++plan.stats.conflictCount;
        } else {
            ++plan.stats.activeDuplicateCount;
        }
        if (!out.batchDuplicate) matchedStored.insert(out.matches.begin(), out.matches.end());
    }

    for (PendingUpgrade& upgrade : pending) {
        const TransactionRecord* stored = built.records[upgrade.stored];
        if (!matchedStored.contains(stored)) continue;
        plan.operationUpgrades.push_back({stored, upgrade.candidate, std::move(upgrade.upgraded)});
    }
    return plan;
}

}  // namespace zarev::wb
