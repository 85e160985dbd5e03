#pragma once
// The derived graph cache `state.graph`: rebuilt from the project data by the
// graph rebuild, never persisted. The node, edge and raw edge records hold the
// fields every reader needs; the rebuild adds the rest as it grows.

#include "workbench/core/ordered_map.h"
#include "workbench/core/project_records.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zarev::wb {

struct GraphNode {
    std::string id;         // node identity key
    std::string address;
    std::string chainCode;
    bool isVirtual = false;  // `virtual` in the product's records
    std::string virtualLabel;
    std::string userLabel;
    std::string csvLabel;
    std::string apiLabel;
    std::int64_t inTx = 0;
    std::int64_t outTx = 0;
    double x = 0;
    double y = 0;
};

struct GraphEdge {
    std::string id;  // "<from>-><to>"
    std::string from;
    std::string to;
    std::string tokenKey;
    std::vector<std::string> rawEdgeIds;
    std::int64_t count = 0;
    double totalValue = 0;
};

// One admitted transfer.
struct RawEdge {
    std::string id;
    std::string from;
    std::string to;
    std::string transactionId;
};

struct Graph {
    OrderedMap<std::string, GraphNode> nodes;
    OrderedMap<std::string, GraphEdge> edges;
    // Ids in the order of the maps; the visible orders filtered by the sets.
    std::vector<std::string> nodeOrder;
    std::vector<std::string> edgeOrder;
    std::vector<std::string> visibleNodeOrder;
    std::vector<std::string> visibleEdgeOrder;
    std::unordered_set<std::string> visibleNodeIds;
    std::unordered_set<std::string> visibleEdgeIds;
    std::vector<std::vector<std::string>> components;
    std::unordered_map<std::int64_t, DatasetRecord> datasetById;
    OrderedMap<std::string, RawEdge> rawEdges;
    std::vector<std::string> rawEdgeOrder;
};

}  // namespace zarev::wb
