/*
 * Builds a deterministic investigation file as JSON text of a requested size: an envelope with
 * several workspaces, each holding a project snapshot embedded as a string, followed by a shared
 * section. generateInvestigationFile writes the shared object first, then splits the remaining
 * byte budget evenly across the workspaces. workspaceSnapshot fills each workspace with fixed
 * collections, then adds transaction records until its escaped size nears its share. A seeded
 * xorshift generator supplies the addresses, hashes and values, and the helpers draw from one
 * generator in a fixed order, so reordering any call changes the output. cachedInvestigationFile
 * keeps one 99 MiB result for the process.
 */
#include "investigation_generator.h"

#include "common/json_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace zarev::bench {

namespace {

// Also sets nextWorkspaceId (one past the last id) and the divisor of the byte budget in
// generateInvestigationFile.
constexpr int kWorkspaces = 4;
// writeEvidencePackage reads nodes up to index 14, so this must stay above that.
constexpr int kNodesPerWorkspace = 6000;
// Label i reads node 2i, so this may be at most half of kNodesPerWorkspace; with 3,000 labels the
// last node read is 5,998.
constexpr int kLabelsPerWorkspace = 3000;

// Deterministic xorshift64* numbers.
class Random {
public:
    // The seed is scrambled and offset by one, so seed 0 starts at state 1; a zero state would
    // stay zero under the shifts below.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Three xor-shifts advance the state, and the multiply scrambles only the returned value, not
    // the stored state.
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Result lies in [0, n); n must be nonzero.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    // The top 53 bits divided by 2^53, so the result lies in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    // Each draw supplies 16 digits, lowest nibble first, so 64 digits take four draws and 40
    // digits take three.
    std::string hex(std::size_t digits) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        out.reserve(digits);
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            if (i % 16 == 0) bits = next();
            out.push_back(kHex[bits & 0xF]);
            bits >>= 4;
        }
        return out;
    }
    std::string base58(std::size_t length) {
        static constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
        std::string out;
        for (std::size_t i = 0; i < length; ++i) out.push_back(kAlphabet[below(58)]);
        return out;
    }

private:
    // The only state: every draw advances it, so the output depends on the exact number and order
    // of draws.
    std::uint64_t state_;
};

// prefix + body, built without operator+ on a literal (which trips GCC 12's -Wrestrict).
std::string prefixed(std::string_view prefix, const std::string& body) {
    std::string out(prefix);
    out += body;
    return out;
}

// tron selects the T-prefixed base58 address form instead of the 0x hex form, and the tron:
// identity prefix instead of ethereum:.
struct Node {
    std::string address;
    bool tron = false;
};

// Callers pass non-negative times; the result has millisecond precision and a Z suffix.
std::string isoTime(std::int64_t ms) {
    // Days since 1970 to a civil date (proleptic Gregorian).
    const std::int64_t secs = ms / 1000;
    // Days are counted from a year that starts in March, which puts the leap day last; for ms = 0,
    // z = 719468 gives era 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month 1 and year 1970.
    std::int64_t z = secs / 86400 + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so mp 10 and 11 are January and February, which belong to the
    // next civil year; hence the month <= 2 term in the year.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    // Seconds within the day, split below into hours, minutes and seconds.
    const std::int64_t rem = secs % 86400;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rem / 3600),
                  static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60),
                  static_cast<long long>(ms % 1000));
    return buf;
}

// Bytes a text takes once written as a JSON string's content.
std::size_t escapedGrowth(std::string_view text) {
    // Only quotes and backslashes are counted, each gaining one backslash; for {"a":1} the growth
    // is 2.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\\'; }));
}

