#pragma once
// `State`: the Workbench's single in-memory record of the open workspace. It
// holds the project data of the active workspace (plus the label stores and the
// evidence ledger that every workspace shares), the derived graph, the flat
// settings, and the session-only view, ui, io, history and workspaces fields.
// A default-constructed State is the record the Workbench starts with.
//
// Everything runs on the one interface thread; nothing here is locked.

#include "workbench/core/graph_records.h"
#include "workbench/core/ordered_map.h"
#include "workbench/core/project_records.h"
#include "workbench/core/scheduler.h"
#include "workbench/core/settings.h"
#include "workbench/core/snapshot_text.h"
#include "workbench/core/transaction_record.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zarev::wb {

using WorkspaceId = std::int64_t;

// Records owned by later parts of the Workbench; they are held by pointer and
// are null while nothing is pending.
struct PendingCsvImport;
struct PendingCsvImportPreview;
struct PendingDuplicateLabelData;
struct PendingElementImageAsset;
struct PendingInvestigationRecovery;
struct CachedElementImage;

// One ranked trace path.
struct TracePath {
    std::vector<std::string> nodes;
    std::vector<std::string> edges;
    std::int64_t edgeLength = 0;
    std::int64_t totalCount = 0;
    std::int64_t bottleneck = 0;
    double totalValue = 0;
    double score = 0;
};

// Viewport, selection and pointer state, and the trace result. Ids are empty
// when nothing is selected or dragged.
struct ViewState {
    double scale = 1;
    double panX = 0;
    double panY = 0;
    std::string selectedNodeId;
    std::string selectedEdgeId;
    std::string selectedElementId;
    bool isPanning = false;
    bool isDraggingNode = false;
    std::string dragNodeId;
    bool isDraggingElement = false;
    std::string dragElementId;
    bool isResizingElement = false;
    std::string resizeElementId;
    bool isCreatingElement = false;
    std::string creatingElementId;
    double elementDragOffsetX = 0;
    double elementDragOffsetY = 0;
    double elementCreateStartX = kUnknownNumber;
    double elementCreateStartY = kUnknownNumber;
    std::string elementResizeAnchor;
    double lastPointerX = 0;
    double lastPointerY = 0;
    bool movedSincePointerDown = false;
    std::unordered_set<std::string> traceNodePath;
    std::unordered_set<std::string> traceEdgePath;
    std::vector<TracePath> tracePaths;
    std::int64_t activeTracePathIndex = -1;
    bool traceSearchTruncated = false;
};

struct LabelDbSelection {
    std::unordered_set<std::string> my;
    std::unordered_set<std::string> imported;
};

// Session-only control state; nothing of it is persisted. Timer fields hold a
// Scheduler TimerId, 0 when nothing is scheduled; a `...Promise` field is true
// while that operation is in flight.
struct UiState {
    // Shell and dialogs.
    std::string csvMode = "replace";
    TimerId statusTimerId = 0;
    std::int64_t toastCounter = 0;
    std::vector<std::string> openDialogs;  // ids of the open dialogs, oldest first
    bool pendingClearWorkspace = false;
    std::optional<WorkspaceId> pendingCloseWorkspaceId;
    std::optional<WorkspaceId> pendingDeleteWorkspaceId;
    std::optional<WorkspaceId> renamingWorkspaceId;
    std::optional<Settings> settingsDraft;

    // Canvas.
    std::string hoveredGraphNodeId;
    std::string hoveredGraphEdgeId;
    bool graphExportRendering = false;
    bool renderPending = false;
    TimerId renderRafId = 0;
    std::string pendingDeleteNodeId;
    std::string pendingDeleteEdgeId;
    std::string pendingDeleteTransactionId;
    std::vector<std::string> pendingDeleteTransactionIds;
    std::string elementInsertType;
    std::shared_ptr<PendingElementImageAsset> pendingElementImageAsset;
    std::unordered_map<std::string, std::shared_ptr<CachedElementImage>> elementImageCache;

    // Import and playback.
    std::shared_ptr<PendingCsvImport> pendingCsvImport;
    std::shared_ptr<PendingCsvImportPreview> pendingCsvImportPreview;
    TimerId playbackTimerId = 0;

    // Labels.
    std::shared_ptr<PendingDuplicateLabelData> pendingDuplicateLabelData;
    std::string pendingClearLabelsSource;
    std::vector<std::string> pendingClearLabelsAddresses;
    bool returnToLabelDbAfterAdd = false;
    std::string labelDbTab = "my";
    std::string labelDbSearchQuery;
    std::string labelDbNetworkFilter = "all";
    std::string labelDbSortKey = "label";
    std::string labelDbSortDir = "asc";
    LabelDbSelection labelDbSelected;

    // Context panels.
    bool edgeTransactionActionsExpanded = false;

    // Persistence coordinator.
    TimerId projectAutosaveTimerId = 0;
    bool projectAutosavePromise = false;
    TimerId persistedAppSnapshotTimerId = 0;
    std::string lastPersistedAppSnapshot;
    std::string pendingPersistedAppSnapshot;
    std::int64_t pendingPersistedAppSnapshotGeneration = 0;
    bool persistingAppSnapshot = false;
    bool persistAppSnapshotPromise = false;
    std::int64_t lastPersistedAppSnapshotGeneration = 0;
    std::int64_t persistenceGeneration = 0;
    std::string persistenceWorkspaceSnapshot;
    std::int64_t persistenceWorkspaceSnapshotGeneration = -1;
    std::optional<WorkspaceId> persistenceWorkspaceSnapshotWorkspaceId;
    std::string persistenceAppSnapshot;
    std::int64_t persistenceAppSnapshotGeneration = -1;
    std::optional<WorkspaceId> persistenceAppSnapshotWorkspaceId;
    OrderedMap<std::string, double> persistenceMetrics;
    std::set<WorkspaceId> closedInvestigationWorkspaceIds;

