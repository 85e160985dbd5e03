// Writing and loading the workspace snapshot of a large workspace: full
// transaction records, 20,000 node positions, and the other collections at a
// realistic size. Two sizes: about 100 MB of snapshot text, and the largest
// workspace the product accepts (500,000 transactions).
//   zarev_bench --benchmark_filter=ProjectSnapshot --benchmark_repetitions=5
#include "workbench/core/state.h"
#include "workbench/project/project_load.h"
#include "workbench/project/project_snapshot.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

using namespace zarev::wb;

// About 100 MB of snapshot text.
constexpr std::int64_t kHundredMegabytes = 45000;
// The second size, passed as the benchmark argument and used as the fixture key, like
// kHundredMegabytes.
constexpr std::int64_t kLargest = 500000;
// Size of the address pool and of the node position map; the first 200 addresses also serve as
// hubs.
constexpr int kPositions = 20000;

// One generator draw per digit, using its low four bits.
std::string hex(std::mt19937_64& rng, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<std::size_t>(digits));
    for (int i = 0; i < digits; ++i) out.push_back(kDigits[rng() & 15]);
    return out;
}

// key prefixes node ids and becomes networkKey; chain is stored as the record's chain.
struct Network {
    const char* key;
    const char* chain;
};
// Transaction i uses network i % 6, so all six networks are used equally.
constexpr Network kNetworks[] = {{"ethereum", "ETH"}, {"base", "BASE"},  {"arbitrum", "ARB"},
                                 {"polygon", "POL"},  {"bsc", "BSC"},    {"optimism", "OP"}};

// Records as a load leaves them: EVM token and native transfers between a
// pool of addresses with hubs, each with its canonical operation.
State largeWorkspace(std::int64_t transactions) {
    // Fixed seed, and the addresses are drawn first, so both sizes share one 20,000-address pool
    // and the smaller workspace's transactions are the first 45,000 of the larger one's.
    std::mt19937_64 rng(20240501);
    State state;
    std::vector<std::string> addresses;
    for (int i = 0; i < kPositions; ++i) addresses.push_back("0x" + hex(rng, 40));
    // The third token has no address: its records become native transfers, and its canonical name
    // falls back to the symbol.
    const std::string tokens[][2] = {{"USDT", "0xdac17f958d2ee523a2206206994597c13d831ec7"},
                                     {"USDC", "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"},
                                     {"ETH", ""}};
    for (int d = 1; d <= 4; ++d) {
        DatasetRecord dataset;
        dataset.id = d;
        dataset.name = "export-" + std::to_string(d) + ".csv";
        dataset.color = "#3a86ff";
        dataset.importedAt = "2024-05-01T10:00:00.000Z";
        // Each of the four datasets claims a quarter of the rows, e.g. 11,250 for 45,000
        // transactions, and an eighth of them per listed token.
        dataset.rowsTotal = dataset.rowsValid = transactions / 4;
        dataset.tokenCounts = {{"USDT", transactions / 8}, {"ETH", transactions / 8}};
        dataset.sourceType = dataset.sourceProvider = "csv";
        dataset.networkKey = "ethereum";
        state.datasets.push_back(dataset);
    }
    state.transactions.reserve(static_cast<std::size_t>(transactions));
    // Transactions with i % 3 == 0 send from a hub, and they are also the ones using tokens[0].
    std::uniform_int_distribution<int> hub(0, 199);
    std::uniform_int_distribution<int> any(0, kPositions - 1);
    for (std::int64_t i = 0; i < transactions; ++i) {
        const Network& network = kNetworks[i % 6];
        const auto& token = tokens[i % 3];
        TransactionRecord tx;
        // The dataset cycles from 1 to 4, and the id joins it with i, so ids are unique.
        tx.datasetId = 1 + i % 4;
        tx.id = std::to_string(tx.datasetId) + ":" + std::to_string(i);
        tx.fromAddress = addresses[i % 3 == 0 ? hub(rng) : any(rng)];
        tx.toAddress = addresses[any(rng)];
        tx.from = tx.fromNodeId = std::string(network.key) + ":" + tx.fromAddress;
        tx.to = tx.toNodeId = std::string(network.key) + ":" + tx.toAddress;
        tx.token = tx.tokenSymbol = tx.tokenDisplay = token[0];
        tx.tokenCanonical = token[1].empty() ? token[0] : token[1];
        tx.tokenAddress = tx.mint = token[1];
        const std::uint64_t units = rng() % 100000000000ULL;
        // The integer part is units / 1,000,000 and the six fraction digits are 100000 + units %
        // 100000; units = 12,345,678,901 gives "12345.178901".
        tx.valueExact = std::to_string(units / 1000000) + "." + std::to_string(100000 + units % 100000);
        tx.value = std::stod(tx.valueExact);
        tx.valueDecimals = 6;
        // Times spread over 120,000,000,000 ms after a fixed start.
        tx.timeMs = 1600000000000.0 + static_cast<double>(rng() % 120000000000ULL);
        tx.txHash = "0x" + hex(rng, 64);
        tx.chain = network.chain;
        tx.chainCode = "evm";
        tx.networkKey = network.key;
        tx.sourceType = tx.sourceProvider = "csv";
        // Log index 0 to 399, parsed back into operationOrder so the two agree.
        tx.logIndex = std::to_string(rng() % 400);
        tx.operationOrder = static_cast<std::int64_t>(std::stoll(tx.logIndex));
        // The canonical operation repeats the record's fields, keeping plain addresses in from and
        // to and the network-prefixed ids in fromNodeId and toNodeId.
        CanonicalOperation op;
        op.chainCode = "evm";
        op.networkKey = network.key;
        op.txHash = tx.txHash;
        op.operationId = tx.logIndex;
        op.operationOrder = tx.operationOrder;
        op.from = tx.fromAddress;
        op.to = tx.toAddress;
        op.fromNodeId = tx.from;
        op.toNodeId = tx.to;
        op.asset.type = token[1].empty() ? "native" : "token";
        op.asset.symbol = token[0];
        op.asset.address = token[1];
        op.asset.canonical = tx.tokenCanonical;
        op.asset.decimals = 6;
        op.amount.exact = tx.valueExact;
        op.amount.value = tx.value;
        op.amount.decimals = 6;
        op.operationType = token[1].empty() ? "native_transfer" : "token_transfer";
        op.source.kind = token[1].empty() ? "transaction_value" : "event_log";
        op.source.provider = "csv";
        op.source.rawId = tx.logIndex;
        op.timestampMs = tx.timeMs;
        tx.operation = op;
        state.transactions.push_back(std::move(tx));
    }
    std::uniform_real_distribution<double> coordinate(-5000, 5000);
    // Every address gets a position; every tenth (2,000) also gets chain and network entries, and
    // every fiftieth (400) is hidden.
    for (int i = 0; i < kPositions; ++i) {
        const std::string id = std::string(kNetworks[i % 6].key) + ":" + addresses[i];
        state.nodePositions[id] = {coordinate(rng), coordinate(rng)};
        if (i % 10 == 0) state.nodeChains[id] = "evm";
        if (i % 10 == 0) state.nodeNetworks[id] = kNetworks[i % 6].key;
        if (i % 50 == 0) state.hiddenNodes[id] = {"2024-05-02T00:00:00.000Z", "noise"};
    }
    // The next id after the four datasets above.
    state.meta.nextDatasetId = 5;
    state.meta.totalRows = transactions;
    return state;
}

