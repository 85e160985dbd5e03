/*
 * Produces synthetic transfer records from one seeded Random, so the same shape and seed give the
 * same records. A Builder first draws token contract lists. generateGraphTransactions then spreads
 * hubs and core addresses round-robin over seven networks and appends records in three passes: hub
 * leaves, peel chains, then core trading with swaps and repeated rows, until the target count is
 * reached. Every record goes through Builder::transfer, which fills the token, amount and index
 * fields by network kind. generateGraphWorkspaceState wraps the normalised records in a State with
 * datasets, labels, hidden entries and manual nodes.
 */
#include "graph_generator.h"
#include "bench_random.h"

#include "workbench/domain/transaction_records.h"
#include "workbench/utils/times.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <string_view>

namespace zarev::bench {

namespace {

using wb::TransactionRecord;

struct Network {
    std::string_view key;
    std::string_view label;
    std::string_view nativeSymbol;
};

// The position in this array is the network index. kTron and kBitcoin must point at those entries,
// and networkOf spreads addresses over all seven by index modulo the array size.
constexpr std::array<Network, 7> kNetworks = {{
    {"ethereum", "ETH", "ETH"},
    {"bsc", "BSC", "BNB"},
    {"polygon", "POL", "POL"},
    {"base", "BASE", "ETH"},
    {"arbitrum", "ARB", "ETH"},
    {"tron", "TRX", "TRX"},
    {"bitcoin", "BTC", "BTC"},
}};
constexpr std::size_t kTron = 5;
constexpr std::size_t kBitcoin = 6;
constexpr std::size_t kEvmTokenCount = 60;

struct Address {
    std::string text;
    std::size_t network = 0;
};

// Address format by network: Tron gets T plus 33 base58 characters, Bitcoin gets bc1q plus 38
// bech32 characters, and every other index gets 0x plus 40 hex characters.
std::string makeAddress(Random& random, std::size_t network) {
    if (network == kTron) return "T" + random.chars(kBase58, 33);
    if (network == kBitcoin) return "bc1q" + random.chars(kBech32, 38);
    return "0x" + random.chars(kHex, 40);
}

// The integer part is drawn under 500, or under 100000 one time in five. The fraction has up to
// min(decimals, 8) random digits with trailing zeros removed, so digits 120 become .12. When the
// fraction vanishes and the integer is 0, the result becomes 1, so the text never reads 0. For
// example, integer 0 with digits 500 gives 0.5.
std::string amountText(Random& random, int decimals) {
    std::string integer = std::to_string(random.below(random.chance(0.2) ? 100000 : 500));
    std::string fraction;
    const int digits = static_cast<int>(random.below(static_cast<std::uint64_t>(std::min(decimals, 8)) + 1));
    for (int i = 0; i < digits; ++i) fraction.push_back(static_cast<char>('0' + random.below(10)));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty()) return integer == "0" ? "1" : integer;
    return integer + "." + fraction;
}

class Builder {
public:
    Builder(Random& random, std::vector<TransactionRecord>& out) : random_(random), out_(out) {}

    // Draws a uniform time over the span from kStartMs and truncates it to whole seconds:
    // 1234567.8 ms becomes 1234000 ms.
    double nextTime() { return std::floor((kStartMs + random_.unit() * kSpanMs) / 1000) * 1000; }

    // One transfer from `from` to `to` inside the transaction `hash`.
    TransactionRecord& transfer(const Address& from, const Address& to, const std::string& hash, double timeMs,
                                int leg) {
        const Network& network = kNetworks[from.network];
        TransactionRecord& r = out_.emplace_back();
        r.datasetId = static_cast<std::int64_t>(1 + random_.below(8));
        // The id uses the size after the append, so the first record is g:1 and each id is the
        // record's one-based position.
        r.id = "g:" + std::to_string(out_.size());
        r.chain = std::string(network.label);
        r.networkKey = std::string(network.key);
        r.sourceType = "csv";
        r.sourceProvider = "csv";
        r.fromAddress = from.text;
        r.toAddress = to.text;
        r.txHash = hash;
        r.timeMs = timeMs;
        // Bitcoin records carry BTC with up to 8 decimals and the leg as txIndex. Only legs above
        // 0 may be flagged as likely change, at 30%.
        if (from.network == kBitcoin) {
            r.token = "BTC";
            r.valueExact = amountText(random_, 8);
            r.txIndex = std::to_string(leg);
            if (leg > 0 && random_.chance(0.3)) {
                r.changeLikely = true;
                r.changeConfidence = 1;
                r.changeReason = "address reuse";
            }
            return r;
        }
        const bool older = random_.chance(0.08);  // an older export without indexes
        if (random_.chance(0.7)) {
            const std::size_t token = random_.skewed(kEvmTokenCount);
            const std::string symbol = "TK" + std::to_string(token);
            r.token = symbol;
            r.tokenSymbol = symbol;
            if (from.network == kTron) {
                r.tokenCanonical = tronTokens_[token];
                r.tokenAddress = tronTokens_[token];
            } else {
                r.tokenCanonical = evmTokens_[token];
                r.tokenAddress = evmTokens_[token];
            }
            r.valueExact = amountText(random_, 6);
            // Each leg gets its own block of three log indexes (leg 0 gives 0 to 2, leg 1 gives 3
            // to 5), so the legs of one hash stay distinct.
            if (!older) r.logIndex = std::to_string(leg * 3 + static_cast<int>(random_.below(3)));
        } else {
            r.token = std::string(network.nativeSymbol);
            r.valueExact = amountText(random_, 18);
            if (!older && leg > 0) r.txIndex = std::to_string(leg);
        }
        return r;
    }

