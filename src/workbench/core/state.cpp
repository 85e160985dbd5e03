/*
 * Resets the active workspace's project data in place by building a default State and moving its
 * fields in one by one. Fields that must survive are first moved into that default so they travel
 * back unchanged. Three timers are cancelled, pending confirmations and dialogs are dropped, and
 * the view is reset except for the pointer position. Settings, io, history and workspaces are not
 * touched.
 */
#include "workbench/core/state.h"

#include <utility>

namespace zarev::wb {

namespace {

// Zeroes the id even without a scheduler, so the field always reads as nothing scheduled
// afterwards. An id of 0 is never passed to cancel.
void cancelTimer(Scheduler* scheduler, TimerId& id) {
    if (scheduler != nullptr && id != 0) scheduler->cancel(id);
    id = 0;
}

}  // namespace

void clearProjectData(State& state, const ClearProjectDataOptions& options, Scheduler* scheduler) {
    UiState& ui = state.ui;
    cancelTimer(scheduler, ui.playbackTimerId);
    cancelTimer(scheduler, ui.projectAutosaveTimerId);
    // The redraw request is held as a scheduler timer and is cancelled like the other two. Other
    // timer fields, such as the status and persistence timers, keep running.
    cancelTimer(scheduler, ui.renderRafId);
    ui.renderPending = false;

    ui.pendingDeleteNodeId.clear();
    ui.pendingDeleteEdgeId.clear();
    ui.pendingClearWorkspace = false;
    ui.pendingCloseWorkspaceId.reset();
    ui.pendingDeleteWorkspaceId.reset();
    ui.openDialogs.clear();

    // Project data back to its initial values; the shared ledger stays.
    State initial;
    // Moving the kept stores into the fresh State first lets the moves below carry them back
    // unchanged; csvLabels gets no such step and is always emptied.
    if (options.preserveLabels) initial.labels = std::move(state.labels);
    initial.attributionEvidence = std::move(state.attributionEvidence);
    state.transactions = std::move(initial.transactions);
    state.datasets = std::move(initial.datasets);
    state.labels = std::move(initial.labels);
    state.csvLabels = std::move(initial.csvLabels);
    state.clusterLabels = std::move(initial.clusterLabels);
    state.nodeNotes = std::move(initial.nodeNotes);
    state.attributionEvidence = std::move(initial.attributionEvidence);
    state.attributionState = std::move(initial.attributionState);
    state.reportDraft = std::move(initial.reportDraft);
    state.manualNodes = std::move(initial.manualNodes);
    state.nodeChains = std::move(initial.nodeChains);
    state.nodeNetworks = std::move(initial.nodeNetworks);
    state.customElements = std::move(initial.customElements);
    state.nodePositions = std::move(initial.nodePositions);
    state.nodeStyleOverrides = std::move(initial.nodeStyleOverrides);
    state.edgeStyleOverrides = std::move(initial.edgeStyleOverrides);
    state.hiddenNodes = std::move(initial.hiddenNodes);
    state.hiddenEdgeRules = std::move(initial.hiddenEdgeRules);
    state.hiddenTransactions = std::move(initial.hiddenTransactions);
    state.expandedLeafClusters = std::move(initial.expandedLeafClusters);
    state.tokenPalette = std::move(initial.tokenPalette);
    state.meta = initial.meta;

    state.graph = Graph{};

    // Selection, gestures, trace and viewport; the last pointer position is
    // where the pointer still is.
    const double pointerX = state.view.lastPointerX;
    const double pointerY = state.view.lastPointerY;
    state.view = ViewState{};
    state.view.lastPointerX = pointerX;
    state.view.lastPointerY = pointerY;

    ui.elementInsertType.clear();
    ui.pendingElementImageAsset.reset();
    ui.elementImageCache.clear();
}

}  // namespace zarev::wb
