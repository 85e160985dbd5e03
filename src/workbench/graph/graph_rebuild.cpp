#include "workbench/graph/graph_rebuild.h"

#include "common/text.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/identity_keys.h"
#include "workbench/domain/label_keys.h"
#include "workbench/domain/node_identity.h"
#include "workbench/domain/text_rules.h"
#include "workbench/domain/transaction_merge.h"
#include "workbench/domain/transaction_visibility.h"
#include "workbench/graph/edge_texts.h"
#include "workbench/graph/graph_index.h"
#include "workbench/graph/leaf_clusters.h"
#include "workbench/graph/time_window.h"
#include "workbench/graph/transfer_facts.h"
#include "workbench/utils/amounts.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zarev::wb {

namespace {

std::string_view graphTokenKeyView(const TransactionRecord& tx);

bool isBase58Char(char c) {
    if (c >= '1' && c <= '9') return true;
    if (c >= 'A' && c <= 'Z') return c != 'I' && c != 'O';
    if (c >= 'a' && c <= 'z') return c != 'l';
    return false;
}

bool isHexChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <typename Pred>
bool allOf(std::string_view text, Pred pred) {
    return std::all_of(text.begin(), text.end(), pred);
}

bool isBase58Run(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max && allOf(text, isBase58Char);
}

std::string_view firstNonEmpty(std::initializer_list<std::string_view> values) {
    for (std::string_view value : values) {
        if (!value.empty()) return value;
    }
    return {};
}

// The address part of an endpoint id ("xrp:rAbc" gives "rAbc").
std::string_view endpointAddressPart(std::string_view id) {
    if (auto parts = splitCompositeParts(id)) return parts->address;
    return id;
}

bool isSettlementEndpoint(const TransactionRecord& tx, std::string_view endpointId) {
    if (tx.chainCode != "xrp") return false;
    if (!tx.operation || tx.operation->source.kind != XRPL_SETTLEMENT_SOURCE_KIND) return false;
    return endpointAddressPart(endpointId).starts_with(XRPL_SETTLEMENT_ADDRESS_PREFIX);
}

bool isBitcoinImportClusterEndpoint(const TransactionRecord& tx, ClusterSide side) {
    if (!tx.bitcoinImportCluster) return false;
    return side == ClusterSide::From ? !tx.fromClusterMembers.empty() : !tx.toClusterMembers.empty();
}

// Appends the normalised addresses of `members` to `list`, skipping empties and
// repeats.
void appendUniqueAddresses(std::vector<std::string>& list, const std::vector<std::string>& members) {
    std::unordered_set<std::string> seen(list.begin(), list.end());
    for (const std::string& member : members) {
        std::string address = normalizeAddress(member);
        if (address.empty() || !seen.insert(address).second) continue;
        list.push_back(std::move(address));
    }
}

// The amount part of a Tron semantic key: the exact text, else the value
// written with 12 decimals without trailing zeros; empty when neither exists.
std::string tronAmountText(const TransactionRecord& tx) {
    std::string exact = normalizeExactDecimalText(tx.valueExact.view());
    if (!exact.empty()) return exact;
    if (!std::isfinite(tx.value)) return {};
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, "%.12f", tx.value);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
    std::string text(buffer, static_cast<std::size_t>(n));
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

// A 64-bit hash of the lower-cased address parts (after the last ":") of a
// record's two endpoints. Every key under which two records can match names
// both endpoints or the provider's lookup key, so records with different
// endpoint hashes and lookup keys never match one another.
std::uint64_t endpointPairHash(const TransactionRecord& tx) {
    const auto part = [](std::string_view id) {
        const std::size_t colon = id.rfind(':');
        if (colon != std::string_view::npos) id.remove_prefix(colon + 1);
        return hashFoldedText64(id);
    };
    const std::uint64_t from = part(tx.from.empty() ? tx.fromAddress.view() : tx.from.view());
    const std::uint64_t to = part(tx.to.empty() ? tx.toAddress.view() : tx.to.view());
    return (from ^ (from >> 29)) * 0x9E3779B97F4A7C15ULL + to;
}

std::string_view lookupKeyOf(const TransactionRecord& tx) {
    return trimJsWhitespace(tx.sourceLookupKey.empty() ? tx.key.view() : tx.sourceLookupKey.view());
}

// Lookup keys compare without regard to case on most chains.
std::uint64_t lookupKeyHash(std::string_view key) { return hashFoldedText64(key); }

// A set of texts found by their 64-bit hash, the texts compared on every hit.
class SeenTexts {
public:
    // True when `text` is new (it is kept).
    bool insert(std::uint64_t hash, std::string&& text) {
        const auto [head, inserted] = heads_.insert(hash, static_cast<std::uint32_t>(texts_.size()));
        if (!inserted) {
            std::uint32_t at = *head;
            while (true) {
                if (texts_[at] == text) return false;
                if (next_[at] == kNone) break;
                at = next_[at];
            }
            next_[at] = static_cast<std::uint32_t>(texts_.size());
        }
        texts_.push_back(std::move(text));
        next_.push_back(kNone);
        return true;
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    FlatIndex<std::uint32_t> heads_;
    std::vector<std::string> texts_;
    std::vector<std::uint32_t> next_;
};

// What the match rules read of one record: worked out beside the other facts
// of the first pass, on two threads.
struct MatchFacts {
    std::uint64_t pair = 0;         // endpointPairHash
    std::uint64_t pairAndHash = 0;  // the pair mixed with the trimmed hash, when there is one
    std::uint64_t lookup = 0;       // lookupKeyHash of the lookup key
    bool hasLookup = false;
    bool hashless = false;
    bool richer = false;  // not from CSV, or with an index
};

MatchFacts matchFactsOf(const TransactionRecord& tx) {
    MatchFacts f;
    f.pair = endpointPairHash(tx);
    const std::string_view hash = trimJsWhitespace(tx.txHash.view());
    f.hashless = hash.empty();
    f.pairAndHash = f.hashless ? f.pair : f.pair ^ (lookupKeyHash(hash) * 0x9E3779B97F4A7C15ULL);
    const std::string_view lookupKey = lookupKeyOf(tx);
    f.hasLookup = !lookupKey.empty();
    if (f.hasLookup) f.lookup = lookupKeyHash(lookupKey);
    f.richer = !equalsLowerWord(tx.sourceType.view(), "csv") || !tx.logIndex.empty() || !tx.txIndex.empty();
    return f;
}

// Duplicate suppression of one rebuild (the operation rules and the Tron rule).
//
// Rule 1 runs in list order over a set of seen operation identities. Rules 2
// and 3 ask the merge lookup over the selected transactions for the matches
// of a candidate; their answer does not depend on the order, so they are
// decided after the first pass, and only for the candidates they concern.
// Matches always share the endpoints or the provider's lookup key, so each
// candidate is matched against a small lookup of the records it can match
// rather than one lookup of everything (a lookup call costs time in
// proportion to the records it holds).
class DuplicateFilter {
public:
    DuplicateFilter(const State& state, const std::vector<const TransactionRecord*>& selected, ChainScopeCache& scopes,
                    const std::vector<MatchFacts>& facts)
        : selected_(selected), scopes_(scopes), facts_(facts) {
        maps_ = nodeMapsOf(state);

    }

    // The rule-1 facts of one transaction, worked out independently of the
    // others (the parallel part of the first pass).
    struct Identity {
        bool has = false;           // an operation identity exists
        bool needsMatch = false;    // rules 2 or 3 may apply
        bool unknownToken = false;
        std::uint64_t hash = 0;     // 64-bit hash of the identity text, as the merge lookup keeps its keys
    };
    // `scope` is the record's chain scope.
    Identity identityOf(const TransactionRecord& tx, const ChainScope& scope) {
        Identity out;
        const TransactionIdentityOptions options = optionsFor(scope);
        buildTransactionIdentityDescriptor(tx, options, descriptor_);
        described_ = &tx;
        identity_.clear();
        const std::string asset = getTransactionAuthoritativeAssetIdentity(tx, options.chainCode);
        if (!appendTransactionOperationIdentity(descriptor_, asset, identity_) || identity_.empty()) return out;
        out.has = true;
        out.hash = TransactionKeyIndex::hashKey(identity_);
        out.unknownToken = descriptor_.hasUnknownToken();
        const bool legacyCsv = equalsLowerWord(tx.sourceType.view(), "csv") && tx.operationId.empty() &&
                               !descriptor_.hasIndex();
        out.needsMatch = legacyCsv || out.unknownToken;
        return out;
    }

