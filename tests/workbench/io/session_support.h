#pragma once
// A Workbench session wired to a fake Host for the investigation tests: the
// workspace session, the investigation session as its hand-off, a preference
// store in memory, and a Host that answers the routine commands by itself.

#include "support/fake_host_bridge.h"
#include "workbench/core/scheduler.h"
#include "workbench/core/state.h"
#include "workbench/io/investigation_session.h"
#include "workbench/workspaces/workbench_context.h"
#include "workbench/workspaces/workspace_session.h"

#include <boost/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zarev::wb::testing {

class MemoryPreferences : public PreferenceStore {
public:
    std::optional<std::string> read(std::string_view key) override {
        auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool write(std::string_view key, const std::string& text) override {
        values[std::string(key)] = text;
        return true;
    }
    void remove(std::string_view key) override { values.erase(std::string(key)); }
    std::map<std::string, std::string> values;
};

inline boost::json::value recoveryRecord(std::int64_t revision, const std::string& snapshot,
                                         boost::json::value canonicalSavedAt = "1714521600") {
    return boost::json::object{{"investigationName", "Case"},
                               {"canonicalSavedAt", canonicalSavedAt},
                               {"recoverySavedAt", "1714521650"},
                               {"dirtyRevision", revision},
                               {"snapshot", snapshot}};
}

inline boost::json::value investigationRecord(const std::string& path, const std::string& name,
                                              boost::json::value snapshot, boost::json::value recovery = nullptr,
                                              boost::json::value savedAt = "1714521600") {
    return boost::json::object{
        {"path", path}, {"name", name}, {"snapshot", snapshot}, {"savedAt", savedAt}, {"recovery", recovery}};
}

struct SessionHarness {
    explicit SessionHarness(bool desktop = true) : context(state, scheduler), host(scheduler) {
        context.setStatus = [this](std::string_view message, const StatusOptions&) { messages.emplace_back(message); };
        workspaces = std::make_unique<WorkspaceSession>(context);
        session = std::make_unique<InvestigationSession>(context, *workspaces, desktop ? &host : nullptr, &preferences,
                                                         [this](std::string_view line) { logs.emplace_back(line); });
        context.investigation = session.get();
        for (const char* name : {"zarev_enter_investigation_launcher_window", "zarev_enter_workspace_window",
                                 "zarev_finish_close"}) {
            host.answerWith(name, nullptr);
        }
        host.respondWith("zarev_write_investigation_recovery", [](const boost::json::object& args) {
            return bridge::CommandOutcome::success(
                recoveryRecord(args.at("dirtyRevision").to_number<std::int64_t>(), "{}"));
        });
        host.respondWith("zarev_save_investigation", [](const boost::json::object& args) {
            return bridge::CommandOutcome::success(
                investigationRecord(std::string(args.at("path").as_string()), "Case", nullptr, nullptr, "1714521700"));
        });
        host.answerWith("zarev_delete_investigation_recovery", true);
    }
    ~SessionHarness() {
        context.investigation = nullptr;
        session.reset();
    }

    // Opens "/cases/Case" holding a blank investigation, with `recovery` when given.
    void openCase(boost::json::value recovery = nullptr) {
        host.answerWith("zarev_open_investigation",
                        investigationRecord("/cases/Case", "Case", boost::json::string(session->buildBlankInvestigationSnapshot("Case")),
                                            std::move(recovery)));
        session->openInvestigationAt("/cases/Case", {}, {});
        scheduler.runPosted();
        messages.clear();
        host.calls.clear();
    }

    // One committed change, as every edit makes it.
    void change(bool typing = false) {
        CommitOptions options;
        options.textEditing = typing;
        workspaces->commitStateChange(options);
    }

    std::string lastMessage() const { return messages.empty() ? std::string() : messages.back(); }

    State state;
    ManualScheduler scheduler{1714521600000};
    WorkbenchContext context;
    test::FakeHostBridge host;
    MemoryPreferences preferences;
    std::vector<std::string> messages;
    std::vector<std::string> logs;
    std::unique_ptr<WorkspaceSession> workspaces;
    std::unique_ptr<InvestigationSession> session;
};

}  // namespace zarev::wb::testing
