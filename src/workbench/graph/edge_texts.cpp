/*
 * Builds the display texts of graph edges: an operation-order prefix such as "[A1-A3]" for
 * transfers that share one transaction hash, the token amount line and the time text.
 * finalizeEdgeAnnotations first builds one OperationOrderIndex over all edges. The index groups
 * transfers by case-folded hash and orders the groups by earliest time, then by hash text. Each
 * group gets a letter alias and each member a step, ranked by an order read from its explicit
 * order, a Solana instruction path, the log index or the trace position. Each edge then picks its
 * dominant token and chain, sums amounts per token label through a per-thread TokenLabelCache, and
 * prepends its prefix. Passes of 4096 or more groups or edges are split between two threads.
 */
#include "workbench/graph/edge_texts.h"

#include "common/text.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/node_identity.h"
#include "workbench/domain/operation_schema.h"
#include "workbench/domain/text_rules.h"
#include "workbench/graph/graph_index.h"
#include "workbench/graph/graph_labels.h"
#include "workbench/graph/transfer_facts.h"
#include "workbench/utils/amounts.h"
#include "workbench/utils/times.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_set>

namespace zarev::wb {

namespace {

// Order of a transfer with no readable position, and the starting minimum time of a group; it
// sorts after every finite value.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Folds ASCII letters only; every other byte, including non-ASCII text, is compared unchanged.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Lengths are checked first, so "0xAB" equals "0xab" but never "0xab " (trailing space).
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// Transaction hashes grouped without regard to case.
struct CaseFoldHash {
    std::size_t operator()(std::string_view text) const noexcept { return static_cast<std::size_t>(hashFoldedText64(text)); }
};
struct CaseFoldEqual {
    bool operator()(std::string_view a, std::string_view b) const noexcept { return equalsIgnoreAsciiCase(a, b); }
};

// Trimmed so that " 0xab" and "0xab" land in the same group and share one prefix.
std::string_view trimmedHash(const TransactionRecord& tx) { return trimJsWhitespace(tx.txHash.view()); }

// Empty text, signs, dots and separators all fail, so callers get none rather than a zero.
bool isWholeNumber(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isDigit); }

// Digits as a double; exact for the indexes met in practice.
double digitsValue(std::string_view digits) {
    double value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// "0x" and hexadecimal digits, or an optionally signed decimal integer.
std::optional<double> readOperationNumber(std::string_view text) {
    // Hexadecimal needs at least one digit after the prefix: "0x" alone falls through to the
    // decimal check and fails. Example "0x1f" gives 1·16+15 = 31; any non-hex character gives
    // none, and no sign is allowed on hex.
    text = trimJsWhitespace(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        double value = 0;
        for (char c : text.substr(2)) {
            const char l = lowerAscii(c);
            if (isDigit(l)) value = value * 16 + (l - '0');
            else if (l >= 'a' && l <= 'f') value = value * 16 + (l - 'a' + 10);
            else return std::nullopt;
        }
        return value;
    }
    // Decimal path: "-5" gives -5, while "+" alone leaves empty text and returns none. A negative
    // result is passed on as is.
    double sign = 1;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        if (text[0] == '-') sign = -1;
        text.remove_prefix(1);
    }
    if (!isWholeNumber(text)) return std::nullopt;
    return sign * digitsValue(text);
}

// Two or more digit groups joined by "_": from 100,000, value × 1,000 + group
// for each of the first six groups.
std::optional<double> readTracePosition(std::string_view text) {
    // Example "3_0_1": 100000 becomes 100000003, then 100000003000, then 100000003000001. An empty
    // group ("1__2", trailing "_") fails the whole text, and groups past the sixth are ignored.
    text = trimJsWhitespace(text);
    std::vector<std::string_view> groups;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('_', start);
        const std::string_view group = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!isWholeNumber(group)) return std::nullopt;
        groups.push_back(group);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A single group such as "7" is refused here, so it is read later as a plain number.
    if (groups.size() < 2) return std::nullopt;
    double value = 100000;
    for (std::size_t i = 0; i < groups.size() && i < 6; ++i) value = value * 1000 + digitsValue(groups[i]);
    return value;
}

// The last run of digits followed only by non-digits.
std::optional<double> readLastDigitRun(std::string_view text) {
    // Skips trailing non-digits, then takes the digits before them: "call-12-b" gives 12; text
    // without any digit gives none.
    std::size_t end = text.size();
    while (end > 0 && !isDigit(text[end - 1])) --end;
    if (end == 0) return std::nullopt;
    std::size_t begin = end;
    while (begin > 0 && isDigit(text[begin - 1])) --begin;
    return digitsValue(text.substr(begin, end - begin));
}

// The Solana instruction path "native|token|tokens:outer|inner|balance-delta:<index>:<inner>",
// at the start of the text or after a colon.
std::optional<double> readSolanaPathOrder(std::string_view text) {
    // Works on a lower-cased copy, and a match may start only at position 0 or right after a
    // colon. Example "token:inner:3:2" gives 1000·3 + 2+1 = 3003; "native:outer:4:x" gives 4000,
    // since a non-numeric inner part adds nothing; "tokens:balance-delta:5:0" gives 900005.
    std::string lower;
    appendLowerForMatching(lower, text);
    const std::string_view t = lower;
    for (std::size_t p = 0; p < t.size(); ++p) {
        if (p > 0 && t[p - 1] != ':') continue;
        std::string_view rest = t.substr(p);
        std::size_t kind = 0;
        // The value stored in kind is the length of the matched prefix, colon included, and is
        // removed next.
        if (rest.starts_with("native:")) kind = 7;
        else if (rest.starts_with("tokens:")) kind = 7;
        else if (rest.starts_with("token:")) kind = 6;
        else continue;
        rest.remove_prefix(kind);
        bool balanceDelta = false;
        if (rest.starts_with("outer:")) rest.remove_prefix(6);
        else if (rest.starts_with("inner:")) rest.remove_prefix(6);
        else if (rest.starts_with("balance-delta:")) {
            rest.remove_prefix(14);
            balanceDelta = true;
        } else {
            continue;
        }
        const std::size_t colon = rest.find(':');
        // An empty index (two colons in a row) or a missing colon rejects this position, and the
        // scan goes on.
        if (colon == std::string_view::npos || colon == 0) continue;
        const std::string_view index = rest.substr(0, colon);
        std::string_view inner = rest.substr(colon + 1);
        // Only the text up to the next colon counts as the inner part; an empty one rejects the
        // position.
        inner = inner.substr(0, inner.find(':'));
        if (inner.empty()) continue;
        if (!isWholeNumber(index)) continue;
        const double i = digitsValue(index);
        // Balance-delta paths ignore the inner part entirely.
        if (balanceDelta) return 900000 + i;
        return 1000 * i + (isWholeNumber(inner) ? digitsValue(inner) + 1 : 0);
    }
    return std::nullopt;
}