    // Room for `count` identities in the rule-1 set, asked before the first.
    void expectIdentities(std::size_t count) {
        if (seenOperations_.size() == 0) seenOperations_ = FlatIndex<char>(count);
    }

    // Rule 1 in list order: true when an identity was already seen.
    bool seenBefore(const Identity& identity) {
        if (!identity.has) return false;
        if (!seenOperations_.insert(identity.hash, 1).second) return true;
        if (identity.unknownToken) unknownTokenSeen_ = true;
        return false;
    }

    // Rules 2 and 3 for the candidates (positions in the selection) marked
    // by the first rule; returns the ones to skip.
    std::unordered_set<const TransactionRecord*> matchRules(const std::vector<std::uint32_t>& candidates) {
        std::unordered_set<const TransactionRecord*> skipped;
        if (candidates.empty()) return skipped;
        const std::vector<std::uint32_t> promising = withPossibleMatches(candidates);
        if (promising.empty()) return skipped;
        std::unordered_map<std::uint64_t, std::vector<const TransactionRecord*>> groups;
        std::unordered_map<std::uint64_t, std::vector<const TransactionRecord*>> byLookupKey;
        for (const std::uint32_t c : promising) {
            groups.try_emplace(facts_[c].pair);
            if (facts_[c].hasLookup) byLookupKey.try_emplace(facts_[c].lookup);
        }
        for (std::size_t i = 0; i < selected_.size(); ++i) {
            const TransactionRecord* tx = selected_[i];
            const MatchFacts& f = facts_[i];
            if (auto it = groups.find(f.pair); it != groups.end()) it->second.push_back(tx);
            if (byLookupKey.empty() || !f.hasLookup) continue;
            if (auto it = byLookupKey.find(f.lookup); it != byLookupKey.end()) it->second.push_back(tx);
        }

        std::unordered_map<std::uint64_t, std::unique_ptr<TransactionMergeLookup>> lookups;
        for (const std::uint32_t c : promising) {
            const TransactionRecord* tx = selected_[c];
            const std::uint64_t pair = facts_[c].pair;
            const std::vector<const TransactionRecord*>& group = groups.at(pair);
            const std::vector<const TransactionRecord*>* sharers =
                facts_[c].hasLookup ? &byLookupKey.at(facts_[c].lookup) : nullptr;
            if (group.size() < 2 && (sharers == nullptr || sharers->size() < 2)) continue;  // nothing to match

            std::unique_ptr<TransactionMergeLookup> own;
            const TransactionMergeLookup* lookup = nullptr;
            if (sharers == nullptr || sharers->size() < 2) {
                auto& cached = lookups[pair];
                if (!cached) cached = buildLookup(group, nullptr);
                lookup = cached.get();
            } else {
                own = buildLookup(group, sharers);
                lookup = own.get();
            }
            if (shadowedOrUnknown(*tx, *lookup)) skipped.insert(tx);
        }
        return skipped;
    }

    // The Tron semantic key of `tx`; empty when it takes no part.
    std::string tronKey(const TransactionRecord& tx) {
        const std::string_view chain = normalizeNodeChain(tx.chainCode.empty() ? tx.chain.view() : tx.chainCode.view());
        if (chain != "tron" || tx.txHash.empty()) return {};
        const std::string_view fromRaw = tx.fromAddress.empty() ? tx.from.view() : tx.fromAddress.view();
        const std::string_view toRaw = tx.toAddress.empty() ? tx.to.view() : tx.toAddress.view();
        if (fromRaw.empty() || toRaw.empty()) return {};
        const std::string amount = tronAmountText(tx);
        if (amount.empty()) return {};

        std::string key = toLowerText(tx.txHash.view());
        key += '|';
        key += normalizeAddress(fromRaw);
        key += '|';
        key += normalizeAddress(toRaw);
        key += '|';
        std::string asset = getTransactionAuthoritativeAssetIdentity(tx, "tron");
        if (asset.empty()) asset = std::string(firstNonEmpty({tx.token.view(), tx.tokenSymbol.view(), GRAPH_UNKNOWN_TOKEN}));
        key += asset;
        key += '|';
        key += amount;
        key += '|';
        if (std::isfinite(tx.timeMs)) {
            char buffer[32];
            const auto seconds = static_cast<long long>(std::floor(tx.timeMs / 1000));
            const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
            if (ec == std::errc()) key.append(buffer, end);
        }
        key += '|';
        // The indexes of the descriptor read without fallbacks. They depend
        // on the record and its chain code alone, and a stated chain code
        // leaves no room for the fallback chain: the descriptor just built
        // for the operation identity then serves.
        const TransactionIdentityDescriptor* indexes = &descriptor_;
        if (described_ != &tx || normalizeTransactionChainCode(trimJsWhitespace(tx.chainCode.view())).empty()) {
            TransactionIdentityOptions options;
            options.nodeMaps = maps_;
            buildTransactionIdentityDescriptor(tx, options, scratch_);
            indexes = &scratch_;
        }
        key += indexes->logIndex;
        if (!indexes->logIndex.empty() && !indexes->txIndex.empty()) key += ':';
        key += indexes->txIndex;
        return key;
    }

    // The Tron rule in list order: true when the key was already seen.
    bool seenTronBefore(std::string&& key, std::uint64_t hash) { return !key.empty() && !seenTron_.insert(hash, std::move(key)); }

private:
    TransactionIdentityOptions optionsFor(const TransactionRecord& tx) { return optionsFor(scopes_.scopeOf(tx)); }
    TransactionIdentityOptions optionsFor(const ChainScope& scope) const {
        TransactionIdentityOptions options;
        options.nodeMaps = maps_;
        options.chainCode = scope.effectiveChain;
        options.networkKey = scope.networkKey;
        return options;
    }

    // The candidates that can have a match that decides: a richer record (not
    // from CSV, or with an index) for a legacy CSV row, any other record for a
    // row with an unknown token. A match shares the endpoints and either the
    // hash or has no hash, or it shares the provider's lookup key.
    std::vector<std::uint32_t> withPossibleMatches(const std::vector<std::uint32_t>& candidates) {
        // Records by (endpoints, hash), hashless records by endpoints, and
        // lookup keys: all of them, and the richer ones.
        FlatIndex<std::uint32_t> all(unknownTokenSeen_ ? selected_.size() : 16);
        FlatIndex<char> rich(selected_.size() / 2 + 16);
        FlatIndex<std::uint32_t> hashlessPairs;
        FlatIndex<char> richHashlessPairs;
        FlatIndex<std::uint32_t> lookupKeys;
        FlatIndex<char> richLookupKeys;
        for (std::size_t i = 0; i < selected_.size(); ++i) {
            const MatchFacts& f = facts_[i];
            // The counts serve rows with an unknown token only.
            if (!f.richer && !unknownTokenSeen_) continue;
            const std::uint64_t key = f.pairAndHash;
            if (unknownTokenSeen_) *all.insert(key, 0).first += 1;
            if (f.richer) rich.insert(key, 1);
            if (f.hashless) {
                if (unknownTokenSeen_) *hashlessPairs.insert(f.pair, 0).first += 1;
                if (f.richer) richHashlessPairs.insert(f.pair, 1);
            }
            if (f.hasLookup) {
                if (unknownTokenSeen_) *lookupKeys.insert(f.lookup, 0).first += 1;
                if (f.richer) richLookupKeys.insert(f.lookup, 1);
            }
        }
        std::vector<std::uint32_t> out;
        for (const std::uint32_t c : candidates) {
            const TransactionRecord* tx = selected_[c];
            const MatchFacts& f = facts_[c];
            const std::uint64_t pair = f.pair;
            const std::uint64_t key = f.pairAndHash;
            const bool hashless = f.hashless;
            const std::uint64_t lookupHash = f.lookup;
            // Hashless candidates may match hashed records of the same endpoints.
            bool possible = rich.find(key) != nullptr || richHashlessPairs.find(pair) != nullptr ||
                            (f.hasLookup && richLookupKeys.find(lookupHash) != nullptr);
            if (hashless) possible = true;  // left to the lookup of its endpoints
            if (!possible && unknownTokenSeen_) {
                const auto countOf = [](auto& map, std::uint64_t k) {
                    const std::uint32_t* count = map.find(k);
                    return count == nullptr ? 0u : *count;
                };
                // An unknown token needs any other record; the row counts itself once.
                possible = countOf(all, key) > 1 || countOf(hashlessPairs, pair) > (hashless ? 1u : 0u) ||
                           (f.hasLookup && countOf(lookupKeys, lookupHash) > 1);
                if (possible) {
                    buildTransactionIdentityDescriptor(*tx, optionsFor(*tx), scratch_);
                    possible = scratch_.hasUnknownToken();
                }
            }
            if (possible) out.push_back(c);
        }
        return out;
    }

