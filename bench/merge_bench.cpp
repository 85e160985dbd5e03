// Merging the largest import into the largest workspace: 250,000 incoming
// candidates against 500,000 stored transactions, some of them hidden.
#include "transaction_generator.h"

#include "workbench/core/state.h"
#include "workbench/domain/transaction_merge.h"
#include "workbench/domain/transaction_visibility.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

double peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The whole plan: index upgrades, the lookup of the stored records, every
// classification and the batch's own duplicates. Releasing the plan is not timed.
void BM_analyzeIncomingTransactionBatch(benchmark::State& state) {
    const MergeFixture& f = fixture();
    const double fixturePeak = peakMemoryMiB();
    zarev::wb::TransactionMergeStats stats;
    for (auto _ : state) {
        auto plan = zarev::wb::analyzeIncomingTransactionBatch(f.state, f.batch.candidates);
        benchmark::DoNotOptimize(plan.classifications.data());
        stats = plan.stats;
        state.PauseTiming();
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
}
BENCHMARK(BM_analyzeIncomingTransactionBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
