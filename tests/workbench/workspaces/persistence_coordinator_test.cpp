// The persistence coordinator: generations and their caches (read through the
// operation counters), the hand-off to the investigation session, the
// envelope writer outside the Host with its fallback and retry, and the
// project autosave, all in virtual time.
#include "workbench/workspaces/persistence_coordinator.h"

#include "workbench/workspaces/persistence_metrics.h"
#include "workbench/workspaces/shared_evidence.h"
#include "workbench/workspaces/workspace_records.h"
#include "workspace_support.h"

#include <gtest/gtest.h>

namespace zarev::wb {
namespace {

using namespace testing;

// at() throws std::out_of_range for an unknown counter name, so a misspelt counter fails the test
// instead of reading zero.
double count(const State& state, std::string_view counter) {
    return getPersistenceOperationCounts(state).at(std::string(counter));
}

CommitOptions withHistory() {
    CommitOptions options;
    options.recordHistory = true;
    return options;
}

// Nine inactive workspaces get snapshot text with odd spacing (`"odd" : 1 `); re-serialising it
// would change its bytes, so finding it unchanged in the envelope shows that inactive snapshots
// are copied, not rebuilt.
TEST(PersistenceCoordinator, ACommitSerialisesOnlyTheActiveWorkspace) {
    FakeStorage storage;
    SessionFixture f(nullptr, &storage);
    // Ten workspaces; the inactive ones stand for 50,000 transactions each.
    std::vector<std::pair<WorkspaceId, std::string>> records;
    for (WorkspaceId id = 1; id <= 10; ++id) records.push_back({id, "W" + std::to_string(id)});
    seedWorkspaces(f, records);
    for (auto& record : f.state.workspaces.items) {
        if (record.id != 1) record.snapshot = "{\"version\":5,\"projectName\":\"w" + std::to_string(record.id) +
                                              ".json\",\"transactions\":[\"50,000 of them\"],\"odd\" : 1 }";
    }
    // The counters are reset after seeding, so the counts below measure only this commit and the
    // write after it.
    resetPersistenceOperationCounts(f.state);

    f.state.clusterLabels["cluster:1"] = "edited";
    const auto generation = f.session->commitStateChange(withHistory());
    ASSERT_TRUE(generation.has_value());
    // The envelope for this generation is built once, for the recovery write
    // and the save alike.
    const std::string envelope = f.session->persistence().captureAppStorageSnapshotForGeneration(*generation);
    // Capturing a second time for the same generation returns the same text, and the counts below
    // show it was built once even though the scheduled write also needed it.
    EXPECT_EQ(f.session->persistence().captureAppStorageSnapshotForGeneration(*generation), envelope);
    f.scheduler.advance(PERSISTED_APP_SNAPSHOT_WRITE_DELAY_MS);

    // Each count of 1 is a single commit's cost: one workspace snapshot (the active one only), one
    // envelope, one shared part, one history checkpoint, one dirty mark, one scheduled write, one
    // write and one render request.
    EXPECT_EQ(count(f.state, "workspaceSnapshotBuilds"), 1);
    EXPECT_EQ(count(f.state, "appSnapshotBuilds"), 1);
    EXPECT_EQ(count(f.state, "sharedSnapshotBuilds"), 1);
    EXPECT_EQ(count(f.state, "historyCheckpoints"), 1);
    EXPECT_EQ(count(f.state, "dirtyMarks"), 1);
    EXPECT_EQ(count(f.state, "appPersistenceSchedules"), 1);
    EXPECT_EQ(count(f.state, "appPersistenceWrites"), 1);
    EXPECT_EQ(count(f.state, "graphRenderRequests"), 1);
    ASSERT_EQ(storage.attempts.size(), 1u);
    EXPECT_EQ(storage.attempts[0], envelope);

    // Inactive snapshots are copied byte for byte.
    const auto root = boost::json::parse(envelope);
    const auto& workspaces = root.at("workspaces").as_array();
    ASSERT_EQ(workspaces.size(), 10u);
    // Index 0 is the active workspace; each other envelope entry is compared with the record at
    // the same index, so the envelope keeps the records' order.
    for (std::size_t i = 1; i < workspaces.size(); ++i) {
        EXPECT_EQ(workspaces[i].at("snapshot").as_string(), f.state.workspaces.items[i].snapshot);
    }
    EXPECT_EQ(storedLabel(std::string(workspaces[0].at("snapshot").as_string())), "edited");

    // The next commit serialises the active workspace once more, and only it.
    f.session->commitStateChange();
    f.scheduler.advance(PERSISTED_APP_SNAPSHOT_WRITE_DELAY_MS);
    EXPECT_EQ(count(f.state, "workspaceSnapshotBuilds"), 2);
    EXPECT_EQ(count(f.state, "appSnapshotBuilds"), 2);
}

// Seeding already cached the active snapshot for the current generation, so two plain captures
// build nothing; passing true forces a build, and asking for a different generation builds again.
TEST(PersistenceCoordinator, CachesLiveForOneGenerationAndOneWorkspace) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}, {2, "B"}});
    PersistenceCoordinator& persistence = f.session->persistence();
    resetPersistenceOperationCounts(f.state);
    const std::int64_t generation = persistence.getPersistenceGeneration();
    persistence.captureActiveWorkspaceSnapshotForGeneration(generation);
    persistence.captureActiveWorkspaceSnapshotForGeneration(generation);
    EXPECT_EQ(count(f.state, "workspaceSnapshotBuilds"), 0);  // seeding left it cached
    persistence.captureActiveWorkspaceSnapshotForGeneration(generation, true);
    EXPECT_EQ(count(f.state, "workspaceSnapshotBuilds"), 1);
    persistence.captureActiveWorkspaceSnapshotForGeneration(generation + 5);
    EXPECT_EQ(count(f.state, "workspaceSnapshotBuilds"), 2);

    // bumpPersistenceGeneration returns the new generation, one above the old one.
    const std::int64_t next = persistence.bumpPersistenceGeneration();
    EXPECT_EQ(next, generation + 1);
    // Two envelope captures for the new generation build the active snapshot once (3 in all) and
    // the envelope once.
    persistence.captureAppStorageSnapshotForGeneration(next);
    persistence.captureAppStorageSnapshotForGeneration(next);
    EXPECT_EQ(count(f.state, "workspaceSnapshotBuilds"), 3);
    EXPECT_EQ(count(f.state, "appSnapshotBuilds"), 1);
    // The envelope cache is tied to the active workspace as well as the generation, so switching
    // to workspace 2 forces a new envelope.
    f.state.workspaces.activeId = 2;  // another active workspace misses the cache
    persistence.captureAppStorageSnapshotForGeneration(next);
    EXPECT_EQ(count(f.state, "appSnapshotBuilds"), 2);

    // Resetting to the generation in force (after an open or a save) keeps what was built for it.
    persistence.resetPersistenceCoordinatorGeneration(next);
    persistence.captureAppStorageSnapshotForGeneration(next);
    EXPECT_EQ(count(f.state, "workspaceSnapshotBuilds"), 4);
    EXPECT_EQ(count(f.state, "appSnapshotBuilds"), 2);

    // A reset to a different generation sets it and empties both cached texts.
    persistence.resetPersistenceCoordinatorGeneration(40);
    EXPECT_EQ(persistence.getPersistenceGeneration(), 40);
    EXPECT_TRUE(f.state.ui.persistenceAppSnapshot.empty());
    EXPECT_TRUE(f.state.ui.persistenceWorkspaceSnapshot.empty());
}