// Covers nodes 0, 7 and 14 (node 0 is Tron, the others EVM). Versions and subjects are keyed from
// the same identity, and each subject's currentEvidenceId names its version. It draws from random
// for fingerprints and record refs, which shifts every later transaction.
void writeEvidencePackage(JsonWriter& w, Random& random, const std::vector<Node>& nodes, int workspace) {
    w.key("attributionEvidencePackage").beginObject();
    w.key("schemaVersion").integer(2);
    std::vector<std::string> ids;
    w.key("versions").beginObject();
    for (int i = 0; i < 3; ++i) {
        const Node& node = nodes[static_cast<std::size_t>(i * 7)];
        const std::string id = "ev_w" + std::to_string(workspace) + "_" + std::to_string(i);
        ids.push_back(id);
        // This identity string is also the key of the matching entry in subjects below.
        const std::string identity = (node.tron ? "tron:" : "ethereum:") + node.address;
        w.key(id).beginObject();
        w.key("evidenceId").string(id);
        w.key("fingerprint").string(prefixed("sha256:", random.hex(64)));
        w.key("subject").beginObject();
        w.key("identityKey").string(identity);
        w.key("chain").string(node.tron ? "tron" : "evm");
        w.key("networkKey").string(node.tron ? "tron" : "ethereum");
        w.key("address").string(node.address);
        w.key("entityKey").null();
        w.endObject();
        w.key("attribution").beginObject();
        w.key("label").string("Exchange deposit " + std::to_string(i));
        w.key("entityType").string("exchange");
        w.key("tags").beginArray().string("cex").string("deposit").endArray();
        w.key("confidence").number(0.9);
        w.endObject();
        w.key("provenance").beginObject();
        w.key("origin").string("zarev");
        w.key("provider").string("zarev_intelligence");
        w.key("safeRecordRef").string("rec-" + random.hex(12));
        w.key("recordVersion").string("2024.1");
        w.endObject();
        w.key("lookupStatus").string("hit");
        w.key("lookupAt").string("2024-05-01T10:00:00.000Z");
        w.key("createdAt").string("2024-05-01T10:00:00.000Z");
        w.key("manualOverride").boolean(false);
        w.endObject();
    }
    w.endObject();
    w.key("verification").beginObject().endObject();
    w.key("subjects").beginObject();
    // A second pass over the same three nodes in the same order, so subject i points at ids[i].
    for (int i = 0; i < 3; ++i) {
        const Node& node = nodes[static_cast<std::size_t>(i * 7)];
        w.key((node.tron ? "tron:" : "ethereum:") + node.address).beginObject();
        w.key("currentEvidenceId").string(ids[static_cast<std::size_t>(i)]);
        w.key("candidateEvidenceIds").beginArray().endArray();
        w.key("historyEvidenceIds").beginArray().string(ids[static_cast<std::size_t>(i)]).endArray();
        w.key("acknowledgedEvidenceIds").beginArray().endArray();
        w.key("latestAttempt").null();
        w.key("selectionUndoEvidenceIds").beginArray().endArray();
        w.key("selectionRedoEvidenceIds").beginArray().endArray();
        w.endObject();
    }
    w.endObject();
    w.key("selectionHistory").beginObject();
    w.key("undoOperations").beginArray().endArray();
    w.key("redoOperations").beginArray().endArray();
    w.endObject();
    w.endObject();
}

// Sender and receiver are drawn independently, so they may be the same node or on different
// chains; chain, network, token and fee token follow the sender only.
void writeTransaction(JsonWriter& w, Random& random, const std::vector<Node>& nodes, int workspace, int row) {
    static constexpr const char* kEvmNetworks[] = {"ethereum", "bsc", "polygon", "arbitrum"};
    static constexpr const char* kTokens[] = {"USDT", "USDC", "ETH", "DAI", "WBTC"};
    static constexpr const char* kMethods[] = {"transfer", "transferFrom", "swapExactTokensForTokens", "deposit"};
    const Node& from = nodes[random.below(nodes.size())];
    const Node& to = nodes[random.below(nodes.size())];
    const bool tron = from.tron;
    const std::string network = tron ? "tron" : kEvmNetworks[random.below(4)];
    const std::string hash = tron ? random.hex(64) : prefixed("0x", random.hex(64));
    // Times spread over up to 40,000,000 seconds after a fixed start, plus row % 1000 ms; row 1234
    // with a draw of 5 adds 5,000 + 234 ms.
    const std::int64_t timeMs = 1672531200000 + static_cast<std::int64_t>(random.below(40000000)) * 1000 + row % 1000;
    // A draw below 100,000,000 divided by 100 gives at most 999,999.99; valueExact then uses
    // std::to_string, which prints six decimals.
    const double value = static_cast<double>(random.below(100000000)) / 100.0;
    // Rows cycle through datasets 1, 2 and 3; the id also carries the workspace and row, so ids
    // are unique within the file.
    const int dataset = 1 + row % 3;

    w.beginObject();
    w.key("id").string("ds" + std::to_string(dataset) + "-w" + std::to_string(workspace) + "-row-" +
                       std::to_string(row));
    w.key("primaryKey").string(network + ":" + hash + ":" + std::to_string(row % 4));
    w.key("txHash").string(hash);
    w.key("from").string(from.address);
    w.key("to").string(to.address);
    w.key("chain").string(tron ? "tron" : "evm");
    w.key("network").string(network);
    w.key("token").string(tron ? "USDT" : kTokens[random.below(5)]);
    w.key("tokenAddress").string(tron ? "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t" : prefixed("0x", random.hex(40)));
    w.key("value").number(value);
    w.key("valueExact").string(std::to_string(value));
    w.key("timeMs").integer(timeMs);
    w.key("timestamp").string(isoTime(timeMs));
    w.key("blockNumber").integer(static_cast<std::int64_t>(15000000 + random.below(5000000)));
    w.key("datasetId").integer(dataset);
    w.key("direction").string(random.below(2) ? "out" : "in");
    w.key("fee").number(static_cast<double>(random.below(100000)) / 1e7);
    w.key("feeToken").string(tron ? "TRX" : "ETH");
    w.key("method").string(kMethods[random.below(4)]);
    w.key("status").string("success");
    w.key("operation").beginObject();
    w.key("type").string("transfer");
    w.key("protocol").string(tron ? "trc20" : "erc20");
    w.key("legIndex").integer(0);
    w.key("legCount").integer(1);
    w.endObject();
    w.key("sourceRow").integer(row + 2);
    w.endObject();
}

