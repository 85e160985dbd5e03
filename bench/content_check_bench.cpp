// The Host's content check of an investigation file of nearly the largest size
// accepted (100 MiB): every workspace snapshot inside it is checked too.
#include "investigation_generator.h"

#include "host/storage/host_error.h"
#include "host/storage/investigation_content.h"

#include <benchmark/benchmark.h>

namespace {

void BM_CheckInvestigationContent(benchmark::State& state) {
    const std::string& file = zarev::bench::cachedInvestigationFile();
    try {
        zarev::host::checkInvestigationContent(file);
    } catch (const zarev::host::HostError& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        zarev::host::checkInvestigationContent(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.counters["fileMiB"] = static_cast<double>(file.size()) / 1048576.0;
}
BENCHMARK(BM_CheckInvestigationContent)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