// NaN compares equal to everything here, so it never decides an order; infinity sorts after all
// finite values.
int compareNumbers(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Falls back to the raw token key until annotation has set displayToken.
std::string_view edgeDominantToken(const GraphEdge& edge) {
    return edge.displayToken.empty() ? std::string_view(edge.tokenKey) : std::string_view(edge.displayToken);
}

// Besides isLikelySolanaAddress, accepts trimmed text of 32 to 44 characters drawn only from the
// base-58 alphabet (no 0, I, O or l).
bool looksLikeMint(std::string_view text) {
    if (text.empty()) return false;
    if (isLikelySolanaAddress(text)) return true;
    const std::string_view t = trimJsWhitespace(text);
    if (t.size() < 32 || t.size() > 44) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
        if (c >= '1' && c <= '9') return true;
        if (c >= 'A' && c <= 'Z') return c != 'I' && c != 'O';
        if (c >= 'a' && c <= 'z') return c != 'l';
        return false;
    });
}

// Takes the first of value and hint that looks like a mint, normalised when normalizeAddress
// yields text. Returns empty when neither looks like one, so the caller keeps its own text.
std::string resolveGraphSolanaTokenLabel(const State& state, std::string_view value, std::string_view hint) {
    std::string mint;
    for (std::string_view option : {value, hint}) {
        if (looksLikeMint(option)) {
            mint = normalizeAddress(option);
            if (mint.empty()) mint = std::string(trimJsWhitespace(option));
            break;
        }
    }
    if (mint.empty()) return {};
    // A mint longer than 8 characters is shortened to its first 4 and last 4 around "...", so a
    // 44-character mint gives 11 characters.
    const std::string shortSymbol = mint.size() > 8 ? mint.substr(0, 4) + "..." + mint.substr(mint.size() - 4) : mint;
    const std::string_view candidate = trimJsWhitespace(hint.empty() ? value : hint);
    std::string out(candidate);
    // The hint (else the value) counts as a placeholder when it is empty, the word "token", the
    // mint or any mint-like text, or one of the two short forms. Only then is the workspace asked
    // for the address's display label.
    const bool placeholder = candidate.empty() || equalsLowerWord(candidate, "token") || candidate == mint ||
                             looksLikeMint(candidate) || equalsIgnoreAsciiCase(candidate, shortSymbol) ||
                             candidate == shortAddress(mint);
    if (placeholder) {
        AddressDisplayLabelOptions options;
        options.useFullAddress = false;
        options.chain = "solana";
        out = resolveAddressDisplayLabel(state, mint, options);
        // The workspace's "-" is treated as no label, which falls back to the short mint.
        if (out == "-") out.clear();
        if (out.empty()) out = shortSymbol;
    }
    if (out.empty()) out = shortSymbol;
    if (out.empty()) out = std::string(trimJsWhitespace(hint));
    if (out.empty()) out = std::string(trimJsWhitespace(value));
    return out;
}

// Token texts of one annotation pass, by chain, value and hint: edges repeat
// the same few tokens.
class TokenLabelCache {
public:
    // Caches labels for the lifetime of one annotation pass or one public call. Returned
    // references stay valid while the cache lives, since unordered_map elements keep their address
    // on rehash.
    explicit TokenLabelCache(const State& state) : state_(state) {}
    const std::string& label(std::string_view value, std::string_view chain, std::string_view hint) {
        // The key is built in one reused buffer with 0x1F between the parts, so ("a", "bc") and
        // ("ab", "c") get different keys; a hit allocates nothing, and only a miss copies the key.
        key_.assign(chain);
        key_ += '\x1f';
        key_ += value;
        key_ += '\x1f';
        key_ += hint;
        // The lookup by string_view relies on heterogeneous find through std::equal_to<> and the
        // map's hash.
        auto it = labels_.find(std::string_view(key_));
        if (it == labels_.end()) it = labels_.emplace(key_, buildGraphEdgeTokenLabel(state_, value, chain, hint)).first;
        return it->second;
    }

private:
    const State& state_;
    std::string key_;
    std::unordered_map<std::string, std::string, OperationKeyHash, std::equal_to<>> labels_;
};

}  // namespace

// A non-blank id is the key as is. Otherwise six trimmed fields are joined with "|": hash 0xab,
// from A, to B, token USDT, log 3 and an empty tx index give "0xab|A|B|USDT|3|". pop_back only
// drops the separator after the sixth part.
std::string buildTransactionOperationKey(const TransactionRecord& tx) {
    const std::string_view id = trimJsWhitespace(tx.id.view());
    if (!id.empty()) return std::string(id);
    std::string key;
    for (const std::string_view part : {tx.txHash.view(), tx.from.view(), tx.to.view(), tx.token.view(),
                                        tx.logIndex.view(), tx.txIndex.view()}) {
        key += trimJsWhitespace(part);
        key += '|';
    }
    key.pop_back();
    return key;
}

// Bijective base-26 letters: 0 is "A", 25 is "Z", 26 is "AA" (26%26 gives 'A', then 26/26-1 = 0
// gives another 'A'), and 702 is "AAA". A negative index gives empty text.
std::string buildOperationAlias(std::int64_t index) {
    std::string alias;
    for (std::int64_t g = index; g >= 0; g = g / 26 - 1) alias.insert(alias.begin(), static_cast<char>('A' + g % 26));
    return alias;
}

