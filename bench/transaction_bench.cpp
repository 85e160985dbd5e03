// Transaction records at the largest workspace size (500,000): loading the
// stored list of a project snapshot, and building every identity key family
// the merge lookup indexes.
#include "transaction_generator.h"

#include "workbench/domain/identity_keys.h"
#include "workbench/domain/transaction_records.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRecords = 500'000;
constexpr std::uint64_t kSeed = 20240611;

const std::vector<zarev::wb::TransactionRecord>& storedRecords() {
    static const auto records = zarev::bench::generateStoredTransactions(kRecords, kSeed);
    return records;
}

const std::string& storedJsonText() {
    static const std::string text = zarev::bench::storedTransactionsJson(storedRecords());
    return text;
}

// The parsed list, as the snapshot loader hands it over: parsed into one
// arena, as the loader parses snapshots.
const boost::json::value& storedJson() {
    static boost::json::monotonic_resource arena;
    static const boost::json::value value = boost::json::parse(storedJsonText(), &arena);
    return value;
}

double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Loading the stored list: every record normalised, ids checked and the
// operation rebuilt over the stored one. Releasing the result and its
// fingerprint are not timed. `cpuMs` is the CPU time of all the threads of
// the load (its helpers and the system's page clearing included), which is
// less disturbed than the wall time when other work shares the cores.
void BM_normalizeTransactionRecords(benchmark::State& state) {
    const boost::json::value& json = storedJson();
    double fingerprint = 0;
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuMs();
        auto records = zarev::wb::normalizeTransactionRecords(json);
        benchmark::DoNotOptimize(records.data());
        cpuMs += processCpuMs() - cpuStart;
        state.PauseTiming();
        fingerprint = zarev::bench::transactionRecordsFingerprint(records);
        records = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
    state.counters["fingerprint"] = fingerprint;
    state.counters["cpuMs"] = cpuMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_normalizeTransactionRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// Per stored record: the descriptor, the canonical key, the operation
// identity, the lookup keys, the metadata-agnostic keys and the
// cross-network keys, into reused buffers.
void BM_buildTransactionIdentityKeys(benchmark::State& state) {
    const auto& records = storedRecords();
    const auto use = static_cast<zarev::wb::IdentityKeyUse>(state.range(0));
    zarev::wb::TransactionIdentityKeys keys;
    const zarev::wb::TransactionIdentityOptions options;
    std::size_t total = 0;
    for (auto _ : state) {
        for (const auto& record : records) {
            zarev::wb::buildTransactionIdentityKeys(record, options, use, keys);
            total += keys.identityKeys.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
    state.counters["keysPerRecord"] = static_cast<double>(total) / static_cast<double>(state.iterations() * records.size());
}
BENCHMARK(BM_buildTransactionIdentityKeys)
    ->ArgName("incoming")
    ->Arg(static_cast<int>(zarev::wb::IdentityKeyUse::Stored))
    ->Arg(static_cast<int>(zarev::wb::IdentityKeyUse::Incoming))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same keys kept as separate strings, as a lookup that stores them would.
void BM_getTransactionIdentityLookupKeys(benchmark::State& state) {
    const auto& records = storedRecords();
    std::size_t total = 0;
    for (auto _ : state) {
        for (const auto& record : records) total += zarev::wb::getTransactionIdentityLookupKeys(record).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_getTransactionIdentityLookupKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
