#pragma once
// What the operation steps of the edge texts read of each transfer (trimmed
// id, case-folded hash of the trimmed transaction hash, time, and the class of
// records sharing one hash text), gathered in list order over the workspace's
// records: the records lie in one array, so a pass in order reads memory in
// order, and each fact is then found by the record's position.

#include "common/text.h"
#include "workbench/core/transaction_record.h"
#include "workbench/graph/graph_index.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

namespace zarev::wb {

class TransferFacts {
public:
    static constexpr std::uint32_t kNoClass = 0xFFFFFFFFu;
    struct Facts {
        std::string_view id;                 // trimmed id
        std::uint64_t fold = 0;              // hashFoldedText64 of the trimmed hash
        double time = 0;                     // timeMs
        std::uint32_t hashClass = kNoClass;  // position of the first record with the same hash text (any case)
        bool hasHash = false;
        bool filled = false;
    };

    // No records: every fact is worked out when asked.
    TransferFacts() = default;

    // Every record's facts, on two threads for large lists.
    explicit TransferFacts(const std::vector<TransactionRecord>& records) : records_(&records) {
        facts_.resize(records.size());
        const auto compute = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) fill(i);
        };
        constexpr std::size_t kParallelMinimum = 8192;
        if (records.size() < kParallelMinimum) {
            compute(0, records.size());
        } else {
            const std::size_t half = records.size() / 2;
            std::thread helper(compute, half, records.size());
            compute(0, half);
            helper.join();
        }
        classify();
    }

    // Room for the facts of `records`, filled one by one with fill() (from
    // several threads, each its own positions) and then classify().
    static TransferFacts prepare(const std::vector<TransactionRecord>& records) {
        TransferFacts facts;
        facts.records_ = &records;
        facts.facts_.resize(records.size());
        return facts;
    }
    void fill(std::size_t position) { facts_[position] = computed((*records_)[position]); }
    // Position of `tx` in the records, or the number of records when it is not one of them.
    std::size_t positionOf(const TransactionRecord& tx) const {
        if (records_ == nullptr || records_->empty()) return 0;
        const TransactionRecord* base = records_->data();
        if (&tx < base || &tx >= base + records_->size()) return records_->size();
        return static_cast<std::size_t>(&tx - base);
    }

    // Hash classes of the filled facts, in list order.
    void classify() {
        if (records_ == nullptr) return;
        const std::vector<TransactionRecord>& records = *records_;
        FlatIndex<std::uint32_t> firstByFold(records.size() + 16);
        for (std::size_t i = 0; i < records.size(); ++i) {
            Facts& f = facts_[i];
            if (f.filled && f.id.empty()) emptyIds_ = true;
            if (!f.filled || !f.hasHash) continue;
            // Transfers of one transaction usually follow one another.
            if (i > 0) {
                const Facts& previous = facts_[i - 1];
                if (previous.filled && previous.hashClass != kNoClass && previous.fold == f.fold &&
                    equalsIgnoreAsciiCase(trimmedHash(records[i - 1]), trimmedHash(records[i]))) {
                    f.hashClass = previous.hashClass;
                    continue;
                }
            }
            const auto [first, inserted] = firstByFold.insert(f.fold, static_cast<std::uint32_t>(i));
            // Equal texts share a class; a different text under the same
            // 64-bit value stays unclassed and is compared by its text.
            if (inserted || equalsIgnoreAsciiCase(trimmedHash(records[*first]), trimmedHash(records[i]))) {
                f.hashClass = *first;
            }
        }
        classes_.resize(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Facts& f = facts_[i];
            if (!f.filled) classes_[i] = kUnclassed;
            else if (!f.hasHash) classes_[i] = kNoClass;
            else classes_[i] = f.hashClass == kNoClass ? kUnclassed : f.hashClass;
        }
        classified_ = true;
    }

    // Every record's hash class in one compact array, once classify() ran
    // over records that all have a trimmed id: the class for a hashed
    // record, kNoClass for a record without a hash, kUnclassed for a record
    // whose facts are not filled or whose hash shares its 64-bit value with
    // another text. Null otherwise.
    static constexpr std::uint32_t kUnclassed = 0xFFFFFFFEu;
    const std::uint32_t* compactClasses() const {
        return classified_ && !emptyIds_ && records_ != nullptr ? classes_.data() : nullptr;
    }
    std::size_t recordCount() const { return records_ == nullptr ? 0 : records_->size(); }

    // The facts at `position` of the records, as filled (check `filled`).
    const Facts& at(std::size_t position) const { return facts_[position]; }

    Facts of(const TransactionRecord& tx) const {
        const std::size_t position = positionOf(tx);
        if (records_ != nullptr && position < facts_.size() && facts_[position].filled) return facts_[position];
        return computed(tx);
    }

    // Whether two hashed transfers carry the same hash text (any case).
    static bool sameHash(const Facts& a, const TransactionRecord& x, const Facts& b, const TransactionRecord& y) {
        if (a.fold != b.fold) return false;
        if (a.hashClass != kNoClass && a.hashClass == b.hashClass) return true;
        return equalsIgnoreAsciiCase(trimmedHash(x), trimmedHash(y));
    }

    static std::string_view trimmedHash(const TransactionRecord& tx) { return trimJsWhitespace(tx.txHash.view()); }

    static bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
            const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
            if (x != y) return false;
        }
        return true;
    }

private:
    static Facts computed(const TransactionRecord& tx) {
        Facts f;
        f.id = trimJsWhitespace(tx.id.view());
        const std::string_view hash = trimmedHash(tx);
        f.hasHash = !hash.empty();
        if (f.hasHash) f.fold = hashFoldedText64(hash);
        f.time = tx.timeMs;
        f.filled = true;
        return f;
    }

    const std::vector<TransactionRecord>* records_ = nullptr;
    std::vector<Facts> facts_;
    std::vector<std::uint32_t> classes_;
    bool classified_ = false;
    bool emptyIds_ = false;
};

}  // namespace zarev::wb
