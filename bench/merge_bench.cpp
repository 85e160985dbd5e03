// Merging the largest import into the largest workspace: 250,000 incoming
// candidates against 500,000 stored transactions, some of them hidden.
#include "transaction_generator.h"

#include "workbench/core/state.h"
#include "workbench/domain/transaction_merge.h"
#include "workbench/domain/transaction_records.h"
#include "workbench/domain/transaction_visibility.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::size_t kStored = 500'000;
constexpr std::size_t kIncoming = 250'000;
constexpr std::uint64_t kSeed = 20240611;

struct MergeFixture {
    zarev::wb::State state;
    zarev::bench::IncomingBatch batch;
};

const MergeFixture& fixture() {
    static const MergeFixture data = [] {
        MergeFixture f;
        f.state.transactions = zarev::bench::generateStoredTransactions(kStored, kSeed);
        f.batch = zarev::bench::generateIncomingBatch(f.state.transactions, kIncoming, kSeed + 1);
        const std::unordered_set<std::string> hidden(f.batch.hiddenStoredIds.begin(), f.batch.hiddenStoredIds.end());
        for (const auto& record : f.state.transactions) {
            if (hidden.contains(record.id.str())) {
                zarev::wb::hideTransactionInProject(f.state, record, {"", "2026-01-01T00:00:00.000Z"});
            }
        }
        return f;
    }();
    return data;
}

// The whole plan: every classification with its keys and matches (by id),
// the new candidates, the records to restore, the upgrades and the counts.
double mergePlanFingerprint(const zarev::wb::TransactionMergePlan& plan) {
    zarev::bench::Fingerprint f;
    auto records = [&](const std::vector<const zarev::wb::TransactionRecord*>& list) {
        f.add(static_cast<std::int64_t>(list.size()));
        for (const auto* record : list) f.add(record->id.view());
    };
    for (const auto& c : plan.classifications) {
        f.add(c.status);
        f.add(c.reason);
        f.add(c.candidate != nullptr ? c.candidate->id.view() : std::string_view("-"));
        f.add(static_cast<std::int64_t>(c.identityKeys.size()));
        for (const std::string_view key : c.identityKeys) f.add(key);
        records(c.matches);
        records(c.visibleMatches);
        records(c.hiddenMatches);
        records(c.conflicts);
        f.add(c.matchReason);
        f.add(static_cast<std::int64_t>(c.batchDuplicate));
    }
    records(plan.newCandidates);
    records(plan.restorableTransactions);
    std::string json;
    for (const auto& upgrade : plan.operationUpgrades) {
        f.add(upgrade.stored->id.view());
        f.add(upgrade.candidate->id.view());
        json.clear();
        zarev::wb::appendTransactionRecordJson(json, upgrade.upgraded);
        f.add(json);
    }
    const auto& s = plan.stats;
    for (const std::size_t n : {s.total, s.activeDuplicateCount, s.restorableDuplicateCount, s.newTransactionCount,
                                s.invalidTransactionCount, s.conflictCount, s.duplicateInBatchCount}) {
        f.add(static_cast<std::int64_t>(n));
    }
    return f.report("analyzeIncomingTransactionBatch");
}

// CPU time of the whole process (every thread), in milliseconds.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The whole plan: index upgrades, the lookup of the stored records, every
// classification and the batch's own duplicates. Releasing the plan and its
// fingerprint are not timed.
void BM_analyzeIncomingTransactionBatch(benchmark::State& state) {
    const MergeFixture& f = fixture();
    const double fixturePeak = peakMemoryMiB();
    zarev::wb::TransactionMergeStats stats;
    double fingerprint = 0;
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMs();
        auto plan = zarev::wb::analyzeIncomingTransactionBatch(f.state, f.batch.candidates);
        benchmark::DoNotOptimize(plan.classifications.data());
        cpuMs += processCpuMs() - cpuBefore;
        stats = plan.stats;
        state.PauseTiming();
        fingerprint = mergePlanFingerprint(plan);
        plan = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIncoming));
    state.counters["new"] = static_cast<double>(stats.newTransactionCount);
    state.counters["active"] = static_cast<double>(stats.activeDuplicateCount);
    state.counters["restorable"] = static_cast<double>(stats.restorableDuplicateCount);
    state.counters["conflict"] = static_cast<double>(stats.conflictCount);
    state.counters["invalid"] = static_cast<double>(stats.invalidTransactionCount);
    state.counters["inBatch"] = static_cast<double>(stats.duplicateInBatchCount);
    // Peak of the process, and that of the generated records before the first run.
    state.counters["peakMiB"] = peakMemoryMiB();
    state.counters["dataPeakMiB"] = fixturePeak;
    state.counters["fingerprint"] = fingerprint;
    // CPU time of all threads during the runs, which a busy machine changes
    // far less than the wall time.
    state.counters["cpuMs"] = cpuMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_analyzeIncomingTransactionBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The lookup of the stored records alone: every record's keys, hashed and indexed.
void BM_buildTransactionMergeLookup(benchmark::State& state) {
    const MergeFixture& f = fixture();
    for (auto _ : state) {
        auto lookup = zarev::wb::buildTransactionMergeLookup(f.state);
        benchmark::DoNotOptimize(lookup.records.data());
        state.PauseTiming();
        lookup = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kStored));
}
BENCHMARK(BM_buildTransactionMergeLookup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
