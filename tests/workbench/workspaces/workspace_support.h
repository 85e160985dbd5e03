/*
 * Shared fixtures for the workspace tests. RecordingScreen counts each screen call,
 * FakeInvestigation holds completion callbacks while a save is marked as running, and FakeStorage
 * keeps a latest and a backup database snapshot and can hold writes until the test releases them.
 * SessionFixture wires these into one WorkbenchContext and builds the WorkspaceSession on it last.
 * The helpers build snapshots whose only content is a label under "cluster:1" and read that label
 * back, so a test can tell which workspace's content ended up live or stored.
 */
#pragma once
// Shared pieces of the workspace tests: a session wired to recording stand-ins
// for the screen, the investigation session and the standalone storage, and
// small workspaces told apart by their cluster labels.

#include "workbench/core/scheduler.h"
#include "workbench/core/state.h"
#include "workbench/project/project_snapshot.h"
#include "workbench/workspaces/investigation_handoff.h"
#include "workbench/workspaces/standalone_storage.h"
#include "workbench/workspaces/workspace_session.h"
#include "workbench/workspaces/workspace_snapshots.h"

#include <boost/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zarev::wb::testing {

// Each override only counts its call, except updateHistoryControls, which keeps the last controls
// passed so a test can inspect them.
class RecordingScreen : public WorkbenchScreen {
public:
    void renderWorkspaceTabs() override { ++tabRenders; }
    void refreshPanels() override { ++panelRefreshes; }
    // Full and plain renders are counted apart: two calls of requestRender(true) leave renders at
    // 0 and fullRenders at 2.
    void requestRender(bool full) override { full ? ++fullRenders : ++renders; }
    void endTextEdit() override { ++textEditsEnded; }
    void applyAppearance() override { ++appearanceApplied; }
    void updateHistoryControls(const HistoryControls& c) override { controls = c; }

    int tabRenders = 0;
    int panelRefreshes = 0;
    int renders = 0;
    int fullRenders = 0;
    int textEditsEnded = 0;
    int appearanceApplied = 0;
    HistoryControls controls;
};

// The investigation session inside the Host, as far as the coordinator and
// the workspace list see it.
class FakeInvestigation : public InvestigationHandoff {
public:
    bool isDesktopRuntime() const override { return desktop; }
    bool isInvestigationOpen() const override { return open; }
    // Every mark is kept in call order; the result is just the desktop flag, so with desktop false
    // every mark is recorded but reported as not taken.
    bool markInvestigationDirty(const InvestigationDirtyMark& mark) override {
        marks.push_back(mark);
        return desktop;
    }
    void scheduleInvestigationAutosave() override { ++autosaveSchedules; }
    void clearScheduledInvestigationAutosave() override { ++autosaveClears; }
    // With no save running the callback runs at once, inside this call; otherwise it waits in
    // `waiting` until finishSave.
    void afterPendingInvestigationSave(std::function<void()> done) override {
        if (saveRunning) {
            waiting.push_back(std::move(done));
        } else {
            done();
        }
    }
    // Completes before returning, passing saveSucceeds; it neither reads nor changes saveRunning.
    void saveInvestigationNow(std::function<void(bool)> done) override {
        ++saves;
        done(saveSucceeds);
    }
    // The running save finishes.
    void finishSave() {
        // The flag is cleared and the queue moved out before any callback runs, so a callback that
        // calls afterPendingInvestigationSave again runs at once instead of joining the list being
        // walked.
        saveRunning = false;
        auto pending = std::move(waiting);
        for (auto& next : pending) next();
    }

    bool desktop = true;
    bool open = true;
    bool saveSucceeds = true;
    bool saveRunning = false;
    int saves = 0;
    int autosaveSchedules = 0;
    int autosaveClears = 0;
    std::vector<InvestigationDirtyMark> marks;
    std::vector<std::function<void()>> waiting;
};

