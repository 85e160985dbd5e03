// Undo memory and the app-state envelope.
//
// BM_UndoMemory80Steps records 80 undo steps on a generated workspace snapshot
// of about 100 MB, with a small edit (a changed amount and an inserted hidden
// transaction entry) between steps, then undoes all 80 and checks the first
// text comes back exactly. Counters: the resident memory the steps added (peak
// and after), and the bytes the snapshot store holds. Run it alone to read its
// own peak:
//   zarev_bench --benchmark_filter=BM_UndoMemory80Steps
//
// BM_EnvelopeCommit builds the envelope of 10 workspaces for a new generation,
// as every commit does: the active workspace is serialised from the state, the
// other nine are copied from their records. BM_EnvelopeAssemble only
// reassembles it (the active workspace cached). Argument: MiB per workspace.
#include "common/json_writer.h"
#include "workbench/core/scheduler.h"
#include "workbench/core/state.h"
#include "workbench/history/undo_history.h"
#include "workbench/project/project_load.h"
#include "workbench/workspaces/persistence_coordinator.h"
#include "workbench/workspaces/workspace_session.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace zarev::wb;

// Bytes per MiB, used to convert byte counts for the counters.
constexpr double kMiB = 1024.0 * 1024.0;

// Deterministic xorshift64* numbers.
class Random {
public:
    // Multiplies the seed and adds 1, so seed 0 still yields a non-zero state (an all-zero
    // xorshift state would stay zero).
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // n must be non-zero.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    std::string hex(std::size_t digits) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        out.reserve(digits);
        for (std::size_t i = 0; i < digits; ++i) out.push_back(kHex[below(16)]);
        return out;
    }

private:
    std::uint64_t state_;
};

// A workspace snapshot in the stored layout, of about `targetBytes`: EVM
// transfers between 6000 addresses with their node positions.
std::string workspaceSnapshot(std::size_t targetBytes, std::uint64_t seed) {
    Random random(seed);
    std::vector<std::string> addresses;
    // A pool of 6000 addresses that every transaction endpoint is drawn from.
    for (int i = 0; i < 6000; ++i) addresses.push_back("0x" + random.hex(40));
    zarev::JsonWriter w;
    w.beginObject();
    w.key("version").integer(5);
    w.key("projectName").string("bench-" + std::to_string(seed) + ".json");
    w.key("settings").beginObject().key("showGrid").boolean(false).endObject();
    w.key("datasets").beginArray().endArray();
    w.key("transactions").beginArray();
    // Estimate of the nodePositions section, about 90 bytes per address, held back so the finished
    // text lands near targetBytes.
    const std::size_t positionsBytes = addresses.size() * 90;
    std::int64_t index = 0;
    std::int64_t time = 1700000000000;
    // Adds transactions until the text so far plus that estimate reaches the target.
    while (w.text().size() + positionsBytes < targetBytes) {
        const std::string& from = addresses[random.below(addresses.size())];
        const std::string& to = addresses[random.below(addresses.size())];
        const std::string hash = "0x" + random.hex(64);
        const std::string amount = std::to_string(random.below(100000)) + "." + std::to_string(random.below(1000000));
        // Times are in milliseconds and advance up to 600,000 ms (10 minutes) per transaction.
        time += static_cast<std::int64_t>(random.below(600000));
        w.beginObject();
        w.key("id").string("1:" + std::to_string(index++));
        w.key("datasetId").integer(1);
        w.key("txHash").string(hash);
        w.key("from").string("ethereum:" + from);
        w.key("to").string("ethereum:" + to);
        w.key("fromAddress").string(from);
        w.key("toAddress").string(to);
        w.key("token").string("USDT");
        w.key("tokenSymbol").string("USDT");
        w.key("valueExact").string(amount);
        w.key("value").number(std::stod(amount));
        w.key("timeMs").integer(time);
        w.key("chain").string("ETH");
        w.key("chainCode").string("evm");
        w.key("networkKey").string("ethereum");
        w.key("sourceType").string("csv");
        w.key("sourceProvider").string("etherscan");
        w.key("operation").beginObject();
        w.key("schemaVersion").integer(1);
        w.key("txHash").string(hash);
        w.key("operationId").string(hash + ":" + std::to_string(index));
        w.key("fromNodeId").string("ethereum:" + from);
        w.key("toNodeId").string("ethereum:" + to);
        w.key("amount").beginObject().key("exact").string(amount).endObject();
        w.endObject();
        w.endObject();
    }
    w.endArray();
    w.key("clusterLabels").beginObject().endObject();
    w.key("nodePositions").beginObject();
    for (const auto& address : addresses) {
        w.key("ethereum:" + address).beginObject();
        // Coordinates are 0.0..19999.9 in steps of 0.1.
        w.key("x").number(static_cast<double>(random.below(200000)) / 10.0);
        w.key("y").number(static_cast<double>(random.below(200000)) / 10.0);
        w.endObject();
    }
    w.endObject();
    w.key("hiddenTransactions").beginObject().endObject();
    w.key("view").beginObject().key("scale").integer(1).key("panX").integer(0).key("panY").integer(0).endObject();
    w.endObject();
    return w.take();
}

