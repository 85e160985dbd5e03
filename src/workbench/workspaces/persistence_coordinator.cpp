/*
 * Routes each committed state change either to the investigation session or, outside the Host, to
 * two delayed writers: one writes the envelope to the snapshot database, falling back to the
 * preference store, and one autosaves the project file. Every commit raises the persistence
 * generation in UiState. The cached workspace and envelope texts are tagged with that generation
 * and the active workspace id, so captures for the same pair reuse them. The shared JSON and the
 * normalised ledger have separate caches held in the coordinator itself. The envelope writer is a
 * loop that takes the pending envelope and writes it; it continues either within the same call or
 * from the storage callback, and the remembered persisted generation only ever moves forward.
 * Timers and storage callbacks capture alive_, which the destructor clears, so none of them touch
 * the coordinator after it is gone.
 */
#include "workbench/workspaces/persistence_coordinator.h"

#include "workbench/core/app_error.h"
#include "workbench/core/constants.h"
#include "workbench/core/scheduler.h"
#include "workbench/core/state.h"
#include "workbench/history/undo_history.h"
#include "workbench/project/project_snapshot.h"
#include "workbench/workspaces/app_envelope.h"
#include "workbench/workspaces/investigation_handoff.h"
#include "workbench/workspaces/persistence_metrics.h"
#include "workbench/workspaces/shared_evidence.h"
#include "workbench/workspaces/standalone_storage.h"
#include "workbench/workspaces/workspace_records.h"

#include <algorithm>
#include <utility>

