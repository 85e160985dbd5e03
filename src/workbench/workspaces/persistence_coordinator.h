#pragma once
// The single entry point through which every change to the state is
// committed. Each commit raises the persistence generation; snapshots are
// built at most once per generation and cached with the generation and the
// workspace they were built for, so an envelope built for the recovery write
// and for the save of one revision is the same text, built once, and inactive
// workspaces are never serialised again: their snapshot text is copied from
// their records.
//
// Inside the Host a commit is handed to the investigation session and ends
// there. Outside it the coordinator writes the envelope to the snapshot
// database 100 ms after the first change of a burst (the preference store is
// the fallback), one write at a time and never going back to an older
// generation, and autosaves a project file opened directly 280 ms after a
// change.

#include "workbench/workspaces/workbench_context.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

class UndoHistory;

inline constexpr std::int64_t PERSISTED_APP_SNAPSHOT_WRITE_DELAY_MS = 100;
inline constexpr std::int64_t PROJECT_AUTOSAVE_DELAY_MS = 280;
// The largest exactly representable integer.
inline constexpr std::int64_t PERSISTENCE_GENERATION_LIMIT = 9007199254740991;

struct PersistOptions {
    bool recordHistory = false;
    bool scheduleAutosave = true;
    bool textEditing = false;  // a text-annotation edit burst: the shared JSON may be reused
};

struct CommitOptions {
    bool persist = true;
    bool recordHistory = false;
    bool resetProgressive = false;  // a full redraw
    bool render = true;
    bool textEditing = false;
    bool scheduleAutosave = true;
};

class PersistenceCoordinator {
public:
    PersistenceCoordinator(WorkbenchContext& context, UndoHistory& history);
    ~PersistenceCoordinator();
    PersistenceCoordinator(const PersistenceCoordinator&) = delete;
    PersistenceCoordinator& operator=(const PersistenceCoordinator&) = delete;

    // The call every part makes after changing the state: persists (with an
    // undo step when asked) and requests a redraw. Returns the new generation,
    // nothing when nothing was persisted or persisting failed.
    std::optional<std::int64_t> commitStateChange(const CommitOptions& options = {});

    // Raises the generation; with `recordHistory` serialises the live
    // workspace once, records it as undo checkpoint, writes it into the active
    // record and caches it; then hands the change to the investigation
    // session, or schedules the envelope write and (unless told not to) the
    // project autosave. A failure reports "Local save warning: <message>" and
    // gives nothing.
    std::optional<std::int64_t> persistToLocalStorage(const PersistOptions& options = {});

    // A commit that schedules no autosave.
    std::optional<std::int64_t> syncAllWorkspaceSnapshots();

    std::int64_t getPersistenceGeneration() const;
    // Raises the generation by one, emptying the workspace and envelope caches
    // and, unless `textEditing`, the shared cache. Fails with "Persistence
    // generation limit reached." past 2^53 - 1.
    std::int64_t bumpPersistenceGeneration(bool textEditing = false);
    // Sets the generation (the investigation session's saved revision) and
    // empties every cache; the normalised ledger is kept when asked.
    void resetPersistenceCoordinatorGeneration(std::int64_t generation, bool preserveAttributionEvidenceCache = false);
    // Empties the workspace and envelope caches without a new generation, for
    // when the records were replaced as a whole.
    void invalidateSnapshotCaches();

    // The live workspace's snapshot for `generation`: the cached one when it
    // was built for this generation and the active workspace, else a fresh one,
    // which is also written into the active record. Valid until the next
    // capture or commit.
    const std::string& captureActiveWorkspaceSnapshotForGeneration(std::int64_t generation, bool force = false);
    // The envelope for `generation`, cached the same way.
    const std::string& captureAppStorageSnapshotForGeneration(std::int64_t generation, bool force = false);
    // The envelope of the current generation, not cached.
    // The same envelope handed over instead of copied: the cache gives it up,
    // and the next capture builds it again.
    std::string takeAppStorageSnapshotForGeneration(std::int64_t generation);
    std::string buildAppStorageSnapshot();

    // Envelope writes (outside the Host).
    void schedulePersistedAppSnapshotWrite();
    // Does a scheduled write at once, then calls `done` once the writer is idle.
    void flushPendingPersistedAppSnapshotWrite(std::function<void()> done = {});
    // The envelope now in storage, as read or restored at start-up.
    void rememberPersistedAppSnapshot(std::string envelope, std::int64_t generation);
    // The current envelope remembered as the one in storage. Without storage
    // nothing is ever compared with it, so it is not built; the live
    // workspace's text is captured all the same.
    void rememberCurrentAppSnapshotAsPersisted();

    // Project autosave (outside the Host; inside, the investigation's).
    void scheduleProjectAutosave();
    void clearScheduledProjectAutosave();
    // Inside the Host waits for the investigation save; outside runs a
    // scheduled autosave at once. Calls `done` when nothing is pending (maybe
    // at once).
    void flushPendingProjectAutosave(std::function<void()> done = {});

    bool insideHost() const;

private:
    void keepActiveWorkspaceSnapshot(SnapshotText snapshot, std::int64_t generation);
    const std::string* keptActiveWorkspaceSnapshot();
    std::string serializeLiveWorkspace();
    std::string assembleEnvelope();
    const std::string& sharedJson();
    void runScheduledAppSnapshotWrite();
    void queuePersistedAppSnapshot(const std::string& envelope, std::int64_t generation);
    void runWriter();
    void writeEnvelope(std::function<void(bool ok)> done);
    void onEnvelopeWritten(bool ok);
    void finishWriter();
    void runProjectAutosave();
    void finishProjectAutosave();
    void report(std::string_view message);
    void reportLocalSaveWarning(const std::exception& error);

    WorkbenchContext& context_;
    State& state_;
    UndoHistory& history_;
    // Storage callbacks and timers check it: they may outlive the coordinator.
    std::shared_ptr<bool> alive_;

    // Shared JSON: reused only within a text-annotation edit burst.
    std::string sharedCache_;
    bool sharedReusable_ = false;
    // The ledger's JSON text and the normalised ledger's text built from it.
    std::string ledgerKey_;
    std::string ledgerNormalized_;
    bool ledgerCached_ = false;

    // The envelope being written and the generation it carries.
    std::string inFlight_;
    std::int64_t inFlightGeneration_ = 0;
    bool writeInProgress_ = false;
    bool insideWriteCall_ = false;
    bool writerStopped_ = false;
    std::vector<std::function<void()>> writerWaiters_;

    bool autosaveAgain_ = false;
    std::vector<std::function<void()>> autosaveWaiters_;
};

}  // namespace zarev::wb
