#include "workbench/domain/transaction_merge.h"

#include "workbench/domain/operation_schema.h"
#include "workbench/domain/transaction_visibility.h"
#include "workbench/utils/distinct_keys.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zarev::wb {

// ---- Key index ----

// Tables from a quarter of a megabyte up are mappings of their own, which
// leave no holes in the heaps of the threads' allocators for later batches to
// grow around. Tables from 2 MiB up are aligned to and advised for huge pages.
//
// A released mapping is kept for the next table that fits in it, up to a
// bound: a batch lays out tables of the sizes of the one before it, and
// reusing their pages spares the faults and the zeroing of fresh ones. A
// table takes a kept mapping of at most twice its size whole, and gives it
// back whole when released, so that the sizes kept stay those a batch asks
// for (a mapping cut down to a smaller table would leave the next batch's
// table of its own size to map afresh). A table that finds no kept mapping
// to fit first gives back kept mappings of its size, of its own kind first,
// so that what is kept never adds to the memory a batch holds at its peak.
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMappedTable = std::size_t{256} << 10;
constexpr std::size_t kPage = 4096;
// At most this much address space is kept between tables (much of a table
// is room that is never written and costs no memory).
constexpr std::size_t kKeptMappings = std::size_t{4} << 30;

std::size_t roundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

std::size_t mappedSize(std::size_t bytes) { return bytes < kHugePage ? roundUp(bytes, kPage) : roundUp(bytes, kHugePage); }

void* mapTable(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

// A fresh mapping of `size` bytes (a multiple of kHugePage) aligned to and
// advised for huge pages.
void* mapHugeTable(std::size_t size) {
    // Map a huge page more than needed and give back the ends around the aligned part.
    char* raw = static_cast<char*>(mapTable(size + kHugePage));
    const std::size_t head = roundUp(reinterpret_cast<std::uintptr_t>(raw), kHugePage) - reinterpret_cast<std::uintptr_t>(raw);
    if (head > 0) munmap(raw, head);
    if (kHugePage - head > 0) munmap(raw + head + size, kHugePage - head);
    madvise(raw + head, size, MADV_HUGEPAGE);
    return raw + head;
}

// Released mappings kept for reuse, in two kinds: huge-page tables and the
// others. Never destroyed, as helpers may release tables while the process ends.
class KeptMappings {
public:
    static KeptMappings& shared() {
        static KeptMappings* kept = new KeptMappings;
        return *kept;
    }

    // A kept mapping of the kind of `size` to twice `size` bytes, or null.
    void* take(std::size_t size, bool huge) {
        std::vector<Mapping> giveBack;
        Mapping found{};
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            std::vector<Mapping>& list = kept_[huge ? 1 : 0];
            std::size_t best = list.size();
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i].size >= size && list[i].size / 2 <= size &&
                    (best == list.size() || list[i].size < list[best].size)) {
                    best = i;
                }
            }
            if (best < list.size()) {
                // Taken whole: its release gives back the whole mapping.
                if (list[best].size != size) lentLarger_.emplace(list[best].at, list[best].size);
                found = list[best];
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(best));
                keptBytes_ -= found.size;
            } else {
                // None fits: give back as much as will be mapped, the oldest
                // of the kind first (the other kind's serve no table of this
                // size, and giving them back would leave the tables they were
                // kept for to map afresh in turn).
                std::size_t freed = 0;
                while (freed < size && !list.empty()) freed += evictOldest(giveBack, &list);
                while (freed < size && keptBytes_ > 0) freed += evictOldest(giveBack);
            }
        }
        for (const Mapping& m : giveBack) munmap(m.at, m.size);
        return found.at;
    }

    // The size of the mapping at `p` that a table of `size` bytes releases:
    // larger when the table was given a kept mapping whole.
    std::size_t mappingSize(void* p, std::size_t size) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (lentLarger_.empty()) return size;
        const auto it = lentLarger_.find(p);
        if (it == lentLarger_.end()) return size;
        const std::size_t whole = it->second;
        lentLarger_.erase(it);
        return whole;
    }

    void give(void* p, std::size_t size, bool huge) {
        if (size > kKeptMappings) {
            munmap(p, size);
            return;
        }
        std::vector<Mapping> giveBack;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            while (keptBytes_ + size > kKeptMappings) evictOldest(giveBack);
            kept_[huge ? 1 : 0].push_back({static_cast<char*>(p), size, ++clock_});
            keptBytes_ += size;
        }
        for (const Mapping& m : giveBack) munmap(m.at, m.size);
    }

private:
    struct Mapping {
        char* at = nullptr;
        std::size_t size = 0;
        std::uint64_t released = 0;
    };

    // Moves the oldest kept mapping (of `only`, when given) to `out`; returns its size.
    std::size_t evictOldest(std::vector<Mapping>& out, std::vector<Mapping>* only = nullptr) {
        std::vector<Mapping>* from = nullptr;
        std::size_t at = 0;
        for (std::vector<Mapping>& list : kept_) {
            if (only != nullptr && &list != only) continue;
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (from == nullptr || list[i].released < (*from)[at].released) {
                    from = &list;
                    at = i;
                }
            }
        }
        if (from == nullptr) return 0;
        const Mapping m = (*from)[at];
        from->erase(from->begin() + static_cast<std::ptrdiff_t>(at));
        keptBytes_ -= m.size;
        out.push_back(m);
        return m.size;
    }

    std::mutex mutex_;
    std::vector<Mapping> kept_[2];
    std::size_t keptBytes_ = 0;
    std::uint64_t clock_ = 0;
    // Mappings in use by tables smaller than them, with their whole size.
    std::unordered_map<void*, std::size_t> lentLarger_;
};
}  // namespace

void* allocateLookupTable(std::size_t bytes) {
    if (bytes < kMappedTable) return ::operator new(bytes);
    const std::size_t size = mappedSize(bytes);
    const bool huge = bytes >= kHugePage;
    if (void* kept = KeptMappings::shared().take(size, huge)) return kept;
    return huge ? mapHugeTable(size) : mapTable(size);
}

void releaseLookupTable(void* p, std::size_t bytes) noexcept {
    if (bytes < kMappedTable) {
        ::operator delete(p);
        return;
    }
    KeptMappings& kept = KeptMappings::shared();
    const std::size_t size = kept.mappingSize(p, mappedSize(bytes));
    try {
        kept.give(p, size, bytes >= kHugePage);
    } catch (...) {
        munmap(p, size);
    }
}

// ---- Key texts ----

struct IdentityKeyTexts::Own {
    std::string text;
    std::vector<std::string_view> views;
};

IdentityKeyTexts::IdentityKeyTexts(const IdentityKeyList& keys) {
    if (keys.empty()) return;
    auto own = std::make_shared<Own>();
    own->text.assign(keys.text());
    own->views.reserve(keys.size());
    std::size_t begin = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        own->views.emplace_back(own->text.data() + begin, keys.keyEnd(i) - begin);
        begin = keys.keyEnd(i);
    }
    keys_ = own->views.data();
    count_ = own->views.size();
    own_ = std::move(own);
}

IdentityKeyTexts::IdentityKeyTexts(const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    auto own = std::make_shared<Own>();
    std::size_t total = 0;
    for (const std::string& key : keys) total += key.size();
    own->text.reserve(total);
    for (const std::string& key : keys) own->text.append(key);
    own->views.reserve(keys.size());
    std::size_t begin = 0;
    for (const std::string& key : keys) {
        own->views.emplace_back(own->text.data() + begin, key.size());
        begin += key.size();
    }
    keys_ = own->views.data();
    count_ = own->views.size();
    own_ = std::move(own);
}

class IdentityKeyTextBlocks {
public:
    IdentityKeyTextBlocks() = default;
    IdentityKeyTextBlocks(const IdentityKeyTextBlocks&) = delete;
    IdentityKeyTextBlocks& operator=(const IdentityKeyTextBlocks&) = delete;
    ~IdentityKeyTextBlocks() {
        for (const auto& [at, bytes] : blocks_) releaseLookupTable(at, bytes);
    }

    // A new block of `bytes`, held until this is destroyed; any thread may ask.
    char* newBlock(std::size_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        blocks_.reserve(blocks_.size() + 1);
        void* at = allocateLookupTable(bytes);
        blocks_.emplace_back(at, bytes);
        return static_cast<char*>(at);
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<void*, std::size_t>> blocks_;
};

namespace {

// Writes the key texts of a run of candidates one after the other into
// blocks, each candidate's texts followed by its views.
class KeyTextWriter {
public:
    explicit KeyTextWriter(IdentityKeyTextBlocks& blocks) : blocks_(blocks) {}

    // The search keys of a descriptor, written in place (a key that ends
    // another views its text).
    IdentityKeyTexts write(const TransactionIdentityDescriptor& d) {
        if (!d.hasEndpoints()) return {};
        const std::size_t countBound = transactionIdentitySearchKeysCountBound(d);
        const std::size_t need = transactionIdentitySearchKeysTextBound(d) + alignof(std::string_view) +
                                 countBound * sizeof(std::string_view);
        if (static_cast<std::size_t>(end_ - at_) < need) {
            const std::size_t bytes = std::max(need, kBlock);
            at_ = blocks_.newBlock(bytes);
            end_ = at_ + bytes;
        }
        if (views_.size() < countBound) views_.resize(countBound);
        std::size_t used = 0;
        const std::size_t count = writeTransactionIdentitySearchKeys(d, at_, views_.data(), used);
        if (count == 0) return {};
        char* viewsAt = at_ + used;
        const std::size_t misalign = reinterpret_cast<std::uintptr_t>(viewsAt) % alignof(std::string_view);
        if (misalign != 0) viewsAt += alignof(std::string_view) - misalign;
        auto* views = reinterpret_cast<std::string_view*>(viewsAt);
        for (std::size_t i = 0; i < count; ++i) new (views + i) std::string_view(views_[i]);
        at_ = viewsAt + count * sizeof(std::string_view);
        return IdentityKeyTexts::viewing(views, count);
    }

private:
    // As large as the smallest table that is a mapping of its own, so that
    // the blocks a released plan gives back are kept for the next batch.
    static constexpr std::size_t kBlock = kMappedTable;
    IdentityKeyTextBlocks& blocks_;
    char* at_ = nullptr;
    char* end_ = nullptr;
    std::vector<std::string_view> views_;  // one candidate's, before they go to the block
};

}  // namespace

std::uint64_t TransactionKeyIndex::hashKey(std::string_view key) { return hashIdentityKey(key); }

std::int32_t TransactionKeyIndex::find(std::uint64_t hash) const {
    if (slots_.empty() || !mayList(hash)) return -1;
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
    // Eight bits per key the slots have room for, at least one word.
    present_.assign(std::max<std::size_t>(capacity * 7 / 10 * 8 / 64, 1), 0);
    if (present_.size() & (present_.size() - 1)) present_.assign(std::bit_ceil(present_.size()), 0);
    const std::size_t mask = capacity - 1;
    for (const Slot& slot : old) {
        if (slot.head < 0) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].head >= 0) i = (i + 1) & mask;
        slots_[i] = slot;
        markListed(slot.hash);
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
        markListed(hash);
        ++used_;
    } else {
        postings_[slot.tail].next = posting;
        slot.tail = posting;
    }
}

