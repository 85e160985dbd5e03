#pragma once
// The hand-off from the persistence coordinator to the investigation session.
// Inside the Host every commit goes to the session, which marks the open
// investigation dirty and schedules its recovery write and autosave; the
// Workbench's own storage is then not written. The investigation session
// implements this interface; without one the Workbench runs outside the Host.

#include <cstdint>
#include <functional>

namespace zarev::wb {

struct InvestigationDirtyMark {
    std::int64_t generation = 0;  // the revision the coordinator proposes
    bool recordHistory = false;
    bool textEditing = false;                // the change comes from typing
    bool skipInvestigationAutosave = false;  // a commit that schedules no autosave
};

class InvestigationHandoff {
public:
    virtual ~InvestigationHandoff() = default;

    // True when the Workbench runs inside the Host (the command bridge
    // exists): workspace tabs may then be closed for the session only, and
    // autosave means the investigation's autosave.
    virtual bool isDesktopRuntime() const = 0;

    // Whether an investigation is open.
    virtual bool isInvestigationOpen() const = 0;

    // Hands one committed change to the session. True when the session took
    // it (inside the Host); the coordinator then writes nothing itself.
    virtual bool markInvestigationDirty(const InvestigationDirtyMark& mark) = 0;

    // The investigation's autosave, for the coordinator's autosave calls
    // inside the Host.
    virtual void scheduleInvestigationAutosave() = 0;
    virtual void clearScheduledInvestigationAutosave() = 0;

    // Calls `done` once no save of the investigation is scheduled or running.
    // May call it at once.
    virtual void afterPendingInvestigationSave(std::function<void()> done) = 0;

    // Saves the open investigation at once, silently, and reports whether the
    // save succeeded. Called only while one is open.
    virtual void saveInvestigationNow(std::function<void(bool saved)> done) = 0;
};

}  // namespace zarev::wb