// Picks the non-empty key with the highest count. The strict ">" keeps the earliest key in the
// map's own order on a tie, and no non-empty key gives empty text.
std::string resolveDominantMapKey(const SmallOrderedMap<std::string, std::int64_t>& counts) {
    const std::string* best = nullptr;
    std::int64_t bestCount = 0;
    for (const auto& [key, count] : counts) {
        if (key.empty()) continue;
        if (best == nullptr || count > bestCount) {
            best = &key;
            bestCount = count;
        }
    }
    return best == nullptr ? std::string() : *best;
}

namespace {

// resolveTransactionOperationOrder given the record's effective chain code.
// resolveTransactionOperationOrder; `effectiveChain()` gives the record's
// effective chain code and is asked only when a Solana path is present.
template <typename ChainOf>
double operationOrderOn(const TransactionRecord& tx, ChainOf&& effectiveChain) {
    // An explicit order wins only when it is finite and not negative; anything else falls through
    // to the parsed fields.
    if (tx.operationOrder && std::isfinite(*tx.operationOrder) && *tx.operationOrder >= 0) return *tx.operationOrder;
    {
        // Only the first non-empty of operation id, log index, tx index and id is tried as a
        // Solana path. The chain is asked only after that text parses, because `order &&`
        // short-circuits.
        std::string_view path;
        for (const std::string_view option : {tx.operationId.view(), tx.logIndex.view(), tx.txIndex.view(), tx.id.view()}) {
            if (!option.empty()) {
                path = option;
                break;
            }
        }
        if (auto order = readSolanaPathOrder(path); order && effectiveChain() == "solana") return *order;
    }
    if (auto order = readOperationNumber(tx.logIndex.view())) return *order;
    // The trace position is tried before plain numbers and the last digit run; otherwise "3_0_1"
    // would be read by the last-digit-run fallback as 1.
    if (auto order = readTracePosition(tx.txIndex.view())) return *order;
    if (auto order = readOperationNumber(tx.txIndex.view())) return *order;
    if (auto order = readLastDigitRun(tx.txIndex.view())) return *order;
    return kInfinity;
}

}  // namespace

// Looks up the effective chain code lazily, only when a Solana path was found.
double resolveTransactionOperationOrder(const TransactionRecord& tx) {
    return operationOrderOn(tx, [&] { return getTransactionEffectiveChainCode(tx); });
}

// Returns -1, 0 or 1: by resolved order, then records without a finite time before timed ones,
// then by time, numeric-aware log index, tx index and finally the operation key. The sort in
// placeRows mirrors these steps.
int compareTransactionOperationOrder(const TransactionRecord& a, const TransactionRecord& b) {
    if (const int c = compareNumbers(resolveTransactionOperationOrder(a), resolveTransactionOperationOrder(b)); c != 0) {
        return c;
    }
    const bool aTimed = std::isfinite(a.timeMs);
    const bool bTimed = std::isfinite(b.timeMs);
    if (aTimed != bTimed) return aTimed ? 1 : -1;  // missing times first
    if (aTimed) {
        if (const int c = compareNumbers(a.timeMs, b.timeMs); c != 0) return c;
    }
    if (const int c = compareNumericAware(a.logIndex.view(), b.logIndex.view()); c != 0) return c;
    if (const int c = compareNumericAware(a.txIndex.view(), b.txIndex.view()); c != 0) return c;
    return compareNumericAware(buildTransactionOperationKey(a), buildTransactionOperationKey(b));
}

namespace {

// The operation order of one annotation pass. Rows are the transfers that
// take part (an operation key met for the first time, and a hash); each gets
// its group, step and total, and keys are found through their 64-bit hash,
// the texts compared on every hit. A key that several rows share resolves to
// the row placed first, as an insertion into the order map would keep it.
class OperationOrderIndex {
public:
    // The alias views a string owned by the index, so a Slot must not outlive it; step counts from
    // 1 and total is the group's size.
    struct Slot {
        std::string_view alias;
        std::int64_t step = 0;
        std::int64_t total = 0;
    };

    // `facts` must outlive the index.
    OperationOrderIndex(const GraphEdgeMap& edges, const TransferFacts& facts) : facts_(facts) {
        if (!groupByClass(edges)) {
            collectRows(edges);
            formGroups();
        }
        placeRows();
        indexKeys();
    }

    // True when no hash is shared by two or more transfers, so no edge gets a prefix.
    bool empty() const { return placed_.empty(); }

    // Walks the chain of rows whose keys share a 64-bit hash, comparing texts exactly. Returns
    // null for transfers in no group (a hash of their own or none).
    const Slot* find(std::string_view key) const {
        const std::uint32_t* head = keyIndex_.find(keyHash(key));
        for (std::uint32_t r = head == nullptr ? kNone : *head; r != kNone; r = nextSameHash_[r]) {
            if (rows_[r].key == key) return &slots_[r];
        }
        return nullptr;
    }

    // Rows in the order of placement (groups in order, steps ascending).
    const std::vector<std::uint32_t>& placed() const { return placed_; }
    std::string_view key(std::uint32_t row) const { return rows_[row].key; }
    const TransferFacts& facts() const { return facts_; }
    const Slot& slot(std::uint32_t row) const { return slots_[row]; }

private:
    // End marker of a same-hash chain in nextSameHash_, and the empty head in find().
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Key views either the facts' id or a string in ownedKeys_; tx points into an edge's transfer
    // list.
    struct Row {
        const TransactionRecord* tx;
        std::string_view key;
        double time = 0;   // timeMs
        std::uint32_t hashClass = TransferFacts::kNoClass;
        double order = 0;  // resolved once per grouped row
    };
    // A folded hash with its row; sorting these brings equal hashes together.
    struct Item {
        std::uint64_t hash;
        std::uint32_t row;
    };
    // The hash text is kept as an offset and length into the shared lowerHashes_ buffer; members
    // are a range of members_.
    struct Group {
        std::uint32_t lowerBegin = 0;  // lower-cased hash in lowerHashes_
        std::uint32_t lowerSize = 0;
        std::uint32_t firstRow = 0;
        std::uint32_t begin = 0;  // members in members_
        std::uint32_t size = 0;
        double minTime = kInfinity;
    };