namespace {

// ---- Helper threads ----
//
// Large batches share their work between the calling thread and two helper
// threads that live as long as the process. Each step gives its tasks to the
// same helper every time, and each helper's allocator keeps what it released
// for its next batch, so a batch reuses the memory of the one before it
// instead of asking the system for fresh pages.
class HelperThreads {
public:
    // One posted task; wait() returns once it has run and rethrows what it threw.
    class Task {
    public:
        void wait() {
            while (!done_.load(std::memory_order_acquire)) done_.wait(false, std::memory_order_acquire);
            if (failure_) std::rethrow_exception(failure_);
        }

    private:
        friend class HelperThreads;
        std::function<void()> work_;
        std::atomic<bool> done_{false};
        std::exception_ptr failure_;
    };
    using TaskRef = std::shared_ptr<Task>;

    static constexpr std::size_t kThreads = 2;

    // The helpers, or none on a machine with a single core.
    static HelperThreads* shared() {
        static HelperThreads helpers(std::thread::hardware_concurrency() > 1);
        return helpers.started_ ? &helpers : nullptr;
    }
    // Whether the calling thread is one of the helpers, whose tasks run
    // their own parts inline rather than wait on the helpers.
    static bool onHelper() { return onHelper_; }

    // Runs `work` on helper `helper` (0 or 1), after what was posted to it before.
    TaskRef post(std::size_t helper, std::function<void()> work) {
        auto task = std::make_shared<Task>();
        task->work_ = std::move(work);
        Helper& h = helpers_[helper % kThreads];
        {
            const std::lock_guard<std::mutex> lock(h.mutex);
            h.queue.push_back(task);
        }
        h.wake.notify_one();
        return task;
    }

    ~HelperThreads() {
        for (Helper& h : helpers_) {
            {
                const std::lock_guard<std::mutex> lock(h.mutex);
                h.stop = true;
            }
            h.wake.notify_all();
            if (h.thread.joinable()) h.thread.join();
        }
    }

private:
    struct Helper {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<TaskRef> queue;
        bool stop = false;
        std::thread thread;
    };

    explicit HelperThreads(bool start) {
        if (!start) return;
        for (Helper& h : helpers_) h.thread = std::thread([&h] { serve(h); });
        started_ = true;
    }

    static void serve(Helper& h) {
        onHelper_ = true;
        for (;;) {
            TaskRef task;
            {
                std::unique_lock<std::mutex> lock(h.mutex);
                h.wake.wait(lock, [&] { return h.stop || !h.queue.empty(); });
                if (h.queue.empty()) return;
                task = std::move(h.queue.front());
                h.queue.pop_front();
            }
            try {
                task->work_();
            } catch (...) {
                task->failure_ = std::current_exception();
            }
            task->work_ = nullptr;
            task->done_.store(true, std::memory_order_release);
            task->done_.notify_all();
        }
    }

    Helper helpers_[kThreads];
    bool started_ = false;
    static thread_local bool onHelper_;
};

thread_local bool HelperThreads::onHelper_ = false;

// The helpers a call of `items` items may use: none for small inputs, on a
// single core, or on a helper thread itself.
HelperThreads* helpersFor(std::size_t items) {
    if (items < 16384 || HelperThreads::onHelper()) return nullptr;
    return HelperThreads::shared();
}

// Work split into chunks that any thread claims in turn. A thread that needs
// a chunk's result runs unclaimed chunks while it waits; a chunk's failure is
// kept for rethrow(), and the chunk counts as done.
class ClaimedChunks {
public:
    explicit ClaimedChunks(std::size_t chunks)
        : chunks_(chunks), done_(new std::atomic<bool>[std::max<std::size_t>(chunks, 1)]) {
        for (std::size_t k = 0; k < chunks; ++k) done_[k].store(false, std::memory_order_relaxed);
    }

    // Runs the next unclaimed chunk as `work(k)`; false when none is left.
    template <class Work>
    bool runNext(Work&& work) {
        const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
        if (k >= chunks_) return false;
        try {
            work(k);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex_);
            failure_ = std::current_exception();
        }
        done_[k].store(true, std::memory_order_release);
        done_[k].notify_all();
        return true;
    }

    // Returns once chunk `k` is done, running unclaimed chunks with `work`.
    template <class Work>
    void await(std::size_t k, Work&& work) {
        while (!done_[k].load(std::memory_order_acquire)) {
            if (!runNext(work)) done_[k].wait(false, std::memory_order_acquire);
        }
    }