    // A lookup over the group and the lookup-key sharers, in list order,
    // each record once.
    std::unique_ptr<TransactionMergeLookup> buildLookup(const std::vector<const TransactionRecord*>& group,
                                                        const std::vector<const TransactionRecord*>* sharers) {
        std::vector<const TransactionRecord*> records = group;
        if (sharers != nullptr) {
            records.insert(records.end(), sharers->begin(), sharers->end());
            std::sort(records.begin(), records.end());
            records.erase(std::unique(records.begin(), records.end()), records.end());
        }
        TransactionIdentityOptions options;
        options.nodeMaps = maps_;
        auto lookup = std::make_unique<TransactionMergeLookup>();
        for (const TransactionRecord* tx : records) addTransactionToMergeLookup(*lookup, *tx, options);
        return lookup;
    }

    bool shadowedOrUnknown(const TransactionRecord& tx, const TransactionMergeLookup& lookup) {
        const TransactionIdentityOptions options = optionsFor(tx);
        buildTransactionIdentityDescriptor(tx, options, descriptor_);
        described_ = &tx;
        const bool legacyCsv = equalsLowerWord(tx.sourceType.view(), "csv") && tx.operationId.empty() &&
                               !descriptor_.hasIndex();
        const bool unknownToken = descriptor_.hasUnknownToken();

        FindMatchingOptions find;
        find.identity = options;
        find.excludeTransaction = &tx;
        const TransactionMatchResult result = findMatchingProjectTransactions(tx, lookup, find);
        // Rule 2: a legacy CSV row shadowed by a richer record of the same movement.
        if (legacyCsv) {
            for (const TransactionRecord* match : result.matches) {
                if (match == &tx) continue;
                if (!equalsLowerWord(match->sourceType.view(), "csv")) return true;
                buildTransactionIdentityDescriptor(*match, options, scratch_);
                if (scratch_.hasIndex()) return true;
            }
        }
        // Rule 3: an unknown token beside known-token copies of one operation.
        if (unknownToken) {
            std::vector<const TransactionRecord*> known;
            for (const TransactionRecord* match : result.matches) {
                if (match == &tx) continue;
                buildTransactionIdentityDescriptor(*match, options, scratch_);
                if (!scratch_.hasUnknownToken()) known.push_back(match);
            }
            if (!known.empty() && countDistinctTransactionOperations(known, options) == 1) return true;
        }
        return false;
    }

    const std::vector<const TransactionRecord*>& selected_;
    ChainScopeCache& scopes_;
    const std::vector<MatchFacts>& facts_;
    NodeMaps maps_;
    TransactionIdentityDescriptor descriptor_;
    const TransactionRecord* described_ = nullptr;  // the record descriptor_ was built for
    TransactionIdentityDescriptor scratch_;
    std::string identity_;
    FlatIndex<char> seenOperations_{1 << 16};
    SeenTexts seenTron_;
    bool unknownTokenSeen_ = false;
};

GraphNode makeGraphNode(const NodeMaps& maps, std::string_view id, bool isVirtual) {
    GraphNode node;
    node.id = std::string(id);
    node.isVirtual = isVirtual;
    if (isVirtual) return node;
    node.address = normalizeAddress(id);
    std::string_view chain = getExplicitNodeChain(maps, id);
    if (chain.empty()) {
        if (auto parts = splitCompositeParts(id)) chain = parts->chain;
    }
    node.chainCode = std::string(chain);
    return node;
}

void addDataset(std::vector<std::int64_t>& datasets, std::int64_t id) {
    if (std::find(datasets.begin(), datasets.end(), id) == datasets.end()) datasets.push_back(id);
}

void applyChangeMetadata(GraphEdge& edge, bool changeLikely, std::string_view reason, double confidence) {
    if (!changeLikely) return;
    edge.changeLikely = true;
    edge.changeOutputCount += 1;
    if (edge.changeReason.empty()) edge.changeReason = std::string(reason);
    edge.changeConfidence = std::max(edge.changeConfidence, confidence);
}

// An endpoint's node id (normalizeNodeIdentityKey of the text under the
// hint). Empty: no node.
struct EndpointSlot {
    std::string id;
    std::int64_t node = -1;  // index once the node exists
    std::int8_t ruleSender = -1;  // whether a hidden-flow rule names the id as sender; -1 until asked
};

// Endpoint ids worked out once per distinct text and hint; the slots stay
// in place for the whole rebuild.
class EndpointCache {
public:
    explicit EndpointCache(const NodeMaps& maps) : maps_(maps) {}
    static std::uint64_t keyOf(std::string_view value, const ChainScope& scope) {
        return (hashText64(value) ^ scope.hintHash) * 0x9E3779B97F4A7C15ULL + scope.hintHash;
    }
    void prefetch(std::uint64_t key) const { endpoints_.prefetch(key); }
    EndpointSlot& endpoint(std::string_view value, const ChainScope& scope) { return endpoint(value, scope, keyOf(value, scope)); }
    EndpointSlot& endpoint(std::string_view value, const ChainScope& scope, std::uint64_t key) {
        if (EndpointSlot** found = endpoints_.find(key)) return **found;
        EndpointSlot& slot = slots_.emplace_back();
        slot.id = normalizeNodeIdentityKey(maps_, value, scope.hint);
        endpoints_.insert(key, &slot);
        return slot;
    }

private:
    NodeMaps maps_;
    std::deque<EndpointSlot> slots_;
    FlatIndex<EndpointSlot*> endpoints_{1 << 16};
};

// Nodes and edges while transfers are aggregated: records in vectors, found
// through interned ids, moved into the ordered maps once at the end.
class GraphBuilder {
public:
    explicit GraphBuilder(const NodeMaps& maps, std::size_t expectedTransfers)
        : maps_(maps), nodeIndex_(expectedTransfers / 8 + 16) {
        edgeIndex_ = FlatIndex<std::uint32_t>(expectedTransfers / 2 + 16);
    }

    // Ids are found by their 64-bit hash and compared on every hit; ids
    // sharing a hash are chained in order of creation.
    std::uint32_t ensureNode(std::string_view id, bool isVirtual) {
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        const auto [head, inserted] = nodeIndex_.insert(hashText64(id), index);
        if (!inserted) {
            std::uint32_t at = *head;
            while (true) {
                if (sharedIds_[at].view() == id) return at;
                if (sameHashNext_[at] == kNoNode) break;
                at = sameHashNext_[at];
            }
            sameHashNext_[at] = index;
        }
        nodes_.push_back(makeGraphNode(maps_, id, isVirtual));
        sharedIds_.emplace_back(id);
        sameHashNext_.push_back(kNoNode);
        return index;
    }

    using Endpoint = EndpointSlot;
    std::uint32_t ensureNode(Endpoint& endpoint, bool isVirtual) {
        if (endpoint.node < 0) endpoint.node = ensureNode(endpoint.id, isVirtual);
        return static_cast<std::uint32_t>(endpoint.node);
    }