    // Case-sensitive, matching the exact text comparison in find().
    static std::uint64_t keyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    void collectRows(const GraphEdgeMap& edges) {
        std::size_t transfers = 0;
        for (const auto& [edgeId, edge] : edges) transfers += edge.transactions.size();
        rows_.reserve(transfers);
        items_.reserve(transfers);
        // Ids are unique within a workspace and each transfer sits on one
        // edge, so only keys made from the fields can repeat.
        std::unordered_set<std::string_view> seenBuiltKeys;
        for (const auto& [edgeId, edge] : edges) {
            for (const TransactionRecord* tx : edge.transactions) {
                const TransferFacts::Facts f = facts_.of(*tx);
                std::string_view key = f.id;
                if (key.empty()) {
                    // A built key met before skips the transfer, although its string is still
                    // kept. Transfers with ids are never deduplicated.
                    key = ownedKeys_.emplace_back(buildTransactionOperationKey(*tx));
                    if (key.empty() || !seenBuiltKeys.insert(key).second) continue;
                }
                // Transfers without a hash take no row and so can never be part of a group.
                if (!f.hasHash) continue;
                items_.push_back({f.fold, static_cast<std::uint32_t>(rows_.size())});
                rows_.push_back({tx, key, f.time, f.hashClass});
            }
        }
        // Ties on hash fall to the row number, so each run keeps collection order and addGroup
        // sees its earliest row first.
        std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.row < b.row;
        });
    }

    // The groups straight from the hash classes of the facts, when every
    // transfer has one (or no hash) and every id is set: the same groups,
    // members and first rows as collectRows() and formGroups() give, with
    // rows kept only for transfers whose hash is shared. False (nothing
    // done) when the classes do not cover the transfers.
    bool groupByClass(const GraphEdgeMap& edges) {
        // Declines unless the facts have compact classes and every transfer maps to a known
        // position with a class or explicit no class.
        const std::uint32_t* classes = facts_.compactClasses();
        if (classes == nullptr) return false;
        const std::size_t records = facts_.recordCount();
        // Transfers per class; a class of two or more later holds its
        // group's number instead, marked by the top bit.
        constexpr std::uint32_t kGroupMark = 0x80000000u;
        std::vector<std::uint32_t> perClass(records, 0);
        std::size_t hashed = 0;
        std::size_t grouped = 0;  // classes of two or more
        for (const auto& [edgeId, edge] : edges) {
            for (const TransactionRecord* tx : edge.transactions) {
                const std::size_t position = facts_.positionOf(*tx);
                if (position >= records) return false;
                const std::uint32_t c = classes[position];
                if (c == TransferFacts::kUnclassed) return false;
                if (c == TransferFacts::kNoClass) continue;
                // A count reaching 2 marks one more class that will form a group.
                if (++perClass[c] == 2) ++grouped;
                ++hashed;
            }
        }
        // Counts must stay below the mark bit, or a stored count could pass for a group number.
        if (hashed >= kGroupMark) return false;
        members_.resize(hashed);
        rows_.reserve(hashed);
        groups_.reserve(grouped);
        lowerHashes_.reserve(grouped * 66);
        std::uint32_t nextMember = 0;
        for (const auto& [edgeId, edge] : edges) {
            for (const TransactionRecord* tx : edge.transactions) {
                const std::size_t position = facts_.positionOf(*tx);
                const std::uint32_t c = classes[position];
                if (c == TransferFacts::kNoClass) continue;
                std::uint32_t& entry = perClass[c];
                // A class seen once keeps its count of 1 and is skipped; marked entries are at
                // least 0x80000000, so they pass.
                if (entry < 2) continue;  // a hash of its own forms no group
                // The first member of a class opens its group and reserves as many member slots as
                // the class has transfers. Example: class 5 counted 3 opens group 0, moves
                // nextMember from 0 to 3 and stores 0x80000000|0.
                if ((entry & kGroupMark) == 0) {
                    Group& group = groups_.emplace_back();
                    group.lowerBegin = static_cast<std::uint32_t>(lowerHashes_.size());
                    appendLowerText(lowerHashes_, trimmedHash(*tx));
                    group.lowerSize = static_cast<std::uint32_t>(lowerHashes_.size() - group.lowerBegin);
                    group.firstRow = static_cast<std::uint32_t>(rows_.size());
                    group.begin = nextMember;
                    nextMember += entry;
                    entry = kGroupMark | static_cast<std::uint32_t>(groups_.size() - 1);
                }
                Group& group = groups_[entry & ~kGroupMark];
                // A classed record's facts are filled.
                const TransferFacts::Facts& f = facts_.at(position);
                const auto row = static_cast<std::uint32_t>(rows_.size());
                // Rows exist only for grouped transfers here, keyed by the facts' id.
                rows_.push_back({tx, f.id, f.time, c});
                members_[group.begin + group.size++] = row;
                if (std::isfinite(f.time)) group.minTime = std::min(group.minTime, f.time);
            }
        }
        // Trims members_ to the slots reserved by groups; it was first sized for every hashed
        // transfer.
        members_.resize(nextMember);
        sortGroups();
        return true;
    }

    // Uses the first row's trimmed hash, lower-cased, as the group's sort text; non-finite times
    // do not lower minTime.
    void addGroup(const std::uint32_t* rows, std::size_t count) {
        Group& group = groups_.emplace_back();
        group.lowerBegin = static_cast<std::uint32_t>(lowerHashes_.size());
        appendLowerText(lowerHashes_, trimmedHash(*rows_[rows[0]].tx));
        group.lowerSize = static_cast<std::uint32_t>(lowerHashes_.size() - group.lowerBegin);
        group.firstRow = rows[0];
        group.begin = static_cast<std::uint32_t>(members_.size());
        group.size = static_cast<std::uint32_t>(count);
        for (std::size_t i = 0; i < count; ++i) {
            const double t = rows_[rows[i]].time;
            if (std::isfinite(t)) group.minTime = std::min(group.minTime, t);
            members_.push_back(rows[i]);
        }
    }

    // Groups of more than one row by the case-folded hash text, in order.
    void formGroups() {
        members_.reserve(items_.size());
        std::vector<std::uint32_t> run;
        std::vector<std::uint32_t> same;
        std::vector<std::uint32_t> rest;
        for (std::size_t begin = 0; begin < items_.size();) {
            std::size_t end = begin + 1;
            while (end < items_.size() && items_[end].hash == items_[begin].hash) ++end;
            // A run of one row shares its hash with nobody and forms no group.
            if (end - begin >= 2) {
                // One class throughout: one text, known without reading it.
                const std::uint32_t hashClass = rows_[items_[begin].row].hashClass;
                bool oneClass = hashClass != TransferFacts::kNoClass;
                for (std::size_t i = begin + 1; oneClass && i < end; ++i) {
                    oneClass = rows_[items_[i].row].hashClass == hashClass;
                }
                if (oneClass) {
                    run.clear();
                    for (std::size_t i = begin; i < end; ++i) run.push_back(items_[i].row);
                    addGroup(run.data(), run.size());
                    begin = end;
                    continue;
                }
                run.clear();
                for (std::size_t i = begin; i < end; ++i) run.push_back(items_[i].row);
                // Equal 64-bit hashes; split by the texts themselves.
                while (!run.empty()) {
                    const std::string_view head = trimmedHash(*rows_[run.front()].tx);
                    same.clear();
                    rest.clear();
                    for (std::uint32_t row : run) {
                        (equalsIgnoreAsciiCase(trimmedHash(*rows_[row].tx), head) ? same : rest).push_back(row);
                    }
                    if (same.size() >= 2) addGroup(same.data(), same.size());
                    run.swap(rest);
                }
            }
            begin = end;
        }
        sortGroups();
    }

    // Groups with a finite earliest time come first, by that time; then by lower-cased hash text,
    // numeric-aware; then by first row. A group's position here is its alias, with the first group
    // getting "A".
    void sortGroups() {
        std::sort(groups_.begin(), groups_.end(), [this](const Group& a, const Group& b) {
            const bool aTimed = std::isfinite(a.minTime);
            const bool bTimed = std::isfinite(b.minTime);
            if (aTimed != bTimed) return aTimed;
            if (aTimed && a.minTime != b.minTime) return a.minTime < b.minTime;
            const std::string_view x = std::string_view(lowerHashes_).substr(a.lowerBegin, a.lowerSize);
            const std::string_view y = std::string_view(lowerHashes_).substr(b.lowerBegin, b.lowerSize);
            if (const int c = compareNumericAware(x, y); c != 0) return c < 0;
            return a.firstRow < b.firstRow;
        });
    }

    // Aliases, steps and totals; each group's rows sorted by operation order.
    void placeRows() {
        slots_.resize(rows_.size());
        aliases_.resize(groups_.size());  // sized once: the slots view the aliases
        const auto place = [this](std::size_t from, std::size_t to) {
            // One chain scope cache per call, so each thread has its own.
            ChainScopeCache scopes;
            for (std::size_t g = from; g < to; ++g) {
                const Group& group = groups_[g];
                aliases_[g] = buildOperationAlias(static_cast<std::int64_t>(g));
                std::uint32_t* first = members_.data() + group.begin;
                std::uint32_t* last = first + group.size;
                for (std::uint32_t* m = first; m != last; ++m) {
                    Row& row = rows_[*m];
                    // Each row's order is resolved once before sorting rather than on every
                    // comparison.
                    row.order = operationOrderOn(*row.tx, [&] { return scopes.scopeOf(*row.tx).effectiveChain; });
                }
                // compareTransactionOperationOrder with the order numbers resolved once.
                std::stable_sort(first, last, [this](std::uint32_t ra, std::uint32_t rb) {
                    const Row& a = rows_[ra];
                    const Row& b = rows_[rb];
                    if (a.order != b.order) return a.order < b.order;
                    const TransactionRecord& x = *a.tx;
                    const TransactionRecord& y = *b.tx;
                    const bool xTimed = std::isfinite(x.timeMs);
                    const bool yTimed = std::isfinite(y.timeMs);
                    if (xTimed != yTimed) return !xTimed;
                    if (xTimed && x.timeMs != y.timeMs) return x.timeMs < y.timeMs;
                    if (const int c = compareNumericAware(x.logIndex.view(), y.logIndex.view()); c != 0) return c < 0;
                    if (const int c = compareNumericAware(x.txIndex.view(), y.txIndex.view()); c != 0) return c < 0;
                    return compareNumericAware(a.key, b.key) < 0;
                });
                for (std::uint32_t i = 0; i < group.size; ++i) {
                    // Steps are 1-based positions after sorting: a group of three gets steps 1, 2,
                    // 3 with total 3.
                    slots_[first[i]] = {aliases_[g], static_cast<std::int64_t>(i + 1), group.size};
                }
            }
        };
        // Groups are independent: large passes split them between two threads.
        constexpr std::size_t kParallelMinimum = 4096;
        // The two halves touch disjoint groups, member ranges, rows and slots, and aliases_ was
        // sized beforehand, so neither thread resizes what the other reads.
        if (groups_.size() < kParallelMinimum) {
            place(0, groups_.size());
        } else {
            const std::size_t half = groups_.size() / 2;
            std::thread helper(place, half, groups_.size());
            place(0, half);
            helper.join();
        }
        placed_.reserve(members_.size());
        // placed_ lists members group by group in sorted group order.
        for (const Group& group : groups_) {
            placed_.insert(placed_.end(), members_.begin() + group.begin, members_.begin() + group.begin + group.size);
        }
    }

    // The first row placed for a hash becomes the chain head. A colliding row with different key
    // text is appended at the chain's end, and a row repeating a key already indexed is left out.
    void indexKeys() {
        nextSameHash_.assign(rows_.size(), kNone);
        keyIndex_ = FlatIndex<std::uint32_t>(placed_.size() + 16);
        for (const std::uint32_t r : placed_) {
            const auto [head, inserted] = keyIndex_.insert(keyHash(rows_[r].key), r);
            if (inserted) continue;
            std::uint32_t at = *head;
            while (true) {
                if (rows_[at].key == rows_[r].key) break;  // the first placed keeps the key
                if (nextSameHash_[at] == kNone) {
                    nextSameHash_[at] = r;
                    break;
                }
                at = nextSameHash_[at];
            }
        }
    }

    const TransferFacts& facts_;
    // A deque keeps built keys at fixed addresses while rows and views refer to them.
    std::deque<std::string> ownedKeys_;
    std::vector<Row> rows_;
    std::vector<Item> items_;
    std::string lowerHashes_;
    std::vector<Group> groups_;
    std::vector<std::uint32_t> members_;
    std::vector<std::string> aliases_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> placed_;
    FlatIndex<std::uint32_t> keyIndex_;
    std::vector<std::uint32_t> nextSameHash_;
};