    // After every chunk is done: the failure of one, if any.
    void rethrow() {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::size_t chunks_;
    std::unique_ptr<std::atomic<bool>[]> done_;
    std::atomic<std::size_t> next_{0};
    std::exception_ptr failure_;
    std::mutex failureMutex_;
};

// Waits for every posted task however the caller is left.
struct TaskWaiter {
    std::vector<HelperThreads::TaskRef> tasks;
    ~TaskWaiter() {
        for (const auto& task : tasks) {
            try {
                task->wait();
            } catch (...) {
            }
        }
    }
    // Waits for each task and rethrows the first failure.
    void waitAll() {
        std::exception_ptr failure;
        for (const auto& task : tasks) {
            try {
                task->wait();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        tasks.clear();
        if (failure) std::rethrow_exception(failure);
    }
};

std::string_view descriptorNetwork(const TransactionIdentityDescriptor& d) {
    if (!d.networkKey.empty()) return d.networkKey;
    if (!d.chainCode.empty()) return d.chainCode;
    return d.chainLabel;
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

// How many records ahead a loop over records asks for their texts.
constexpr std::size_t kFieldsAhead = 4;
// How many records ahead it asks for the records themselves.
constexpr std::size_t kRecordsAhead = 10;

// Reused buffers for the keys of one record.
struct RecordKeyScratch {
    TransactionIdentityDescriptor descriptor;
    std::string asset;
    TransactionIdentityKeyHashes hashes;
};

// Whether an incoming row may upgrade a stored row: it has a hash, an index and endpoints.
bool upgradesStoredRows(const TransactionIdentityDescriptor& d) {
    return d.hasHash() && d.hasIndex() && d.hasEndpoints();
}

// The descriptor and the key hashes of a record, and the facts the matching
// rules read. An incoming row that may upgrade stored rows also gets its
// loose hash keys.
// The endpoint text a record's node id is derived from.
std::string_view endpointText(const SharedText& nodeId, const SharedText& fallback) {
    return !nodeId.empty() ? nodeId.view() : fallback.view();
}

// The visibility facts of a stored record, read while the record is at hand.
// `descriptor`, when given, is the record's, whose canonical raw addresses
// spare normalising the endpoint addresses again.
void readVisibilityFacts(const TransactionRecord& record, std::string& buffer, MergeLookupRecordFacts& facts,
                         const TransactionIdentityDescriptor* descriptor = nullptr) {
    facts.visibilityRead = true;
    const auto known = [&](bool from) -> std::string_view {
        if (descriptor == nullptr) return {};
        if (from) return descriptor->fromAddressCanonical ? std::string_view(descriptor->fromAddress) : std::string_view();
        return descriptor->toAddressCanonical ? std::string_view(descriptor->toAddress) : std::string_view();
    };
    // Ids as every load leaves them are their own node ids.
    facts.canonicalEndpoints = isCanonicalNetworkNodeId(endpointText(record.fromNodeId, record.from), known(true)) &&
                               isCanonicalNetworkNodeId(endpointText(record.toNodeId, record.to), known(false));
    facts.hasId = !record.id.empty();
    facts.idKeyHash = 0;
    if (facts.hasId) {
        buffer.assign(HIDDEN_TRANSACTION_ID_PREFIX).append(record.id.view());
        facts.idKeyHash = TransactionKeyIndex::hashKey(buffer);
    }
}

void hashRecordKeys(const TransactionRecord& record, const TransactionIdentityOptions& options, IdentityKeyUse use,
                    RecordKeyScratch& scratch, MergeLookupRecordFacts& facts,
                    std::vector<std::uint64_t>* otherFamily = nullptr) {
    TransactionIdentityDescriptor& d = scratch.descriptor;
    buildTransactionIdentityDescriptor(record, options, d);
    transactionAuthoritativeAssetIdentity(record, options, scratch.asset);
    const bool withLooseHash = use == IdentityKeyUse::Incoming && upgradesStoredRows(d);
    if (otherFamily != nullptr) hashTransactionIdentityKeys(d, scratch.asset, use, withLooseHash, scratch.hashes, *otherFamily);
    else hashTransactionIdentityKeys(d, scratch.asset, use, withLooseHash, scratch.hashes);
    static const std::uint64_t kNoKey = hashIdentityKey({});
    facts.operationIdentity = d.hasEndpoints() ? scratch.hashes.operationIdentity : 0;
    facts.hiddenKeyHash = d.hasEndpoints() ? scratch.hashes.canonical : kNoKey;
    facts.network = std::string(descriptorNetwork(d));
    facts.hasIndex = d.hasIndex();
    facts.unknownToken = d.hasUnknownToken();
    // The asset identity as a candidate compares it with this record's.
    facts.assetByCandidateChain = trimText(record.chainCode).empty();
    facts.assetIdentity = 0;
    if (!facts.assetByCandidateChain) {
        if (options.chainCode.empty()) {
            // Read with the record's own chain code either way.
            if (!scratch.asset.empty()) facts.assetIdentity = hashIdentityKey(scratch.asset);
        } else {
            const std::string own = getTransactionAuthoritativeAssetIdentity(record, record.chainCode);
            if (!own.empty()) facts.assetIdentity = hashIdentityKey(own);
        }
    }
    facts.txHash = scratch.hashes.txHashKey;
    facts.chainCode = d.chainCode;
}

std::int32_t addStored(TransactionMergeLookup& lookup, const TransactionRecord& record,
                       const TransactionIdentityOptions& options, RecordKeyScratch& scratch) {
    const auto index = static_cast<std::int32_t>(lookup.records.size());
    lookup.records.push_back(&record);
    MergeLookupRecordFacts facts;
    hashRecordKeys(record, options, IdentityKeyUse::Stored, scratch, facts);
    lookup.facts.push_back(std::move(facts));
    for (const std::uint64_t key : scratch.hashes.identityKeys) lookup.main.addHashed(key, index);
    for (const std::uint64_t key : scratch.hashes.metadataAgnosticKeys) {
        lookup.metadataAgnostic.addHashed(key, index);
        if (lookup.facts[index].unknownToken) lookup.unknownTokenMetadataAgnostic.addHashed(key, index);
    }
    for (const std::uint64_t key : scratch.hashes.crossNetworkKeys) lookup.crossNetwork.addHashed(key, index);
    return index;
}

// Everything the matching rules read of one candidate, from one build of its
// identity keys: the hashes of its key families and its facts. A batch
// prepares every candidate once and uses the result for the index upgrades,
// the classification and its own lookup.
// A candidate's key hashes: in a vector of its own, or in a block a batch
// shares among many candidates.
struct PreparedHashes {
    const std::uint64_t* first = nullptr;
    std::uint32_t count = 0;
    std::unique_ptr<std::uint64_t[]> own;

    PreparedHashes() = default;
    PreparedHashes(const PreparedHashes&) = delete;
    PreparedHashes& operator=(const PreparedHashes&) = delete;
    PreparedHashes(PreparedHashes&&) noexcept = default;
    PreparedHashes& operator=(PreparedHashes&&) noexcept = default;

    const std::uint64_t* data() const { return first; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    std::uint64_t operator[](std::size_t i) const { return first[i]; }
};

struct CandidatePrep {
    // Search keys, metadata-agnostic keys, cross-network keys, loose hash keys
    // (upgrading candidates only), then lookup keys (when asked for).
    PreparedHashes hashes;
    std::uint32_t searchEnd = 0;
    std::uint32_t metadataEnd = 0;
    std::uint32_t crossEnd = 0;
    std::uint32_t looseEnd = 0;
    std::int32_t looseCore = -1;  // position of the loose operation-core key
    bool upgrades = false;        // a hash, an index and an operation identity
    bool hasHash = false;
    MergeLookupRecordFacts facts;
    std::string_view chainCode;  // static text, as the descriptor names it
    // The authoritative asset identity (hash, 0 when none) and the chain it was read with.
    std::uint64_t assetIdentity = 0;
    std::string_view assetChain;
    // For the stored-record filter: the hash's probe (0 without a hash) and
    // whether its key fields are plain (no "|" in any, no ":" in the hash).
    std::uint64_t hashProbe = 0;
    bool plainFields = true;
    // For meeting the batch's other candidates: the hash of the scope and
    // endpoints every key but those without endpoints holds, whether it has
    // keys without endpoints, and whether no key field holds "|".
    std::uint64_t endpointScope = 0;
    bool keysWithoutEndpoints = false;
    bool keysPlain = true;

    bool hasSearchKeys() const { return searchEnd > 0; }
    void release() { *this = CandidatePrep{}; }
};

// A batch's preparations, one per candidate; a large batch keeps them in
// tables read at random.
using CandidatePrepList = std::vector<CandidatePrep, LookupTableAllocator<CandidatePrep>>;
using SharedHashBlock = std::vector<std::uint64_t, LookupTableAllocator<std::uint64_t>>;

// ---- Which stored records a batch can reach ----
//
// Every key of a record with a hash that a candidate with a hash searches
// holds the record's hash in identity form, in a field of its own, and the
// exact rule drops a record whose hash differs from the candidate's. So when
// every candidate has a hash and plain key fields, a stored record with a
// hash can meet a candidate only when their hashes agree, and the lookup of
// a batch lists only the stored records whose hash some candidate has (and
// every record without a hash). Records left out are kept in the record
// table, so indexes and orders do not change.

// Room for a rewritten copy of a short text, and for a whole word past its
// end: on the stack for the usual lengths of a hash, on the heap beyond.
class ScratchText {
public:
    explicit ScratchText(std::size_t size) {
        if (size + 8 > sizeof fixed_) {
            more_.resize(size + 8);
            data_ = more_.data();
        }
    }
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;
    char* data() { return data_; }

private:
    char fixed_[128];
    std::string more_;
    char* data_ = fixed_;
};

// Bytes of a word, eight characters at a time. For words whose bytes are
// all below 0x80: the high bit of each byte that lies in [lo, hi].
constexpr std::uint64_t kByteOnes = 0x0101010101010101ull;
constexpr std::uint64_t kByteHighs = 0x8080808080808080ull;
constexpr std::uint64_t bytesWithin(std::uint64_t word, unsigned char lo, unsigned char hi) {
    return (word + (0x80 - lo) * kByteOnes) & ~(word + (0x7F - hi) * kByteOnes) & kByteHighs;
}

// The `take` (1 to 8) bytes at `p` as the low bytes of a word, the others
// zero. With `readBack`, at least 8 - take bytes of the text come before
// `p`, and the 8 bytes that end at p + take are loaded at once (a copy of a
// variable length goes through byte stores that a whole-word load waits for).
std::uint64_t textWord(const char* p, std::size_t take, bool readBack) {
    std::uint64_t w = 0;
    if (take == 8) {
        std::memcpy(&w, p, 8);
    } else if (readBack) {
        std::memcpy(&w, p + take - 8, 8);
        w >>= 64 - 8 * take;
    } else {
        for (std::size_t i = 0; i < take; ++i) w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return w;
}

// A hash's probe: its identity form read the same under every chain (ASCII
// letters in lower case, without the "0x" of a 64-digit hash), hashed; 0
// for a hash that is not plain ASCII or holds ":" or "|", whose records a
// batch keeps whatever the candidates' hashes. Eight characters at a time:
// the checks, then the lowered probe written a whole word at a time from its
// own first character, so that hashing it reads back each word as written.
std::uint64_t plainHashProbe(std::string_view hash) {
    const std::size_t n = hash.size();
    const char* const text = hash.data();
    const bool prefixedLength = n == 66;
    std::uint64_t notHex = 0;  // from the third character on, for a 66-character hash
    for (std::size_t at = 0; at < n; at += 8) {
        const std::size_t take = std::min<std::size_t>(8, n - at);
        const std::uint64_t word = textWord(text + at, take, at > 0);
        if ((word & kByteHighs) != 0) return 0;
        if ((bytesWithin(word, ':', ':') | bytesWithin(word, '|', '|')) != 0) return 0;
        if (prefixedLength) {
            // Upper-case letters gain the 0x20 bit.
            const std::uint64_t lowered = word | (bytesWithin(word, 'A', 'Z') >> 2);
            std::uint64_t checked = take == 8 ? kByteHighs : kByteHighs & ((std::uint64_t{1} << (take * 8)) - 1);
            if (at == 0) checked &= ~std::uint64_t{0x8080};
            notHex |= checked & ~(bytesWithin(lowered, '0', '9') | bytesWithin(lowered, 'a', 'f'));
        }
    }
    const bool strip = prefixedLength && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && notHex == 0;
    const std::size_t from = strip ? 2 : 0;
    const std::size_t m = n - from;
    ScratchText scratch(m);
    char* lower = scratch.data();
    for (std::size_t at = 0; at < m; at += 8) {
        const std::size_t take = std::min<std::size_t>(8, m - at);
        const std::uint64_t word = textWord(text + from + at, take, at > 0);
        const std::uint64_t lowered = word | (bytesWithin(word, 'A', 'Z') >> 2);
        std::memcpy(lower + at, &lowered, 8);
    }
    return hashSingleFieldIdentityKey(std::string_view(lower, m)) | 1;  // never 0
}

// The same probe for a candidate's hash in identity form, which may also
// hold other characters: only ASCII letters are lowered.
std::uint64_t hashProbeOf(std::string_view hash) {
    if (const std::uint64_t plain = plainHashProbe(hash); plain != 0) return plain;
    if (hash.size() == 66 && hash[0] == '0' && (hash[1] == 'x' || hash[1] == 'X') &&
        std::all_of(hash.begin() + 2, hash.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        })) {
        hash.remove_prefix(2);
    }
    ScratchText scratch(hash.size());
    char* lower = scratch.data();
    for (std::size_t i = 0; i < hash.size(); ++i) {
        const char c = hash[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    return hashIdentityKey(std::string_view(lower, hash.size())) | 1;  // never 0
}

// A set of 64-bit values.
class ProbeSet {
public:
    explicit ProbeSet(std::size_t expected) { slots_.assign(slotsFor(expected), 0); }
    void insert(std::uint64_t value) { insertNew(value); }
    // Inserts the value; false when it was there already.
    bool insertNew(std::uint64_t value) {
        if (value == 0) {
            const bool fresh = !hasZero_;
            hasZero_ = true;
            return fresh;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = value & mask;; i = (i + 1) & mask) {
            if (slots_[i] == value) return false;
            if (slots_[i] == 0) {
                slots_[i] = value;
                return true;
            }
        }
    }
    // Inserts a value other than 0 while other threads may insert too (and
    // none reads): the set holds the same values as after insert().
    void insertShared(std::uint64_t value) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = value & mask;; i = (i + 1) & mask) {
            std::atomic_ref<std::uint64_t> slot(slots_[i]);
            std::uint64_t seen = slot.load(std::memory_order_relaxed);
            if (seen == 0 && slot.compare_exchange_strong(seen, value, std::memory_order_relaxed)) return;
            if (seen == value) return;
        }
    }
    bool contains(std::uint64_t value) const {
        if (value == 0) return hasZero_;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = value & mask;; i = (i + 1) & mask) {
            if (slots_[i] == value) return true;
            if (slots_[i] == 0) return false;
        }
    }

    // Brings the slot of `value` towards the cache ahead of contains.
    void prefetch(std::uint64_t value) const { __builtin_prefetch(&slots_[value & (slots_.size() - 1)], 0, 1); }

private:
    std::vector<std::uint64_t> slots_;
    bool hasZero_ = false;
};

struct StoredRecordFilter {
    ProbeSet hashes;

    // The probe of a record's hash (see hashProbeOf), or 0 when the record
    // must be kept whatever the candidates' hashes: it has no hash, or one
    // that is not plain ASCII or holds ":" or "|". The checks and the probe
    // in one pass over the hash.
    static std::uint64_t probeOf(const TransactionRecord& record) {
        const std::string_view hash = trimText(record.txHash);
        return hash.empty() ? 0 : plainHashProbe(hash);
    }
    // False only for a record no candidate can meet, from its probe.
    bool reachable(std::uint64_t probe) const { return probe == 0 || hashes.contains(probe); }
    bool reachable(const TransactionRecord& record) const { return reachable(probeOf(record)); }
};

// The filter for a batch, or none when some candidate could meet a record
// without its hash (a candidate without a hash, fields holding "|" or a hash
// holding ":") or the options supply fields the records lack, and the number
// of candidates that may upgrade stored rows. Gathered by the threads that
// prepare the candidates: each adds the preparations of its part once made.
class StoredRecordFilterBuilder {
public:
    StoredRecordFilterBuilder(std::size_t candidates, const TransactionIdentityOptions& options) {
        if (options.chainCode.empty() && options.networkKey.empty() && options.chainLabel.empty() &&
            options.sourceProvider.empty() && options.sourceLookupKey.empty()) {
            filter_ = std::make_unique<StoredRecordFilter>(StoredRecordFilter{ProbeSet(candidates)});
        }
        usable_.store(filter_ != nullptr, std::memory_order_relaxed);
    }

    void addPart(const CandidatePrep* preps, std::size_t count) {
        std::size_t upgrading = 0;
        for (std::size_t c = 0; c < count; ++c) upgrading += preps[c].upgrades ? 1 : 0;
        upgrading_.fetch_add(upgrading, std::memory_order_relaxed);
        if (!usable_.load(std::memory_order_relaxed)) return;
        // Each probe's slot is asked for a few candidates ahead.
        constexpr std::size_t kAhead = 8;
        for (std::size_t c = 0; c < count; ++c) {
            if (c + kAhead < count && preps[c + kAhead].hashProbe != 0) {
                filter_->hashes.prefetch(preps[c + kAhead].hashProbe);
            }
            const CandidatePrep& prep = preps[c];
            if (!prep.hasSearchKeys()) continue;  // no endpoints: searches nothing
            if (prep.hashProbe == 0 || !prep.plainFields) {
                usable_.store(false, std::memory_order_relaxed);
                return;
            }
            filter_->hashes.insertShared(prep.hashProbe);
        }
    }

    // Once every part is added: the filter (none when some candidate rules
    // it out) and the number of candidates that may upgrade stored rows.
    std::unique_ptr<StoredRecordFilter> take(std::size_t* upgrading) {
        *upgrading = upgrading_.load(std::memory_order_relaxed);
        if (!usable_.load(std::memory_order_relaxed)) filter_.reset();
        return std::move(filter_);
    }

private:
    std::unique_ptr<StoredRecordFilter> filter_;
    std::atomic<bool> usable_{false};
    std::atomic<std::size_t> upgrading_{0};
};

// Asks for the slots a candidate's matching reads first (its search,
// metadata-agnostic and, when asked, cross-network keys), so that they
// arrive while the candidate before it is worked on.
void prefetchCandidateSlots(const CandidatePrep& prep, const TransactionMergeLookup& lookup, bool crossNetwork) {
    const std::uint64_t* hashes = prep.hashes.data();
    for (std::uint32_t k = 0; k < prep.searchEnd; ++k) lookup.main.prefetchRead(hashes[k]);
    if (!lookup.hasSideMaps) return;
    const TransactionKeyIndex& metadata = !prep.facts.unknownToken && lookup.hasUnknownTokenIndex
                                              ? lookup.unknownTokenMetadataAgnostic
                                              : lookup.metadataAgnostic;
    for (std::uint32_t k = prep.searchEnd; k < prep.metadataEnd; ++k) metadata.prefetchRead(hashes[k]);
    if (!crossNetwork) return;
    for (std::uint32_t k = prep.metadataEnd; k < prep.crossEnd; ++k) lookup.crossNetwork.prefetchRead(hashes[k]);
}

// Reused buffers of one thread.
struct PrepScratch {
    RecordKeyScratch keys;
    std::vector<std::uint64_t> lookupKeys;
    std::vector<std::uint64_t> hashes;
};

// `keyTexts`, when given, receives the search keys. The key hashes go to
// the end of `shared` when given (the caller points the preparation at them
// once the block holds them all), else into the preparation's own vector.
void prepareCandidate(const TransactionRecord& candidate, const TransactionIdentityOptions& options,
                      bool withLookupKeys, IdentityKeyList* keyTexts, PrepScratch& scratch,
                      CandidatePrep& out, SharedHashBlock* shared = nullptr) {
    const TransactionIdentityDescriptor& d = scratch.keys.descriptor;
    const TransactionIdentityKeyHashes& h = scratch.keys.hashes;
    hashRecordKeys(candidate, options, IdentityKeyUse::Incoming, scratch.keys, out.facts,
                   withLookupKeys ? &scratch.lookupKeys : nullptr);
    out.upgrades = upgradesStoredRows(d);
    if (keyTexts != nullptr) collectTransactionIdentitySearchKeys(d, *keyTexts);
    std::vector<std::uint64_t>& hashes = scratch.hashes;
    hashes.clear();
    auto append = [&](const std::vector<std::uint64_t>& keys) {
        hashes.insert(hashes.end(), keys.begin(), keys.end());
        return static_cast<std::uint32_t>(hashes.size());
    };
    out.searchEnd = append(h.identityKeys);
    // With a hash the metadata-agnostic keys are the operation-core key and its loose form.
    out.looseCore = d.hasEndpoints() && d.hasHash() ? static_cast<std::int32_t>(out.searchEnd) + 1 : -1;
    out.metadataEnd = append(h.metadataAgnosticKeys);
    out.crossEnd = append(h.crossNetworkKeys);
    out.looseEnd = append(h.looseHashKeys);
    if (withLookupKeys) append(scratch.lookupKeys);
    out.hashes.count = static_cast<std::uint32_t>(hashes.size());
    if (shared != nullptr) {
        shared->insert(shared->end(), hashes.begin(), hashes.end());
        out.hashes.first = nullptr;
    } else {
        out.hashes.own.reset(new std::uint64_t[std::max<std::size_t>(hashes.size(), 1)]);
        std::copy(hashes.begin(), hashes.end(), out.hashes.own.get());
        out.hashes.first = out.hashes.own.get();
    }
    out.hasHash = d.hasHash();
    out.chainCode = d.chainCode;
    // Hashed already for the facts when read with the candidate's own chain code.
    const bool assetHashed = !out.facts.assetByCandidateChain && options.chainCode.empty();
    out.assetIdentity = assetHashed                 ? out.facts.assetIdentity
                        : scratch.keys.asset.empty() ? 0
                                                     : hashIdentityKey(scratch.keys.asset);
    out.assetChain = transactionAuthoritativeChain(candidate, options.chainCode);
    out.hashProbe = d.hasHash() ? hashProbeOf(d.txHash) : 0;
    out.plainFields = d.txHash.find(':') == std::string::npos && h.plainFields;
    out.endpointScope = h.endpointScopeKey;
    out.keysWithoutEndpoints = h.keysWithoutEndpoints;
    out.keysPlain = h.plainFields;
}

// ---- Candidates that may meet others of their batch ----
//
// A candidate can match one planned before it, or be matched by one planned
// after it, only through a key both have (a search key of one listed among
// the lookup keys of the other, or a shared metadata-agnostic key). With
// plain fields, every such key holds the scope and both endpoint ids, but
// for the keys without endpoints; so a candidate without those keys whose
// scope and endpoints no other candidate of the batch has meets none of
// them, and needs neither the search of the batch's lookup nor a place in
// it. The preparing threads count each candidate's scope and endpoints.
class BatchEndpointCounts {
public:
    explicit BatchEndpointCounts(std::size_t candidates) {
        const std::size_t capacity = slotsFor(candidates);
        slots_.assign(capacity, 0);
        counts_.reset(new std::atomic<std::uint8_t>[capacity]);
        for (std::size_t i = 0; i < capacity; ++i) counts_[i].store(0, std::memory_order_relaxed);
    }

    void addPart(const CandidatePrep* preps, std::size_t count) {
        for (std::size_t c = 0; c < count; ++c) {
            const CandidatePrep& prep = preps[c];
            if (!prep.hasSearchKeys()) continue;  // no keys: meets nothing
            if (!prep.keysPlain) plain_.store(false, std::memory_order_relaxed);
            std::atomic<std::uint8_t>& n = counts_[slotOf(valueOf(prep))];
            std::uint8_t seen = n.load(std::memory_order_relaxed);
            while (seen < 2 && !n.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
            }
        }
    }

    // Once every part is added: whether the candidate may meet another of
    // the batch (always when some candidate's key fields hold "|").
    bool mayMeetOthers(const CandidatePrep& prep) const {
        if (!plain_.load(std::memory_order_relaxed) || prep.keysWithoutEndpoints) return true;
        const std::uint64_t value = valueOf(prep);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = value & mask;; i = (i + 1) & mask) {
            const std::uint64_t at = slots_[i];
            if (at == value) return counts_[i].load(std::memory_order_relaxed) >= 2;
            if (at == 0) return true;  // not counted: keep the general path
        }
    }

private:
    static std::uint64_t valueOf(const CandidatePrep& prep) { return prep.endpointScope | 1; }

    // The slot of `value`, claimed when new.
    std::size_t slotOf(std::uint64_t value) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = value & mask;; i = (i + 1) & mask) {
            std::atomic_ref<std::uint64_t> slot(slots_[i]);
            std::uint64_t seen = slot.load(std::memory_order_relaxed);
            if (seen == 0 && slot.compare_exchange_strong(seen, value, std::memory_order_relaxed)) return i;
            if (seen == value) return i;
        }
    }

