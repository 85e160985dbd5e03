#pragma once
// What the workspace list, the persistence coordinator and the undo history
// share: the state, time, the status line, the snapshot rules and the parts of
// the Workbench that live above the model (the screen, the device
// preferences, the investigation session, the standalone storage). Every
// pointer may be null; the part it stands for is then absent.

#include "workbench/core/settings.h"
#include "workbench/core/status_messages.h"
#include "workbench/history/undo_history.h"
#include "workbench/project/project_environment.h"

#include <functional>
#include <optional>
#include <string_view>

namespace zarev::wb {

class Scheduler;
class SharedEvidenceRules;
class InvestigationHandoff;
class StandaloneStorage;
struct State;

// The shell's side of the workspace operations.
class WorkbenchScreen {
public:
    virtual ~WorkbenchScreen() = default;
    virtual void renderWorkspaceTabs() {}
    virtual void refreshPanels() {}
    // A canvas redraw; `full` restarts progressive drawing.
    virtual void requestRender(bool full) {}
    // Ends any text-annotation edit, pushing its text into the state.
    virtual void endTextEdit() {}
    // Puts theme, font size and accent colour on screen without storing them.
    virtual void applyAppearance() {}
    virtual void updateHistoryControls(const HistoryControls& controls) {}
};

struct DevicePreferenceRecord {
    AppearanceSettings appearance;
    GeneralSettings general;
};

// The device preferences stored on this device, which take precedence over
// what a restored envelope says; nothing when none are stored.
class DevicePreferenceSource {
public:
    virtual ~DevicePreferenceSource() = default;
    virtual std::optional<DevicePreferenceRecord> storedDevicePreferences() const = 0;
};

struct WorkbenchContext {
    WorkbenchContext(State& state, Scheduler& scheduler) : state(state), scheduler(scheduler) {}

    State& state;
    Scheduler& scheduler;
    // The status line (StatusMessages::setStatus in the shell).
    std::function<void(std::string_view message, const StatusOptions& options)> setStatus;
    // Serialising and loading snapshots (its scheduler and status line may be
    // left empty: the ones above are used).
    ProjectEnvironment project;
    const SharedEvidenceRules* evidence = nullptr;  // pass-through when null
    InvestigationHandoff* investigation = nullptr;  // null: outside the Host
    StandaloneStorage* storage = nullptr;           // null: nothing kept outside the Host
    WorkbenchScreen* screen = nullptr;
    const DevicePreferenceSource* devicePreferences = nullptr;
    // False where nobody can undo (the headless import): a load then starts
    // no undo baseline, and the live workspace's text is written only when
    // something first asks for it.
    bool undoHistory = true;
};

}  // namespace zarev::wb