    GraphNode& node(std::uint32_t index) { return nodes_[index]; }
    const SharedText& sharedId(std::uint32_t index) const { return sharedIds_[index]; }

    void prefetchEdge(std::uint32_t from, std::uint32_t to) const {
        edgeIndex_.prefetch((static_cast<std::uint64_t>(from) << 32) | to);
    }

    std::uint32_t ensureEdgeIndex(std::uint32_t from, std::uint32_t to, std::string_view tokenKey) {
        const std::uint64_t key = (static_cast<std::uint64_t>(from) << 32) | to;
        const auto [slot, inserted] = edgeIndex_.insert(key, static_cast<std::uint32_t>(edges_.size()));
        if (!inserted) return *slot;
        edgeEnds_.emplace_back(from, to);
        // The ids are written by nameEdge() once the edge is kept.
        GraphEdge& edge = edges_.emplace_back();
        edge.tokenKey = tokenKey;
        return static_cast<std::uint32_t>(edges_.size() - 1);
    }

    // Writes the id, from and to of edge `e` (read from the shared node ids,
    // so that the node records may be moved meanwhile).
    GraphEdge& nameEdge(std::size_t e) {
        GraphEdge& edge = edges_[e];
        const auto& [from, to] = edgeEnds_[e];
        edge.from = sharedIds_[from].view();
        edge.to = sharedIds_[to].view();
        edge.id.reserve(edge.from.size() + edge.to.size() + 2);
        edge.id = edge.from;
        edge.id += "->";
        edge.id += edge.to;
        return edge;
    }

    std::deque<GraphNode>& nodes() { return nodes_; }
    std::deque<GraphEdge>& edges() { return edges_; }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edgeEnds() const { return edgeEnds_; }

private:
    NodeMaps maps_;
    std::deque<GraphNode> nodes_;  // a deque: records never move while the graph grows
    static constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;
    std::vector<SharedText> sharedIds_;
    FlatIndex<std::uint32_t> nodeIndex_;       // hash of the id -> first node with that hash
    std::vector<std::uint32_t> sameHashNext_;  // the next node whose id has the same hash
    std::deque<GraphEdge> edges_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edgeEnds_;  // node indexes of each edge
    FlatIndex<std::uint32_t> edgeIndex_;
};

void applyCsvAndManualLabels(const State& state, GraphNodeMap& nodes) {
    const NodeMaps maps = nodeMapsOf(state);
    for (auto& [id, node] : nodes) {
        if (node.isVirtual) continue;
        const std::string_view chain = getExplicitNodeChain(maps, id);
        if (!chain.empty()) node.chainCode = std::string(chain);
        node.userLabel = state.labels.empty() ? std::string() : resolveLocalLabel(maps, state.labels, id);
        node.csvLabel = state.csvLabels.empty() ? std::string() : resolveImportedLabelForAddress(state, id);
        // The saved attribution label joins once the evidence ledger resolves it.
        node.apiLabel.clear();
    }
}

void restoreStoredPositions(const State& state, GraphNodeMap& nodes) {
    if (state.nodePositions.empty()) return;
    for (auto& [id, node] : nodes) {
        if (const NodePosition* position = state.nodePositions.get(id)) {
            if (std::isfinite(position->x) && std::isfinite(position->y)) {
                node.x = position->x;
                node.y = position->y;
            }
        }
    }
}

bool everyNodeHasStoredPosition(const State& state, const GraphNodeMap& nodes) {
    for (const auto& [id, node] : nodes) {
        if (!state.nodePositions.contains(id)) return false;
    }
    return true;
}

}  // namespace

// ---- Single steps ----

bool shouldIncludeTransactionInGraph(const State& state, const TransactionRecord& tx) {
    if (isTransactionHiddenInProject(state, tx)) return false;
    if (!hasDisplayAmountData(tx.value, tx.valueExact.view())) return true;
    return hasNonZeroAmount(tx.value, tx.valueExact.view());
}

bool isGraphFallbackTokenLabel(std::string_view text, std::string_view chain) {
    const std::string_view value = text;
    if (value.empty()) return true;
    if (equalsLowerWord(value, "unknown")) return true;
    if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        const std::string_view rest = value.substr(2);
        // 0x and at least 6 hexadecimal digits.
        if (rest.size() >= 6 && allOf(rest, isHexChar)) return true;
        // 0x, at least 4 hexadecimal digits, "...", 4 hexadecimal digits.
        const std::size_t dots = rest.find("...");
        if (dots != std::string_view::npos && dots >= 4 && allOf(rest.substr(0, dots), isHexChar)) {
            const std::string_view tail = rest.substr(dots + 3);
            if (tail.size() == 4 && allOf(tail, isHexChar)) return true;
        }
    }
    if (chain == "tron" && value.size() >= 21 && value[0] == 'T' && allOf(value.substr(1), isBase58Char)) return true;
    if (chain == "solana") {
        if (isLikelySolanaAddress(value) || isBase58Run(value, 32, 44)) return true;
        const std::size_t dots = value.find("...");
        if (dots != std::string_view::npos && isBase58Run(value.substr(0, dots), 4, 8) &&
            isBase58Run(value.substr(dots + 3), 4, 8)) {
            return true;
        }
    }
    return false;
}

std::string resolveGraphTransactionTokenKey(const TransactionRecord& tx) { return std::string(graphTokenKeyView(tx)); }

namespace {

std::string_view graphTokenKeyView(const TransactionRecord& tx) {
    const std::string_view raw = firstNonEmpty(
        {tx.token.view(), tx.tokenCanonical.view(), tx.tokenAddress.view(), tx.mint.view(), tx.tokenSymbol.view()});
    const std::string_view chain = normalizeNodeChain(
        firstNonEmpty({tx.chainCode.view(), tx.chain.view(), tx.networkKey.view()}));
    for (const std::string_view candidate : {tx.tokenSymbol.view(), tx.tokenDisplay.view()}) {
        const std::string_view trimmed = trimJsWhitespace(candidate);
        if (!trimmed.empty() && !isGraphFallbackTokenLabel(trimmed, chain)) return trimmed;
    }
    return raw.empty() ? GRAPH_UNKNOWN_TOKEN : raw;
}

}  // namespace

bool isLikelyBitcoinChangeTransaction(const TransactionRecord& tx) {
    if (!tx.changeLikely || tx.changeConfidence < 1) return false;
    const std::string_view chain = getTransactionEffectiveChainCode(tx);
    if (!chain.empty()) return chain == "bitcoin";
    const std::string_view token = tx.token.empty() ? tx.tokenSymbol.view() : tx.token.view();
    return toUpperText(token) == "BTC";
}

GraphNode& ensureGraphNode(const State& state, GraphNodeMap& nodes, std::string_view id, bool isVirtual) {
    if (GraphNode* found = nodes.get(id)) return *found;
    const std::string key(id);
    return nodes.try_emplace(key, makeGraphNode(nodeMapsOf(state), id, isVirtual)).first->second;
}

void hydrateBitcoinImportClusterNode(GraphNode& node, const TransactionRecord& tx, ClusterSide side,
                                     std::string_view peerId) {
    const bool fromSide = side == ClusterSide::From;
    std::vector<std::string> members;
    appendUniqueAddresses(members, fromSide ? tx.fromClusterMembers : tx.toClusterMembers);
    if (members.empty()) return;
    const std::int64_t countField = std::max<std::int64_t>(0, fromSide ? tx.fromClusterCount : tx.toClusterCount);
    const std::int64_t count = std::max<std::int64_t>(static_cast<std::int64_t>(members.size()), countField);

    node.isVirtual = true;
    node.address.clear();
    node.chainCode.clear();
    const std::string_view label = trimJsWhitespace(fromSide ? tx.fromClusterLabel.view() : tx.toClusterLabel.view());
    node.virtualLabel = label.empty() ? std::string(fromSide ? BITCOIN_IMPORT_INPUTS_LABEL : BITCOIN_IMPORT_OUTPUTS_LABEL)
                                      : std::string(label);
    node.virtualMembers = std::max(node.virtualMembers, count);
    if (node.leafClusterKey.empty()) node.leafClusterKey = node.id;
    node.leafClusterParentId = std::string(peerId);
    node.leafClusterDirection =
        std::string(fromSide ? LEAF_CLUSTER_DIRECTION_BITCOIN_INPUTS : LEAF_CLUSTER_DIRECTION_BITCOIN_OUTPUTS);
    node.importClusterLocked = true;
    node.bitcoinImportCluster = true;
    node.bitcoinImportClusterReason = std::string(trimJsWhitespace(tx.bitcoinImportClusterReason.view()));
    node.coinJoinReason = std::string(trimJsWhitespace(tx.coinJoinReason.view()));
    node.coinJoinLikely = tx.coinJoinLikely;

    appendUniqueAddresses(node.virtualMemberAddresses, members);
    node.virtualMemberIds.clear();
    for (const std::string& address : node.virtualMemberAddresses) {
        std::string id = normalizeNodeIdentityKey(NodeMaps{}, address, "bitcoin");
        if (!id.empty()) node.virtualMemberIds.push_back(std::move(id));
    }
}