// The step prefix, given how to find the order of a transfer
// (`find(i, tx, slot)`, for the i-th transfer, fills the slot and answers
// whether there is one) and whether the edge's hashed transfers share one hash.
template <typename Find>
std::string operationOrderPrefix(const GraphEdge& edge, bool oneHash, Find&& find) {
    // Every condition must hold; the cheap ones first. Transfers of one
    // transaction hash only.
    if (edge.transactions.empty() || !oneHash) return {};

    // Steps of the edge's transfers that have a slot; total is the largest group size seen, and
    // the first non-empty alias names the prefix.
    std::vector<std::int64_t> steps;
    std::int64_t total = 0;
    std::string_view alias;
    bool found = false;
    OperationOrderIndex::Slot slot;
    for (std::size_t i = 0; i < edge.transactions.size(); ++i) {
        if (!find(i, *edge.transactions[i], slot)) continue;
        found = true;
        if (slot.step >= 1) steps.push_back(slot.step);
        total = std::max(total, slot.total);
        if (alias.empty() && !slot.alias.empty()) alias = slot.alias;
    }
    // No transfer of the edge belongs to a group: no prefix.
    if (!found) return {};

    // At least one transfer on a chain with multi-step operations.
    bool operationChain = false;
    for (const TransactionRecord* tx : edge.transactions) {
        const std::string_view chain = getTransactionEffectiveChainCode(*tx);
        if (chain == "evm" || chain == "tron" || chain == "solana") {
            operationChain = true;
            break;
        }
    }
    if (!operationChain) return {};

    // A group of one step has nothing to order, so no prefix.
    if (steps.empty() || total <= 1) return {};
    // Duplicates go, since one edge may carry the same step twice.
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());

    const std::string a(alias);
    std::string out = "[";
    // Formats: one step "[A2]"; a gap-free range "[A1-A3]" (3-1+1 equals 3 steps); otherwise at
    // most four listed, so steps 1,3,5,7,9,11 give "[A1,A3,A5,A7,+2]".
    if (steps.size() == 1) {
        out += a + std::to_string(steps[0]);
    } else if (steps.back() - steps.front() + 1 == static_cast<std::int64_t>(steps.size())) {
        out += a + std::to_string(steps.front()) + "-" + a + std::to_string(steps.back());
    } else {
        for (std::size_t i = 0; i < steps.size() && i < 4; ++i) {
            if (i > 0) out += ",";
            out += a + std::to_string(steps[i]);
        }
        if (steps.size() > 4) out += ",+" + std::to_string(steps.size() - 4);
    }
    out += "]";
    return out;
}

