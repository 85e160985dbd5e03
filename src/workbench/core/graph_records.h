#pragma once
// The derived graph cache `state.graph`: rebuilt from the project data by
// `rebuildGraph` (workbench/graph/graph_rebuild.h), never persisted. Every
// rebuild replaces every field with fresh records.
//
// Edges and raw edges point at the transaction records they aggregate
// (`const TransactionRecord*` into `state.transactions`). The pointers stay
// valid until `state.transactions` changes; every change of the transactions
// is followed by a rebuild (or by `clearProjectData`, which empties the graph),
// so readers of a published graph may follow them freely.

#include "workbench/core/ordered_map.h"
#include "workbench/core/project_records.h"
#include "workbench/core/transaction_record.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zarev::wb {

// An insertion-ordered map for the small per-edge tallies (a few tokens, chains
// or datasets per edge). Entries sit in one vector and are found by a linear
// scan; a hash index is built once the map grows past a handful of keys, so a
// pathological edge with thousands of tokens stays linear overall. Same reading
// interface as OrderedMap: iteration in insertion order over std::pair<K, V>,
// `get`, `contains`, `at`, `operator[]`.
template <typename K, typename V>
class SmallOrderedMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    SmallOrderedMap() = default;
    SmallOrderedMap(const SmallOrderedMap& other) : entries_(other.entries_) {
        if (other.index_) buildIndex();
    }
    SmallOrderedMap(SmallOrderedMap&&) noexcept = default;
    SmallOrderedMap& operator=(const SmallOrderedMap& other) {
        if (this != &other) {
            entries_ = other.entries_;
            index_.reset();
            if (other.index_) buildIndex();
        }
        return *this;
    }
    SmallOrderedMap& operator=(SmallOrderedMap&&) noexcept = default;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    template <typename Key>
    const V* get(const Key& key) const {
        const std::size_t pos = indexOf(key);
        return pos == npos ? nullptr : &entries_[pos].second;
    }
    template <typename Key>
    V* get(const Key& key) {
        const std::size_t pos = indexOf(key);
        return pos == npos ? nullptr : &entries_[pos].second;
    }
    template <typename Key>
    bool contains(const Key& key) const {
        return indexOf(key) != npos;
    }
    template <typename Key>
    const V& at(const Key& key) const {
        const V* value = get(key);
        if (value == nullptr) throw std::out_of_range("SmallOrderedMap::at");
        return *value;
    }

    // The value of `key`, appended with a default value when absent.
    template <typename Key>
    V& operator[](const Key& key) {
        const std::size_t pos = indexOf(key);
        if (pos != npos) return entries_[pos].second;
        entries_.emplace_back(K(key), V{});
        if (index_) {
            index_->emplace(entries_.back().first, entries_.size() - 1);
        } else if (entries_.size() > kLinearLimit) {
            buildIndex();
        }
        return entries_.back().second;
    }

    friend bool operator==(const SmallOrderedMap& a, const SmallOrderedMap& b) { return a.entries_ == b.entries_; }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    static constexpr std::size_t kLinearLimit = 16;
    using Index = std::unordered_map<K, std::size_t, detail::OrderedMapHash<K>, detail::OrderedMapEqual<K>>;

    template <typename Key>
    std::size_t indexOf(const Key& key) const {
        if (index_) {
            auto it = index_->find(key);
            return it == index_->end() ? npos : it->second;
        }
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].first == key) return i;
        }
        return npos;
    }
    void buildIndex() {
        index_ = std::make_unique<Index>();
        index_->reserve(entries_.size() * 2);
        for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
    }

    std::vector<value_type> entries_;
    std::unique_ptr<Index> index_;

};

inline constexpr std::string_view LEAF_CLUSTER_DIRECTION_TO_PARENT = "to-parent";
inline constexpr std::string_view LEAF_CLUSTER_DIRECTION_FROM_PARENT = "from-parent";
inline constexpr std::string_view LEAF_CLUSTER_DIRECTION_BITCOIN_INPUTS = "bitcoin-import-inputs";
inline constexpr std::string_view LEAF_CLUSTER_DIRECTION_BITCOIN_OUTPUTS = "bitcoin-import-outputs";

