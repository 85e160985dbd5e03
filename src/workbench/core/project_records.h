#pragma once
// The records held in the project data of `state`: what one workspace carries
// in its snapshot, plus the investigation-wide attribution evidence ledger.
// Data only; each record's normalisation lives with the part that owns it.
// Text fields are never null (empty means absent); unknown numbers are NaN.

#include "workbench/core/constants.h"
#include "workbench/core/ordered_map.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zarev::wb {

inline constexpr double kUnknownNumber = std::numeric_limits<double>::quiet_NaN();

// One imported file.
struct DatasetRecord {
    std::int64_t id = 1;
    std::string name;
    std::string color;       // "#rrggbb", lower case
    std::string importedAt;  // ISO 8601
    std::int64_t rowsTotal = 0;
    std::int64_t rowsValid = 0;
    std::int64_t rowsSkipped = 0;
    std::int64_t uniqueAddresses = 0;
    std::int64_t uniquePairs = 0;
    OrderedMap<std::string, std::int64_t> tokenCounts;  // token -> count >= 1
    std::string sourceType;
    std::string sourceProvider;
    std::string sourcePath;  // investigation-relative path of the stored source, or empty
    std::string networkKey;
};

struct ManualNode {
    std::string addedAt;
    std::string source;
};

struct NodePosition {
    double x = 0;
    double y = 0;
};

// Any subset of the three; an absent size is NaN, an absent text empty.
struct NodeStyleOverride {
    double size = kUnknownNumber;
    std::string shape;
    std::string color;
};

struct EdgeStyleOverride {
    std::string color;
};

struct HiddenNode {
    std::string deletedAt;
    std::string reason;
};

struct HiddenEdgeRule {
    std::string from;
    std::string to;
    bool tokenScoped = false;
    std::string tokenKey;
    std::string deletedAt;
};

struct HiddenTransaction {
    std::string primaryKey;
    std::string transactionId;
    std::string txHash;
    std::string deletedAt;
    std::string reason;
};

// A canvas annotation. Line points and the bend point are NaN on the types
// that have none.
struct CustomElement {
    std::string id;    // "el-<n>"
    std::string type;  // rectangle, triangle, circle, line, arrow, text, image
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::string strokeColor = std::string(DEFAULT_ELEMENT_STROKE_COLOR);
    double strokeWidth = DEFAULT_ELEMENT_STROKE_WIDTH;
    int fontSize = 14;
    std::string text;
    std::string textHtml;
    std::string textAlign;
    std::string imageSrc;
    std::string imagePath;
    std::string imageMimeType;
    std::string imageName;
    std::string createdAt;
    double x1 = kUnknownNumber;
    double y1 = kUnknownNumber;
    double x2 = kUnknownNumber;
    double y2 = kUnknownNumber;
    double bendX = kUnknownNumber;
    double bendY = kUnknownNumber;
};

inline constexpr int REPORT_DRAFT_VERSION = 1;

// The report draft; the default one has empty texts and every switch on.
struct ReportDraft {
    int version = REPORT_DRAFT_VERSION;
    std::string title;
    std::string preparedBy;
    std::string reference;
    std::string executiveSummary;
    std::string findings;
    std::string conclusion;
    std::string limitations;
    bool includeGraph = true;
    bool includeEntities = true;
    bool includeSources = true;
    bool includeTransactions = true;
    std::string updatedAt;
};

// Counters and the time span of the data (milliseconds since the epoch).
struct ProjectMeta {
    std::int64_t nextDatasetId = 1;
    std::int64_t nextCustomElementId = 1;
    std::int64_t totalRows = 0;
    double timeMin = kUnknownNumber;
    double timeMax = kUnknownNumber;
};

// --- Attribution evidence ---------------------------------------------------

inline constexpr int ATTRIBUTION_EVIDENCE_SCHEMA_VERSION = 2;
inline constexpr int ATTRIBUTION_STATE_SCHEMA_VERSION = 1;

struct AttributionLookupAttempt {
    std::string status;
    std::string attemptedAt;
    std::string completedAt;
    std::string retryAfterAt;
};

struct AttributionEvidenceSubject {
    std::string identityKey;
    std::string chain;
    std::string networkKey;
    std::string address;
};

struct AttributionClaim {
    std::string label;
    std::string entityType;
    std::vector<std::string> tags;
    double confidence = kUnknownNumber;  // 0-1, or unknown
};

struct AttributionProvenance {
    std::string origin;
    std::string provider;
    std::string safeRecordRef;
    std::string recordVersion;
};

struct AttributionEvidenceVersion {
    std::string evidenceId;
    std::string fingerprint;  // "sha256:<64 hex digits>"
    AttributionEvidenceSubject subject;
    AttributionClaim attribution;
    AttributionProvenance provenance;
    std::string lookupStatus;  // "hit" or "confirmed_miss"
    std::string lookupAt;
    std::string createdAt;
    bool manualOverride = false;
};

struct AttributionVerification {
    std::int64_t count = 1;
    std::string firstVerifiedAt;
    std::string lastVerifiedAt;
    std::string lastSafeRecordRef;
    std::string lastRecordVersion;
};

struct AttributionSubjectState {
    std::string currentEvidenceId;
    std::vector<std::string> candidateEvidenceIds;
    std::vector<std::string> historyEvidenceIds;
    std::vector<std::string> acknowledgedEvidenceIds;
    std::optional<AttributionLookupAttempt> latestAttempt;
    std::vector<std::string> selectionUndoEvidenceIds;
    std::vector<std::string> selectionRedoEvidenceIds;
};

struct AttributionSelectionSnapshot {
    std::string currentEvidenceId;
    std::vector<std::string> candidateEvidenceIds;
    std::vector<std::string> acknowledgedEvidenceIds;
    std::vector<std::string> selectionUndoEvidenceIds;
    std::vector<std::string> selectionRedoEvidenceIds;
};

struct AttributionSelectionChange {
    std::string subjectKey;
    AttributionSelectionSnapshot before;
    AttributionSelectionSnapshot after;
};

struct AttributionSelectionOperation {
    std::string kind;
    std::string createdAt;
    std::vector<AttributionSelectionChange> changes;
};

struct AttributionSelectionHistory {
    std::vector<AttributionSelectionOperation> undoOperations;
    std::vector<AttributionSelectionOperation> redoOperations;
};

// The investigation's evidence ledger, shared by every workspace.
struct AttributionEvidenceLedger {
    int schemaVersion = ATTRIBUTION_EVIDENCE_SCHEMA_VERSION;
    OrderedMap<std::string, AttributionEvidenceVersion> versions;       // evidence id ->
    OrderedMap<std::string, AttributionVerification> verification;      // evidence id ->
    OrderedMap<std::string, AttributionSubjectState> subjects;          // subject identity key ->
    AttributionSelectionHistory selectionHistory;
};

struct WorkspaceAttributionSubject {
    std::string selectedEvidenceId;
    std::vector<std::string> candidateEvidenceIds;
    std::vector<std::string> historyEvidenceIds;
    std::vector<std::string> acknowledgedEvidenceIds;
    std::optional<AttributionLookupAttempt> latestAttempt;
};

// One workspace's references into the ledger.
struct AttributionState {
    int schemaVersion = ATTRIBUTION_STATE_SCHEMA_VERSION;
    OrderedMap<std::string, WorkspaceAttributionSubject> subjects;
};

}  // namespace zarev::wb