TEST(PersistenceCoordinator, ASaveTakesTheEnvelopeOverAndTheLiveTextStaysInItsRecord) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}, {2, "B"}});
    PersistenceCoordinator& persistence = f.session->persistence();
    f.state.clusterLabels["cluster:1"] = "edited";
    const auto generation = f.session->commitStateChange(withHistory());
    ASSERT_TRUE(generation.has_value());
    // The committed text lives in the active record, which the cache answers from.
    EXPECT_EQ(storedLabel(f.state.workspaces.items[0].snapshot), "edited");
    // The capture returns a reference to the record's own string (the addresses match), so the
    // cache holds no separate copy of the active snapshot.
    EXPECT_EQ(&persistence.captureActiveWorkspaceSnapshotForGeneration(*generation),
              &f.state.workspaces.items[0].snapshot.str());
    // The undo history holds the same text, not a copy of it.
    EXPECT_EQ(f.state.history.currentSnapshot.data(), f.state.workspaces.items[0].snapshot.data());

    resetPersistenceOperationCounts(f.state);
    const std::string envelope = persistence.captureAppStorageSnapshotForGeneration(*generation);
    // take returns the cached envelope and hands it over, so the next capture for the same
    // generation must build it again (2 builds); the workspace text still comes from the record,
    // so no workspace builds are counted.
    EXPECT_EQ(persistence.takeAppStorageSnapshotForGeneration(*generation), envelope);
    EXPECT_EQ(count(f.state, "appSnapshotBuilds"), 1);
    // Taken over: the next capture builds the same envelope again.
    EXPECT_EQ(persistence.captureAppStorageSnapshotForGeneration(*generation), envelope);
    EXPECT_EQ(count(f.state, "appSnapshotBuilds"), 2);
    EXPECT_EQ(count(f.state, "workspaceSnapshotBuilds"), 0);
}