namespace zarev::wb {

namespace {

// Empties a text and gives its memory back; cached snapshots may be large.
void release(std::string& text) { std::string().swap(text); }

}  // namespace

PersistenceCoordinator::PersistenceCoordinator(WorkbenchContext& context, UndoHistory& history)
    : context_(context), state_(context.state), history_(history), alive_(std::make_shared<bool>(true)) {}

// Clearing the flag first makes any callback still held by the scheduler or storage return at
// once; the ids are zeroed so UiState names no timer this coordinator owned.
PersistenceCoordinator::~PersistenceCoordinator() {
    *alive_ = false;
    UiState& ui = state_.ui;
    if (ui.persistedAppSnapshotTimerId != 0) context_.scheduler.cancel(ui.persistedAppSnapshotTimerId);
    if (ui.projectAutosaveTimerId != 0) context_.scheduler.cancel(ui.projectAutosaveTimerId);
    ui.persistedAppSnapshotTimerId = 0;
    ui.projectAutosaveTimerId = 0;
}

bool PersistenceCoordinator::insideHost() const {
    // Both a session and its desktop runtime are needed; otherwise autosave scheduling, clearing
    // and flushing use the coordinator's own timers below.
    return context_.investigation != nullptr && context_.investigation->isDesktopRuntime();
}

void PersistenceCoordinator::report(std::string_view message) {
    if (context_.setStatus) context_.setStatus(message, StatusOptions{});
}

void PersistenceCoordinator::reportLocalSaveWarning(const std::exception& error) {
    report(std::string("Local save warning: ") + error.what());
}

// --- Generations ------------------------------------------------------------

std::int64_t PersistenceCoordinator::getPersistenceGeneration() const { return state_.ui.persistenceGeneration; }

std::int64_t PersistenceCoordinator::bumpPersistenceGeneration(bool textEditing) {
    UiState& ui = state_.ui;
    // Checked before the increment, so the highest generation reached is the limit itself; the
    // throw leaves the generation and caches unchanged, and persistToLocalStorage turns it into a
    // warning.
    if (ui.persistenceGeneration >= PERSISTENCE_GENERATION_LIMIT) {
        throw PlainError("Persistence generation limit reached.");
    }
    ui.persistenceGeneration += 1;
    invalidateSnapshotCaches();
    // Within a text-editing burst the previous shared JSON stays in sharedCache_ and sharedJson
    // returns it unchanged; any other commit drops it, so the next envelope rebuilds the shared
    // part.
    if (textEditing) {
        sharedReusable_ = true;
    } else {
        sharedReusable_ = false;
        release(sharedCache_);
    }
    return ui.persistenceGeneration;
}

void PersistenceCoordinator::resetPersistenceCoordinatorGeneration(std::int64_t generation,
                                                                   bool preserveAttributionEvidenceCache) {
    // Out-of-range revisions are clamped, e.g. -3 becomes 0.
    const std::int64_t next = std::clamp<std::int64_t>(generation, 0, PERSISTENCE_GENERATION_LIMIT);
    // The snapshot caches are keyed by generation: they stay good when it does
    // not move (the common case after an open or a save), so a large workspace
    // is not serialised again for nothing.
    if (next != state_.ui.persistenceGeneration) invalidateSnapshotCaches();
    state_.ui.persistenceGeneration = next;
    // The shared JSON is dropped even when the generation did not move, because reuse only holds
    // inside a burst of text-editing bumps.
    sharedReusable_ = false;
    release(sharedCache_);
    // Without the ledger key, the next sharedJson call parses and normalises the ledger again even
    // if its text is unchanged.
    if (!preserveAttributionEvidenceCache) {
        ledgerCached_ = false;
        release(ledgerKey_);
        release(ledgerNormalized_);
    }
}

void PersistenceCoordinator::invalidateSnapshotCaches() {
    UiState& ui = state_.ui;
    release(ui.persistenceWorkspaceSnapshot);
    // -1 matches no generation the coordinator can hold (0 up to the limit), so the next capture
    // rebuilds.
    ui.persistenceWorkspaceSnapshotGeneration = -1;
    ui.persistenceWorkspaceSnapshotWorkspaceId.reset();
    release(ui.persistenceAppSnapshot);
    ui.persistenceAppSnapshotGeneration = -1;
    ui.persistenceAppSnapshotWorkspaceId.reset();
}

// --- Committing -------------------------------------------------------------

std::optional<std::int64_t> PersistenceCoordinator::commitStateChange(const CommitOptions& options) {
    std::optional<std::int64_t> generation;
    // Persisting runs before rendering; with persist off the result is nullopt even though a
    // render may still be requested.
    if (options.persist) {
        generation = persistToLocalStorage(
            PersistOptions{options.recordHistory, options.scheduleAutosave, options.textEditing});
    }
    if (options.render) {
        // Counted even when no screen is attached.
        countPersistenceOperation(state_, "graphRenderRequests");
        if (context_.screen != nullptr) context_.screen->requestRender(options.resetProgressive);
    }
    return generation;
}

std::optional<std::int64_t> PersistenceCoordinator::persistToLocalStorage(const PersistOptions& options) {
    try {
        // If a later step throws, the generation stays raised and the caches emptied, yet the
        // caller gets nullopt.
        const std::int64_t generation = bumpPersistenceGeneration(options.textEditing);
        if (options.recordHistory) {
            ensureWorkspaceState(state_, [this] { return serializeLiveWorkspace(); });
            // The history and the record share the one text.
            const SnapshotText snapshot(serializeLiveWorkspace());
            history_.recordHistorySnapshot(snapshot);
            // Tagging the stored text with this generation lets a following capture for it reuse
            // the text instead of serialising again.
            keepActiveWorkspaceSnapshot(snapshot, generation);
        }
        countPersistenceOperation(state_, "dirtyMarks");
        // Having no session, or a session that declines the mark by returning false, falls through
        // to the standalone writes.
        if (context_.investigation != nullptr) {
            InvestigationDirtyMark mark;
            mark.generation = generation;
            mark.recordHistory = options.recordHistory;
            mark.textEditing = options.textEditing;
            // syncAllWorkspaceSnapshots reaches the session through this inversion as a mark that
            // asks it to skip its autosave.
            mark.skipInvestigationAutosave = !options.scheduleAutosave;
            if (context_.investigation->markInvestigationDirty(mark)) return generation;
        }
        schedulePersistedAppSnapshotWrite();
        if (options.scheduleAutosave) scheduleProjectAutosave();
        return generation;
    } catch (const std::exception& error) {
        reportLocalSaveWarning(error);
        return std::nullopt;
    }
}

std::optional<std::int64_t> PersistenceCoordinator::syncAllWorkspaceSnapshots() {
    PersistOptions options;
    // recordHistory and textEditing keep their false defaults: no undo step is taken and the
    // shared JSON is dropped.
    options.scheduleAutosave = false;
    return persistToLocalStorage(options);
}

// --- Capturing --------------------------------------------------------------

std::string PersistenceCoordinator::serializeLiveWorkspace() {
    countPersistenceOperation(state_, "jsonSerializations");
    // Always a fresh serialisation, counted each time; callers decide whether the text is cached.
    return serializeWorkspaceSnapshot(state_, context_.project);
}

const std::string& PersistenceCoordinator::captureActiveWorkspaceSnapshotForGeneration(std::int64_t generation,
                                                                                       bool force) {
    UiState& ui = state_.ui;
    // A hit needs an unforced call, the same generation, the same active workspace and a non-empty
    // kept text; e.g. after switching workspace at generation 12 the id differs and the text is
    // rebuilt.
    if (!force && ui.persistenceWorkspaceSnapshotGeneration == generation &&
        ui.persistenceWorkspaceSnapshotWorkspaceId == state_.workspaces.activeId) {
        if (const std::string* kept = keptActiveWorkspaceSnapshot()) return *kept;
    }
    ensureWorkspaceState(state_, [this] { return serializeLiveWorkspace(); });
    keepActiveWorkspaceSnapshot(serializeLiveWorkspace(), generation);
    // The envelope embeds the workspace text, so a fresh workspace snapshot makes any cached
    // envelope stale.
    release(ui.persistenceAppSnapshot);
    ui.persistenceAppSnapshotGeneration = -1;
    ui.persistenceAppSnapshotWorkspaceId.reset();
    return *keptActiveWorkspaceSnapshot();
}

// The live workspace's text is kept once, in its record, which the envelope
// is written from; only without an active record does the cache hold it.
void PersistenceCoordinator::keepActiveWorkspaceSnapshot(SnapshotText snapshot, std::int64_t generation) {
    UiState& ui = state_.ui;
    // With an active record the text lives only there and the ui copy is freed, so it is never
    // held twice.
    if (activeWorkspaceRecord(state_) != nullptr) {
        storeActiveWorkspaceSnapshot(state_, std::move(snapshot));
        release(ui.persistenceWorkspaceSnapshot);
    } else {
        ui.persistenceWorkspaceSnapshot = snapshot.str();
    }
    // Tags are set in both branches, so keptActiveWorkspaceSnapshot finds the text in whichever
    // place holds it.
    ui.persistenceWorkspaceSnapshotGeneration = generation;
    ui.persistenceWorkspaceSnapshotWorkspaceId = state_.workspaces.activeId;
}

const std::string* PersistenceCoordinator::keptActiveWorkspaceSnapshot() {
    const WorkspaceRecord* record = activeWorkspaceRecord(state_);
    const std::string& kept = record != nullptr ? record->snapshot.str() : state_.ui.persistenceWorkspaceSnapshot;
    // An empty text counts as nothing kept, which sends the capture to a rebuild.
    return kept.empty() ? nullptr : &kept;
}

const std::string& PersistenceCoordinator::captureAppStorageSnapshotForGeneration(std::int64_t generation,
                                                                                 bool force) {
    UiState& ui = state_.ui;
    // Unlike the workspace cache, an envelope hit also needs non-empty text, because
    // takeAppStorageSnapshotForGeneration leaves it empty.
    if (!force && ui.persistenceAppSnapshotGeneration == generation &&
        ui.persistenceAppSnapshotWorkspaceId == state_.workspaces.activeId && !ui.persistenceAppSnapshot.empty()) {
        return ui.persistenceAppSnapshot;
    }
    // force passes through, so a forced envelope also reserialises the live workspace.
    captureActiveWorkspaceSnapshotForGeneration(generation, force);
    std::string envelope = assembleEnvelope();
    ui.persistenceAppSnapshot = std::move(envelope);
    ui.persistenceAppSnapshotGeneration = generation;
    ui.persistenceAppSnapshotWorkspaceId = state_.workspaces.activeId;
    return ui.persistenceAppSnapshot;
}

std::string PersistenceCoordinator::takeAppStorageSnapshotForGeneration(std::int64_t generation) {
    captureAppStorageSnapshotForGeneration(generation);
    UiState& ui = state_.ui;
    // The moved-from string is released and untagged, so the next capture sees no cache rather
    // than an unspecified leftover.
    std::string envelope = std::move(ui.persistenceAppSnapshot);
    release(ui.persistenceAppSnapshot);
    ui.persistenceAppSnapshotGeneration = -1;
    ui.persistenceAppSnapshotWorkspaceId.reset();
    return envelope;
}

std::string PersistenceCoordinator::buildAppStorageSnapshot() {
    // Refreshes the workspace text only when its cache is stale, then assembles an envelope that
    // is returned without entering the envelope cache.
    captureActiveWorkspaceSnapshotForGeneration(state_.ui.persistenceGeneration);
    return assembleEnvelope();
}

std::string PersistenceCoordinator::assembleEnvelope() {
    countPersistenceOperation(state_, "appSnapshotBuilds");
    countPersistenceOperation(state_, "jsonSerializations");
    const std::string& shared = sharedJson();
    // The head is followed directly by a comma and the whole is closed with '}', so the head text
    // carries the object's opening fields without a closing brace.
    const std::string head = envelopeHeadJson(state_.workspaces.activeId, state_.workspaces.nextId);
    // The three pieces, written into one buffer.
    std::string envelope;
    // The 32 covers the fixed text: the two keys with their punctuation (10 and 14 characters) and
    // the closing brace; the workspace list grows the buffer as it is appended.
    envelope.reserve(head.size() + shared.size() + 32);
    envelope.append(head);
    envelope.append(",\"shared\":");
    envelope.append(shared);
    envelope.append(",\"workspaces\":");
    appendWorkspaceListJson(envelope, state_.workspaces.items);
    envelope.push_back('}');
    return envelope;
}

const std::string& PersistenceCoordinator::sharedJson() {
    if (sharedReusable_ && !sharedCache_.empty()) return sharedCache_;
    const SharedEvidenceRules& rules =
        context_.evidence != nullptr ? *context_.evidence : passThroughSharedEvidence();
    std::string ledgerText = rules.writeLedger(state_.attributionEvidence);
    // The ledger is written on every call, but parsed and normalised only when that text differs
    // from the last key; e.g. two envelopes with an unchanged ledger normalise it once. A parse
    // failure throws to the caller's catch.
    if (!ledgerCached_ || ledgerText != ledgerKey_) {
        const boost::json::value parsed = boost::json::parse(ledgerText);
        ledgerNormalized_ = rules.writeLedger(rules.normalizeLedger(&parsed));
        ledgerKey_ = std::move(ledgerText);
        ledgerCached_ = true;
    }
    const Settings& settings = state_.settings;
    sharedCache_ = sharedStateJson(state_.labels, state_.csvLabels, static_cast<const AppearanceSettings&>(settings),
                                   getGeneralSettingsSnapshot(static_cast<const WorkspaceSettings&>(settings)),
                                   ledgerNormalized_);
    countPersistenceOperation(state_, "sharedSnapshotBuilds");
    countPersistenceOperation(state_, "jsonSerializations");
    return sharedCache_;
}

// --- Envelope writes ----------------------------------------------------------

void PersistenceCoordinator::schedulePersistedAppSnapshotWrite() {
    if (context_.storage == nullptr) return;
    UiState& ui = state_.ui;
    if (ui.persistedAppSnapshotTimerId != 0) return;  // the first change of a burst fixes the moment
    countPersistenceOperation(state_, "appPersistenceSchedules");
    // Fires 100 ms after the first change; clearing the id before writing lets a change made
    // during the write schedule the next one.
    ui.persistedAppSnapshotTimerId =
        context_.scheduler.schedule(PERSISTED_APP_SNAPSHOT_WRITE_DELAY_MS, [this, alive = alive_] {
            if (!*alive) return;
            state_.ui.persistedAppSnapshotTimerId = 0;
            runScheduledAppSnapshotWrite();
        });
}

void PersistenceCoordinator::runScheduledAppSnapshotWrite() {
    try {
        // The generation is read when the timer fires, so the write carries every change of the
        // burst.
        const std::int64_t generation = state_.ui.persistenceGeneration;
        const std::string& envelope = captureAppStorageSnapshotForGeneration(generation);
        // Skipped only when the text matches and the generation is not newer; e.g. last persisted
        // 7, now 8 with identical text, is still queued so the stored generation advances.
        if (envelope != state_.ui.lastPersistedAppSnapshot || generation > state_.ui.lastPersistedAppSnapshotGeneration) {
            queuePersistedAppSnapshot(envelope, generation);
        }
    } catch (const std::exception& error) {
        reportLocalSaveWarning(error);
    }
}

void PersistenceCoordinator::queuePersistedAppSnapshot(const std::string& envelope, std::int64_t generation) {
    UiState& ui = state_.ui;
    // An older envelope never replaces a newer pending one, while an equal generation does; the
    // pending generation counts only while pending text is non-empty.
    if (!ui.pendingPersistedAppSnapshot.empty() && ui.pendingPersistedAppSnapshotGeneration > generation) return;
    ui.pendingPersistedAppSnapshot = envelope;
    ui.pendingPersistedAppSnapshotGeneration = generation;
    if (!ui.persistingAppSnapshot) runWriter();
}

void PersistenceCoordinator::runWriter() {
    UiState& ui = state_.ui;
    ui.persistingAppSnapshot = true;
    ui.persistAppSnapshotPromise = true;
    // Reset on each start so a failure from an earlier run does not stop this one.
    writerStopped_ = false;
    for (;;) {
        if (ui.pendingPersistedAppSnapshot.empty()) {
            finishWriter();
            return;
        }
        // Emptying the pending slot first lets envelopes queued during the write land there for
        // the next turn of the loop.
        inFlight_ = std::move(ui.pendingPersistedAppSnapshot);
        release(ui.pendingPersistedAppSnapshot);
        inFlightGeneration_ = ui.pendingPersistedAppSnapshotGeneration;
        countPersistenceOperation(state_, "appPersistenceWrites");
        writeInProgress_ = true;
        // Tells onEnvelopeWritten whether completion came synchronously; if so the loop below
        // continues instead of runWriter recursing.
        insideWriteCall_ = true;
        writeEnvelope([this, alive = alive_](bool ok) {
            if (*alive) onEnvelopeWritten(ok);
        });
        // After a synchronous success both flags are false and the loop takes the next pending
        // envelope at once.
        insideWriteCall_ = false;
        // A write that completes later resumes the loop from its callback.
        if (writeInProgress_ || writerStopped_) return;
    }
}

void PersistenceCoordinator::writeEnvelope(std::function<void(bool ok)> done) {
    StandaloneStorage& storage = *context_.storage;
    storage.writeDatabaseSnapshot(inFlight_, [this, alive = alive_, done = std::move(done)](bool ok) {
        if (!*alive) return;
        StandaloneStorage& store = *context_.storage;
        if (ok) {
            // The fallback copy under STORAGE_KEY is removed after a database success; after a
            // database failure the preference write's result is what gets reported.
            store.removePreference(STORAGE_KEY);
            done(true);
            return;
        }
        done(store.writePreference(STORAGE_KEY, inFlight_));
    });
}

void PersistenceCoordinator::onEnvelopeWritten(bool ok) {
    UiState& ui = state_.ui;
    writeInProgress_ = false;
    if (ok) {
        // The remembered envelope only moves forward: a completion for generation 5 arriving after
        // one for 6 is not remembered.
        if (inFlightGeneration_ >= ui.lastPersistedAppSnapshotGeneration) {
            ui.lastPersistedAppSnapshot = std::move(inFlight_);
            ui.lastPersistedAppSnapshotGeneration = inFlightGeneration_;
        }
        release(inFlight_);
        // An asynchronous completion resumes the loop here; a synchronous one returns to the loop
        // already running.
        if (!insideWriteCall_) runWriter();
        return;
    }
    // Nothing is lost: the envelope waits for the next queued write, unless a
    // newer one already does.
    if (ui.pendingPersistedAppSnapshot.empty()) {
        ui.pendingPersistedAppSnapshot = std::move(inFlight_);
        ui.pendingPersistedAppSnapshotGeneration = inFlightGeneration_;
    }
    release(inFlight_);
    // No retry: the next queued envelope restarts the writer, and waiters are released even though
    // nothing was written.
    writerStopped_ = true;
    finishWriter();
}

void PersistenceCoordinator::finishWriter() {
    UiState& ui = state_.ui;
    ui.persistingAppSnapshot = false;
    ui.persistAppSnapshotPromise = false;
    // Moving the waiters out first means a waiter that flushes again is queued for a later run,
    // not served by this one.
    auto waiters = std::move(writerWaiters_);
    writerWaiters_.clear();
    for (auto& waiter : waiters) waiter();
}

void PersistenceCoordinator::flushPendingPersistedAppSnapshotWrite(std::function<void()> done) {
    UiState& ui = state_.ui;
    // The cancelled timer's write runs now; if it completes synchronously, done is called at once
    // below.
    if (ui.persistedAppSnapshotTimerId != 0) {
        context_.scheduler.cancel(ui.persistedAppSnapshotTimerId);
        ui.persistedAppSnapshotTimerId = 0;
        runScheduledAppSnapshotWrite();
    }
    // done may also run after the writer stopped on a failure, with the envelope still pending.
    if (ui.persistingAppSnapshot) {
        if (done) writerWaiters_.push_back(std::move(done));
        return;
    }
    if (done) done();
}

void PersistenceCoordinator::rememberPersistedAppSnapshot(std::string envelope, std::int64_t generation) {
    // Scheduled writes compare against this pair, so an identical envelope of the same or older
    // generation is not written again.
    state_.ui.lastPersistedAppSnapshot = std::move(envelope);
    state_.ui.lastPersistedAppSnapshotGeneration = generation;
}

void PersistenceCoordinator::rememberCurrentAppSnapshotAsPersisted() {
    const std::int64_t generation = getPersistenceGeneration();
    if (context_.storage != nullptr) return rememberPersistedAppSnapshot(buildAppStorageSnapshot(), generation);
    // Without undo the text is written when first asked for.
    if (context_.undoHistory) captureActiveWorkspaceSnapshotForGeneration(generation);
    release(state_.ui.lastPersistedAppSnapshot);
    state_.ui.lastPersistedAppSnapshotGeneration = generation;
}

// --- Project autosave ---------------------------------------------------------

void PersistenceCoordinator::scheduleProjectAutosave() {
    // Inside the Host neither the setting nor the storage is consulted.
    if (insideHost()) {
        context_.investigation->scheduleInvestigationAutosave();
        return;
    }
    // Turning the setting off also cancels a timer already running.
    if (!state_.settings.autoSaveWorkspace) {
        clearScheduledProjectAutosave();
        return;
    }
    if (context_.storage == nullptr || !context_.storage->canWriteProjectFiles() ||
        state_.io.projectFileHandle.empty()) {
        return;
    }
    UiState& ui = state_.ui;
    if (ui.projectAutosaveTimerId != 0) return;  // the first change fixes the moment
    countPersistenceOperation(state_, "canonicalAutosaveSchedules");
    // 280 ms after the first change; the id is cleared first so changes during the autosave
    // schedule another.
    ui.projectAutosaveTimerId = context_.scheduler.schedule(PROJECT_AUTOSAVE_DELAY_MS, [this, alive = alive_] {
        if (!*alive) return;
        state_.ui.projectAutosaveTimerId = 0;
        runProjectAutosave();
    });
}

void PersistenceCoordinator::clearScheduledProjectAutosave() {
    if (insideHost()) {
        context_.investigation->clearScheduledInvestigationAutosave();
        return;
    }
    UiState& ui = state_.ui;
    if (ui.projectAutosaveTimerId != 0) context_.scheduler.cancel(ui.projectAutosaveTimerId);
    ui.projectAutosaveTimerId = 0;
}

void PersistenceCoordinator::runProjectAutosave() {
    UiState& ui = state_.ui;
    // Copied, so this write targets the file open now even if state_ changes before it completes.
    const std::string handle = state_.io.projectFileHandle;
    if (handle.empty() || context_.storage == nullptr) return;
    // Requests during a write are only flagged; finishProjectAutosave then serialises the newest
    // state once, however many came in.
    if (ui.projectAutosavePromise) {
        // One write to a file at a time; the newest state follows.
        autosaveAgain_ = true;
        return;
    }
    std::string text;
    try {
        SerializeProjectOptions options;
        options.pretty = true;
        options.persistenceMetric = "project";
        countPersistenceOperation(state_, "fullSnapshotBuilds");
        countPersistenceOperation(state_, "jsonSerializations");
        text = serializeProject(state_, options, context_.project);
    } catch (const std::exception& error) {
        report(std::string("Project autosave warning: ") + error.what());
        return;
    }
    countPersistenceOperation(state_, "canonicalWrites");
    ui.projectAutosavePromise = true;
    context_.storage->writeProjectFile(handle, text, [this, alive = alive_](ProjectFileWriteResult result) {
        if (!*alive) return;
        // An aborted write finishes silently; either way the write slot is released.
        if (!result.ok && !result.aborted) report("Project autosave warning: " + result.message);
        finishProjectAutosave();
    });
}

void PersistenceCoordinator::finishProjectAutosave() {
    state_.ui.projectAutosavePromise = false;
    // The flagged rerun runs now; if it started a write the waiters wait for that too, otherwise
    // they are called.
    if (autosaveAgain_) {
        autosaveAgain_ = false;
        runProjectAutosave();
        if (state_.ui.projectAutosavePromise) return;
    }
    auto waiters = std::move(autosaveWaiters_);
    autosaveWaiters_.clear();
    for (auto& waiter : waiters) waiter();
}

void PersistenceCoordinator::flushPendingProjectAutosave(std::function<void()> done) {
    if (insideHost()) {
        // The session's interface takes a function, so a missing done becomes a no-op.
        context_.investigation->afterPendingInvestigationSave(done ? std::move(done) : [] {});
        return;
    }
    UiState& ui = state_.ui;
    if (ui.projectAutosaveTimerId != 0) {
        context_.scheduler.cancel(ui.projectAutosaveTimerId);
        ui.projectAutosaveTimerId = 0;
        runProjectAutosave();
    }
    // done waits for the write in flight and any rerun it triggers.
    if (ui.projectAutosavePromise) {
        if (done) autosaveWaiters_.push_back(std::move(done));
        return;
    }
    if (done) done();
}

}  // namespace zarev::wb