// Facts of the transfers of one edge, one buffer per thread.
std::vector<TransferFacts::Facts>& scratchFacts() {
    // Reused per thread so both annotation threads have their own buffer; its contents last only
    // until the next edge on that thread.
    thread_local std::vector<TransferFacts::Facts> buffer;
    return buffer;
}

// Whether the transfers that have a hash all share exactly one.
bool sharesOneHash(const GraphEdge& edge) {
    // Case-insensitive and blank hashes are ignored, so "0xAB", "", "0xab" share one hash; no
    // hashed transfer at all gives false.
    std::string_view sharedHash;
    for (const TransactionRecord* tx : edge.transactions) {
        const std::string_view hash = trimmedHash(*tx);
        if (hash.empty()) continue;
        if (sharedHash.empty()) sharedHash = hash;
        else if (!equalsIgnoreAsciiCase(sharedHash, hash)) return false;
    }
    return !sharedHash.empty();
}

// Stores the facts in edge order so that the i passed to the lookup below matches known[i]. It
// stops early as soon as a hashed transfer differs from the first hashed one.
std::string indexedOperationOrderPrefix(const GraphEdge& edge, const OperationOrderIndex& index) {
    if (index.empty() || edge.transactions.empty()) return {};
    const TransferFacts& facts = index.facts();
    std::vector<TransferFacts::Facts>& known = scratchFacts();
    known.clear();
    const TransactionRecord* sharedTx = nullptr;
    std::size_t shared = 0;
    for (const TransactionRecord* tx : edge.transactions) {
        known.push_back(facts.of(*tx));
        const TransferFacts::Facts& f = known.back();
        if (!f.hasHash) continue;
        if (sharedTx == nullptr) {
            sharedTx = tx;
            shared = known.size() - 1;
        } else if (!TransferFacts::sameHash(known[shared], *sharedTx, f, *tx)) {
            return {};
        }
    }
    std::string built;
    return operationOrderPrefix(edge, sharedTx != nullptr, [&](std::size_t i, const TransactionRecord& tx,
                                                               OperationOrderIndex::Slot& slot) {
        // Transfers without an id use a built key kept in one reused string; the slot is copied
        // before the next call overwrites it.
        std::string_view key = known[i].id;
        if (key.empty()) {
            built = buildTransactionOperationKey(tx);
            key = built;
        }
        const OperationOrderIndex::Slot* found = index.find(key);
        if (found == nullptr) return false;
        slot = *found;
        return true;
    });
}

}  // namespace

// The aliases are copied out because the slots view strings owned by the index, which is destroyed
// on return.
OperationOrderMap buildTransactionOperationOrderMap(const GraphEdgeMap& edges) {
    const TransferFacts facts;  // worked out per transfer
    const OperationOrderIndex index(edges, facts);
    OperationOrderMap order;
    order.reserve(index.placed().size());
    for (const std::uint32_t row : index.placed()) {
        const OperationOrderIndex::Slot& slot = index.slot(row);
        order.emplace(std::string(index.key(row)), OperationOrderEntry{std::string(slot.alias), slot.step, slot.total});
    }
    return order;
}