    // Investigation session.
    TimerId investigationAutosaveTimerId = 0;
    bool investigationSavePromise = false;
    TimerId investigationRecoveryTimerId = 0;
    bool investigationRecoveryPromise = false;
    std::string investigationRecoveryMode;
    std::shared_ptr<PendingInvestigationRecovery> pendingInvestigationRecovery;
    std::string investigationProtectedCanonicalSnapshot;
    bool investigationClosePromise = false;
    std::int64_t investigationDirtyRevision = 0;
    std::int64_t investigationSavedRevision = 0;
    std::int64_t investigationRecoveryWrittenRevision = 0;
    std::string investigationRecoveryWrittenPath;
};

// Where the workspace came from.
struct IoState {
    std::string projectFileHandle;  // outside the Host only: the project file opened directly
    std::string projectFileName = std::string(PROJECT_DEFAULT_FILE_NAME);
    std::string investigationPath;
    std::string investigationName;
    std::string investigationLastSavedAt;
    bool investigationDirty = false;
};

struct HistoryEntry {
    WorkspaceId workspaceId = 0;
    std::string snapshot;  // workspace snapshot text
};

inline constexpr std::int64_t HISTORY_MAX_ENTRIES = 80;

struct HistoryState {
    std::vector<HistoryEntry> undoStack;  // oldest first
    std::vector<HistoryEntry> redoStack;  // oldest first
    SnapshotText currentSnapshot;  // shared with the live workspace's record
    std::optional<WorkspaceId> workspaceId;
    bool isApplying = false;
    std::int64_t maxEntries = HISTORY_MAX_ENTRIES;
};

// A workspace's undo state while it is inactive.
struct SavedUndoState {
    WorkspaceId workspaceId = 0;
    std::vector<HistoryEntry> undoStack;
    std::vector<HistoryEntry> redoStack;
    std::string currentSnapshot;
    std::int64_t maxEntries = HISTORY_MAX_ENTRIES;
};

struct WorkspaceRecord {
    WorkspaceId id = 1;
    std::string title;
    SnapshotText snapshot;  // workspace snapshot text
    std::optional<SavedUndoState> history;
    struct Io {
        std::string projectFileHandle;
    } io;
};

struct WorkspacesState {
    std::vector<WorkspaceRecord> items;  // tab order
    std::optional<WorkspaceId> activeId;
    WorkspaceId nextId = 1;
};

struct State {
    // Project data of the active workspace. labels, csvLabels and
    // attributionEvidence are shared by every workspace of the session.
    std::vector<TransactionRecord> transactions;
    std::vector<DatasetRecord> datasets;
    OrderedMap<std::string, std::string> labels;         // address identity -> the analyst's label
    OrderedMap<std::string, std::string> csvLabels;      // address identity -> imported label
    OrderedMap<std::string, std::string> clusterLabels;  // cluster key -> caption
    OrderedMap<std::string, std::string> nodeNotes;
    AttributionEvidenceLedger attributionEvidence;
    AttributionState attributionState;
    ReportDraft reportDraft;
    OrderedMap<std::string, ManualNode> manualNodes;
    OrderedMap<std::string, std::string> nodeChains;     // node id -> chain code
    OrderedMap<std::string, std::string> nodeNetworks;   // node id -> network key
    std::vector<CustomElement> customElements;            // drawing order
    OrderedMap<std::string, NodePosition> nodePositions;
    OrderedMap<std::string, NodeStyleOverride> nodeStyleOverrides;
    OrderedMap<std::string, EdgeStyleOverride> edgeStyleOverrides;
    OrderedMap<std::string, HiddenNode> hiddenNodes;
    OrderedMap<std::string, HiddenEdgeRule> hiddenEdgeRules;
    OrderedMap<std::string, HiddenTransaction> hiddenTransactions;
    std::unordered_set<std::string> expandedLeafClusters;  // never persisted
    OrderedMap<std::string, std::string> tokenPalette;     // token key -> colour
    ProjectMeta meta;

    Graph graph;
    Settings settings;
    ViewState view;
    UiState ui;
    IoState io;
    HistoryState history;
    WorkspacesState workspaces;
};

struct ClearProjectDataOptions {
    bool preserveLabels = false;
};

// Resets the project data before a load and for a new workspace: every
// project-data field goes back to its initial value (the analyst's labels stay
// with `preserveLabels`; the imported labels always go; the evidence ledger is
// left alone), the graph is emptied, and the selection, pointer gestures, trace
// result, viewport, pending confirmations, open dialogs, annotation insert mode
// and image cache are cleared. Playback, a scheduled project autosave and a
// pending redraw are cancelled through `scheduler` when one is given.
// Ending an open text edit and closing the dialogs and menus on screen is the
// shell's part.
void clearProjectData(State& state, const ClearProjectDataOptions& options = {}, Scheduler* scheduler = nullptr);

}  // namespace zarev::wb
