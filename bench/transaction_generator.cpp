/*
 * Generates synthetic transaction records for the benchmarks, with all randomness drawn from one
 * seeded Random, so the exact order of draws fixes every result. `generateStoredTransactions`
 * draws whole on-chain transactions until n raw records exist, truncates to n and normalises them.
 * Each transaction picks a network by share, addresses from per-network pools, and a token and
 * amount per network family. `generateIncomingBatch` builds a batch for dataset 21 that mixes
 * exact and altered copies of stored records with fresh transactions, then renumbers and
 * normalises it. The last two functions serialise records and reduce them to a fingerprint.
 */
#include "transaction_generator.h"
#include "bench_random.h"

#include "workbench/domain/identity_keys.h"
#include "workbench/domain/transaction_records.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string_view>

namespace zarev::bench {

namespace {

using wb::TransactionRecord;

// `share` is the weight `pickNetwork` gives the network. `label` becomes the record's chain and
// `nativeSymbol` the token of native legs.
struct Network {
    std::string_view key;
    std::string_view label;
    std::string_view nativeSymbol;
    double share;
};

// The shares add up to 1.00. An index i here is also the index into `AddressPools::pools`.
constexpr std::array<Network, 10> kNetworks = {{
    {"ethereum", "ETH", "ETH", 0.25},
    {"bsc", "BSC", "BNB", 0.10},
    {"polygon", "POL", "POL", 0.08},
    {"base", "BASE", "ETH", 0.06},
    {"arbitrum", "ARB", "ETH", 0.04},
    {"optimism", "OP", "ETH", 0.02},
    {"tron", "TRX", "TRX", 0.20},
    {"bitcoin", "BTC", "BTC", 0.12},
    {"solana", "SOL", "SOL", 0.08},
    {"xrp", "XRP", "XRP", 0.05},
}};

struct TokenInfo {
    std::string_view symbol;
    std::string_view address;  // empty for the native asset
    // `decimals` caps the number of fraction digits `amountText` may draw.
    int decimals;
};

constexpr TokenInfo kEvmTokens[] = {
    {"USDT", "0xdac17f958d2ee523a2206206994597c13d831ec7", 6},
    {"USDC", "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", 6},
    {"WETH", "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2", 18},
    {"DAI", "0x6b175474e89094c44da98b954eedeac495271d0f", 18},
};
constexpr TokenInfo kTronTokens[] = {{"USDT", "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", 6},
                                     {"USDC", "TEkxiTehnzSmSe2XqrBj4w32RUN966rdz8", 6}};
constexpr TokenInfo kSolanaTokens[] = {{"USDC", "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", 6},
                                       {"USDT", "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY5NX4WR6GaHZ1K8", 6}};
constexpr std::string_view kXrpIssuers[] = {"rhub8VRN55s94qWKDv6jmDy1pUykJzF3wq", "rvYAfWj5gh67oV6fW32ZzP3Aw4Eubs59B"};

// Addresses per network, reused with a skew. Records share the text of an
// address, as the records of a load do.
struct AddressPools {
    // Indexed like `kNetworks`; each pool holds `perNetwork` addresses.
    std::array<std::vector<wb::SharedText>, kNetworks.size()> pools;