// The snapshot database and preference store of the Workbench without the
// Host. Database writes complete at once unless `holdWrites`; then the test
// completes them one by one.
class FakeStorage : public StandaloneStorage {
public:
    // Every attempt is recorded first, whether it is held or completed now.
    void writeDatabaseSnapshot(const std::string& envelope, std::function<void(bool)> done) override {
        attempts.push_back(envelope);
        if (holdWrites) {
            held.push_back({envelope, std::move(done)});
            return;
        }
        complete(envelope, std::move(done));
    }
    // Read order: nothing while databaseFails, else the latest write, else the backup.
    std::optional<std::string> readDatabaseSnapshot() override {
        if (databaseFails) return std::nullopt;
        if (latest) return latest;
        return backup;
    }
    std::optional<std::string> readLegacyDatabaseSnapshot() override { return legacyDatabase; }
    // Unlike a completed write, the copy sets latest without moving the old value into backup.
    bool copyLegacyDatabaseSnapshot(const std::string& envelope) override {
        if (databaseFails) return false;
        latest = envelope;
        return true;
    }
    std::optional<std::string> readPreference(std::string_view key) override {
        auto it = preferences.find(std::string(key));
        if (it == preferences.end()) return std::nullopt;
        return it->second;
    }
    // While preferencesFail is set nothing is stored and false is returned.
    bool writePreference(std::string_view key, const std::string& text) override {
        if (preferencesFail) return false;
        preferences[std::string(key)] = text;
        return true;
    }
    // Removal ignores preferencesFail.
    void removePreference(std::string_view key) override { preferences.erase(std::string(key)); }
    bool canWriteProjectFiles() const override { return fileAccess; }
    // The callback receives projectWriteResult as it is at completion, so changing it before
    // completeHeldProjectWrite changes the outcome of a held write.
    void writeProjectFile(const std::string& handle, const std::string& text,
                          std::function<void(ProjectFileWriteResult)> done) override {
        projectWrites.push_back({handle, text});
        if (holdProjectWrites) {
            heldProjectWrites.push_back(std::move(done));
            return;
        }
        done(projectWriteResult);
    }

    // Completes the oldest held database write.
    void completeHeldWrite() {
        // Precondition: at least one write is held; front() on an empty deque is undefined.
        auto next = std::move(held.front());
        held.pop_front();
        complete(next.first, std::move(next.second));
    }
    void completeHeldProjectWrite() {
        auto next = std::move(heldProjectWrites.front());
        heldProjectWrites.pop_front();
        next(projectWriteResult);
    }

    bool databaseFails = false;
    bool preferencesFail = false;
    bool holdWrites = false;
    bool fileAccess = true;
    bool holdProjectWrites = false;
    ProjectFileWriteResult projectWriteResult{true, false, ""};
    // latest and backup form two slots: each successful write moves latest into backup before
    // replacing it.
    std::optional<std::string> latest;
    std::optional<std::string> backup;
    std::optional<std::string> legacyDatabase;
    std::map<std::string, std::string> preferences;
    std::vector<std::string> attempts;
    std::vector<std::pair<std::string, std::string>> projectWrites;
    std::deque<std::pair<std::string, std::function<void(bool)>>> held;
    std::deque<std::function<void(ProjectFileWriteResult)>> heldProjectWrites;

private:
    // databaseFails is checked at completion, so setting it while writes are held makes them fail.
    // With latest "A", a successful write of "B" leaves backup "A" and latest "B".
    void complete(const std::string& envelope, std::function<void(bool)> done) {
        if (databaseFails) return done(false);
        if (latest) backup = latest;
        latest = envelope;
        done(true);
    }
};

// Hands back whatever `record` holds; empty means no stored device preferences.
class StoredDevicePreferences : public DevicePreferenceSource {
public:
    std::optional<DevicePreferenceRecord> storedDevicePreferences() const override { return record; }
    std::optional<DevicePreferenceRecord> record;
};

