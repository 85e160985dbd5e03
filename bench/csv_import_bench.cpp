// The whole CSV import of a generated explorer export into a new workspace:
// parse, detect the mapping, preview (candidates and merge plan), apply
// (dataset, records, node styles), rebuild and lay out the graph, and write
// the workspace snapshot that the save stores. 40,000 rows is the end-to-end
// goal; the largest accepted files (25 MiB of explorer rows, 250,000 short
// rows) show the cost per row at the limits.
#include "csv_generator.h"

#include "workbench/core/state.h"
#include "workbench/features/csv_import.h"
#include "workbench/import/csv_parser.h"
#include "workbench/project/project_snapshot.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using zarev::bench::GeneratedCsv;

const GeneratedCsv& explorer40k() {
    // Explorer rows are about 275 bytes.
    static const GeneratedCsv csv = zarev::bench::generateExplorerCsv(40000 * 275 + 200);
    return csv;
}

void BM_importCsvPipeline(benchmark::State& state, const GeneratedCsv& (*file)()) {
    const GeneratedCsv& csv = file();
    std::size_t created = 0;
    std::size_t snapshotBytes = 0;
    for (auto _ : state) {
        zarev::wb::State workspace;
        zarev::wb::CsvImportRequest request;
        request.mode = "replace";
        request.fileName = "explorer-export.csv";
        request.fallbackNetwork = "ethereum";
        zarev::wb::CsvImportOutcome outcome =
            zarev::wb::importCsvRows(workspace, zarev::wb::parseCsvRecords(csv.text), request);
        if (!outcome.ok) {
            state.SkipWithError(outcome.errorStatus.c_str());
            return;
        }
        const std::string snapshot = zarev::wb::serializeWorkspaceSnapshot(workspace);
        created = static_cast<std::size_t>(outcome.result.createdCount);
        snapshotBytes = snapshot.size();
        benchmark::DoNotOptimize(snapshot.data());
        state.PauseTiming();
        { zarev::wb::State discard = std::move(workspace); }
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(csv.dataRows);
    state.counters["records"] = static_cast<double>(created);
    state.counters["snapshotMiB"] = static_cast<double>(snapshotBytes) / 1048576.0;
}
BENCHMARK_CAPTURE(BM_importCsvPipeline, explorer_40k, &explorer40k)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_importCsvPipeline, explorer_25MiB, &zarev::bench::cachedExplorerCsv)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_importCsvPipeline, short_rows_250k, &zarev::bench::cachedShortRowCsv)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