// The same prefix from a stored order map: each transfer is looked up by its trimmed id, else by
// its built key.
std::string buildEdgeOperationOrderPrefix(const GraphEdge& edge, const OperationOrderMap& order) {
    if (order.empty()) return {};
    return operationOrderPrefix(edge, sharesOneHash(edge), [&](std::size_t, const TransactionRecord& tx,
                                                                OperationOrderIndex::Slot& slot) {
        const std::string_view id = trimJsWhitespace(tx.id.view());
        auto it = id.empty() ? order.find(buildTransactionOperationKey(tx)) : order.find(id);
        if (it == order.end()) return false;
        slot = {it->second.alias, it->second.step, it->second.total};
        return true;
    });
}

// The text defaults to the trimmed hint, else the value. Solana uses the mint-based label when
// there is one and is not upper-cased; every other chain is upper-cased at the end.
std::string buildGraphEdgeTokenLabel(const State& state, std::string_view tokenValue, std::string_view chain,
                                     std::string_view displayHint) {
    const std::string_view value = trimJsWhitespace(tokenValue);
    const std::string_view hint = trimJsWhitespace(displayHint);
    std::string text(hint.empty() ? value : hint);
    const std::string_view code = normalizeNodeChain(chain);
    if (code == "solana") {
        std::string solana = resolveGraphSolanaTokenLabel(state, value, hint);
        return solana.empty() ? text : solana;
    }
    // For XRP with a value, the canonical form is turned into display text and cut before its
    // first dot, unless the dot is the first character.
    if (code == "xrp" && !value.empty()) {
        text = buildXrplTokenDisplayFromCanonical(value);
        const std::size_t dot = text.find('.');
        if (dot != std::string::npos && dot > 0) text.resize(dot);
    }
    return toUpperText(text);
}

namespace {

// The totals of one edge per token text, in order of first appearance. The
// texts are the cache's own (stable while it lives), so they are held by
// address; equal texts under different keys still share one total.
class TokenTotals {
public:
    // Holds the cache's own string by address, which is valid while that cache lives.
    struct Total {
        const std::string* token;
        double total;
    };
    void clear() {
        totals_.clear();
        index_.clear();
    }
    bool empty() const { return totals_.empty(); }
    const std::vector<Total>& totals() const { return totals_; }
    // Up to 16 distinct texts are found by a linear scan, comparing the address first and then the
    // text. Adding the 17th builds a text index of all of them, and later adds use that index
    // instead.
    void add(const std::string& token, double value) {
        if (index_.empty()) {
            for (Total& t : totals_) {
                if (t.token == &token || *t.token == token) {
                    t.total += value;
                    return;
                }
            }
            totals_.push_back({&token, value});
            if (totals_.size() > kLinearLimit) {
                for (std::size_t i = 0; i < totals_.size(); ++i) index_.emplace(*totals_[i].token, i);
            }
            return;
        }
        const auto [it, inserted] = index_.try_emplace(token, totals_.size());
        if (inserted) totals_.push_back({&token, value});
        else totals_[it->second].total += value;
    }

private:
    static constexpr std::size_t kLinearLimit = 16;
    std::vector<Total> totals_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// A static string so its address is stable for TokenTotals, which keeps pointers to the texts.
const std::string& unknownTokenText() {
    static const std::string text(GRAPH_UNKNOWN_TOKEN);
    return text;
}

// The amount parts of an edge: `sink(text)` for each, in order. Scratch
// buffers are kept per thread, so an edge costs no allocation beyond its texts.
template <typename Sink>
void tokenAmountParts(TokenLabelCache& labels, const GraphEdge& edge, const EdgeTokenAmountOptions& options,
                      Sink&& sink) {
    // A non-finite maxItems means 3; otherwise floored and clamped, so 2.7 gives 2, 0 gives 1 and
    // 40 gives 16.
    const double requested = std::isfinite(options.maxItems) ? std::floor(options.maxItems) : 3;
    const auto limit = static_cast<std::size_t>(std::clamp(requested, 1.0, 16.0));
    const std::string_view chain = normalizeNodeChain(edge.displayChain);

    // Per thread and cleared for each edge, so its storage is reused across edges.
    thread_local TokenTotals totals;
    totals.clear();
    // XRP and Solana edges sum each transfer's finite value under its label. The value is the
    // first non-empty of canonical, address, mint, token and symbol; Solana prefers the symbol as
    // hint and XRP the display text.
    if ((chain == "xrp" || chain == "solana") && !edge.transactions.empty()) {
        for (const TransactionRecord* tx : edge.transactions) {
            if (!std::isfinite(tx->value)) continue;
            std::string_view value;
            for (const std::string_view option : {tx->tokenCanonical.view(), tx->tokenAddress.view(), tx->mint.view(),
                                                  tx->token.view(), tx->tokenSymbol.view()}) {
                if (!option.empty()) {
                    value = option;
                    break;
                }
            }
            const std::string_view first = chain == "solana" ? tx->tokenSymbol.view() : tx->tokenDisplay.view();
            const std::string_view second = chain == "solana" ? tx->tokenDisplay.view() : tx->tokenSymbol.view();
            const std::string& label = labels.label(value, chain, first.empty() ? second : first);
            totals.add(label.empty() ? unknownTokenText() : label, tx->value);
        }
    }
    // Other chains, or edges whose transfer values are all non-finite, fall back to the edge's
    // per-token totals.
    if (totals.empty()) {
        for (const auto& [tokenKey, total] : edge.valueByToken) {
            const std::string& label = labels.label(tokenKey, chain, {});
            totals.add(label.empty() ? unknownTokenText() : label, total);
        }
    }

    // Entries are ranked by weight first; only those shown are written out.
    struct Entry {
        double total;
        const std::string* token;
        double weight;
    };
    thread_local std::vector<Entry> entries;
    entries.clear();
    for (const TokenTotals::Total& t : totals.totals()) {
        // Non-finite totals and those within 1e-12 of zero are dropped.
        if (std::isfinite(t.total) && std::fabs(t.total) > 1e-12) entries.push_back({t.total, t.token, std::fabs(t.total)});
    }
    const std::string& dominant = labels.label(edgeDominantToken(edge), chain, {});
    // With no usable totals, a finite edge total with at least one value is shown under the
    // dominant token.
    if (entries.empty() && std::isfinite(edge.totalValue) && edge.valueCount > 0) {
        entries.push_back({edge.totalValue, &dominant, std::fabs(edge.totalValue)});
    }
    if (entries.size() > 1) {
        // By absolute size, largest first: totals USDT 5 and SOL -20 put SOL first; equal weights
        // keep first-appearance order.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.weight > b.weight; });
    }
    if (entries.empty()) {
        // Nothing to sum: the dominant token's text alone, unless it is empty or the unknown-token
        // text.
        if (!dominant.empty() && dominant != GRAPH_UNKNOWN_TOKEN) sink(std::string_view(dominant));
        return;
    }
    // Reused per thread, so the view handed to the sink is valid only during that call and must be
    // copied.
    thread_local std::string text;
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
        const std::string& token = *entries[i].token;
        // Amounts on bitcoin or in BTC get digits 7, all others 3.
        const int digits = (chain == "bitcoin" || token == "BTC") ? 7 : 3;
        text = formatAmountValue(entries[i].total, {}, digits);
        if (token != GRAPH_UNKNOWN_TOKEN && !token.empty()) {
            text += ' ';
            text += token;
        }
        sink(std::string_view(text));
    }
    // Entries past the limit are counted: five entries with limit 3 give three amounts and then
    // "+2 more".
    if (entries.size() > limit) {
        text = "+";
        text += std::to_string(entries.size() - limit);
        text += " more";
        sink(std::string_view(text));
    }
}

std::vector<std::string> tokenAmountParts(TokenLabelCache& labels, const GraphEdge& edge,
                                          const EdgeTokenAmountOptions& options) {
    std::vector<std::string> parts;
    tokenAmountParts(labels, edge, options, [&](std::string_view part) { parts.emplace_back(part); });
    return parts;
}

// Grouped edges (count above 1) show two parts joined by " + ", single ones one; a grouped edge
// with nothing to show reads "multiple".
std::string amountText(TokenLabelCache& labels, const GraphEdge& edge) {
    const bool grouped = edge.count > 1;
    EdgeTokenAmountOptions options;
    options.maxItems = grouped ? 2 : 1;
    std::string line;
    tokenAmountParts(labels, edge, options, [&](std::string_view part) {
        if (!line.empty()) line += " + ";
        line += part;
    });
    if (line.empty() && grouped) line = "multiple";

    const std::string& chainLabel = edge.displayChain;
    std::string_view token = edgeDominantToken(edge);
    if (token == GRAPH_UNKNOWN_TOKEN) token = {};
    // The chain name is appended as "  (name)" unless it equals the dominant token ignoring ASCII
    // case; the unknown token counts as empty, so such edges always show their chain.
    if (!chainLabel.empty() && !equalsIgnoreAsciiCase(chainLabel, token)) {
        if (!line.empty()) line += "  ";
        line += '(';
        line += chainLabel;
        line += ')';
    }
    return line;
}

}  // namespace