// A session with every stand-in; pass null parts to leave them out.
struct SessionFixture {
    // Members initialise in declaration order, so state and scheduler already exist when context
    // binds them; the session is built last so it sees the finished context.
    explicit SessionFixture(FakeInvestigation* investigation = nullptr, FakeStorage* storage = nullptr)
        : context(state, scheduler) {
        // messages and tones grow together, so index i of each comes from the same status call.
        context.setStatus = [this](std::string_view message, const StatusOptions& options) {
            messages.emplace_back(message);
            tones.push_back(options.tone);
        };
        context.investigation = investigation;
        context.storage = storage;
        context.screen = &screen;
        context.devicePreferences = &device;
        session = std::make_unique<WorkspaceSession>(context);
    }

    // Empty string when no status has been set.
    std::string lastMessage() const { return messages.empty() ? "" : messages.back(); }

    State state;
    ManualScheduler scheduler{1714521600000};
    RecordingScreen screen;
    StoredDevicePreferences device;
    WorkbenchContext context;
    std::vector<std::string> messages;
    std::vector<std::optional<StatusTone>> tones;
    // Declared last, so it is destroyed first, before the context and the screen and device
    // objects it points to.
    std::unique_ptr<WorkspaceSession> session;
};

// A workspace snapshot whose only content is one cluster label (none when
// `label` is empty); its project name is `name`.
inline std::string labelledSnapshot(const std::string& label, const std::string& name = "zarev-project.json") {
    // Starts from the real empty snapshot, so the label under "cluster:1" is the only difference.
    boost::json::value root = boost::json::parse(createEmptyPersistedWorkspaceProjectSnapshot(name));
    if (!label.empty()) root.as_object()["clusterLabels"] = boost::json::object{{"cluster:1", label}};
    return boost::json::serialize(root);
}

// The cluster label of the live workspace, empty when none.
inline std::string liveLabel(const State& state) {
    // get yields null when the key is absent.
    const std::string* label = state.clusterLabels.get("cluster:1");
    return label != nullptr ? *label : std::string();
}

// The cluster label inside a stored snapshot.
inline std::string storedLabel(const std::string& snapshot) {
    const auto root = boost::json::parse(snapshot);
    // if_contains is null when there is no "clusterLabels"; as_object and as_string throw if the
    // stored values have other kinds.
    const auto* labels = root.as_object().if_contains("clusterLabels");
    if (labels == nullptr || !labels->as_object().contains("cluster:1")) return {};
    return std::string(labels->as_object().at("cluster:1").as_string());
}

// Records with the given ids and labels (empty label: an empty workspace);
// the first becomes active and is loaded.
inline void seedWorkspaces(SessionFixture& f, const std::vector<std::pair<WorkspaceId, std::string>>& records) {
    boost::json::array workspaces;
    // Titles follow the given ids: {3, "x"} yields title "Workspace 3".
    for (const auto& [id, label] : records) {
        workspaces.push_back(boost::json::object{{"id", id},
                                                 {"title", "Workspace " + std::to_string(id)},
                                                 {"snapshot", labelledSnapshot(label)}});
    }
    // Precondition: records is not empty, since front() picks the active id.
    const boost::json::value envelope{{"appVersion", 4},
                                      {"activeWorkspaceId", records.front().first},
                                      {"nextWorkspaceId", 1},
                                      {"shared", boost::json::object()},
                                      {"workspaces", std::move(workspaces)}};
    f.session->restoreAppStateFromStorage(envelope);
    // Cleared so a test sees only the status messages of its own steps.
    f.messages.clear();
}

// Ids in list order.
inline std::vector<WorkspaceId> idsOf(const State& state) {
    std::vector<WorkspaceId> ids;
    for (const auto& record : state.workspaces.items) ids.push_back(record.id);
    return ids;
}

// Titles in list order.
inline std::vector<std::string> titlesOf(const State& state) {
    std::vector<std::string> titles;
    for (const auto& record : state.workspaces.items) titles.push_back(record.title);
    return titles;
}

}  // namespace zarev::wb::testing