void pruneHiddenNodes(const State& state, GraphNodeMap& nodes, GraphEdgeMap& edges) {
    if (state.hiddenNodes.empty()) return;
    std::vector<std::string> doomedEdges;
    for (const auto& [id, edge] : edges) {
        if (state.hiddenNodes.contains(edge.from) || state.hiddenNodes.contains(edge.to)) doomedEdges.push_back(id);
    }
    for (const std::string& id : doomedEdges) edges.erase(id);
    for (const auto& [id, hidden] : state.hiddenNodes) nodes.erase(id);
}

void applyNodeDegrees(GraphNodeMap& nodes, const GraphEdgeMap& edges) {
    for (auto& [id, node] : nodes) {
        node.inDegree = 0;
        node.outDegree = 0;
    }
    for (const auto& [id, edge] : edges) {
        GraphNode* from = nodes.get(edge.from);
        GraphNode* to = nodes.get(edge.to);
        if (from == nullptr || to == nullptr) continue;
        from->outDegree += 1;
        to->inDegree += 1;
    }
}

namespace {

// applyNodeDegrees given the ends of the edges.
void applyNodeDegreesByEnds(GraphNodeMap& nodes, const GraphEdgeEnds& ends) {
    std::vector<GraphNode*> nodeAt;
    nodeAt.reserve(nodes.size());
    for (auto& [id, node] : nodes) {
        node.inDegree = 0;
        node.outDegree = 0;
        nodeAt.push_back(&node);
    }
    for (const auto& [from, to] : ends) {
        if (from == GRAPH_NO_NODE || to == GRAPH_NO_NODE) continue;
        nodeAt[from]->outDegree += 1;
        nodeAt[to]->inDegree += 1;
    }
}

// computeVisibleSets; with `ends`, the ends of the edges are not looked up.
VisibleSets visibleSetsOf(const GraphNodeMap& nodes, const GraphEdgeMap& edges, const GraphEdgeEnds* ends) {
    VisibleSets sets;
    // The edge id set fills on a second thread for large graphs.
    const auto fillEdgeIds = [&] {
        sets.visibleEdgeIds.reserve(edges.size());
        for (const auto& [id, edge] : edges) sets.visibleEdgeIds.insert(id);
    };
    std::optional<std::thread> edgeIdThread;
    if (edges.size() >= 8192) edgeIdThread.emplace(fillEdgeIds);
    sets.visibleNodeIds.reserve(nodes.size());
    std::vector<const std::string*> order;
    order.reserve(nodes.size());
    std::unordered_map<std::string_view, std::uint32_t> index;
    if (ends == nullptr) index.reserve(nodes.size());
    for (const auto& [id, node] : nodes) {
        sets.visibleNodeIds.insert(id);
        if (ends == nullptr) index.emplace(id, static_cast<std::uint32_t>(order.size()));
        order.push_back(&id);
    }
    // Undirected adjacency in edge order (compressed rows).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    links.reserve(edges.size());
    if (ends != nullptr) {
        for (const auto& [from, to] : *ends) {
            if (from != GRAPH_NO_NODE && to != GRAPH_NO_NODE) links.emplace_back(from, to);
        }
    } else {
        for (const auto& [id, edge] : edges) {
            auto from = index.find(edge.from);
            auto to = index.find(edge.to);
            if (from == index.end() || to == index.end()) continue;
            links.emplace_back(from->second, to->second);
        }
    }
    std::vector<std::uint32_t> start(order.size() + 1, 0);
    for (const auto& [a, b] : links) {
        ++start[a + 1];
        ++start[b + 1];
    }
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::uint32_t> adjacency(start.back());
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (const auto& [a, b] : links) {
        adjacency[fill[a]++] = b;
        adjacency[fill[b]++] = a;
    }

    std::vector<char> visited(order.size(), 0);
    std::vector<std::uint32_t> stack;
    for (std::uint32_t first = 0; first < order.size(); ++first) {
        if (visited[first]) continue;
        std::vector<std::string> component;
        visited[first] = 1;
        stack.push_back(first);
        while (!stack.empty()) {
            const std::uint32_t current = stack.back();
            stack.pop_back();
            component.push_back(*order[current]);
            for (std::uint32_t k = start[current]; k < start[current + 1]; ++k) {
                const std::uint32_t next = adjacency[k];
                if (visited[next]) continue;
                visited[next] = 1;
                stack.push_back(next);
            }
        }
        sets.components.push_back(std::move(component));
    }
    std::stable_sort(sets.components.begin(), sets.components.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    if (edgeIdThread) {
        edgeIdThread->join();
    } else {
        fillEdgeIds();
    }
    return sets;
}

}  // namespace

VisibleSets computeVisibleSets(const GraphNodeMap& nodes, const GraphEdgeMap& edges) {
    return visibleSetsOf(nodes, edges, nullptr);
}

const RawEdge* findRawEdge(const Graph& graph, std::string_view id) { return graph.rawEdges.get(SharedText(id)); }

// ---- The whole build ----

GraphData buildGraphData(const State& state, const BuildGraphDataOptions& options) {
    const NodeMaps maps = nodeMapsOf(state);
    const std::vector<const TransactionRecord*> selected = getFilteredTransactions(state);
    ChainScopeCache scopes;
    std::vector<MatchFacts> matchFacts(selected.size());
    // The facts the edge texts read, gathered while the records are at hand.
    TransferFacts transferFacts = TransferFacts::prepare(state.transactions);
    DuplicateFilter duplicates(state, selected, scopes, matchFacts);
    GraphBuilder builder(maps, selected.size());
    GraphData data;
    data.rawEdges.reserve(selected.size());
    data.rawEdgeOrder.reserve(selected.size());
    // Senders named by a hidden-flow rule (every text before a "->" of a rule
    // key), so that most transfers skip building the rule keys.
    std::unordered_set<std::string_view> ruleSenders;
    for (const auto& [key, rule] : state.hiddenEdgeRules) {
        const std::string_view text = key;
        for (std::size_t p = text.find("->"); p != std::string_view::npos; p = text.find("->", p + 1)) {
            ruleSenders.insert(text.substr(0, p));
        }
    }

    // Admission, the identities of rule 1 and the Tron keys depend on one
    // transaction each: worked out on two threads over the two halves of the
    // list, each with its own caches. The seen-sets then decide in list order.
    // The chain scope, endpoint ids and token key are resolved here as well.
    struct FirstPass {
        bool included = false;
        DuplicateFilter::Identity identity;
        std::string tronKey;
        std::uint64_t tronHash = 0;
        // Read here, where the record is at hand, for the list-order pass.
        bool fromCluster = false;
        bool toCluster = false;
        bool fromSettlement = false;
        bool toSettlement = false;
        bool change = false;
        bool timed = false;
        double time = 0;  // timeMs
        double value = 0;
        std::int64_t dataset = 0;
        SharedText hash;        // txHash, taken while the record is at hand
        SharedText transferId;  // id, the same
        const ChainScope* scope = nullptr;
        EndpointSlot* from = nullptr;
        EndpointSlot* to = nullptr;
        std::string_view tokenKey;
        std::string_view chain;  // chain label
        // "raw:" and the transaction id, one copy for each of its four
        // places (the raw edge, its map key, the raw order, the edge's
        // list), made here so that the two threads that file them never
        // touch one reference count.
        SharedText rawIds[4];
    };
    std::vector<FirstPass> first(selected.size());
    const auto firstPass = [&](DuplicateFilter& filter, ChainScopeCache& scopeCache, EndpointCache& endpoints,
                               std::size_t begin, std::size_t end) {
        std::string rawId;
        for (std::size_t i = begin; i < end; ++i) {
            const TransactionRecord& tx = *selected[i];
            matchFacts[i] = matchFactsOf(tx);
            if (const std::size_t position = transferFacts.positionOf(tx); position < state.transactions.size()) {
                transferFacts.fill(position);
            }
            if (!shouldIncludeTransactionInGraph(state, tx)) continue;
            FirstPass& out = first[i];
            out.included = true;
            out.scope = &scopeCache.scopeOf(tx);
            out.identity = filter.identityOf(tx, *out.scope);
            out.tronKey = filter.tronKey(tx);
            if (!out.tronKey.empty()) out.tronHash = hashText64(out.tronKey);
            const std::string_view fromText = !tx.fromNodeId.empty() ? tx.fromNodeId.view() : tx.from.view();
            const std::string_view toText = !tx.toNodeId.empty() ? tx.toNodeId.view() : tx.to.view();
            const std::uint64_t fromKey = EndpointCache::keyOf(fromText, *out.scope);
            const std::uint64_t toKey = EndpointCache::keyOf(toText, *out.scope);
            endpoints.prefetch(fromKey);
            endpoints.prefetch(toKey);
            out.from = &endpoints.endpoint(fromText, *out.scope, fromKey);
            out.to = &endpoints.endpoint(toText, *out.scope, toKey);
            out.fromCluster = isBitcoinImportClusterEndpoint(tx, ClusterSide::From);
            out.toCluster = isBitcoinImportClusterEndpoint(tx, ClusterSide::To);
            out.fromSettlement = isSettlementEndpoint(tx, out.from->id);
            out.toSettlement = isSettlementEndpoint(tx, out.to->id);
            out.change = tx.changeLikely && isLikelyBitcoinChangeTransaction(tx);
            out.timed = std::isfinite(tx.timeMs);
            out.time = tx.timeMs;
            out.value = tx.value;
            out.dataset = tx.datasetId;
            if (!tx.txHash.empty()) out.hash = tx.txHash;
            out.transferId = tx.id;
            out.tokenKey = graphTokenKeyView(tx);
            if (out.tokenKey.empty()) out.tokenKey = GRAPH_UNKNOWN_TOKEN;
            out.chain = out.scope->canonicalLabel;
            if (out.chain.empty()) {
                out.chain = inferChainLabel(tx.fromAddress.empty() ? tx.from.view() : tx.fromAddress.view(),
                                            tx.toAddress.empty() ? tx.to.view() : tx.toAddress.view());
            }
            rawId.assign(RAW_EDGE_ID_PREFIX);
            rawId += tx.id.view();
            out.rawIds[0] = SharedText(rawId);
            for (std::size_t c = 1; c < std::size(out.rawIds); ++c) out.rawIds[c] = out.rawIds[0];
        }
    };
    EndpointCache endpoints(maps);
    ChainScopeCache helperScopes;
    DuplicateFilter helperFilter(state, selected, helperScopes, matchFacts);
    EndpointCache helperEndpoints(maps);
    constexpr std::size_t kParallelMinimum = 8192;
    if (selected.size() >= kParallelMinimum) {
        const std::size_t half = selected.size() / 2;
        std::thread helper([&] { firstPass(helperFilter, helperScopes, helperEndpoints, half, selected.size()); });
        firstPass(duplicates, scopes, endpoints, 0, half);
        helper.join();
    } else {
        firstPass(duplicates, scopes, endpoints, 0, selected.size());
    }

    // Their hash classes on a second thread while the graph is put together.
    std::thread classifyThread([&] { transferFacts.classify(); });
    struct JoinOnExit {
        std::thread& thread;
        ~JoinOnExit() {
            if (thread.joinable()) thread.join();
        }
    } joinClassify{classifyThread};

    std::vector<std::uint8_t> admitted(selected.size(), 0);
    duplicates.expectIdentities(selected.size());
    std::vector<std::uint32_t> matchCandidates;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (!first[i].included || duplicates.seenBefore(first[i].identity)) continue;
        admitted[i] = 1;
        if (first[i].identity.has && first[i].identity.needsMatch) matchCandidates.push_back(static_cast<std::uint32_t>(i));
    }
    const std::unordered_set<const TransactionRecord*> shadowed = duplicates.matchRules(matchCandidates);

