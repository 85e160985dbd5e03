// The CSV parser on files of the largest size the import accepts (25 MiB):
// explorer exports of about 100,000 wide quoted rows, and 250,000 short rows.
#include "csv_generator.h"

#include "workbench/import/csv_parser.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using zarev::bench::GeneratedCsv;

void BM_parseCsvRecords(benchmark::State& state, const GeneratedCsv& (*file)()) {
    const GeneratedCsv& csv = file();
    if (zarev::wb::parseCsvRecords(csv.text).rowCount() != csv.dataRows) {
        state.SkipWithError("parsed row count differs from the generated one");
        return;
    }
    for (auto _ : state) {
        zarev::wb::CsvParseResult parsed = zarev::wb::parseCsvRecords(csv.text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv.text.size()));
    state.counters["rows"] = static_cast<double>(csv.dataRows);
    state.counters["fileMiB"] = static_cast<double>(csv.text.size()) / 1048576.0;
}
BENCHMARK_CAPTURE(BM_parseCsvRecords, explorer, &zarev::bench::cachedExplorerCsv)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_parseCsvRecords, short_rows, &zarev::bench::cachedShortRowCsv)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