    std::vector<std::uint64_t, LookupTableAllocator<std::uint64_t>> slots_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> counts_;
    std::atomic<bool> plain_{true};
};

// canMatchTransactionAssetIdentity of the candidate and a listed record,
// from what both have computed once.
bool assetsMayMatch(const CandidatePrep& prep, const MergeLookupRecordFacts& facts, const TransactionRecord& record) {
    if (prep.assetIdentity == 0) return true;
    if (facts.assetByCandidateChain) {
        const std::string other = getTransactionAuthoritativeAssetIdentity(record, prep.assetChain);
        return other.empty() || hashIdentityKey(other) == prep.assetIdentity;
    }
    return facts.assetIdentity == 0 || facts.assetIdentity == prep.assetIdentity;
}

// Whether the record's hash, read under the candidate's chain, differs from
// the candidate's (false when either has none).
bool hashesDiffer(const TransactionRecord& candidate, const CandidatePrep& prep, const MergeLookupRecordFacts& facts,
                  const TransactionRecord& record, std::string& candidateHash, std::string& buffer) {
    if (!prep.hasHash) return false;
    if (facts.chainCode == std::string_view(prep.chainCode)) {
        // Read under the same chain, as the record's descriptor holds it
        // (0 for a hash that is empty once trimmed).
        return facts.txHash != 0 && facts.txHash != prep.facts.txHash;
    }
    if (record.txHash.empty()) return false;
    if (candidateHash.empty()) normalizeTransactionHash(candidate.txHash, prep.chainCode, candidateHash);
    normalizeTransactionHash(record.txHash, prep.chainCode, buffer);
    return !buffer.empty() && buffer != candidateHash;
}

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

// Buffers of one thread for the matching rules.
struct MatchScratch {
    LookupVisitMarks marks;
    std::string hashBuffer;
    std::string candidateHash;
    std::vector<std::int32_t> set;
};

// The matching rules over a prepared candidate: exact matches, else the
// missing-asset-metadata rule, else (when asked) network conflicts.
void matchPrepared(const TransactionRecord& candidate, const CandidatePrep& prep, const TransactionMergeLookup& lookup,
                   const TransactionIdentityOptions& options, const TransactionRecord* exclude, bool detectConflicts,
                   MatchScratch& scratch, MatchCore& out) {
    out.matches.clear();
    out.conflicts.clear();
    out.reason = {};
    const std::uint64_t* hashes = prep.hashes.data();
    scratch.candidateHash.clear();

    visitUnderHashes(lookup, scratch.marks, lookup.main, hashes, prep.searchEnd, [&](std::int32_t i) {
        const TransactionRecord& record = *lookup.records[i];
        if (&record == exclude) return;
        if (!assetsMayMatch(prep, lookup.facts[i], record)) return;
        if (hashesDiffer(candidate, prep, lookup.facts[i], record, scratch.candidateHash, scratch.hashBuffer)) return;
        out.matches.push_back(i);
    });
    if (!out.matches.empty()) {
        out.reason = MATCH_REASON_EXACT;
        return;
    }

    if (lookup.hasSideMaps && prep.metadataEnd > prep.searchEnd) {
        const bool candidateUnknown = prep.facts.unknownToken;
        // A candidate that names a token reconciles only with records that name none.
        const TransactionKeyIndex& metadata = !candidateUnknown && lookup.hasUnknownTokenIndex
                                                  ? lookup.unknownTokenMetadataAgnostic
                                                  : lookup.metadataAgnostic;
        auto reconcilable = [&](std::int32_t i) {
            const TransactionRecord& record = *lookup.records[i];
            if (&record == exclude) return false;
            if (!candidateUnknown && !lookup.facts[i].unknownToken) return false;
            return assetsMayMatch(prep, lookup.facts[i], record);
        };
        std::uint64_t strong[32];
        std::size_t strongCount = 0;
        for (std::uint32_t k = prep.searchEnd; k < prep.metadataEnd && strongCount < 32; ++k) {
            if (static_cast<std::int32_t>(k) != prep.looseCore) strong[strongCount++] = hashes[k];
        }
        std::vector<std::int32_t>& set = scratch.set;
        set.clear();
        visitUnderHashes(lookup, scratch.marks, metadata, strong, strongCount, [&](std::int32_t i) {
            if (reconcilable(i)) set.push_back(i);
        });
        // Then all the metadata-agnostic keys. The records under the strong
        // keys were none of them reconcilable, and the narrower test below
        // passes none of them either: only the loose operation-core key can
        // add a record.
        if (set.empty() && prep.looseCore >= 0) {
            const bool candidateIndexed = prep.facts.hasIndex;
            visitUnderHashes(lookup, scratch.marks, metadata, hashes + prep.looseCore, 1, [&](std::int32_t i) {
                if (candidateIndexed && lookup.facts[i].hasIndex) return;
                if (reconcilable(i)) set.push_back(i);
            });
        }
        if (!set.empty() && allShareOneOperation(lookup, set)) {
            out.matches.assign(set.begin(), set.end());
            out.reason = MATCH_REASON_MISSING_ASSET_METADATA;
            return;
        }
    }

    if (detectConflicts) {
        const std::string_view network = prep.facts.network;
        if (network.empty()) return;
        visitUnderHashes(lookup, scratch.marks, lookup.crossNetwork, hashes + prep.metadataEnd,
                         prep.crossEnd - prep.metadataEnd, [&](std::int32_t i) {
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

// What a batch knows in advance about the visibility of the records its
// lookup lists. With no hidden node and no hidden flow rule, and keys built
// with the workspace's own node maps and no fallbacks, a stored record is
// visible exactly when both its endpoint ids exist and neither of its hidden
// keys is listed; the lookup keeps the hash of each record's canonical key,
// so only a record whose hash is among those of the hidden keys has its key
// rebuilt and looked up.
struct VisibilityShortcut {
    ProbeSet hiddenKeyHashes;
};

std::unique_ptr<VisibilityShortcut> visibilityShortcutFor(const State& state, const TransactionIdentityOptions& options) {
    if (!state.hiddenNodes.empty() || !state.hiddenEdgeRules.empty()) return nullptr;
    if (!options.chainCode.empty() || !options.networkKey.empty() || !options.chainLabel.empty() ||
        !options.sourceProvider.empty() || !options.sourceLookupKey.empty()) {
        return nullptr;
    }
    if (options.nodeMaps.nodeChains != &state.nodeChains || options.nodeMaps.nodeNetworks != &state.nodeNetworks) {
        return nullptr;
    }
    auto shortcut = std::make_unique<VisibilityShortcut>(VisibilityShortcut{ProbeSet(state.hiddenTransactions.size())});
    for (const auto& [key, entry] : state.hiddenTransactions) {
        shortcut->hiddenKeyHashes.insert(TransactionKeyIndex::hashKey(key));
    }
    return shortcut;
}

// Visibility of the records a lookup lists, computed once each.
class VisibilityCache {
public:
    explicit VisibilityCache(const State* state, const TransactionMergeLookup* lookup = nullptr,
                             const VisibilityShortcut* shortcut = nullptr)
        : state(state), lookup(lookup), shortcut(shortcut) {}

    bool visible(std::int32_t index, const TransactionRecord& record) {
        if (state == nullptr) return true;
        if (known.size() <= static_cast<std::size_t>(index)) known.resize(index + 1, -1);
        if (known[index] < 0) known[index] = compute(index, record) ? 1 : 0;
        return known[index] == 1;
    }

private:
    const State* state;
    const TransactionMergeLookup* lookup;
    const VisibilityShortcut* shortcut;  // null: every record through the full test
    std::vector<signed char> known;      // -1 unknown, 0 hidden, 1 visible
    std::string buffer;

    bool compute(std::int32_t index, const TransactionRecord& record) {
        if (shortcut == nullptr) return isTransactionVisibleInGraph(*state, record);
        const MergeLookupRecordFacts& listed = lookup->facts[index];
        MergeLookupRecordFacts read;
        if (!listed.visibilityRead) readVisibilityFacts(record, buffer, read);
        const MergeLookupRecordFacts& facts = listed.visibilityRead ? listed : read;
        if (!facts.canonicalEndpoints) return isTransactionVisibleInGraph(*state, record);
        if (state->hiddenTransactions.empty()) return true;
        // Only a key whose hash is among the hidden keys' can be one of them.
        if (facts.hasId && shortcut->hiddenKeyHashes.contains(facts.idKeyHash)) {
            buffer.assign(HIDDEN_TRANSACTION_ID_PREFIX).append(record.id.view());
            if (state->hiddenTransactions.contains(std::string_view(buffer))) return false;
        }
        if (!shortcut->hiddenKeyHashes.contains(lookup->facts[index].hiddenKeyHash)) return true;
        return !isTransactionHiddenInProject(*state, record);
    }
};

// Classifies a prepared candidate against the lookup (steps 1 to 4 of the
// classification); the identity keys are the caller's to fill.
void classifyPrepared(const TransactionRecord& candidate, const CandidatePrep& prep,
                      const TransactionMergeLookup& lookup, const TransactionIdentityOptions& options,
                      const TransactionOriginals* originals, VisibilityCache& visibility, MatchScratch& scratch,
                      MatchCore& core, TransactionClassification& out, std::int32_t firstCopy = 0) {
    matchPrepared(candidate, prep, lookup, options, nullptr, true, scratch, core);
    out.candidate = &candidate;
    out.matchReason = core.reason;
    // Records listed before `firstCopy` are no upgraded copies.
    auto original = [&](std::int32_t i) {
        const TransactionRecord* record = lookup.records[i];
        if (i >= firstCopy && originals != nullptr && !originals->empty()) {
            auto it = originals->find(record);
            if (it != originals->end()) return it->second;
        }
        return record;
    };
    for (std::int32_t i : core.matches) {
        const TransactionRecord* record = original(i);
        out.matches.push_back(record);
        (visibility.visible(i, *record) ? out.visibleMatches : out.hiddenMatches).push_back(record);
    }
    if (!prep.hasSearchKeys()) {
        out.status = MERGE_STATUS_INVALID;
        out.reason = MERGE_REASON_MISSING_ENDPOINTS;
    } else if (out.matches.empty() && !core.conflicts.empty()) {
        out.status = MERGE_STATUS_CONFLICT;
        out.reason = MERGE_REASON_NETWORK_MISMATCH;
        for (std::int32_t i : core.conflicts) out.conflicts.push_back(original(i));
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

// Whether a prepared candidate matches a record of `lookup` by the exact or
// the missing-asset-metadata rule.
bool matchesPrepared(const TransactionRecord& candidate, const CandidatePrep& prep,
                     const TransactionMergeLookup& lookup, const TransactionIdentityOptions& options,
                     MatchScratch& scratch, MatchCore& core) {
    matchPrepared(candidate, prep, lookup, options, nullptr, false, scratch, core);
    return !core.matches.empty();
}

// Lists a prepared candidate (prepared with its lookup keys) in the batch's
// lookup. The batch's lookup is never asked for network conflicts, so it
// keeps no cross-network keys.
void addPrepared(TransactionMergeLookup& lookup, const TransactionRecord& record, CandidatePrep&& prep) {
    const auto index = static_cast<std::int32_t>(lookup.records.size());
    lookup.records.push_back(&record);
    lookup.facts.push_back(std::move(prep.facts));
    const bool unknownToken = lookup.facts.back().unknownToken;
    for (std::size_t k = prep.looseEnd; k < prep.hashes.size(); ++k) lookup.main.addHashed(prep.hashes[k], index);
    for (std::uint32_t k = prep.searchEnd; k < prep.metadataEnd; ++k) {
        lookup.metadataAgnostic.addHashed(prep.hashes[k], index);
        if (unknownToken) lookup.unknownTokenMetadataAgnostic.addHashed(prep.hashes[k], index);
    }
}

// An upgrade while it is planned: the stored record by its lookup index.
struct PendingUpgrade {
    std::int32_t stored;
    const TransactionRecord* candidate;
    TransactionRecord upgraded;
};

// The upgraded copy: the stored record with the candidate's indexes and tab.
void fillUpgradedCopy(PendingUpgrade& upgrade, const TransactionMergeLookup& lookup) {
    upgrade.upgraded = *lookup.records[upgrade.stored];
    upgrade.upgraded.logIndex = upgrade.candidate->logIndex;
    upgrade.upgraded.txIndex = upgrade.candidate->txIndex;
    upgrade.upgraded.tabKey = upgrade.candidate->tabKey;
}

template <typename Body>
void forEachChunkOnTwoThreads(std::size_t count, std::size_t chunk, bool twoThreads, Body&& body);

// Candidates prepared per chunk by whichever thread is free.
constexpr std::size_t kPrepChunk = 8192;

// The texts of each candidate's search keys, in input order.
using SearchKeyTextList = std::vector<IdentityKeyTexts, LookupTableAllocator<IdentityKeyTexts>>;

// Prepares every candidate, on up to two threads.
// The key hashes of a part of the candidates share blocks, which `blocks`
// keeps for as long as the preparations are used. The texts of the search
// keys, when `searchKeys` (one per candidate) are given, go to blocks of
// `keyTexts`.
CandidatePrepList prepareCandidates(const std::vector<TransactionRecord>& candidates,
                                    const TransactionIdentityOptions& options, bool withLookupKeys,
                                    SearchKeyTextList* searchKeys, std::deque<SharedHashBlock>& blocks,
                                    IdentityKeyTextBlocks* keyTexts = nullptr,
                                    StoredRecordFilterBuilder* filter = nullptr,
                                    BatchEndpointCounts* endpointCounts = nullptr) {
    CandidatePrepList preps(candidates.size());
    std::mutex blocksMutex;
    forEachChunkOnTwoThreads(candidates.size(), kPrepChunk, candidates.size() >= 16384,
                             [&](std::size_t, std::size_t begin, std::size_t end) {
        PrepScratch scratch;
        SharedHashBlock* block = nullptr;
        {
            const std::lock_guard<std::mutex> lock(blocksMutex);
            block = &blocks.emplace_back();
        }
        block->reserve((end - begin) * 16);
        IdentityKeyList keyList;
        std::optional<KeyTextWriter> writer;
        if (searchKeys != nullptr && keyTexts != nullptr) writer.emplace(*keyTexts);
        // Without blocks the texts go through a key list of their own.
        IdentityKeyList* listed = searchKeys != nullptr && !writer ? &keyList : nullptr;
        for (std::size_t c = begin; c < end; ++c) {
            if (c + kRecordsAhead < end) prefetchTransactionRecordFields(candidates[c + kRecordsAhead]);
            if (c + kFieldsAhead < end) prefetchTransactionIdentityFields(candidates[c + kFieldsAhead]);
            prepareCandidate(candidates[c], options, withLookupKeys, listed, scratch, preps[c], block);
            if (writer) (*searchKeys)[c] = writer->write(scratch.keys.descriptor);
            else if (listed != nullptr) (*searchKeys)[c] = IdentityKeyTexts(keyList);
        }
        // The block holds every hash of the part now and no longer moves.
        const std::uint64_t* at = block->data();
        for (std::size_t c = begin; c < end; ++c) {
            preps[c].hashes.first = at;
            at += preps[c].hashes.count;
        }
        if (filter != nullptr) filter->addPart(preps.data() + begin, end - begin);
        if (endpointCounts != nullptr) endpointCounts->addPart(preps.data() + begin, end - begin);
    });
    return preps;
}

// Upgrades stored rows without indexes by indexed candidates, in input
// order; `lookup` lists the existing records. What each candidate could
// upgrade is independent of the others and is found first, on two threads;
// the choices, which depend on the rows taken before, follow in input order.
// Without `withCopies` the upgraded copies are left empty, for the caller to
// fill with fillUpgradedCopy.
std::deque<PendingUpgrade> reconcilePrepared(const std::vector<TransactionRecord>& candidates,
                                             const CandidatePrepList& preps,
                                             const TransactionMergeLookup& lookup,
                                             const TransactionIdentityOptions& options, bool withCopies = true) {
    (void)options;  // the candidates were prepared with these options
    // Per upgrading candidate: whether an indexed exact match takes
    // precedence, else the stored rows it may upgrade, in the order they
    // are tried (those under its loose hash keys, then the reconcilable ones
    // under its loose operation-core key).
    struct Options {
        bool indexedExact = false;
        std::vector<std::int32_t> eligible;
    };
    std::vector<Options, LookupTableAllocator<Options>> found(candidates.size());
    // Found in chunks taken in input order by a helper and by the calling
    // thread, whose choices below follow them chunk by chunk; it finds the
    // next free chunk itself whenever the one it needs is not done yet.
    constexpr std::size_t kChunk = 4096;
    const std::size_t count = candidates.size();
    const std::size_t chunks = (count + kChunk - 1) / kChunk;
    ClaimedChunks work(chunks);
    // The buffers of one finding thread.
    struct Finder {
        LookupVisitMarks marks;
        std::string hashBuffer;
        std::string candidateHash;
    };
    auto findChunk = [&](std::size_t chunk, Finder& own) {
        const std::size_t begin = chunk * kChunk;
        const std::size_t end = std::min(count, begin + kChunk);
        for (std::size_t c = begin; c < end; ++c) {
            if (c + 1 < end && preps[c + 1].upgrades) {
                for (std::uint32_t k = 0; k < preps[c + 1].searchEnd; ++k) lookup.main.prefetchRead(preps[c + 1].hashes[k]);
            }
            const CandidatePrep& prep = preps[c];
            if (!prep.upgrades) continue;
            const TransactionRecord& candidate = candidates[c];
            const std::uint64_t* hashes = prep.hashes.data();
            own.candidateHash.clear();
            Options& out = found[c];
            visitUnderHashes(lookup, own.marks, lookup.main, hashes, prep.searchEnd, [&](std::int32_t i) {
                if (out.indexedExact || !lookup.facts[i].hasIndex) return;
                const TransactionRecord& record = *lookup.records[i];
                if (!assetsMayMatch(prep, lookup.facts[i], record)) return;
                if (hashesDiffer(candidate, prep, lookup.facts[i], record, own.candidateHash, own.hashBuffer)) return;
                out.indexedExact = true;
            });
            if (out.indexedExact) continue;
            auto eligible = [&](std::int32_t i) {
                return !lookup.facts[i].hasIndex && assetsMayMatch(prep, lookup.facts[i], *lookup.records[i]);
            };
            visitUnderHashes(lookup, own.marks, lookup.main, hashes + prep.crossEnd, prep.looseEnd - prep.crossEnd,
                             [&](std::int32_t i) {
                                 if (eligible(i)) out.eligible.push_back(i);
                             });
            if (prep.looseCore >= 0) {
                const TransactionKeyIndex& metadata = !prep.facts.unknownToken && lookup.hasUnknownTokenIndex
                                                          ? lookup.unknownTokenMetadataAgnostic
                                                          : lookup.metadataAgnostic;
                visitUnderHashes(lookup, own.marks, metadata, hashes + prep.looseCore, 1, [&](std::int32_t i) {
                    if (!prep.facts.unknownToken && !lookup.facts[i].unknownToken) return;
                    if (eligible(i)) out.eligible.push_back(i);
                });
            }
        }
    };
    auto findNext = [&](Finder& own) { return work.runNext([&](std::size_t chunk) { findChunk(chunk, own); }); };
    Finder callerFinder;
    auto awaitFound = [&](std::size_t chunk) {
        work.await(chunk, [&](std::size_t other) { findChunk(other, callerFinder); });
    };
    TaskWaiter helper;
    if (HelperThreads* helpers = helpersFor(count); helpers != nullptr) {
        helper.tasks.push_back(helpers->post(0, [&] {
            Finder own;
            while (findNext(own)) {
            }
        }));
    }

    std::deque<PendingUpgrade> upgrades;
    ProbeSet operations(candidates.size());  // operation identities
    std::vector<char, LookupTableAllocator<char>> upgraded(lookup.records.size(), 0);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (c % kChunk == 0) awaitFound(c / kChunk);
        const CandidatePrep& prep = preps[c];
        if (!prep.upgrades) continue;
        // Each operation once: later candidates of the same operation are passed over.
        if (!operations.insertNew(prep.facts.operationIdentity)) continue;
        const Options& options = found[c];
        if (options.indexedExact) continue;
        std::int32_t chosen = -1;
        for (const std::int32_t i : options.eligible) {
            if (!upgraded[i]) {
                chosen = i;
                break;
            }
        }
        if (chosen < 0) continue;
        const TransactionRecord& candidate = candidates[c];
        upgraded[chosen] = 1;
        PendingUpgrade& upgrade = upgrades.emplace_back(PendingUpgrade{chosen, &candidate, {}});
        if (withCopies) fillUpgradedCopy(upgrade, lookup);
    }
    helper.waitAll();
    work.rethrow();
    return upgrades;
}

// Runs `body(index, begin, end)` over [0, count) in chunks of `chunk`, taken
// in order by two threads as each becomes free (a busy machine may give one
// of them less time), or all on the calling thread unless `twoThreads`.
template <typename Body>
void forEachChunkOnTwoThreads(std::size_t count, std::size_t chunk, bool twoThreads, Body&& body) {
    const std::size_t chunks = (count + chunk - 1) / chunk;
    HelperThreads* helpers = twoThreads && !HelperThreads::onHelper() ? HelperThreads::shared() : nullptr;
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&] {
        try {
            for (;;) {
                const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
                if (k >= chunks) return;
                body(k, k * chunk, std::min(count, (k + 1) * chunk));
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            failure = std::current_exception();
            next.store(chunks, std::memory_order_relaxed);
        }
    };
    TaskWaiter waiter;
    if (helpers != nullptr && chunks > 1) waiter.tasks.push_back(helpers->post(0, run));
    run();
    waiter.waitAll();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// ---- Lookup ----

namespace {

// Lays out the record table of a lookup of `records` and its facts (one
// each, not yet read), with room for `roomRecords` more records.
void layOutLookupRecords(TransactionMergeLookup& lookup, const std::vector<TransactionRecord>& records,
                         std::size_t roomRecords) {
    lookup.records.reserve(records.size() + roomRecords);
    lookup.facts.reserve(records.size() + roomRecords);
    for (const TransactionRecord& record : records) lookup.records.push_back(&record);
    lookup.facts.resize(records.size());
}

// The lookup of `records`, with room for `roomRecords` more records to be
// added later without moving its tables. `laidOut`, when given, holds the
// tables layOutLookupRecords lays out, with room for as many records.
TransactionMergeLookup buildLookupWithRoom(const std::vector<TransactionRecord>& records,
                                           const TransactionIdentityOptions& options, std::size_t roomRecords,
                                           const StoredRecordFilter* filter = nullptr, bool withVisibility = false,
                                           TransactionMergeLookup* laidOut = nullptr) {
    // The keys of the records are built in parts on up to two threads, as
    // hashes; the hashes then join the indexes in record order.
    struct Part {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::vector<std::uint64_t, LookupTableAllocator<std::uint64_t>> hashes[3];
        std::vector<std::uint32_t, LookupTableAllocator<std::uint32_t>> ends[3];
    };
    TransactionMergeLookup lookup;
    const std::size_t count = records.size();
    if (laidOut != nullptr) lookup = std::move(*laidOut);
    else layOutLookupRecords(lookup, records, roomRecords);
    HelperThreads* helpers = helpersFor(count);
    const std::size_t threads = helpers != nullptr ? 2 : 1;
    // Parts of the records, taken in order by whichever thread is free.
    constexpr std::size_t kPart = 16384;
    const std::size_t step = threads > 1 ? kPart : std::max<std::size_t>(count, 1);
    std::vector<Part> parts((count + step - 1) / step);
    auto build = [&](Part& part) {
        RecordKeyScratch keys;
        std::string visibilityBuffer;
        for (auto& e : part.ends) e.reserve(part.end - part.begin);
        // Room that is never written costs no memory (below a huge page).
        part.hashes[0].reserve((part.end - part.begin) * 8);
        part.hashes[1].reserve((part.end - part.begin) * 2);
        part.hashes[2].reserve((part.end - part.begin) * 2);
        // Which records the batch can reach, from their hashes alone.
        std::vector<char> reachable;
        if (filter != nullptr) {
            // The hash's handle in the record is asked for twice as far
            // ahead as the text it points to; each probe is looked up a few
            // records after it is made, once its slot has been asked for.
            constexpr std::size_t kHashAhead = 16;
            constexpr std::size_t kProbeAhead = 8;
            std::uint64_t probes[kProbeAhead];
            reachable.resize(part.end - part.begin);
            for (std::size_t i = part.begin; i < part.end + kProbeAhead; ++i) {
                // The probe made kProbeAhead records ago, then this record's in its place.
                if (i >= part.begin + kProbeAhead) {
                    const std::size_t j = i - kProbeAhead;
                    reachable[j - part.begin] = filter->reachable(probes[j % kProbeAhead]) ? 1 : 0;
                }
                if (i < part.end) {
                    if (i + 2 * kHashAhead < part.end) __builtin_prefetch(&records[i + 2 * kHashAhead].txHash, 0, 1);
                    if (i + kHashAhead < part.end) __builtin_prefetch(records[i + kHashAhead].txHash.data(), 0, 1);
                    const std::uint64_t probe = StoredRecordFilter::probeOf(records[i]);
                    if (probe != 0) filter->hashes.prefetch(probe);
                    probes[i % kProbeAhead] = probe;
                }
            }
        }
        const auto listed = [&](std::size_t i) { return filter == nullptr || reachable[i - part.begin] != 0; };
        // The listed records in order, so that the records and then their
        // texts are asked for a few listed records ahead.
        std::vector<std::uint32_t> ahead;
        ahead.reserve(part.end - part.begin);
        for (std::size_t i = part.begin; i < part.end; ++i) {
            if (listed(i)) ahead.push_back(static_cast<std::uint32_t>(i));
        }
        std::size_t next = 0;  // position of the current record in `ahead`
        for (std::size_t i = part.begin; i < part.end; ++i) {
            if (!listed(i)) {
                // Listed under no key: no candidate of the batch can meet it.
                for (int f = 0; f < 3; ++f) part.ends[f].push_back(static_cast<std::uint32_t>(part.hashes[f].size()));
                continue;
            }
            if (next + kRecordsAhead < ahead.size()) prefetchTransactionRecordFields(records[ahead[next + kRecordsAhead]]);
            if (next + kFieldsAhead < ahead.size()) prefetchTransactionIdentityFields(records[ahead[next + kFieldsAhead]]);
            ++next;
            hashRecordKeys(records[i], options, IdentityKeyUse::Stored, keys, lookup.facts[i]);
            if (withVisibility) readVisibilityFacts(records[i], visibilityBuffer, lookup.facts[i], &keys.descriptor);
            const std::vector<std::uint64_t>* families[3] = {&keys.hashes.identityKeys, &keys.hashes.metadataAgnosticKeys,
                                                             &keys.hashes.crossNetworkKeys};
            for (int f = 0; f < 3; ++f) {
                part.hashes[f].insert(part.hashes[f].end(), families[f]->begin(), families[f]->end());
                part.ends[f].push_back(static_cast<std::uint32_t>(part.hashes[f].size()));
            }
        }
    };
    for (std::size_t t = 0; t < parts.size(); ++t) {
        parts[t].begin = std::min(count, t * step);
        parts[t].end = std::min(count, parts[t].begin + step);
    }
    forEachChunkOnTwoThreads(parts.size(), 1, threads > 1, [&](std::size_t t, std::size_t, std::size_t) { build(parts[t]); });

    // Each index takes its hashes in record order; the three are independent,
    // so the main index fills on a second thread beside the two side indexes.
    TransactionKeyIndex* indexes[3] = {&lookup.main, &lookup.metadataAgnostic, &lookup.crossNetwork};
    auto fill = [&](int f) {
        std::size_t total = 0;
        for (const Part& part : parts) total += part.hashes[f].size();
        indexes[f]->reserve(total);
        if (roomRecords > 0 && count > 0) indexes[f]->reservePostings(total + roomRecords * (2 * total / count + 4));
        constexpr std::size_t kAhead = 16;
        for (Part& part : parts) {
            const auto& hashes = part.hashes[f];
            std::size_t h = 0;
            for (std::size_t r = 0; r < part.ends[f].size(); ++r) {
                const auto record = static_cast<std::int32_t>(part.begin + r);
                const bool unknownToken = f == 1 && lookup.facts[record].unknownToken;
                for (; h < part.ends[f][r]; ++h) {
                    if (h + kAhead < hashes.size()) indexes[f]->prefetch(hashes[h + kAhead]);
                    indexes[f]->addHashed(hashes[h], record);
                    if (unknownToken) lookup.unknownTokenMetadataAgnostic.addHashed(hashes[h], record);
                }
            }
            part.hashes[f] = {};
            part.ends[f] = {};
        }
    };
    if (helpers != nullptr) {
        TaskWaiter waiter;
        waiter.tasks.push_back(helpers->post(0, [&] { fill(0); }));
        fill(1);
        fill(2);
        waiter.waitAll();

    } else {
        for (int f = 0; f < 3; ++f) fill(f);
    }
    return lookup;
}

}  // namespace

TransactionMergeLookup buildTransactionMergeLookup(const std::vector<TransactionRecord>& records,
                                                   const TransactionIdentityOptions& options) {
    return buildLookupWithRoom(records, options, 0);
}

TransactionMergeLookup buildTransactionMergeLookup(const State& state) {
    TransactionIdentityOptions options;
    options.nodeMaps = nodeMapsOf(state);
    return buildTransactionMergeLookup(state.transactions, options);
}

std::int32_t addTransactionToMergeLookup(TransactionMergeLookup& lookup, const TransactionRecord& record,
                                         const TransactionIdentityOptions& options) {
    RecordKeyScratch scratch;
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
    PrepScratch prepScratch;
    CandidatePrep prep;
    TransactionMatchResult out;
    IdentityKeyList keys;
    prepareCandidate(candidate, options.identity, false, &keys, prepScratch, prep);
    out.identityKeys = keys.toStrings();
    MatchScratch scratch;
    MatchCore core;
    matchPrepared(candidate, prep, lookup, options.identity, options.excludeTransaction,
                  options.detectNetworkConflicts, scratch, core);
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
    PrepScratch prepScratch;
    CandidatePrep prep;
    TransactionClassification out;
    IdentityKeyList keys;
    prepareCandidate(candidate, options, false, &keys, prepScratch, prep);
    out.identityKeys = IdentityKeyTexts(keys);
    MatchScratch scratch;
    MatchCore core;
    VisibilityCache visibility{context.state};
    classifyPrepared(candidate, prep, *lookup, options, context.originals, visibility, scratch, core, out);
    return out;
}

// ---- Index upgrades ----

ReconciledTransactions reconcileIncomingOperationIndexes(const std::vector<TransactionRecord>& candidates,
                                                         const std::vector<TransactionRecord>& existing,
                                                         const TransactionIdentityOptions& options) {
    const TransactionMergeLookup lookup = buildTransactionMergeLookup(existing, options);
    std::deque<SharedHashBlock> blocks;
    const CandidatePrepList preps = prepareCandidates(candidates, options, false, nullptr, blocks);
    std::deque<PendingUpgrade> pending = reconcilePrepared(candidates, preps, lookup, options);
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

    TransactionMergePlan plan;
    plan.stats.total = candidates.size();

    HelperThreads* helpers = helpersFor(candidates.size());
    // The classifications, fresh memory as large as the preparations, are
    // laid out on a helper while the candidates are prepared (the search
    // keys wait beside them until a candidate is classified).
    TaskWaiter classificationsTask;
    auto layOutClassifications = [&] { plan.classifications.resize(candidates.size()); };
    const TransactionMergeLookup* lookup = options.lookup;
    // Without a ready lookup, the workspace's is built below: the records'
    // visibility facts are read with their keys when the shortcut applies,
    // which a helper makes while the candidates are prepared, and the
    // preparing threads gather which stored records the batch can reach.
    // (A ready lookup's keys may have been built with other options: no
    // shortcut then.)
    std::unique_ptr<VisibilityShortcut> shortcut;
    TaskWaiter shortcutTask;
    std::optional<StoredRecordFilterBuilder> filterBuilder;
    if (lookup == nullptr) {
        if (helpers != nullptr) {
            shortcutTask.tasks.push_back(helpers->post(1, [&] { shortcut = visibilityShortcutFor(state, identity); }));
        } else {
            shortcut = visibilityShortcutFor(state, identity);
        }
        filterBuilder.emplace(candidates.size(), identity);
    }
    if (helpers != nullptr) classificationsTask.tasks.push_back(helpers->post(1, layOutClassifications));
    else layOutClassifications();
    // Likewise the record and fact tables of the workspace's lookup, with
    // room for an upgraded copy per candidate at most.
    TransactionMergeLookup laidOut;
    TaskWaiter layOutTask;
    if (lookup == nullptr && helpers != nullptr) {
        layOutTask.tasks.push_back(helpers->post(1, [&] { layOutLookupRecords(laidOut, existing, candidates.size()); }));
    }

    // Each candidate's keys are built once, for every step below.
    std::deque<SharedHashBlock> hashBlocks;
    auto keyTexts = std::make_shared<IdentityKeyTextBlocks>();
    plan.keyTexts = keyTexts;
    SearchKeyTextList searchKeys(candidates.size());
    BatchEndpointCounts endpointCounts(candidates.size());
    CandidatePrepList preps = prepareCandidates(candidates, identity, true, &searchKeys, hashBlocks, keyTexts.get(),
                                                filterBuilder ? &*filterBuilder : nullptr, &endpointCounts);

    // The batch's own lookup. Only the candidates that turn out new or
    // restorable and may meet others of the batch are listed in it, which is
    // not known yet: it is sized for three in five of those that may meet
    // others, and grows in a batch of more. Its
    // empty tables are laid out on a helper thread while the workspace's
    // lookup is built.
    TransactionMergeLookup planned;
    std::exception_ptr reserveFailure;
    auto reservePlanned = [&] {
        try {
            std::size_t count = 0;
            std::size_t lookupKeys = 0;
            std::size_t metadataKeys = 0;
            for (const CandidatePrep& p : preps) {
                if (p.hashes.empty() || !endpointCounts.mayMeetOthers(p)) continue;
                ++count;
                lookupKeys += p.hashes.size() - p.looseEnd;
                metadataKeys += p.metadataEnd - p.searchEnd;
            }
            planned.records.reserve(count);
            planned.facts.reserve(count);
            planned.main.reserve(lookupKeys * 3 / 5);
            planned.metadataAgnostic.reserve(metadataKeys * 3 / 5);
        } catch (...) {
            reserveFailure = std::current_exception();
        }
    };
    TaskWaiter reserveTask;
    if (helpers != nullptr) reserveTask.tasks.push_back(helpers->post(1, reservePlanned));
    else reservePlanned();

    // The lookup of the existing records, with upgraded rows replaced by their copies.
    TransactionMergeLookup built;
    std::deque<PendingUpgrade> pending;
    TransactionOriginals originals;
    std::int32_t firstCopy = 0;  // the first upgraded copy in `built`
    if (lookup == nullptr) {
        // Room for the upgraded copies: at most one per indexed candidate.
        std::size_t room = 0;
        const std::unique_ptr<StoredRecordFilter> filter = filterBuilder->take(&room);
        shortcutTask.waitAll();
        layOutTask.waitAll();
        built = buildLookupWithRoom(existing, identity, room, filter.get(), shortcut != nullptr,
                                    helpers != nullptr ? &laidOut : nullptr);
        pending = reconcilePrepared(candidates, preps, built, identity, false);
        firstCopy = static_cast<std::int32_t>(built.records.size());
        // The copies are made and their keys built in chunks on two threads,
        // then listed in order.
        struct CopyKeys {
            MergeLookupRecordFacts facts;
            std::vector<std::uint64_t> families[3];
        };
        std::vector<CopyKeys> copyKeys(pending.size());
        forEachChunkOnTwoThreads(pending.size(), 1024, pending.size() >= 4096,
                                 [&](std::size_t, std::size_t begin, std::size_t end) {
                                     RecordKeyScratch scratch;
                                     for (std::size_t u = begin; u < end; ++u) {
                                         fillUpgradedCopy(pending[u], built);
                                         CopyKeys& keys = copyKeys[u];
                                         hashRecordKeys(pending[u].upgraded, identity, IdentityKeyUse::Stored, scratch,
                                                        keys.facts);
                                         keys.families[0] = scratch.hashes.identityKeys;
                                         keys.families[1] = scratch.hashes.metadataAgnosticKeys;
                                         keys.families[2] = scratch.hashes.crossNetworkKeys;
                                     }
                                 });
        // Each copy is listed once the slots its keys go to, asked for a few
        // copies ahead, are near. The main index takes the copies' lookup
        // keys on a helper meanwhile, in the same order: no other table
        // reads or writes it until both are done.
        constexpr std::size_t kCopiesAhead = 4;
        const auto firstListed = static_cast<std::int32_t>(built.records.size());
        auto listMainKeys = [&] {
            for (std::size_t u = 0; u < std::min(kCopiesAhead, pending.size()); ++u) {
                for (const std::uint64_t key : copyKeys[u].families[0]) built.main.prefetch(key);
            }
            for (std::size_t u = 0; u < pending.size(); ++u) {
                if (u + kCopiesAhead < pending.size()) {
                    for (const std::uint64_t key : copyKeys[u + kCopiesAhead].families[0]) built.main.prefetch(key);
                }
                const auto copy = firstListed + static_cast<std::int32_t>(u);
                for (const std::uint64_t key : copyKeys[u].families[0]) built.main.addHashed(key, copy);
            }
        };
        TaskWaiter mainKeysTask;
        if (helpers != nullptr && pending.size() >= 4096) {
            mainKeysTask.tasks.push_back(helpers->post(0, listMainKeys));
        } else {
            listMainKeys();
        }
        auto prefetchCopy = [&](std::size_t u) {
            const CopyKeys& keys = copyKeys[u];
            for (const std::uint64_t key : keys.families[1]) {
                built.metadataAgnostic.prefetch(key);
                if (keys.facts.unknownToken) built.unknownTokenMetadataAgnostic.prefetch(key);
            }
            for (const std::uint64_t key : keys.families[2]) built.crossNetwork.prefetch(key);
            __builtin_prefetch(&built.facts[pending[u].stored], 1);
        };
        originals.reserve(pending.size());
        for (std::size_t u = 0; u < std::min(kCopiesAhead, pending.size()); ++u) prefetchCopy(u);
        for (std::size_t u = 0; u < pending.size(); ++u) {
            if (u + kCopiesAhead < pending.size()) prefetchCopy(u + kCopiesAhead);
            PendingUpgrade& upgrade = pending[u];
            built.facts[upgrade.stored].removed = true;
            const auto copy = static_cast<std::int32_t>(built.records.size());
            built.records.push_back(&upgrade.upgraded);
            built.facts.push_back(std::move(copyKeys[u].facts));
            const bool unknownToken = built.facts[copy].unknownToken;
            for (const std::uint64_t key : copyKeys[u].families[1]) {
                built.metadataAgnostic.addHashed(key, copy);
                if (unknownToken) built.unknownTokenMetadataAgnostic.addHashed(key, copy);
            }
            for (const std::uint64_t key : copyKeys[u].families[2]) built.crossNetwork.addHashed(key, copy);
            // The copy stands for the stored record, whose visibility it reports.
            MergeLookupRecordFacts& copyFacts = built.facts[copy];
            const MergeLookupRecordFacts& storedFacts = built.facts[upgrade.stored];
            copyFacts.hiddenKeyHash = storedFacts.hiddenKeyHash;
            copyFacts.visibilityRead = storedFacts.visibilityRead;
            copyFacts.canonicalEndpoints = storedFacts.canonicalEndpoints;
            copyFacts.hasId = storedFacts.hasId;
            copyFacts.idKeyHash = storedFacts.idKeyHash;
            originals.emplace(&upgrade.upgraded, built.records[upgrade.stored]);
        }
        mainKeysTask.waitAll();
        lookup = &built;
    }

    // The batch's own lookup, sized on a helper thread meanwhile.
    reserveTask.waitAll();
    if (reserveFailure) std::rethrow_exception(reserveFailure);
    classificationsTask.waitAll();

    // Every candidate against the workspace, independent of one another, in
    // chunks taken in input order by a helper and by the calling thread; the
    // pass in input order below follows them chunk by chunk, and the calling
    // thread classifies the next free chunk whenever the one it needs is not
    // done yet.
    constexpr std::size_t kChunk = 2048;
    const std::size_t count = candidates.size();
    const std::size_t chunks = (count + kChunk - 1) / kChunk;
    ClaimedChunks classifying(chunks);
    // The buffers of one classifying thread.
    struct Classifier {
        MatchScratch scratch;
        MatchCore core;
        VisibilityCache visibility;
    };
    auto classifyChunk = [&](std::size_t k, Classifier& own) {
        const std::size_t end = std::min(count, (k + 1) * kChunk);
        for (std::size_t c = k * kChunk; c < end; ++c) {
            if (c + 1 < end) prefetchCandidateSlots(preps[c + 1], *lookup, true);
            TransactionClassification& out = plan.classifications[c];
            out.identityKeys = std::move(searchKeys[c]);
            classifyPrepared(candidates[c], preps[c], *lookup, identity, &originals, own.visibility, own.scratch,
                             own.core, out, firstCopy);
            if (out.status != MERGE_STATUS_NEW && out.status != MERGE_STATUS_RESTORABLE_DUPLICATE) {
                preps[c].release();
            }
        }
    };
    // Takes the next free chunk; false when none is left.
    auto classifyNext = [&](Classifier& own) {
        return classifying.runNext([&](std::size_t k) { classifyChunk(k, own); });
    };
    auto classifyChunks = [&] {
        Classifier own{{}, {}, VisibilityCache{&state, lookup, shortcut.get()}};
        while (classifyNext(own)) {
        }
    };
    Classifier callerClassifier{{}, {}, VisibilityCache{&state, lookup, shortcut.get()}};
    TaskWaiter workers;
    if (helpers != nullptr) {
        workers.tasks.push_back(helpers->post(0, classifyChunks));
    } else {
        classifyChunks();
    }
    auto awaitClassified = [&](std::size_t c) {
        classifying.await(c / kChunk, [&](std::size_t k) { classifyChunk(k, callerClassifier); });
    };

    // Then, in input order, against the candidates planned before it.
    std::unordered_set<std::string_view> restored;  // ids
    // Stored records matched by a classification that is not a batch duplicate.
    std::vector<char> matchedExisting(existing.size(), 0);
    std::unordered_set<const TransactionRecord*> matchedOther;
    // Whether a record lies in `existing` (std::less orders any two pointers).
    const std::less<const TransactionRecord*> before;
    auto inExisting = [&](const TransactionRecord* record) {
        return !existing.empty() && !before(record, existing.data()) && before(record, existing.data() + existing.size());
    };
    auto markMatched = [&](const TransactionRecord* record) {
        if (inExisting(record)) {
            matchedExisting[static_cast<std::size_t>(record - existing.data())] = 1;
        } else {
            matchedOther.insert(record);
        }
    };
    auto wasMatched = [&](const TransactionRecord* record) {
        if (inExisting(record)) {
            return matchedExisting[static_cast<std::size_t>(record - existing.data())] != 0;
        }
        return matchedOther.contains(record);
    };
    MatchScratch scratch;
    MatchCore core;
    // A candidate that meets no other of the batch is neither searched for
    // in the batch's lookup nor listed in it.
    auto repeatsPlanned = [&](std::size_t c) {
        if (planned.records.empty() || !endpointCounts.mayMeetOthers(preps[c])) return false;
        return matchesPrepared(candidates[c], preps[c], planned, identity, scratch, core);
    };
    auto plan_ = [&](std::size_t c) {
        if (endpointCounts.mayMeetOthers(preps[c])) addPrepared(planned, candidates[c], std::move(preps[c]));
    };

    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (c % kChunk == 0) awaitClassified(c);
        // The next candidate's chunk is classified when it is this one's.
        if (c + 1 < candidates.size() && (c + 1) % kChunk != 0 && endpointCounts.mayMeetOthers(preps[c + 1])) {
            prefetchCandidateSlots(preps[c + 1], planned, false);
        }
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
        if (!out.batchDuplicate) {
            for (const TransactionRecord* record : out.matches) markMatched(record);
        }
    }

    workers.waitAll();
    classifying.rethrow();

    // Sized first: the upgraded records are large to move again.
    std::size_t upgradeCount = 0;
    for (const PendingUpgrade& upgrade : pending) upgradeCount += wasMatched(built.records[upgrade.stored]) ? 1 : 0;
    plan.operationUpgrades.reserve(upgradeCount);
    for (PendingUpgrade& upgrade : pending) {
        const TransactionRecord* stored = built.records[upgrade.stored];
        if (!wasMatched(stored)) continue;
        plan.operationUpgrades.push_back({stored, upgrade.candidate, std::move(upgrade.upgraded)});
    }
    // The lookups and the preparations of a large batch are released by a
    // helper while the plan goes back to the caller.
    if (helpers != nullptr) {
        struct Leftovers {
            TransactionMergeLookup built;
            TransactionMergeLookup planned;
            CandidatePrepList preps;
            std::deque<SharedHashBlock> hashBlocks;
            std::deque<PendingUpgrade> pending;
            TransactionOriginals originals;
            SearchKeyTextList searchKeys;
        };
        auto leftovers = std::make_shared<Leftovers>(Leftovers{std::move(built), std::move(planned), std::move(preps),
                                                               std::move(hashBlocks), std::move(pending),
                                                               std::move(originals), std::move(searchKeys)});
        helpers->post(1, [leftovers = std::move(leftovers)]() mutable { leftovers.reset(); });
    }
    return plan;
}

}  // namespace zarev::wb