// Evidence rules that count how often the ledger is normalised.
class CountingEvidence : public SharedEvidenceRules {
public:
    // Writes "n" as the number of ledger versions, so a stored envelope shows whether it holds the
    // ledger as given or the one normalizeLedger returned.
    std::string writeLedger(const AttributionEvidenceLedger& ledger) const override {
        return "{\"schemaVersion\":2,\"versions\":{},\"n\":" + std::to_string(ledger.versions.size()) + "}";
    }
    // Counts its calls and always returns an empty ledger, which makes normalisation visible both
    // in the counter and as n = 0 in the output.
    AttributionEvidenceLedger normalizeLedger(const boost::json::value* raw) const override {
        ++normalizations;
        return {};
    }
    AttributionEvidenceLedger migrateWorkspaceSelections(AttributionEvidenceLedger ledger,
                                                         const std::vector<const boost::json::value*>&) const override {
        return ledger;
    }
    boost::json::value writeAttributionState(const AttributionState&) const override { return {}; }
    // Mutable because the overrides are const.
    mutable int normalizations = 0;
};

// The first envelope builds the shared part once. Three text-editing persists, each followed by a
// capture, reuse it (still 1) while the envelope is rebuilt each time (1 + 3 = 4). A plain persist
// rebuilds the shared part (2), yet the ledger is not normalised again because its text has not
// changed.
TEST(PersistenceCoordinator, SharedJsonIsReusedInTextEditBurstsAndTheLedgerNormalisedOnlyWhenItChanged) {
    CountingEvidence evidence;
    SessionFixture f;
    f.context.evidence = &evidence;
    seedWorkspaces(f, {{1, "A"}});
    PersistenceCoordinator& persistence = f.session->persistence();
    resetPersistenceOperationCounts(f.state);
    const auto envelopeNow = [&] {
        return persistence.captureAppStorageSnapshotForGeneration(persistence.getPersistenceGeneration());
    };

    envelopeNow();
    EXPECT_EQ(count(f.state, "sharedSnapshotBuilds"), 1);
    const int normalizedOnce = evidence.normalizations;

    PersistOptions typing;
    typing.textEditing = true;
    for (int i = 0; i < 3; ++i) {
        persistence.persistToLocalStorage(typing);
        envelopeNow();
    }
    EXPECT_EQ(count(f.state, "sharedSnapshotBuilds"), 1);
    EXPECT_EQ(count(f.state, "appSnapshotBuilds"), 4);

    persistence.persistToLocalStorage();
    envelopeNow();
    EXPECT_EQ(count(f.state, "sharedSnapshotBuilds"), 2);
    EXPECT_EQ(evidence.normalizations, normalizedOnce);  // same ledger text

    // Adding a version changes the ledger, so it is normalised once more, and the stored "n" of 0
    // shows that the envelope holds the normalised ledger, not the live one with one version.
    f.state.attributionEvidence.versions["ev-1"] = {};
    persistence.persistToLocalStorage();
    const std::string envelope = envelopeNow();
    EXPECT_EQ(evidence.normalizations, normalizedOnce + 1);
    // What is stored is the normalised ledger.
    EXPECT_EQ(boost::json::parse(envelope).at("shared").at("attributionEvidence").at("n"), 0);
}