// A small edit, as one step of an analyst's work: an amount changed in
// place somewhere in the transactions and one entry added to the hidden
// transactions near the end.
void editSnapshot(std::string& text, int step, Random& random) {
    // Searches forward from a random start, leaving 1024 bytes of slack at the end. If no
    // valueExact follows that start, this step changes no amount.
    const std::size_t at = text.find("\"valueExact\":\"", random.below(text.size() - 1024));
    // Offset 14 is the length of "valueExact":" and so points at the first digit, which is
    // overwritten with '1'..'9'.
    if (at != std::string::npos) text[at + 14] = static_cast<char>('1' + step % 9);
    // Offset 22 is the length of "hiddenTransactions":{ and so points just after the brace. Each
    // step's entry is inserted there, in front of the earlier ones.
    const std::size_t hidden = text.rfind("\"hiddenTransactions\":{") + 22;
    text.insert(hidden, "\"tx:" + std::to_string(step) + "\":{\"primaryKey\":\"pk" + std::to_string(step) +
                            "\",\"reason\":\"duplicate\"},");
}

double peakRssMiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is read as KiB, so dividing by 1024 gives MiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB
}

double currentRssMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    // The second field of statm is resident pages, converted to MiB with the system page size.
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / kMiB;
}

// The workspace of the undo benchmark: its whole content is the text.
class TextWorkspace : public HistoryHost {
public:
    // Keeps a reference only, so the string must outlive the workspace.
    explicit TextWorkspace(std::string& document) : document_(document) {}
    // Capture returns a copy of the whole text and load overwrites it, so undo restores the text
    // exactly.
    std::string captureWorkspaceSnapshot() override { return document_; }
    void loadWorkspaceSnapshot(const std::string& snapshot) override { document_ = snapshot; }
    void writeLiveStateIntoActiveRecord() override {}

private:
    std::string& document_;
};

