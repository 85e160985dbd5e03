// Resetting the project data before a load or for a new workspace.
#include "workbench/core/state.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarev::wb {
namespace {

// A state in the middle of an investigation: data in every kind of field, a
// selection, a trace, pending confirmations and scheduled work.
State busyState(ManualScheduler& scheduler) {
    // Every field set here is checked after clearing, to see whether it was reset or kept.
    State state;
    TransactionRecord tx;
    tx.id = "1:0";
    tx.from = "ethereum:0xa";
    tx.to = "ethereum:0xb";
    state.transactions.push_back(tx);
    state.datasets.push_back(DatasetRecord{});
    state.labels["ethereum:0xa"] = "Exchange";
    state.csvLabels["ethereum:0xb"] = "Imported";
    state.clusterLabels["c1"] = "Cluster";
    // The evidence ledger entry is expected to survive clearing, while the per-subject selection
    // that points to it is removed.
    state.attributionEvidence.versions["ev-1"].evidenceId = "ev-1";
    state.attributionState.subjects["ethereum:0xa"].selectedEvidenceId = "ev-1";
    state.reportDraft.title = "Draft";
    state.reportDraft.includeGraph = false;
    state.nodePositions["ethereum:0xa"] = {10, 20};
    state.hiddenNodes["ethereum:0xc"] = {"2024-01-01T00:00:00.000Z", "removed"};
    state.expandedLeafClusters.insert("leaf:1");
    state.customElements.push_back(CustomElement{});
    state.meta.nextDatasetId = 4;
    state.meta.timeMin = 1000;
    state.graph.nodes["ethereum:0xa"].id = "ethereum:0xa";
    state.graph.nodeOrder.push_back("ethereum:0xa");
    state.settings.showGrid = true;
    state.view.scale = 2.5;
    state.view.panX = 40;
    state.view.selectedNodeId = "ethereum:0xa";
    state.view.isDraggingNode = true;
    state.view.dragNodeId = "ethereum:0xa";
    state.view.tracePaths.push_back(TracePath{});
    state.view.activeTracePathIndex = 0;
    state.view.traceSearchTruncated = true;
    // The last pointer position is expected to stay the same after clearing.
    state.view.lastPointerX = 300;
    state.ui.pendingDeleteNodeId = "ethereum:0xa";
    state.ui.pendingCloseWorkspaceId = 2;
    state.ui.pendingClearWorkspace = true;
    state.ui.openDialogs = {"settingsModal", "confirmModal"};
    state.ui.elementInsertType = "arrow";
    state.ui.elementImageCache["assets/images/a.png"] = nullptr;
    state.ui.renderPending = true;
    // Both timers fail the test if they ever fire, so clearing has to cancel them through the
    // scheduler, not just forget their ids.
    state.ui.playbackTimerId = scheduler.schedule(500, [] { ADD_FAILURE() << "playback ran"; });
    state.ui.projectAutosaveTimerId = scheduler.schedule(450, [] { ADD_FAILURE() << "autosave ran"; });
    // The investigation name and the workspace counter are expected to survive clearing.
    state.io.investigationName = "Case 7";
    state.workspaces.nextId = 3;
    return state;
}

// The test runs twice; only whether labels survive depends on preserveLabels.
TEST(ClearProjectData, ResetsTheWorkspaceAndKeepsWhatIsShared) {
    for (const bool preserveLabels : {false, true}) {
        SCOPED_TRACE(preserveLabels ? "preserving labels" : "not preserving labels");
        ManualScheduler scheduler;
        State state = busyState(scheduler);
        // The scheduler is passed so that clearing can cancel the playback and autosave timers by
        // their ids.
        clearProjectData(state, {preserveLabels}, &scheduler);

        EXPECT_EQ(state.labels.contains("ethereum:0xa"), preserveLabels);
        EXPECT_TRUE(state.csvLabels.empty());
        EXPECT_TRUE(state.attributionEvidence.versions.contains("ev-1")) << "the shared ledger stays";
        EXPECT_TRUE(state.attributionState.subjects.empty());
        EXPECT_TRUE(state.transactions.empty());
        EXPECT_TRUE(state.datasets.empty());
        EXPECT_TRUE(state.clusterLabels.empty());
        EXPECT_TRUE(state.nodePositions.empty());
        EXPECT_TRUE(state.hiddenNodes.empty());
        EXPECT_TRUE(state.expandedLeafClusters.empty());
        EXPECT_TRUE(state.customElements.empty());
        EXPECT_EQ(state.reportDraft.title, "");
        EXPECT_TRUE(state.reportDraft.includeGraph);
        EXPECT_EQ(state.meta.nextDatasetId, 1);
        // timeMin goes back to NaN, not 0, to mark that there is no data.
        EXPECT_TRUE(std::isnan(state.meta.timeMin));
        EXPECT_TRUE(state.graph.nodes.empty());
        EXPECT_TRUE(state.graph.nodeOrder.empty());

        EXPECT_EQ(state.view.scale, 1);
        EXPECT_EQ(state.view.panX, 0);
        EXPECT_EQ(state.view.selectedNodeId, "");
        EXPECT_FALSE(state.view.isDraggingNode);
        EXPECT_EQ(state.view.dragNodeId, "");
        EXPECT_TRUE(state.view.tracePaths.empty());
        // -1 means no trace path is active.
        EXPECT_EQ(state.view.activeTracePathIndex, -1);
        EXPECT_FALSE(state.view.traceSearchTruncated);
        EXPECT_EQ(state.view.lastPointerX, 300) << "the pointer has not moved";

        EXPECT_EQ(state.ui.pendingDeleteNodeId, "");
        EXPECT_FALSE(state.ui.pendingCloseWorkspaceId.has_value());
        EXPECT_FALSE(state.ui.pendingClearWorkspace);
        EXPECT_TRUE(state.ui.openDialogs.empty());
        EXPECT_EQ(state.ui.elementInsertType, "");
        EXPECT_TRUE(state.ui.elementImageCache.empty());
        EXPECT_FALSE(state.ui.renderPending);
        // Both timer ids go back to 0 once their timers are cancelled.
        EXPECT_EQ(state.ui.playbackTimerId, 0u);
        EXPECT_EQ(state.ui.projectAutosaveTimerId, 0u);
        EXPECT_EQ(scheduler.pendingTimers(), 0u);
        // Advancing past 450 and 500 proves the cancelled callbacks never run.
        scheduler.advance(1000);

        // Settings, session and workspaces are not project data.
        EXPECT_TRUE(state.settings.showGrid);
        EXPECT_EQ(state.io.investigationName, "Case 7");
        EXPECT_EQ(state.workspaces.nextId, 3);
    }
}

}  // namespace
}  // namespace zarev::wb