// With an investigation present, each commit becomes a mark on the investigation carrying its
// generation and flags: the text-editing persist gives the first mark, and the sync of all
// snapshots gives a second one a generation later that skips the investigation autosave.
TEST(PersistenceCoordinator, InsideTheHostTheSessionTakesEveryCommit) {
    FakeInvestigation investigation;
    FakeStorage storage;
    SessionFixture f(&investigation, &storage);
    seedWorkspaces(f, {{1, "A"}});
    investigation.marks.clear();
    f.state.io.projectFileHandle = "handle";

    PersistOptions typing;
    typing.textEditing = true;
    const auto first = f.session->persistence().persistToLocalStorage(typing);
    f.session->persistence().syncAllWorkspaceSnapshots();
    ASSERT_EQ(investigation.marks.size(), 2u);
    EXPECT_EQ(investigation.marks[0].generation, *first);
    EXPECT_TRUE(investigation.marks[0].textEditing);
    EXPECT_FALSE(investigation.marks[0].skipInvestigationAutosave);
    EXPECT_EQ(investigation.marks[1].generation, *first + 1);
    EXPECT_TRUE(investigation.marks[1].skipInvestigationAutosave);
    // Even after 1000 ms nothing has gone to local storage or the project file, and no timer is
    // left pending.
    f.scheduler.advance(1000);
    EXPECT_TRUE(storage.attempts.empty());
    EXPECT_TRUE(storage.projectWrites.empty());
    EXPECT_EQ(f.scheduler.pendingTimers(), 0u);
    // Autosave calls go to the investigation's autosave.
    f.session->persistence().scheduleProjectAutosave();
    EXPECT_EQ(investigation.autosaveSchedules, 1);
}

// Commits at 0, 9, ..., 81 ms all fall within the first delay; the first commit fixes the write
// time and later commits only replace what will be written, so one write carries "edit 9" and the
// last generation.
TEST(PersistenceCoordinator, TenCommitsWithinABurstLeadToOneWriteOfTheLastGeneration) {
    FakeStorage storage;
    SessionFixture f(nullptr, &storage);
    seedWorkspaces(f, {{1, "A"}});
    std::optional<std::int64_t> last;
    for (int i = 0; i < 10; ++i) {
        f.state.clusterLabels["cluster:1"] = "edit " + std::to_string(i);
        last = f.session->commitStateChange();
        f.scheduler.advance(9);
    }
    f.scheduler.advance(PERSISTED_APP_SNAPSHOT_WRITE_DELAY_MS);
    ASSERT_EQ(storage.attempts.size(), 1u);
    EXPECT_EQ(storedLabel(std::string(boost::json::parse(storage.attempts[0]).at("workspaces").at(0).at("snapshot").as_string())),
              "edit 9");
    EXPECT_EQ(f.state.ui.lastPersistedAppSnapshotGeneration, *last);
    EXPECT_EQ(f.state.ui.lastPersistedAppSnapshot, storage.attempts[0]);
    // The first change of the burst fixed the moment: 100 ms after it.
    EXPECT_EQ(count(f.state, "appPersistenceSchedules"), 1);
}

