// Opening and saving an investigation file just under the 100 MiB limit:
// read or write, every content check, and the record handed back.
// Run one benchmark per process to read its own peak memory:
//   zarev_bench --benchmark_filter=BM_OpenInvestigation
#include "host/storage/investigation_file.h"
#include "investigation_generator.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace zarev::host;

constexpr std::size_t kTargetBytes = kInvestigationFileLimit - 256 * 1024;

// The generated investigation, written once per machine by a child process so
// the generator's memory never counts towards the benchmark's peak.
fs::path generatedInvestigation() {
    static const fs::path folder = [] {
        const fs::path dir = fs::temp_directory_path() / "zarev-bench" / ("investigation-" + std::to_string(kTargetBytes));
        const fs::path file = dir / kInvestigationFileName;
        if (!fs::exists(file)) {
            fs::create_directories(dir);
            const pid_t pid = ::fork();
            if (pid == 0) {
                const std::string text = zarev::bench::generateInvestigationFile(kTargetBytes);
                std::ofstream(dir / ".generating", std::ios::binary) << text;
                fs::rename(dir / ".generating", file);
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        return dir;
    }();
    return folder;
}

double peakRssMiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void reportMemory(benchmark::State& state, std::uintmax_t fileBytes) {
    const double fileMiB = static_cast<double>(fileBytes) / 1048576.0;
    state.counters["file_MiB"] = fileMiB;
    state.counters["peak_rss_MiB"] = peakRssMiB();
    state.counters["peak_per_file"] = peakRssMiB() / fileMiB;
}

void BM_OpenInvestigation(benchmark::State& state) {
    const fs::path folder = generatedInvestigation();
    for (auto _ : state) {
        AuthorizedInvestigationRoots roots;
        boost::json::value record = toJson(openInvestigation(roots, folder.string()));
        benchmark::DoNotOptimize(record);
    }
    reportMemory(state, fs::file_size(folder / kInvestigationFileName));
}
BENCHMARK(BM_OpenInvestigation)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveInvestigation(benchmark::State& state) {
    const fs::path source = generatedInvestigation() / kInvestigationFileName;
    std::string text(fs::file_size(source), '\0');
    std::ifstream(source, std::ios::binary).read(text.data(), static_cast<std::streamsize>(text.size()));
    const fs::path target = fs::temp_directory_path() / "zarev-bench" / "save-target";
    fs::create_directories(target);
    AuthorizedInvestigationRoots roots;
    roots.authorizeRoot(target.string());
    for (auto _ : state) {
        InvestigationRecord record = saveInvestigation(roots, target.string(), text);
        benchmark::DoNotOptimize(record);
    }
    reportMemory(state, text.size());
    fs::remove_all(target);
}
BENCHMARK(BM_SaveInvestigation)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