    std::string hashFor(std::size_t network) {
        return network == kTron || network == kBitcoin ? random_.chars(kHex, 64) : "0x" + random_.chars(kHex, 64);
    }

    void tokens() {
        for (std::size_t i = 0; i < kEvmTokenCount; ++i) {
            evmTokens_.push_back("0x" + random_.chars(kHex, 40));
            tronTokens_.push_back("T" + random_.chars(kBase58, 33));
        }
    }

private:
    static constexpr double kStartMs = 1640995200000.0;  // 2022-01-01
    static constexpr double kSpanMs = 2.5 * 365 * 86400000.0;
    Random& random_;
    std::vector<TransactionRecord>& out_;
    std::vector<std::string> evmTokens_;
    std::vector<std::string> tronTokens_;
};

}  // namespace

std::vector<TransactionRecord> generateGraphTransactions(const GraphWorkspaceShape& shape, std::uint64_t seed) {
    Random random(seed);
    std::vector<TransactionRecord> raw;
    raw.reserve(shape.transactions + 16);
    Builder builder(random, raw);
    builder.tokens();

    const auto networkOf = [&](std::size_t i) { return i % kNetworks.size(); };
    std::vector<Address> hubs;
    for (std::size_t i = 0; i < shape.hubs; ++i) hubs.push_back({makeAddress(random, networkOf(i)), networkOf(i)});
    // The core, kept per network so that every transfer stays on one network.
    std::array<std::vector<Address>, kNetworks.size()> core;
    for (std::size_t i = 0; i < shape.coreAddresses; ++i) {
        const std::size_t n = networkOf(i);
        core[n].push_back({makeAddress(random, n), n});
    }

    // Hub leaves: one to three transfers each, to or from their hub.
    for (const Address& hub : hubs) {
        // The target is checked per leaf, not per transfer, so the last leaf may run past it.
        for (std::size_t l = 0; l < shape.leavesPerHub && raw.size() < shape.transactions; ++l) {
            const Address leaf{makeAddress(random, hub.network), hub.network};
            const bool deposit = random.chance(0.6);
            // A leaf usually makes 1 to 3 transfers; one leaf in ten draws from 1 to 8. All of a
            // leaf's transfers go the same way, and each gets its own hash and time.
            const int transfers = 1 + static_cast<int>(random.below(random.chance(0.1) ? 8 : 3));
            for (int t = 0; t < transfers; ++t) {
                builder.transfer(deposit ? leaf : hub, deposit ? hub : leaf, builder.hashFor(hub.network),
                                 builder.nextTime(), 0);
            }
        }
    }
    // Peel chains: each hop forwards most of the funds to a fresh address.
    for (std::size_t c = 0; c < shape.chains && raw.size() < shape.transactions; ++c) {
        // c*3+1 walks the networks as 1, 4, 0, 3, 6, 2, 5, so the chains rotate over all seven
        // networks.
        const std::size_t n = networkOf(c * 3 + 1);
        Address current = core[n][random.below(core[n].size())];
        double time = builder.nextTime();
        for (std::size_t hop = 0; hop < shape.chainLength; ++hop) {
            const Address next{makeAddress(random, n), n};
            builder.transfer(current, next, builder.hashFor(n), time, 0);
            // Unlike nextTime, hop times only increase, by 1 to 600 minutes each, so a chain reads
            // forward in time.
            time += 60000 * static_cast<double>(1 + random.below(600));
            current = next;
        }
        // The exit hub is drawn from all hubs. The final transfer is made only when that hub
        // shares the chain's network; otherwise the chain just ends at its last fresh address.
        const Address& exit = hubs[random.below(hubs.size())];
        if (exit.network == n) builder.transfer(current, exit, builder.hashFor(n), time, 0);
    }
    // The core trades with a few regular counterparties each and with the
    // hubs; a fifth of the transactions are swaps of two to four transfers
    // under one hash; a few rows come twice (the same movement exported twice).
    constexpr std::size_t kPartners = 8;
    while (raw.size() < shape.transactions) {
        const std::size_t n = random.below(kNetworks.size());
        const auto& pool = core[n];
        const auto hubOf = [&]() -> const Address* {
            // Counts the hubs whose index is congruent to n modulo 7. With 40 hubs, n = 4 gives
            // (40 + 2) / 7 = 6 (hubs 4, 11, ..., 39) and n = 5 gives 5. A network without hubs
            // gets nullptr. Since h modulo 7 equals n, a chosen hub is always on the transaction's
            // network.
            const std::size_t perNetwork = (shape.hubs + kNetworks.size() - 1 - n) / kNetworks.size();
            if (perNetwork == 0) return nullptr;
            const std::size_t h = n + kNetworks.size() * random.below(perNetwork);
            return h < hubs.size() ? &hubs[h] : nullptr;
        };
        const std::size_t self = random.skewed(pool.size());
        const auto partnerOf = [&](std::size_t who) -> const Address& {
            // Partners are fixed per address: a hash of the address number and the slot.
            const std::size_t slot = random.skewed(kPartners);
            // The partner index depends only on who and the slot, so an address has at most
            // kPartners distinct partners and keeps meeting the same ones. A hit on itself moves
            // one place on; in a pool of one it still lands on itself, which the check below
            // skips.
            const std::size_t partner = (who * 2654435761u + slot * 40503u + 7) % pool.size();
            return pool[partner == who ? (partner + 1) % pool.size() : partner];
        };
        const std::string hash = builder.hashFor(n);
        const double time = builder.nextTime();
        const int legs = random.chance(0.2) ? 2 + static_cast<int>(random.below(3)) : 1;
        std::size_t current = self;
        for (int leg = 0; leg < legs && raw.size() < shape.transactions; ++leg) {
            const Address& from = pool[current];
            const Address* to = &partnerOf(current);
            if (random.chance(0.15)) {
                if (const Address* hub = hubOf()) to = hub;
            }
            // A leg that would go to its own sender produces no record, so the swap ends up with
            // fewer legs.
            if (to->text == from.text) continue;
            TransactionRecord& r = builder.transfer(from, *to, hash, time, leg);
            if (random.chance(0.01) && raw.size() < shape.transactions) {
                TransactionRecord copy = r;
                // The copy's number is its one-based position, which keeps later g: ids unique:
                // after g:10 the copy is g:11:again and the next record is g:12.
                copy.id = "g:" + std::to_string(raw.size() + 1) + ":again";
                raw.push_back(std::move(copy));
            }
            // The next leg of a swap starts where this one ended, when that is core.
            if (to >= pool.data() && to < pool.data() + pool.size()) current = static_cast<std::size_t>(to - pool.data());
        }
    }
    raw.resize(shape.transactions);
    return wb::normalizeTransactionRecords(raw);
}