    // The shared EVM list is drawn first, then each network in table order. Every network without
    // its own branch below reuses evm[i] at position i, so those networks share identical address
    // text.
    AddressPools(Random& random, std::size_t perNetwork) {
        std::vector<wb::SharedText> evm;
        for (std::size_t i = 0; i < perNetwork; ++i) evm.emplace_back(random.prefixed("0x", kHex, 40));
        for (std::size_t n = 0; n < kNetworks.size(); ++n) {
            const std::string_view key = kNetworks[n].key;
            auto& pool = pools[n];
            for (std::size_t i = 0; i < perNetwork; ++i) {
                if (key == "tron") pool.emplace_back(random.prefixed("T", kBase58, 33));
                else if (key == "bitcoin") pool.emplace_back(random.chance(0.6) ? random.prefixed("bc1q", kBech32, 38)
                                                                                : random.prefixed(random.chance(0.5) ? "1" : "3",
                                                                                                  kBase58, 33));
                else if (key == "solana") pool.emplace_back(random.chars(kBase58, 44));
                else if (key == "xrp") pool.emplace_back(random.prefixed("r", kBase58, 33));
                else pool.push_back(evm[i]);  // one EVM address is active on several networks
            }
        }
    }
};

// Subtracts each share from a uniform u until it goes negative, so network i is picked with
// probability share[i]. For example, u = 0.30 passes the first entry (0.05 left) and stops at the
// second (−0.05). Index 0 is the fallback if u is not below the total.
std::size_t pickNetwork(Random& random) {
    double u = random.unit();
    for (std::size_t i = 0; i < kNetworks.size(); ++i) {
        u -= kNetworks[i].share;
        if (u < 0) return i;
    }
    return 0;
}

// The integer part is "0" 30% of the time, otherwise 1 to 6 digits. Next, between 0 and `decimals`
// fraction digits are drawn and trailing zeros trimmed. For example, integer "12" with fraction
// digits "3500" gives "12.35". If the trimmed fraction is empty, the integer is returned, with "0"
// turned into "1".
std::string amountText(Random& random, int decimals) {
    std::string integer = random.chance(0.3) ? "0" : random.digits(1 + static_cast<int>(random.below(6)), true);
    const int fraction = std::min<int>(decimals, static_cast<int>(random.below(static_cast<std::uint64_t>(decimals) + 1)));
    if (fraction == 0) return integer;
    std::string digits = random.digits(fraction, false);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) return integer == "0" ? "1" : integer;
    return integer + "." + digits;
}

// One raw movement before normalisation.
TransactionRecord baseRecord(std::int64_t datasetId, std::size_t index, const Network& network) {
    TransactionRecord r;
    r.datasetId = datasetId;
    // The index counts records per dataset, so ids stay unique while transactions of different
    // datasets interleave.
    r.id = std::to_string(datasetId) + ":" + std::to_string(index);
    r.chain = std::string(network.label);
    r.networkKey = std::string(network.key);
    r.sourceType = "csv";
    r.sourceProvider = "csv";
    return r;
}

void setToken(TransactionRecord& r, const TokenInfo& token) {
    r.token = std::string(token.symbol);
    r.tokenSymbol = r.token;
    // The canonical token is the contract address, or the symbol for a native asset whose address
    // is empty.
    r.tokenCanonical = token.address.empty() ? r.token : std::string(token.address);
    r.tokenAddress = std::string(token.address);
}

// The movements of one on-chain transaction.
void generateTransaction(Random& random, const AddressPools& pools, std::int64_t datasetId, std::size_t& index,
                         double timeMs, std::vector<TransactionRecord>& out) {
    // The network is chosen once per transaction, so all of its legs share one network and one
    // pool.
    const std::size_t n = pickNetwork(random);
    const Network& network = kNetworks[n];
    const auto& pool = pools.pools[n];
    const auto address = [&] { return pool[random.skewed(pool.size())]; };
    // A recipient other than the sender.
    const auto other = [&](const wb::SharedText& sender) {
        wb::SharedText recipient = address();
        while (recipient == sender) recipient = pool[random.below(pool.size())];
        return recipient;
    };
    const std::string key(network.key);

    // A bitcoin transaction has one hash and one sender over 1–3 outputs, each numbered by its
    // vout as `txIndex`. All outputs share the input count of 1–4.
    if (key == "bitcoin") {
        const std::string hash = random.chars(kHex, 64);
        const wb::SharedText from = address();
        const int outputs = 1 + static_cast<int>(random.below(3));
        const int inputs = 1 + static_cast<int>(random.below(4));
        for (int vout = 0; vout < outputs; ++vout) {
            TransactionRecord r = baseRecord(datasetId, index++, network);
            r.txHash = hash;
            r.fromAddress = from;
            r.toAddress = other(from);
            r.token = "BTC";
            r.valueExact = amountText(random, 8);
            r.timeMs = timeMs;
            r.txIndex = std::to_string(vout);
            r.bitcoinInputCount = inputs;
            r.bitcoinOutputCount = outputs;
            // Only the last output of a multi-output transaction can be marked as change, with a
            // 50% chance.
            if (outputs > 1 && vout == outputs - 1 && random.chance(0.5)) {
                r.changeLikely = true;
                r.changeConfidence = 1;
                r.changeReason = "address reuse";
            }
            if (inputs > 2 && random.chance(0.3)) {
                r.bitcoinImportCluster = true;
                r.bitcoinImportClusterReason = "grouped inputs";
                r.fromClusterLabel = "inputs of " + hash.substr(0, 8);
                // Cluster members are fresh pool picks, so they may repeat and need not include
                // the sender.
                for (int i = 0; i < inputs; ++i) r.fromClusterMembers.push_back(address().str());
                r.fromClusterCount = inputs;
            }
            if (random.chance(0.005)) {
                wb::OpReturnPayload payload;
                // `outputIndex` is set to the output count, one past the last vout used above.
                payload.outputIndex = outputs;
                payload.dataHex = "6f6d6e69000000000000001f";
                payload.displayText = "omni";
                r.opReturnPayloads.push_back(payload);
            }
            out.push_back(std::move(r));
        }
        return;
    }

    if (key == "solana") {
        const std::string signature = random.chars(kBase58, 88);
        // A solana transaction has one or two legs under one signature, each leg with its own
        // sender. Token legs get an inner operation id and native legs an outer one, built from
        // the leg number.
        const int legs = 1 + static_cast<int>(random.below(2));
        for (int leg = 0; leg < legs; ++leg) {
            TransactionRecord r = baseRecord(datasetId, index++, network);
            r.txHash = signature;
            r.fromAddress = address();
            r.toAddress = other(r.fromAddress);
            r.timeMs = timeMs;
            if (random.chance(0.6)) {
                const TokenInfo& token = kSolanaTokens[random.below(std::size(kSolanaTokens))];
                setToken(r, token);
                r.valueExact = amountText(random, token.decimals);
                r.operationId = "token:inner:" + std::to_string(random.below(5)) + ":" + std::to_string(leg);
            } else {
                r.token = "SOL";
                r.valueExact = amountText(random, 9);
                r.operationId = "native:outer:" + std::to_string(leg) + ":0";
            }
            out.push_back(std::move(r));
        }
        return;
    }

    if (key == "xrp") {
        TransactionRecord r = baseRecord(datasetId, index++, network);
        r.txHash = random.chars(kHex, 64);  // identity form: lower case
        r.fromAddress = address();
        r.toAddress = other(r.fromAddress);
        r.timeMs = timeMs;
        if (random.chance(0.3)) {
            // An issued asset has the token "USD.<issuer>" and the symbol "USD", and its canonical
            // form is the full token text.
            const std::string issuer(kXrpIssuers[random.below(std::size(kXrpIssuers))]);
            r.token = "USD." + issuer;
            r.tokenSymbol = "USD";
            r.tokenCanonical = r.token;
            r.valueExact = amountText(random, 6);
        } else {
            r.token = "XRP";
            r.valueExact = amountText(random, 6);
        }
        // Destination tags are below 4,000,000,000.
        if (random.chance(0.4)) r.destinationTag = std::to_string(random.below(4000000000ULL));
        if (random.chance(0.1)) r.sourceTag = std::to_string(random.below(100000));
        if (random.chance(0.05)) r.memo = "invoice " + random.digits(6, true);
        out.push_back(std::move(r));
        return;
    }

    // EVM networks and Tron.
    const bool tron = key == "tron";
    const std::string hash = tron ? random.chars(kHex, 64) : random.prefixed("0x", kHex, 64);
    // A transaction has 1–4 legs with 20% chance; otherwise below(1) is always 0, which gives
    // exactly one leg.
    const int legs = 1 + static_cast<int>(random.below(random.chance(0.2) ? 4 : 1));
    // `older` suppresses `logIndex` on token legs and the "tron-op-" `txIndex`. EVM native legs
    // after the first still get a `txIndex`.
    const bool older = random.chance(0.1);  // an older export without indexes
    // The log index starts at 0–199 and grows by 1–3 after each token leg, so the legs of one
    // transaction never share an index. The 30% "0x" form prefixes the same decimal digits.
    std::uint64_t logIndex = random.below(200);
    for (int leg = 0; leg < legs; ++leg) {
        TransactionRecord r = baseRecord(datasetId, index++, network);
        r.txHash = hash;
        r.fromAddress = address();
        r.toAddress = other(r.fromAddress);
        r.timeMs = timeMs;
        if (random.chance(0.75)) {
            const TokenInfo& token = tron ? kTronTokens[random.below(std::size(kTronTokens))]
                                          : kEvmTokens[random.below(std::size(kEvmTokens))];
            setToken(r, token);
            r.valueExact = amountText(random, token.decimals);
            if (!older) r.logIndex = random.chance(0.3) ? "0x" + std::to_string(logIndex) : std::to_string(logIndex);
            logIndex += 1 + random.below(3);
        } else {
            r.token = std::string(network.nativeSymbol);
            r.valueExact = amountText(random, tron ? 6 : 18);
            // The first native EVM leg carries no `txIndex`; later legs use their leg number.
            if (tron && !older && random.chance(0.5)) r.txIndex = "tron-op-" + std::to_string(leg);
            else if (!tron && leg > 0) r.txIndex = std::to_string(leg);
        }
        out.push_back(std::move(r));
    }
}

constexpr double kStartMs = 1609459200000.0;  // 2021-01-01
// 4.5 years of 365 days, in milliseconds.
constexpr double kSpanMs = 4.5 * 365 * 86400000.0;

// A block time in whole seconds, as milliseconds.
double randomTime(Random& random) { return std::floor((kStartMs + random.unit() * kSpanMs) / 1000) * 1000; }

}  // namespace

