// Atomic replacement cost for files of the sizes the Host writes.
#include "host/storage/atomic_write.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void BM_WriteFileAtomically(benchmark::State& state) {
    namespace fs = std::filesystem;
    // The folder name includes the process id, so concurrent runs write to different folders.
    const fs::path folder = fs::temp_directory_path() / ("zarev-bench-write-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // One buffer of range(0) bytes is built outside the loop and written on every iteration.
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        // Every iteration replaces the same target path, so each write after the first one
        // overwrites an existing file.
        zarev::host::writeFileAtomically(folder / "target.bin", bytes, "benchmark file");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    fs::remove_all(folder);
}
// Measured at 1 MiB and 100 MiB.
BENCHMARK(BM_WriteFileAtomically)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