    // The transfers that reach aggregation, in list order, with their nodes,
    // edge, token key and chain label resolved. Nodes and edges are created
    // here, so their order is the order of first appearance.
    struct Transfer {
        const TransactionRecord* tx;
        std::uint32_t from;
        std::uint32_t to;
        std::uint32_t edge;
        bool change;
        bool timed;  // the time is finite
        double time;  // timeMs
        double value;
        std::int64_t dataset;
        std::string_view tokenKey;
        std::string_view chain;
        FirstPass* first;  // the copies of the first pass for the raw edges
        // What the edge keeps, so that filling the edges reads no record.
        SharedText rawId;
        SharedText hash;
    };
    std::vector<Transfer> transfers;
    transfers.reserve(selected.size());
    std::vector<std::uint32_t> edgeTransfers;
    std::vector<std::uint32_t> nodeTimes;
    constexpr std::size_t kLookAhead = 8;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        // The edge slot of a transfer a few places ahead, when its nodes exist.
        if (i + kLookAhead < selected.size() && admitted[i + kLookAhead]) {
            const FirstPass& ahead = first[i + kLookAhead];
            if (ahead.from->node >= 0 && ahead.to->node >= 0) {
                builder.prefetchEdge(static_cast<std::uint32_t>(ahead.from->node), static_cast<std::uint32_t>(ahead.to->node));
            }
        }
        if (!admitted[i]) continue;
        const TransactionRecord& tx = *selected[i];
        if (!shadowed.empty() && shadowed.contains(&tx)) continue;
        if (duplicates.seenTronBefore(std::move(first[i].tronKey), first[i].tronHash)) continue;

        EndpointSlot& fromEnd = *first[i].from;
        EndpointSlot& toEnd = *first[i].to;
        if (fromEnd.id.empty() || toEnd.id.empty()) continue;
        const std::string& fromId = fromEnd.id;
        const std::string& toId = toEnd.id;
        const std::string_view tokenKey = first[i].tokenKey;
        if (!ruleSenders.empty()) {
            if (fromEnd.ruleSender < 0) fromEnd.ruleSender = ruleSenders.contains(fromId) ? 1 : 0;
            if (fromEnd.ruleSender == 1 && isFlowHiddenByRule(state, fromId, toId, tokenKey)) continue;
        }

        const bool fromCluster = first[i].fromCluster;
        const bool toCluster = first[i].toCluster;
        const bool fromSettlement = first[i].fromSettlement;
        const bool toSettlement = first[i].toSettlement;
        const std::uint32_t fromIndex = builder.ensureNode(fromEnd, fromCluster || fromSettlement);
        const std::uint32_t toIndex = builder.ensureNode(toEnd, toCluster || toSettlement);
        if (fromCluster) hydrateBitcoinImportClusterNode(builder.node(fromIndex), tx, ClusterSide::From, toId);
        if (toCluster) hydrateBitcoinImportClusterNode(builder.node(toIndex), tx, ClusterSide::To, fromId);
        for (const auto& [settlement, index] : {std::pair{fromSettlement, fromIndex}, std::pair{toSettlement, toIndex}}) {
            if (!settlement) continue;
            GraphNode& node = builder.node(index);
            node.virtualLabel = std::string(XRPL_SETTLEMENT_LABEL);
            node.importClusterLocked = true;
        }
        const std::uint32_t edgeIndex = builder.ensureEdgeIndex(fromIndex, toIndex, tokenKey);