// Each case starts with an older text under the fallback key and checks where the envelope ends
// up; in every case no message is shown to the analyst and the persisting flag is cleared.
TEST(PersistenceCoordinator, TheDatabaseFallsBackToThePreferenceStoreAndNothingIsLost) {
    const struct {
        const char* name;
        bool databaseFails;
        bool preferencesFail;
        bool inDatabase;
        bool inPreferences;
        bool stillPending;
    } cases[] = {
        {"database works: the fallback key is removed", false, false, true, false, false},
        {"database fails: the fallback key holds it", true, false, false, true, false},
        {"both fail: it stays pending", true, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStorage storage;
        storage.preferences[std::string(STORAGE_KEY)] = "older";
        storage.databaseFails = c.databaseFails;
        storage.preferencesFail = c.preferencesFail;
        SessionFixture f(nullptr, &storage);
        seedWorkspaces(f, {{1, "A"}});
        const auto generation = f.session->commitStateChange();
        f.scheduler.advance(PERSISTED_APP_SNAPSHOT_WRITE_DELAY_MS);
        ASSERT_EQ(storage.attempts.size(), 1u);
        EXPECT_EQ(storage.latest == storage.attempts[0], c.inDatabase);
        EXPECT_EQ(storage.preferences.count(std::string(STORAGE_KEY)) == 1 &&
                      storage.preferences[std::string(STORAGE_KEY)] == storage.attempts[0],
                  c.inPreferences);
        EXPECT_EQ(f.state.ui.pendingPersistedAppSnapshot == storage.attempts[0], c.stillPending);
        // While the write is still pending, the last persisted generation stays 0, its starting
        // value here.
        EXPECT_EQ(f.state.ui.lastPersistedAppSnapshotGeneration, c.stillPending ? 0 : *generation);
        EXPECT_FALSE(f.state.ui.persistingAppSnapshot);
        EXPECT_TRUE(f.messages.empty());

        // The next queued write carries the newest state.
        storage.databaseFails = false;
        const auto next = f.session->commitStateChange();
        f.scheduler.advance(PERSISTED_APP_SNAPSHOT_WRITE_DELAY_MS);
        EXPECT_EQ(f.state.ui.lastPersistedAppSnapshotGeneration, *next);
        EXPECT_TRUE(f.state.ui.pendingPersistedAppSnapshot.empty());
        EXPECT_EQ(storage.latest, f.state.ui.lastPersistedAppSnapshot);
    }
}

// holdWrites keeps each write unfinished until completeHeldWrite, so the test controls when
// writers end.
TEST(PersistenceCoordinator, OneWriterAtATimeAndTheLastPersistedNeverGoesBack) {
    FakeStorage storage;
    storage.holdWrites = true;
    SessionFixture f(nullptr, &storage);
    seedWorkspaces(f, {{1, "A"}});
    const auto first = f.session->commitStateChange();
    f.scheduler.advance(PERSISTED_APP_SNAPSHOT_WRITE_DELAY_MS);
    ASSERT_EQ(storage.held.size(), 1u);
    EXPECT_TRUE(f.state.ui.persistingAppSnapshot);

    // Two more bursts while the first write runs: only the newest waits.
    f.session->commitStateChange();
    f.scheduler.advance(PERSISTED_APP_SNAPSHOT_WRITE_DELAY_MS);
    const auto third = f.session->commitStateChange();
    f.scheduler.advance(PERSISTED_APP_SNAPSHOT_WRITE_DELAY_MS);
    EXPECT_EQ(storage.held.size(), 1u);
    EXPECT_EQ(f.state.ui.pendingPersistedAppSnapshotGeneration, *third);

    bool flushed = false;
    // The flush callback waits until nothing is pending or in progress.
    f.session->persistence().flushPendingPersistedAppSnapshotWrite([&] { flushed = true; });
    EXPECT_FALSE(flushed);
    // Completing the first write records its generation and starts the waiting one; completing
    // that records the third and runs the flush callback, and only two envelopes are ever written.
    storage.completeHeldWrite();
    EXPECT_EQ(f.state.ui.lastPersistedAppSnapshotGeneration, *first);
    ASSERT_EQ(storage.held.size(), 1u);
    storage.completeHeldWrite();
    EXPECT_EQ(f.state.ui.lastPersistedAppSnapshotGeneration, *third);
    EXPECT_TRUE(flushed);
    EXPECT_EQ(storage.attempts.size(), 2u);
    EXPECT_FALSE(f.state.ui.persistingAppSnapshot);

    // Flushing runs a scheduled write at once; with nothing new it writes nothing.
    f.session->commitStateChange();
    f.session->persistence().flushPendingPersistedAppSnapshotWrite();
    EXPECT_EQ(storage.attempts.size(), 3u);
    storage.completeHeldWrite();
    f.session->persistence().flushPendingPersistedAppSnapshotWrite();
    f.scheduler.advance(1000);
    EXPECT_EQ(storage.attempts.size(), 3u);
}

TEST(PersistenceCoordinator, ProjectAutosaveOutsideTheHost) {
    FakeStorage storage;
    SessionFixture f(nullptr, &storage);
    seedWorkspaces(f, {{1, "A"}});
    f.state.io.projectFileHandle = "case.json handle";

    f.session->commitStateChange();
    // The autosave fires exactly at PROJECT_AUTOSAVE_DELAY_MS after the commit, not 1 ms before,
    // and writes to the stored handle.
    f.scheduler.advance(PROJECT_AUTOSAVE_DELAY_MS - 1);
    EXPECT_TRUE(storage.projectWrites.empty());
    f.scheduler.advance(1);
    ASSERT_EQ(storage.projectWrites.size(), 1u);
    EXPECT_EQ(storage.projectWrites[0].first, "case.json handle");
    // The full project snapshot, pretty.
    EXPECT_EQ(storage.projectWrites[0].second.rfind("{\n  \"version\": 5,", 0), 0u);
    EXPECT_TRUE(boost::json::parse(storage.projectWrites[0].second).as_object().contains("labels"));
    EXPECT_EQ(count(f.state, "canonicalWrites"), 1);
    EXPECT_EQ(count(f.state, "fullSnapshotBuilds"), 1);

    // A commit that schedules no autosave, and autosave switched off.
    f.session->persistence().syncAllWorkspaceSnapshots();
    f.scheduler.advance(1000);
    EXPECT_EQ(storage.projectWrites.size(), 1u);
    f.session->commitStateChange();
    f.state.settings.autoSaveWorkspace = false;
    f.session->commitStateChange();
    f.scheduler.advance(1000);
    EXPECT_EQ(storage.projectWrites.size(), 1u);

    // Failures are reported unless the analyst aborted.
    f.state.settings.autoSaveWorkspace = true;
    // A failed write that was not aborted shows its reason with the "Project autosave warning"
    // prefix; one marked as aborted shows nothing.
    storage.projectWriteResult = {false, false, "The file is locked."};
    f.session->commitStateChange();
    f.scheduler.advance(PROJECT_AUTOSAVE_DELAY_MS);
    EXPECT_EQ(f.lastMessage(), "Project autosave warning: The file is locked.");
    storage.projectWriteResult = {false, true, "The user aborted a request."};
    f.messages.clear();
    f.session->commitStateChange();
    f.scheduler.advance(PROJECT_AUTOSAVE_DELAY_MS);
    EXPECT_TRUE(f.messages.empty());

    // Flushing runs a scheduled autosave at once and waits for it.
    storage.projectWriteResult = {true, false, ""};
    // The project write is held so that the flush callback can be seen waiting for it to finish.
    storage.holdProjectWrites = true;
    f.session->commitStateChange();
    bool done = false;
    f.session->persistence().flushPendingProjectAutosave([&] { done = true; });
    EXPECT_FALSE(done);
    EXPECT_EQ(storage.heldProjectWrites.size(), 1u);
    storage.completeHeldProjectWrite();
    EXPECT_TRUE(done);

    // No handle or no file access: nothing is scheduled.
    f.state.io.projectFileHandle.clear();
    const std::size_t writes = storage.projectWrites.size();
    f.session->commitStateChange();
    f.scheduler.advance(1000);
    EXPECT_EQ(storage.projectWrites.size(), writes);
}

TEST(PersistenceCoordinator, TheGenerationLimitStopsCommits) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}});
    // Starting one below the limit, the first commit reaches the limit exactly; the next one
    // returns nullopt, shows a warning and leaves the generation unchanged.
    f.state.ui.persistenceGeneration = PERSISTENCE_GENERATION_LIMIT - 1;
    EXPECT_EQ(f.session->commitStateChange(), std::optional<std::int64_t>(PERSISTENCE_GENERATION_LIMIT));
    EXPECT_EQ(f.session->commitStateChange(), std::nullopt);
    EXPECT_EQ(f.lastMessage(), "Local save warning: Persistence generation limit reached.");
    EXPECT_EQ(f.session->persistence().getPersistenceGeneration(), PERSISTENCE_GENERATION_LIMIT);
}