// One workspace and its snapshot text per size, built once.
struct Fixture {
    State state;
    // The serialized state, used as input to the load benchmark and as the reported size.
    std::string text;
};

// Built lazily, outside the timed loop, on the first benchmark that asks for a size; std::map
// keeps references to earlier entries valid when later sizes are added.
Fixture& fixture(std::int64_t transactions) {
    static std::map<std::int64_t, Fixture> fixtures;
    auto it = fixtures.find(transactions);
    if (it == fixtures.end()) {
        Fixture f{largeWorkspace(transactions), {}};
        f.text = serializeWorkspaceSnapshot(f.state);
        it = fixtures.emplace(transactions, std::move(f)).first;
    }
    return it->second;
}

// Bytes processed counts the snapshot text once per iteration in both benchmarks, so serialize and
// load rates share units.
void reportSize(benchmark::State& bench, const Fixture& f) {
    bench.counters["transactions"] = static_cast<double>(f.state.transactions.size());
    bench.counters["snapshot_MB"] = static_cast<double>(f.text.size()) / 1e6;
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * static_cast<std::int64_t>(f.text.size()));
}

void BM_serializeWorkspaceSnapshot(benchmark::State& bench) {
    Fixture& f = fixture(bench.range(0));
    for (auto _ : bench) {
        std::string text = serializeWorkspaceSnapshot(f.state);
        benchmark::DoNotOptimize(text.data());
    }
    reportSize(bench, f);
}

void BM_loadProjectFromJson(benchmark::State& bench) {
    Fixture& f = fixture(bench.range(0));
    // Fetched once, outside the timed loop.
    const LoadProjectOptions options = workspaceSwitchLoadOptions();
    for (auto _ : bench) {
        // A fresh State each iteration, so every load starts from empty.
        State target;
        loadProjectFromJson(target, f.text, options);
        benchmark::DoNotOptimize(target.transactions.data());
        bench.PauseTiming();
        // Checked while paused; a count mismatch marks the run as failed.
        if (target.transactions.size() != f.state.transactions.size()) bench.SkipWithError("records lost on load");
        { State discard = std::move(target); }
        bench.ResumeTiming();
    }
    reportSize(bench, f);
}

// Each benchmark runs once per size and is timed in real time.
BENCHMARK(BM_serializeWorkspaceSnapshot)->Arg(kHundredMegabytes)->Arg(kLargest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_loadProjectFromJson)->Arg(kHundredMegabytes)->Arg(kLargest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