struct GraphNode {
    std::string id;         // node identity key; the cluster key for leaf clusters
    std::string address;    // normalised address part of the id; empty for virtual nodes
    std::string chainCode;  // "bitcoin", "evm", "tron", "xrp", "solana" or empty
    bool isVirtual = false;  // `virtual` in the product's records
    std::string virtualLabel;
    std::int64_t virtualMembers = 0;
    std::vector<std::string> virtualMemberIds;
    std::vector<std::string> virtualMemberAddresses;
    // Dataset ids that contributed transfers, each once, in order of first
    // contribution.
    std::vector<std::int64_t> datasets;
    std::int64_t inTx = 0;
    std::int64_t outTx = 0;
    std::int64_t inDegree = 0;
    std::int64_t outDegree = 0;
    std::string userLabel;
    std::string csvLabel;
    std::string apiLabel;
    std::vector<double> times;  // finite transfer times, in transfer order
    double x = 0;
    double y = 0;

    // Clusters only (leaf clusters, Bitcoin import clusters); a settlement node
    // sets only `importClusterLocked`.
    std::string leafClusterKey;
    std::string leafClusterParentId;
    std::string leafClusterDirection;  // one of the LEAF_CLUSTER_DIRECTION_* texts
    bool importClusterLocked = false;  // the cluster cannot be expanded
    bool bitcoinImportCluster = false;
    std::string bitcoinImportClusterReason;
    bool coinJoinLikely = false;
    std::string coinJoinReason;
};

// Virtual and carrying a cluster key: a leaf cluster or a Bitcoin import cluster.
inline bool isCollapsedClusterNode(const GraphNode& node) { return node.isVirtual && !node.leafClusterKey.empty(); }

struct EdgeDatasetTotals {
    std::int64_t count = 0;
    double totalValue = 0;

    bool operator==(const EdgeDatasetTotals&) const = default;
};

// One ordered node pair with every admitted transfer between the two.
struct GraphEdge {
    std::string id;  // "<from>-><to>"
    std::string from;
    std::string to;
    std::string tokenKey;               // token key of the transfer that created the edge
    std::vector<SharedText> rawEdgeIds;  // transfer order; empty on a cluster edge
    std::int64_t count = 0;
    double totalValue = 0;               // sum of the finite values
    std::int64_t valueCount = 0;         // transfers with a finite value
    SmallOrderedMap<std::string, double> valueByToken;
    SmallOrderedMap<std::int64_t, EdgeDatasetTotals> byDataset;
    SmallOrderedMap<std::string, std::int64_t> tokenCounts;
    SmallOrderedMap<std::string, std::int64_t> chainCounts;  // non-empty chain labels only
    std::vector<SharedText> sampleHashes;                     // at most 8
    double timeMin = std::numeric_limits<double>::infinity();
    double timeMax = -std::numeric_limits<double>::infinity();
    // Annotation texts.
    std::string displayToken;
    std::string displayChain;
    std::string displayAmountText;
    std::string displayTimeText;
    // Likely Bitcoin change outputs.
    bool changeLikely = false;
    std::string changeReason;
    double changeConfidence = 0;
    std::int64_t changeOutputCount = 0;
    // The aggregated transfers in transfer order; empty on a cluster edge.
    std::vector<const TransactionRecord*> transactions;
};

// One transfer admitted to aggregation.
struct RawEdge {
    SharedText id;          // "raw:<transaction id>"
    SharedText transferId;  // the transaction id
    SharedText from;        // node ids
    SharedText to;
    const TransactionRecord* tx = nullptr;
    std::string tokenKey;
    std::string chain;  // chain label
    bool changeLikely = false;
    std::string changeReason;
    double changeConfidence = 0;
};

struct Graph {
    OrderedMap<std::string, GraphNode> nodes;  // order of first appearance
    OrderedMap<std::string, GraphEdge> edges;  // order of first appearance
    // Ids in the order of the maps; the visible orders filtered by the sets.
    std::vector<std::string> nodeOrder;
    std::vector<std::string> edgeOrder;
    std::vector<std::string> visibleNodeOrder;
    std::vector<std::string> visibleEdgeOrder;
    std::unordered_set<std::string> visibleNodeIds;
    std::unordered_set<std::string> visibleEdgeIds;
    // Connected components (edges undirected), largest first; each lists its
    // node ids in depth-first discovery order.
    std::vector<std::vector<std::string>> components;
    std::unordered_map<std::int64_t, DatasetRecord> datasetById;
    // Raw edges by id ("raw:<transaction id>"; look up with SharedText(id)),
    // and their ids in transfer order.
    OrderedMap<SharedText, RawEdge> rawEdges;
    std::vector<SharedText> rawEdgeOrder;
};

}  // namespace zarev::wb