        const bool change = first[i].change;
        transfers.push_back({&tx, fromIndex, toIndex, edgeIndex, change, first[i].timed, first[i].time, first[i].value,
                             first[i].dataset, tokenKey, first[i].chain, &first[i], std::move(first[i].rawIds[3]),
                             std::move(first[i].hash)});

        if (edgeIndex >= edgeTransfers.size()) edgeTransfers.resize(edgeIndex + 1, 0);
        edgeTransfers[edgeIndex] += 1;
        if (first[i].timed) {
            if (std::max(fromIndex, toIndex) >= nodeTimes.size()) nodeTimes.resize(std::max(fromIndex, toIndex) + 1, 0);
            nodeTimes[fromIndex] += 1;
            nodeTimes[toIndex] += 1;
        }
    }

    // The raw edges on a second thread while the nodes and edges take their
    // counts here; both walk the transfers in list order.
    const auto buildRawEdges = [&] {
        for (const Transfer& t : transfers) {
            const TransactionRecord& tx = *t.tx;
            RawEdge raw;
            raw.id = std::move(t.first->rawIds[0]);
            raw.transferId = std::move(t.first->transferId);
            raw.from = builder.sharedId(t.from);
            raw.to = builder.sharedId(t.to);
            raw.tx = &tx;
            raw.tokenKey = std::string(t.tokenKey);
            raw.chain = std::string(t.chain);
            if (t.change) {
                raw.changeLikely = true;
                raw.changeReason = std::string(tx.changeReason.view());
                raw.changeConfidence = tx.changeConfidence;
            }
            if (data.rawEdges.try_emplace(std::move(t.first->rawIds[1]), std::move(raw)).second) {
                data.rawEdgeOrder.push_back(std::move(t.first->rawIds[2]));
            }
        }
    };

    // The nodes take their transfers in list order. The edges take theirs
    // edge by edge, each edge's in list order, so that an edge's records
    // stay at hand while it fills; edges are independent of one another, so
    // both threads take runs of them once their own part is done.
    const std::size_t edgeCount = builder.edges().size();
    std::vector<GraphEdge*> edgeAt(edgeCount);
    std::vector<std::uint32_t> edgeBegin(edgeCount + 1, 0);
    for (std::size_t e = 0; e < edgeCount; ++e) {
        edgeAt[e] = &builder.edges()[e];
        edgeBegin[e + 1] = edgeBegin[e] + (e < edgeTransfers.size() ? edgeTransfers[e] : 0);
    }
    std::vector<std::uint32_t> byEdge(transfers.size());
    {
        std::vector<std::uint32_t> next(edgeBegin.begin(), edgeBegin.end() - 1);
        for (std::size_t k = 0; k < transfers.size(); ++k) byEdge[next[transfers[k].edge]++] = static_cast<std::uint32_t>(k);
    }
    const auto fillEdgeRun = [&](std::size_t beginEdge, std::size_t endEdge) {
        const std::uint32_t runEnd = edgeBegin[endEdge];
        for (std::size_t e = beginEdge; e < endEdge; ++e) {
            GraphEdge& edge = *edgeAt[e];
            if (e + 1 < endEdge) {
                const GraphEdge& nextEdge = *edgeAt[e + 1];
                __builtin_prefetch(&nextEdge.count);
                __builtin_prefetch(&nextEdge.tokenCounts);
                __builtin_prefetch(&nextEdge.chainCounts);
                __builtin_prefetch(&nextEdge.sampleHashes);
                __builtin_prefetch(&nextEdge.transactions);
                __builtin_prefetch(&nextEdge.timeMin);
                __builtin_prefetch(&nextEdge.changeReason);
            }
            const std::uint32_t first = edgeBegin[e];
            const std::uint32_t last = edgeBegin[e + 1];
            edge.transactions.reserve(last - first);
            edge.rawEdgeIds.reserve(last - first);
            for (std::uint32_t p = first; p < last; ++p) {
                if (p + kLookAhead < runEnd) {
                    const Transfer& ahead = transfers[byEdge[p + kLookAhead]];
                    __builtin_prefetch(&ahead);
                    __builtin_prefetch(reinterpret_cast<const char*>(&ahead) + 64);
                }
                Transfer& t = transfers[byEdge[p]];
                edge.count += 1;
                edge.tokenCounts[t.tokenKey] += 1;
                const bool valued = std::isfinite(t.value);
                if (valued) {
                    edge.totalValue += t.value;
                    edge.valueCount += 1;
                    edge.valueByToken[t.tokenKey] += t.value;
                }
                if (!t.chain.empty()) edge.chainCounts[t.chain] += 1;
                EdgeDatasetTotals& dataset = edge.byDataset[t.dataset];
                dataset.count += 1;
                if (valued) dataset.totalValue += t.value;
                if (edge.sampleHashes.size() < EDGE_SAMPLE_HASH_LIMIT && !t.hash.empty()) {
                    edge.sampleHashes.push_back(std::move(t.hash));
                }
                edge.transactions.push_back(t.tx);
                edge.rawEdgeIds.push_back(std::move(t.rawId));
                if (t.change) applyChangeMetadata(edge, true, t.tx->changeReason.view(), t.tx->changeConfidence);
                if (t.timed) {
                    edge.timeMin = std::min(edge.timeMin, t.time);
                    edge.timeMax = std::max(edge.timeMax, t.time);
                }
            }
        }
    };
    std::atomic<std::size_t> nextEdgeRun{0};
    const auto aggregateEdges = [&] {
        constexpr std::size_t kEdgeRun = 256;
        while (true) {
            const std::size_t begin = nextEdgeRun.fetch_add(kEdgeRun, std::memory_order_relaxed);
            if (begin >= edgeCount) return;
            fillEdgeRun(begin, std::min(edgeCount, begin + kEdgeRun));
        }
    };
    const auto aggregateNodes = [&] {
        for (std::size_t n = 0; n < nodeTimes.size(); ++n) builder.node(static_cast<std::uint32_t>(n)).times.reserve(nodeTimes[n]);
        for (std::size_t k = 0; k < transfers.size(); ++k) {
            if (k + kLookAhead < transfers.size()) {
                const Transfer& ahead = transfers[k + kLookAhead];
                for (const std::uint32_t n : {ahead.from, ahead.to}) {
                    const GraphNode& node = builder.node(n);
                    __builtin_prefetch(&node.inTx);
                    __builtin_prefetch(&node.datasets);
                    __builtin_prefetch(&node.times);
                }
            }
            const Transfer& t = transfers[k];
            GraphNode& from = builder.node(t.from);
            from.outTx += 1;
            addDataset(from.datasets, t.dataset);
            GraphNode& to = builder.node(t.to);
            to.inTx += 1;
            addDataset(to.datasets, t.dataset);
            if (t.timed) {
                from.times.push_back(t.time);
                to.times.push_back(t.time);
            }
        }
    };
    if (transfers.size() >= kParallelMinimum) {
        // The raw edges and then runs of edges beside the nodes and then
        // runs of edges here.
        std::thread helper([&] {
            buildRawEdges();
            aggregateEdges();
        });
        aggregateNodes();
        aggregateEdges();
        helper.join();
    } else {
        buildRawEdges();
        aggregateNodes();
        aggregateEdges();
    }

    // Manual nodes come after every transfer node.
    for (const auto& [id, manual] : state.manualNodes) {
        if (!id.empty()) builder.ensureNode(id, false);
    }

    // Into the ordered maps, leaving out hidden nodes and their edges.
    // Degrees are counted on the node indexes of the edges that stay (both
    // their ends stay with them).
    std::deque<GraphNode>& nodes = builder.nodes();
    std::vector<char> hidden(nodes.size(), 0);
    if (!state.hiddenNodes.empty()) {
        for (std::size_t n = 0; n < nodes.size(); ++n) hidden[n] = state.hiddenNodes.contains(nodes[n].id) ? 1 : 0;
    }
    for (const auto& [from, to] : builder.edgeEnds()) {
        if (hidden[from] || hidden[to]) continue;
        nodes[from].outDegree += 1;
        nodes[to].inDegree += 1;
    }
    // The ends of the edges as positions in the node map, followed through
    // the later steps so that no id needs looking up.
    std::vector<std::uint32_t> position(nodes.size(), GRAPH_NO_NODE);
    std::uint32_t keptNodes = 0;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (!hidden[n]) position[n] = keptNodes++;
    }
    GraphEdgeEnds& ends = data.edgeEnds;
    // The two maps are independent: the edges fill on a second thread.
    const auto fillEdges = [&] {
        data.edges.reserve(builder.edges().size());
        ends.reserve(builder.edges().size());
        for (std::size_t e = 0; e < builder.edges().size(); ++e) {
            const auto& [from, to] = builder.edgeEnds()[e];
            if (hidden[from] || hidden[to]) continue;
            GraphEdge& edge = builder.nameEdge(e);
            // The map copies the key before it moves the record in.
            if (data.edges.try_emplace(edge.id, std::move(edge)).second) ends.emplace_back(position[from], position[to]);
        }
    };
    std::optional<std::thread> edgeThread;
    if (builder.edges().size() >= kParallelMinimum) edgeThread.emplace(fillEdges);
    data.nodes.reserve(nodes.size());
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (hidden[n]) continue;
        data.nodes.try_emplace(nodes[n].id, std::move(nodes[n]));
    }
    if (edgeThread) {
        edgeThread->join();
    } else {
        fillEdges();
    }

    bool endsValid = data.nodes.size() == keptNodes && ends.size() == data.edges.size();

    // Without the collapse nothing before the edge texts reads the labels:
    // they are then applied on a second thread while the texts are written.
    const bool labelsBesideTexts = !state.settings.collapseLeaves;
    if (!labelsBesideTexts) applyCsvAndManualLabels(state, data.nodes);

    if (state.settings.collapseLeaves) {
        const std::unordered_set<std::string> protectedIds = getProtectedNodeIds(state, options.traceFieldNodeIds);
        LeafCollapseResult collapsed =
            endsValid ? collapseLeafNodes(std::move(data.nodes), std::move(data.edges), protectedIds,
                                          state.expandedLeafClusters, ends)
                      : collapseLeafNodes(std::move(data.nodes), std::move(data.edges), protectedIds,
                                          state.expandedLeafClusters);
        data.nodes = std::move(collapsed.nodes);
        data.edges = std::move(collapsed.edges);
        ends = std::move(collapsed.edgeEnds);
        const std::size_t nodesBefore = data.nodes.size();
        const std::size_t edgesBefore = data.edges.size();
        pruneHiddenNodes(state, data.nodes, data.edges);
        endsValid = ends.size() == data.edges.size() && data.nodes.size() == nodesBefore &&
                    data.edges.size() == edgesBefore;
        if (endsValid) {
            applyNodeDegreesByEnds(data.nodes, ends);
        } else {
            applyNodeDegrees(data.nodes, data.edges);
        }
    }
    if (!endsValid) ends.clear();
    data.edgeEndsNodeCount = data.nodes.size();
    classifyThread.join();
    // What only the aggregation read is released on a second thread while
    // the edge texts are written.
    std::thread release([first = std::move(first), transfers = std::move(transfers), builder = std::move(builder),
                         duplicates = std::move(duplicates), helperFilter = std::move(helperFilter),
                         endpoints = std::move(endpoints), helperEndpoints = std::move(helperEndpoints),
                         matchFacts = std::move(matchFacts), admitted = std::move(admitted)] {});
    std::optional<std::thread> labelThread;
    if (labelsBesideTexts) labelThread.emplace([&] { applyCsvAndManualLabels(state, data.nodes); });
    finalizeEdgeAnnotations(state, data.edges, transferFacts);
    if (labelThread) labelThread->join();
    release.join();
    return data;
}

