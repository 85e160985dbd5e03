#pragma once
// The transaction record: one movement of one asset amount from one address to
// another inside one on-chain transaction, with its canonical operation record.
// Data only; loading and normalisation belong to the transaction domain.
// Text fields are trimmed and never null (empty means absent); unknown numbers
// are NaN.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zarev::wb {

inline constexpr int CANONICAL_OPERATION_SCHEMA_VERSION = 1;

// One Bitcoin OP_RETURN output.
struct OpReturnPayload {
    std::int64_t outputIndex = 0;
    std::string dataHex;      // lower-case hexadecimal of even length, or empty
    std::string decodedText;
    std::string displayText;  // never empty: "OP_RETURN" when nothing else

    bool operator==(const OpReturnPayload&) const = default;
};

struct OperationAsset {
    std::string type;  // "native" or "token"
    std::string symbol;
    std::string name;
    std::string address;
    std::string canonical;
    std::optional<int> decimals;

    bool operator==(const OperationAsset&) const = default;
};

struct OperationAmount {
    std::string exact;
    double value = std::numeric_limits<double>::quiet_NaN();  // null when unknown
    std::string raw;
    std::optional<int> decimals;
};

struct OperationSource {
    std::string kind;
    std::string provider;  // lower case
    std::string tabKey;
    std::string rawId;
    std::string confidenceReason;

    bool operator==(const OperationSource&) const = default;
};

// The canonical operation record attached to every transaction record.
struct CanonicalOperation {
    int schemaVersion = CANONICAL_OPERATION_SCHEMA_VERSION;
    std::string chainCode;
    std::string networkKey;
    std::string txHash;
    std::string operationId;
    std::optional<std::int64_t> operationOrder;
    std::string from;
    std::string to;
    std::string fromNodeId;
    std::string toNodeId;
    OperationAsset asset;
    OperationAmount amount;
    std::string operationType;
    OperationSource source;
    double confidence = 0.9;                                        // 0-1
    double timestampMs = std::numeric_limits<double>::quiet_NaN();  // null when unknown
};

struct TransactionRecord {
    std::string id;                // unique within the workspace
    std::int64_t datasetId = 1;    // at least 1
    std::string from;              // endpoint node ids
    std::string to;
    std::string fromAddress;       // endpoint addresses, normalised
    std::string toAddress;
    std::string fromNodeId;        // equal to from and to
    std::string toNodeId;
    std::string token = "UNKNOWN";
    std::string tokenSymbol;
    std::string tokenDisplay;
    std::string tokenCanonical;
    std::string tokenAddress;      // tokenAddress and mint hold the same value
    std::string mint;
    double value = std::numeric_limits<double>::quiet_NaN();
    std::string valueExact;
    std::optional<int> valueDecimals;  // 0-36
    double timeMs = std::numeric_limits<double>::quiet_NaN();
    std::string txHash;
    std::string chain;             // chain label ("ETH", "BASE", "TRX", ...)
    std::string chainCode;
    std::string networkKey;
    std::string sourceType;
    std::string sourceProvider;
    std::string sourceLookupKey;
    std::string sourceTag;
    std::string destinationTag;
    std::string memo;
    std::string logIndex;
    std::string txIndex;
    std::string operationId;
    std::string direction;
    std::optional<std::int64_t> operationOrder;
    bool changeLikely = false;
    std::string changeReason;
    int changeConfidence = 0;      // 1 exactly when changeLikely
    std::vector<OpReturnPayload> opReturnPayloads;
    bool bitcoinImportCluster = false;
    std::string bitcoinImportClusterReason;
    bool coinJoinLikely = false;
    std::string coinJoinReason;
    std::string fromClusterLabel;
    std::string toClusterLabel;
    std::vector<std::string> fromClusterMembers;
    std::vector<std::string> toClusterMembers;
    std::int64_t fromClusterCount = 0;
    std::int64_t toClusterCount = 0;
    std::int64_t bitcoinInputCount = 0;
    std::int64_t bitcoinOutputCount = 0;
    std::string fetchedAt;
    CanonicalOperation operation;
};

}  // namespace zarev::wb