// Each public call makes its own cache; only finalizeEdgeAnnotations reuses one across edges.
std::vector<std::string> buildEdgeTokenAmountParts(const State& state, const GraphEdge& edge,
                                                   const EdgeTokenAmountOptions& options) {
    TokenLabelCache labels(state);
    return tokenAmountParts(labels, edge, options);
}

std::string buildEdgeAmountText(const State& state, const GraphEdge& edge) {
    TokenLabelCache labels(state);
    return amountText(labels, edge);
}

// Empty for edges without a finite latest time; otherwise that time in UTC.
std::string buildEdgeTimeText(const GraphEdge& edge) {
    if (!std::isfinite(edge.timeMax)) return {};
    return formatUtcDateTime(edge.timeMax);
}

void finalizeEdgeAnnotations(const State& state, GraphEdgeMap& edges) {
    const TransferFacts facts(state.transactions);
    finalizeEdgeAnnotations(state, edges, facts);
}

// The order index is built once, before any thread starts, and is only read afterwards.
void finalizeEdgeAnnotations(const State& state, GraphEdgeMap& edges, const TransferFacts& facts) {
    const OperationOrderIndex order(edges, facts);
    std::vector<GraphEdge*> list;
    list.reserve(edges.size());
    for (auto& [id, edge] : edges) list.push_back(&edge);
    // Each edge's texts depend on that edge alone: large graphs are split
    // between two threads, each with its own token text cache.
    const auto annotate = [&](std::size_t begin, std::size_t end) {
        TokenLabelCache labels(state);
        for (std::size_t i = begin; i < end; ++i) {
            GraphEdge& edge = *list[i];
            // Dominant token and chain are set before amountText, which reads both.
            edge.displayToken = resolveDominantMapKey(edge.tokenCounts);
            if (edge.displayToken.empty()) edge.displayToken = edge.tokenKey;
            edge.displayChain = resolveDominantMapKey(edge.chainCounts);
            std::string amount = amountText(labels, edge);
            const std::string prefix = indexedOperationOrderPrefix(edge, order);
            // The prefix leads, separated from the amount by two spaces, or stands alone.
            if (!prefix.empty()) amount = amount.empty() ? prefix : prefix + "  " + amount;
            edge.displayAmountText = std::move(amount);
            edge.displayTimeText = buildEdgeTimeText(edge);
        }
    };
    constexpr std::size_t kParallelMinimum = 4096;
    // Each thread writes only its own edges and has its own label cache; the index and facts are
    // only read, and the scratch buffers are thread-local.
    if (list.size() < kParallelMinimum) {
        annotate(0, list.size());
        return;
    }
    const std::size_t half = list.size() / 2;
    std::thread helper(annotate, half, list.size());
    annotate(0, half);
    helper.join();
}

}  // namespace zarev::wb