std::vector<wb::TransactionRecord> generateStoredTransactions(std::size_t n, std::uint64_t seed) {
    Random random(seed);
    // Each pool holds max(64, n / 10) addresses, for example 50,000 when n is 500,000.
    const AddressPools pools(random, std::max<std::size_t>(64, n / 10));
    std::vector<TransactionRecord> raw;
    // The last transaction can overshoot n by up to three records (four legs when one slot is
    // left), hence the spare capacity.
    raw.reserve(n + 8);
    const std::int64_t datasets = 20;
    // Sized datasets + 1, so dataset ids 1–20 index it directly and slot 0 stays unused.
    std::vector<std::size_t> nextIndex(datasets + 1, 0);
    while (raw.size() < n) {
        const auto dataset = static_cast<std::int64_t>(1 + random.below(datasets));
        generateTransaction(random, pools, dataset, nextIndex[dataset], randomTime(random), raw);
    }
    // Drops any overshoot, which can cut the last transaction's later legs.
    raw.resize(n);
    return wb::normalizeTransactionRecords(raw);
}

IncomingBatch generateIncomingBatch(const std::vector<wb::TransactionRecord>& stored, std::size_t n,
                                    std::uint64_t seed) {
    Random random(seed);
    IncomingBatch batch;
    batch.datasetId = 21;
    // These pools come from this batch's own Random, so fresh rows use addresses unrelated to the
    // stored pools.
    const AddressPools pools(random, std::max<std::size_t>(64, n / 10));

    std::vector<std::size_t> indexed;
    std::vector<std::size_t> unindexed;
    std::vector<std::size_t> evm;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto& r = stored[i];
        // A record is unindexed when it carries neither a `logIndex` nor a `txIndex`.
        if (r.logIndex.empty() && r.txIndex.empty()) unindexed.push_back(i);
        else indexed.push_back(i);
        if (r.chainCode == "evm") evm.push_back(i);
    }
    const auto pickFrom = [&](const std::vector<std::size_t>& from) -> const TransactionRecord& {
        // Falls back to any stored record when the category is empty. It is only reached when
        // `stored` is non-empty, because an empty `stored` forces u = 1.
        if (from.empty()) return stored[random.below(stored.size())];
        return stored[from[random.below(from.size())]];
    };
    const auto copyOf = [&](const TransactionRecord& source) {
        TransactionRecord copy = source;
        // Clearing `operation` and the source fields makes these copies look like raw imports.
        copy.operation.reset();
        copy.sourceType = "csv";
        copy.sourceProvider = "csv";
        return copy;
    };

    std::vector<TransactionRecord> raw;
    raw.reserve(n + 8);
    std::vector<std::size_t> invalidAt;
    std::size_t newIndex = 0;
    std::vector<char> hidden(stored.size(), 0);
    while (raw.size() < n) {
        const double u = stored.empty() ? 1.0 : random.unit();
        // The cumulative thresholds give 30% plain copies, 5% copies whose stored id is listed as
        // hidden once, 8% copies with their indexes stripped, and 5% copies given a random log
        // index. Then come 3% EVM copies switched between base and ethereum with endpoints
        // cleared, and 3% repeats of an earlier batch row. Next are 3% token rewrites and 1% rows
        // whose sender is cleared after normalisation. The remaining 42% are fresh transactions.
        if (u < 0.30) {
            raw.push_back(copyOf(stored[random.below(stored.size())]));
        } else if (u < 0.35) {
            const std::size_t i = random.below(stored.size());
            if (!hidden[i]) {
                hidden[i] = 1;
                batch.hiddenStoredIds.push_back(stored[i].id);
            }
            raw.push_back(copyOf(stored[i]));
        } else if (u < 0.43) {
            TransactionRecord copy = copyOf(pickFrom(indexed));
            copy.logIndex.clear();
            copy.txIndex.clear();
            raw.push_back(std::move(copy));
        } else if (u < 0.48) {
            TransactionRecord copy = copyOf(pickFrom(unindexed));
            copy.logIndex = std::to_string(random.below(300));
            raw.push_back(std::move(copy));
        } else if (u < 0.51) {
            TransactionRecord copy = copyOf(pickFrom(evm));
            if (copy.chainCode == "evm") {
                copy.networkKey = copy.networkKey == "base" ? "ethereum" : "base";
                // The chain label is derived from the key just switched, so the two stay
                // consistent.
                copy.chain = copy.networkKey == "base" ? "BASE" : "ETH";
                copy.from.clear();
                copy.to.clear();
                copy.fromNodeId.clear();
                copy.toNodeId.clear();
            }
            raw.push_back(std::move(copy));
        } else if (u < 0.54 && !raw.empty()) {
            raw.push_back(raw[random.below(raw.size())]);
        } else if (u < 0.57) {
            TransactionRecord copy = copyOf(stored[random.below(stored.size())]);
            if (random.chance(0.5)) {
                copy.tokenCanonical = copy.tokenSymbol;
                copy.tokenAddress = copy.tokenSymbol;
                copy.mint = copy.tokenSymbol;
            } else {
                copy.token = "UNKNOWN";
                copy.tokenSymbol = "UNKNOWN";
                copy.tokenDisplay = "UNKNOWN";
                copy.tokenCanonical = "UNKNOWN";
                copy.tokenAddress.clear();
                copy.mint.clear();
            }
            raw.push_back(std::move(copy));
        } else if (u < 0.58) {
            // Records the position in `raw`, which is later used as the position in `candidates`.
            invalidAt.push_back(raw.size());
            raw.push_back(copyOf(stored[random.below(stored.size())]));
        } else {
            std::vector<TransactionRecord> fresh;
            generateTransaction(random, pools, batch.datasetId, newIndex, randomTime(random), fresh);
            for (auto& r : fresh) {
                // Legs that do not fit are dropped, so a fresh transaction can be cut short at the
                // end.
                if (raw.size() < n) raw.push_back(std::move(r));
            }
        }
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Renumbering gives every row, including repeats, a distinct id under dataset 21.
        raw[i].id = std::to_string(batch.datasetId) + ":" + std::to_string(i);
        raw[i].datasetId = batch.datasetId;
        // Hashes are normalised against `chainCode`, or against the chain label when `chainCode`
        // is empty.
        raw[i].txHash = wb::normalizeTransactionHash(raw[i].txHash, raw[i].chainCode.empty() ? raw[i].chain : raw[i].chainCode);
    }
    batch.candidates = wb::normalizeTransactionRecords(raw);
    // Rows whose sender the import could not read: the record keeps no endpoint.
    for (const std::size_t at : invalidAt) {
        auto& r = batch.candidates[at];
        r.from.clear();
        r.fromAddress.clear();
        r.fromNodeId.clear();
    }
    return batch;
}

std::string storedTransactionsJson(const std::vector<wb::TransactionRecord>& records) {
    return wb::serializeTransactionRecords(records);
}

double transactionRecordsFingerprint(const std::vector<wb::TransactionRecord>& records) {
    Fingerprint f;
    std::string json;
    for (const TransactionRecord& record : records) {
        json.clear();
        wb::appendTransactionRecordJson(json, record);
        f.add(json);
        f.add(record.network.view());
        f.add(record.key.view());
    }
    f.add(static_cast<std::int64_t>(records.size()));
    // The fingerprint covers each record's JSON, network and key text, then the record count,
    // reported under the normaliser's name.
    return f.report("normalizeTransactionRecords");
}

}  // namespace zarev::bench