TEST(PersistenceCoordinator, CommitOptionsAndCounters) {
    SessionFixture f;
    seedWorkspaces(f, {{1, "A"}});
    resetPersistenceOperationCounts(f.state);
    const std::int64_t generation = f.session->persistence().getPersistenceGeneration();
    // With persist off the commit returns no generation and leaves the generation unchanged, and
    // resetProgressive makes its render a full one.
    CommitOptions renderOnly;
    renderOnly.persist = false;
    renderOnly.resetProgressive = true;
    EXPECT_EQ(f.session->commitStateChange(renderOnly), std::nullopt);
    EXPECT_EQ(f.session->persistence().getPersistenceGeneration(), generation);
    EXPECT_EQ(f.screen.fullRenders, 1);
    CommitOptions quiet;
    quiet.render = false;
    // With render off the commit asks for no render; after the reset above, the counts below show
    // 1 render request (from the render-only commit) and 1 dirty mark (from the quiet one, the
    // only commit that persisted).
    f.session->commitStateChange(quiet);
    EXPECT_EQ(f.screen.renders, 0);

    const auto counts = getPersistenceOperationCounts(f.state);
    // There is one entry per listed counter, and the map begins with dirtyMarks.
    EXPECT_EQ(counts.size(), PERSISTENCE_OPERATION_COUNTERS.size());
    EXPECT_EQ(counts.begin()->first, "dirtyMarks");
    EXPECT_EQ(counts.at("graphRenderRequests"), 1);
    EXPECT_EQ(counts.at("dirtyMarks"), 1);
    resetPersistenceOperationCounts(f.state);
    EXPECT_EQ(getPersistenceOperationCounts(f.state).at("dirtyMarks"), 0);

    // Two commits that leave the workspace unchanged record no undo step.
    f.session->commitStateChange(withHistory());
    f.session->commitStateChange(withHistory());
    EXPECT_TRUE(f.session->history().undoStack().empty());
    f.state.clusterLabels["cluster:1"] = "B";
    f.session->commitStateChange(withHistory());
    EXPECT_EQ(f.session->history().undoStack().size(), 1u);
    EXPECT_EQ(storedLabel(findWorkspaceRecord(f.state.workspaces, 1)->snapshot), "B");
}

}  // namespace
}  // namespace zarev::wb