void BM_UndoMemory80Steps(benchmark::State& bench) {
    constexpr std::size_t kSnapshotBytes = 100 * 1000 * 1000;
    constexpr int kSteps = 80;
    for (auto _ : bench) {
        bench.PauseTiming();
        // Building the 100 MB snapshot happens while timing is paused.
        std::string document = workspaceSnapshot(kSnapshotBytes, 7);
        // Spare capacity lets all 80 inserts fit without reallocating the large buffer during
        // recording.
        document.reserve(document.size() + 64 * 1024);
        // Kept to check the result after every step has been undone.
        const std::string original = document;
        State state;
        state.workspaces.activeId = 1;
        TextWorkspace workspace(document);
        UndoHistory history(state, workspace);
        // The unedited text becomes the history's baseline, the state that undoing all steps must
        // return to.
        history.resetHistoryToCurrentState(document);
        Random random(11);
        ::malloc_trim(0);
        const double peakBefore = peakRssMiB();
        const double currentBefore = currentRssMiB();
        bench.ResumeTiming();

        // Timed separately so step_ms covers recording only.
        const auto recordStart = std::chrono::steady_clock::now();
        for (int step = 1; step <= kSteps; ++step) {
            editSnapshot(document, step, random);
            history.recordHistorySnapshot(document);
        }
        const double recordMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - recordStart).count();

        bench.PauseTiming();
        bench.counters["step_ms"] = recordMs / kSteps;
        ::malloc_trim(0);
        bench.counters["snapshot_MB"] = static_cast<double>(original.size()) / 1e6;
        bench.counters["undo_entries"] = static_cast<double>(history.undoStack().size());
        // The peak is a high-water mark that never falls, so this only shows growth beyond the
        // highest earlier point in the process.
        bench.counters["peak_rss_growth_MiB"] = peakRssMiB() - peakBefore;
        bench.counters["rss_growth_after_MiB"] = currentRssMiB() - currentBefore;
        bench.counters["store_MiB"] = static_cast<double>(history.store().usage().pieceBytes) / kMiB;

        const auto start = std::chrono::steady_clock::now();
        // Eighty undos, one per recorded step, should walk back to the baseline.
        for (int step = 0; step < kSteps; ++step) history.performUndoAction();
        const double undoMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        bench.counters["undo_ms_per_step"] = undoMs / kSteps;
        // A byte-for-byte comparison with the text taken before any edit.
        if (document != original) bench.SkipWithError("undo did not restore the first snapshot");
        bench.ResumeTiming();
    }
}
// One iteration, since each one generates and edits 100 MB.
BENCHMARK(BM_UndoMemory80Steps)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Ten workspaces of `mib` MiB each, the first active and loaded.
struct TenWorkspaces {
    // context is built from state and scheduler, which are declared before it and so constructed
    // first; the field order must keep them ahead of context.
    explicit TenWorkspaces(std::size_t mib) : context(state, scheduler) {
        session = std::make_unique<WorkspaceSession>(context);
        for (WorkspaceId id = 1; id <= 10; ++id) {
            WorkspaceRecord record;
            record.id = id;
            record.title = "Workspace " + std::to_string(id);
            // Each workspace id is used as its seed, so the ten snapshots differ.
            record.snapshot = workspaceSnapshot(mib * 1024 * 1024, static_cast<std::uint64_t>(id));
            bytes += record.snapshot.size();
            state.workspaces.items.push_back(std::move(record));
        }
        state.workspaces.activeId = 1;
        state.workspaces.nextId = 11;
        // Only the first snapshot is loaded into the live state, through the options used on a
        // workspace switch.
        loadProjectFromJson(state, std::string_view(state.workspaces.items[0].snapshot), workspaceSwitchLoadOptions());
        // The history baseline is reset after the load, so it matches the loaded workspace.
        session->history().resetHistoryToCurrentState();
    }

    State state;
    ManualScheduler scheduler;
    WorkbenchContext context;
    std::unique_ptr<WorkspaceSession> session;
    std::size_t bytes = 0;
};

void BM_EnvelopeCommit(benchmark::State& bench) {
    TenWorkspaces ten(static_cast<std::size_t>(bench.range(0)));
    PersistenceCoordinator& persistence = ten.session->persistence();
    // Clearing the metrics makes the counter below count only builds from the timed loop.
    ten.state.ui.persistenceMetrics.clear();
    std::size_t envelopeBytes = 0;
    for (auto _ : bench) {
        // Each iteration bumps to a new generation before capturing, as a commit does.
        const std::int64_t generation = persistence.bumpPersistenceGeneration();
        envelopeBytes = persistence.captureAppStorageSnapshotForGeneration(generation).size();
    }
    bench.counters["envelope_MB"] = static_cast<double>(envelopeBytes) / 1e6;
    // Snapshot builds recorded in the metrics, divided by the iteration count, giving builds per
    // commit.
    bench.counters["active_serialisations_per_commit"] =
        ten.state.ui.persistenceMetrics["workspaceSnapshotBuilds"] / static_cast<double>(bench.iterations());
    bench.SetBytesProcessed(static_cast<std::int64_t>(envelopeBytes) * bench.iterations());
}
// Measured at 1 and 10 MiB per workspace.
BENCHMARK(BM_EnvelopeCommit)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_EnvelopeAssemble(benchmark::State& bench) {
    TenWorkspaces ten(static_cast<std::size_t>(bench.range(0)));
    PersistenceCoordinator& persistence = ten.session->persistence();
    std::size_t envelopeBytes = 0;
    for (auto _ : bench) {
        // Builds the envelope without bumping the generation.
        const std::string envelope = persistence.buildAppStorageSnapshot();
        envelopeBytes = envelope.size();
        benchmark::DoNotOptimize(envelope.data());
    }
    bench.counters["envelope_MB"] = static_cast<double>(envelopeBytes) / 1e6;
    bench.SetBytesProcessed(static_cast<std::int64_t>(envelopeBytes) * bench.iterations());
}
BENCHMARK(BM_EnvelopeAssemble)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