void rebuildGraph(State& state, const GraphRebuildOptions& options, const GraphRebuildHooks& hooks) {
    const bool preserveLayout = options.preserveLayout || state.settings.layoutLocked;
    if ((!std::isfinite(state.meta.timeMin) || !std::isfinite(state.meta.timeMax)) && hooks.stopPlayback) {
        hooks.stopPlayback(state);
    }

    BuildGraphDataOptions buildOptions;
    if (hooks.resolveTraceFieldNodeIds) buildOptions.traceFieldNodeIds = hooks.resolveTraceFieldNodeIds(state);
    GraphData data = buildGraphData(state, buildOptions);

    // Positions.
    if (hooks.restoreNodePositions) {
        hooks.restoreNodePositions(state, data.nodes, data.edges);
    } else {
        restoreStoredPositions(state, data.nodes);
    }
    bool laidOut = false;
    if (!state.settings.layoutLocked) {
        const bool meaningful = hooks.hasMeaningfulPositions ? hooks.hasMeaningfulPositions(state, data.nodes)
                                                             : everyNodeHasStoredPosition(state, data.nodes);
        if ((!preserveLayout || !meaningful) && hooks.autoLayoutGraphData) {
            hooks.autoLayoutGraphData(state, data.nodes, data.edges);
            laidOut = true;
        }
    }

    // The ends gathered by the build hold while the positions left the maps'
    // entries as they were.
    const bool endsHold = !data.edgeEnds.empty() && data.edgeEnds.size() == data.edges.size() &&
                          data.edgeEndsNodeCount == data.nodes.size();
    // The edge orders are copied on a second thread for large graphs while
    // the sets, the components and the node orders are worked out here.
    // Every node and edge is visible: the visible orders are the orders.
    std::vector<std::string> edgeOrder;
    std::vector<std::string> visibleEdgeOrder;
    const auto fillEdgeOrders = [&] {
        edgeOrder.reserve(data.edges.size());
        for (const auto& [id, edge] : data.edges) edgeOrder.push_back(id);
        visibleEdgeOrder = edgeOrder;
    };
    std::optional<std::thread> edgeOrderThread;
    if (data.edges.size() >= 8192) edgeOrderThread.emplace(fillEdgeOrders);
    VisibleSets sets = visibleSetsOf(data.nodes, data.edges, endsHold ? &data.edgeEnds : nullptr);

    // Publish.
    Graph graph;
    graph.nodeOrder.reserve(data.nodes.size());
    for (const auto& [id, node] : data.nodes) graph.nodeOrder.push_back(id);
    graph.visibleNodeOrder = graph.nodeOrder;
    if (edgeOrderThread) {
        edgeOrderThread->join();
    } else {
        fillEdgeOrders();
    }
    graph.edgeOrder = std::move(edgeOrder);
    graph.visibleEdgeOrder = std::move(visibleEdgeOrder);
    graph.visibleNodeIds = std::move(sets.visibleNodeIds);
    graph.visibleEdgeIds = std::move(sets.visibleEdgeIds);
    graph.components = std::move(sets.components);
    for (const DatasetRecord& dataset : state.datasets) graph.datasetById.insert_or_assign(dataset.id, dataset);
    graph.nodes = std::move(data.nodes);
    graph.edges = std::move(data.edges);
    graph.rawEdges = std::move(data.rawEdges);
    graph.rawEdgeOrder = std::move(data.rawEdgeOrder);
    state.graph = std::move(graph);

    if (laidOut && hooks.persistNodePositions) hooks.persistNodePositions(state);
    if (hooks.computeTracePaths) hooks.computeTracePaths(state);
    if (hooks.enforceValidSelection) {
        hooks.enforceValidSelection(state);
    } else {
        if (!state.view.selectedNodeId.empty() && !state.graph.nodes.contains(state.view.selectedNodeId)) {
            state.view.selectedNodeId.clear();
        }
        if (!state.view.selectedEdgeId.empty() && !state.graph.edges.contains(state.view.selectedEdgeId)) {
            state.view.selectedEdgeId.clear();
        }
    }
    if (hooks.refreshAllPanels) hooks.refreshAllPanels(state);
    if (hooks.commitStateChange) hooks.commitStateChange(state, options.recordHistory);
}

}  // namespace zarev::wb