// One workspace's project snapshot whose text, once escaped into the
// investigation file, takes at most about `escapedBudget` bytes. The
// transactions come last and fill the budget.
std::string workspaceSnapshot(int workspace, std::size_t escapedBudget) {
    // Seeded by workspace number alone, so workspaces differ from each other but each repeats
    // across runs; only the transaction count depends on the budget.
    Random random(static_cast<std::uint64_t>(workspace) + 17);
    std::vector<Node> nodes;
    nodes.reserve(kNodesPerWorkspace);
    for (int i = 0; i < kNodesPerWorkspace; ++i) {
        Node node;
        // Every fifth node, starting at 0, is Tron; nodeChains below walks exactly these indices.
        node.tron = i % 5 == 0;
        node.address = node.tron ? prefixed("T", random.base58(33)) : prefixed("0x", random.hex(40));
        nodes.push_back(std::move(node));
    }

    JsonWriter w;
    w.beginObject();
    w.key("version").integer(5);
    w.key("savedAt").string("2024-05-02T08:00:00.000Z");
    w.key("datasets").beginArray();
    for (int d = 1; d <= 3; ++d) {
        w.beginObject();
        w.key("id").integer(d);
        w.key("name").string("export-" + std::to_string(d) + ".csv");
        w.key("color").string("#3b82f6");
        w.key("importedAt").string("2024-05-01T09:00:00.000Z");
        w.key("rowCount").integer(10000);
        w.key("sourceType").string("csv");
        w.key("sourceProvider").string(d == 3 ? "tronscan" : "etherscan");
        w.key("networkKey").string(d == 3 ? "tron" : "ethereum");
        w.endObject();
    }
    w.endArray();
    w.key("labels").beginObject();
    for (int i = 0; i < kLabelsPerWorkspace; ++i) {
        // Tron labels are keyed with the tron: prefix and EVM labels by bare address; i % 3 picks
        // the suffix, so labels 0, 3, 6 are hot wallets.
        const Node& node = nodes[static_cast<std::size_t>(i * 2)];
        w.key(node.tron ? "tron:" + node.address : node.address)
            .string("Counterparty " + std::to_string(i) + (i % 3 ? " (OTC desk)" : " hot wallet"));
    }
    w.endObject();
    w.key("nodeChains").beginObject();
    // Steps by 5 to hit exactly the Tron nodes set above.
    for (int i = 0; i < kNodesPerWorkspace; i += 5) w.key(nodes[static_cast<std::size_t>(i)].address).string("tron");
    w.endObject();
    w.key("nodePositions").beginObject();
    for (const Node& node : nodes) {
        w.key(node.address).beginObject();
        // Rounded and divided by 100, unit() * 400000 gives 0 to 4000 with two decimals;
        // subtracting 2000 puts each coordinate in [-2000, 2000].
        w.key("x").number(std::round(random.unit() * 400000.0) / 100.0 - 2000.0);
        w.key("y").number(std::round(random.unit() * 400000.0) / 100.0 - 2000.0);
        w.endObject();
    }
    w.endObject();
    w.key("hiddenNodes").beginObject().endObject();
    w.key("customElements").beginArray().endArray();
    w.key("attributionState").beginObject();
    w.key("schemaVersion").integer(1);
    w.key("subjects").beginObject().endObject();
    w.endObject();
    writeEvidencePackage(w, random, nodes, workspace);
    w.key("view").beginObject().key("scale").number(0.85).key("x").number(-120.5).key("y").number(64).endObject();

    w.key("transactions").beginArray();
    // The escaped size so far, plus 2 for the quotes around the snapshot once it is embedded as a
    // string.
    std::size_t escaped = w.text().size() + escapedGrowth(w.text()) + 2;
    // At least one transaction is always written, even with a zero budget; with budget 1,000, 100
    // bytes already counted and 300-byte records, the loop stops after the second record at 700.
    for (int row = 0;; ++row) {
        const std::size_t before = w.text().size();
        writeTransaction(w, random, nodes, workspace, row);
        // Only the bytes this record added are measured, so each record is counted once.
        const std::string_view added = std::string_view(w.text()).substr(before);
        escaped += added.size() + escapedGrowth(added);
        // Room for the closing brackets and the next record of about the same size.
        if (escaped + 2 * (added.size() + escapedGrowth(added)) > escapedBudget) break;
    }
    w.endArray();
    w.endObject();
    return w.take();
}

}  // namespace