wb::State generateGraphWorkspaceState(const GraphWorkspaceShape& shape, std::uint64_t seed) {
    wb::State state;
    state.transactions = generateGraphTransactions(shape, seed);
    for (std::int64_t id = 1; id <= 8; ++id) {
        wb::DatasetRecord dataset;
        dataset.id = id;
        dataset.name = "export-" + std::to_string(id) + ".csv";
        dataset.color = "#3366cc";
        state.datasets.push_back(dataset);
    }
    state.meta.nextDatasetId = 9;
    wb::refreshGlobalTimeBounds(state);

    // Labels on every hundredth sender, a few hidden nodes and flows, a few
    // manual nodes.
    for (std::size_t i = 0; i < state.transactions.size(); i += 100) {
        const auto& tx = state.transactions[i];
        state.labels.insert_or_assign(tx.from.str(), "Label " + std::to_string(i));
        // Multiples of 5000 are also multiples of 100, so these CSV labels go on the receivers of
        // rows whose senders were just labelled.
        if (i % 5000 == 0) state.csvLabels.insert_or_assign(tx.to.str(), "Imported " + std::to_string(i));
    }
    // Starting at 7 and stepping by 50,000 gives positions 7, 50007 and so on. Each position hides
    // the receiver of one row and the flow of the row after it.
    for (std::size_t i = 7; i < state.transactions.size(); i += 50'000) {
        const auto& tx = state.transactions[i];
        state.hiddenNodes.insert_or_assign(tx.to.str(), wb::HiddenNode{"2026-01-01T00:00:00.000Z", "user-delete"});
        const auto& other = state.transactions[i + 1];
        wb::HiddenEdgeRule rule;
        rule.from = other.from.str();
        rule.to = other.to.str();
        rule.deletedAt = "2026-01-01T00:00:00.000Z";
        state.hiddenEdgeRules.insert_or_assign(rule.from + "->" + rule.to, rule);
    }
    for (int i = 0; i < 5; ++i) {
        state.manualNodes.insert_or_assign("ethereum:0x" + std::string(39, '0') + std::to_string(i),
                                           wb::ManualNode{"2026-01-01T00:00:00.000Z", "manual"});
    }
    return state;
}

}  // namespace zarev::bench