// The shared section is built first because its size is part of the fixed overhead taken out
// before the per-workspace budgets; its labels use their own generator, so they do not depend on
// targetBytes.
std::string generateInvestigationFile(std::size_t targetBytes) {
    JsonWriter shared;
    shared.beginObject();
    shared.key("labels").beginObject();
    Random random(5);
    for (int i = 0; i < 200; ++i) shared.key(prefixed("0x", random.hex(40))).string("Shared label " + std::to_string(i));
    shared.endObject();
    shared.key("clusterLabels").beginObject().key("cluster-1").string("Mixer outputs").endObject();
    shared.key("attributionEvidence").beginObject();
    shared.key("schemaVersion").integer(2);
    shared.key("versions").beginObject().endObject();
    shared.key("verification").beginObject().endObject();
    shared.key("subjects").beginObject().endObject();
    shared.key("selectionHistory").beginObject();
    shared.key("undoOperations").beginArray().endArray();
    shared.key("redoOperations").beginArray().endArray();
    shared.endObject();
    shared.endObject();
    shared.key("settings").beginObject().key("theme").string("dark").key("accent").string("blue").endObject();
    shared.endObject();

    std::string out;
    // Reserved a little above the target so the appends below normally do not reallocate.
    out.reserve(targetBytes + 4096);
    out += "{\"appVersion\":4,\"activeWorkspaceId\":1,\"nextWorkspaceId\":" + std::to_string(kWorkspaces + 1) +
           ",\"workspaces\":[";
    // Bytes set aside per workspace for its id, title, timestamps and the object wrapped around
    // the snapshot string.
    constexpr std::size_t kEntryOverhead = 160;
    const std::size_t fixed = out.size() + shared.text().size() + 16 + kWorkspaces * kEntryOverhead;
    // For a 100,000-byte target and 2,000 fixed bytes, each of the four workspaces gets 24,500; a
    // target below the fixed bytes gives 0, and each snapshot still holds one transaction.
    const std::size_t budget = targetBytes > fixed ? (targetBytes - fixed) / kWorkspaces : 0;
    for (int id = 1; id <= kWorkspaces; ++id) {
        if (id > 1) out += ",";
        out += "{\"id\":" + std::to_string(id) + ",\"title\":\"Case workspace " + std::to_string(id) +
               "\",\"createdAt\":\"2024-05-01T09:00:00.000Z\",\"updatedAt\":\"2024-05-02T08:00:00.000Z\",\"snapshot\":";
        // The snapshot goes in as a JSON string value, so it grows by the quotes and backslashes
        // escapedGrowth counted.
        appendJsonString(out, workspaceSnapshot(id, budget));
        out += "}";
    }
    out += "],\"shared\":";
    out += shared.text();
    out += "}";
    return out;
}

// Built on the first call and kept for the life of the process; the language runs this static
// initialization once, even with concurrent callers.
const std::string& cachedInvestigationFile() {
    static const std::string file = generateInvestigationFile(99u * 1024u * 1024u);
    return file;
}

}  // namespace zarev::bench
