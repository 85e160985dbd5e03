#pragma once
// The analyst's settings. Fourteen workspace settings: the first seven travel
// with each workspace, the last seven are the general settings of the device.
// The five appearance settings belong to the device as well. `state.settings`
// holds all of them in one flat record.

#include <boost/json.hpp>

#include <string>

namespace zarev::wb {

// The seven device-wide general settings.
struct GeneralSettings {
    bool confirmBeforeDeleteNodes = true;
    std::string defaultWorkspaceOnLaunch = "last-opened";  // "last-opened", "first" or "new"
    std::string defaultGraphLayout = "auto";              // "auto", "preserve" or "fit"
    std::string autoLayoutMode = "investigation";         // "investigation" or "flow"
    bool autoHideGraphTextOnZoomOut = false;
    bool autoSaveWorkspace = true;
    bool restorePreviousWorkspace = true;

    bool operator==(const GeneralSettings&) const = default;
};

struct WorkspaceSettings {
    bool collapseLeaves = false;
    bool showGrid = false;
    bool layoutLocked = false;
    bool timeFilterEnabled = false;
    double timeStartPct = 0;    // 0-100
    double timeEndPct = 100;    // 0-100
    int tracePathLimit = 5;     // 1-20
    bool confirmBeforeDeleteNodes = true;
    std::string defaultWorkspaceOnLaunch = "last-opened";
    std::string defaultGraphLayout = "auto";
    std::string autoLayoutMode = "investigation";
    bool autoHideGraphTextOnZoomOut = false;
    bool autoSaveWorkspace = true;
    bool restorePreviousWorkspace = true;

    bool operator==(const WorkspaceSettings&) const = default;
};

struct AppearanceSettings {
    std::string theme = "light";
    std::string fontSize = "medium";
    std::string accentColor = "blue";
    std::string defaultNodeShape = "circle";
    double defaultNodeSize = 10;

    bool operator==(const AppearanceSettings&) const = default;
};

// `state.settings`: the fourteen workspace settings followed by the five
// appearance settings.
struct Settings : WorkspaceSettings, AppearanceSettings {
    bool operator==(const Settings&) const = default;
};

inline const WorkspaceSettings DEFAULT_WORKSPACE_SETTINGS{};
inline const AppearanceSettings DEFAULT_APPEARANCE_SETTINGS{};

// Lays `settings` (an object; anything else counts as empty) over the defaults
// and normalises every key. Unknown keys are ignored; it never fails.
WorkspaceSettings normalizeWorkspaceSettings(const boost::json::value& settings);

// The fourteen workspace settings as a JSON object, in their stored order.
boost::json::object workspaceSettingsToJson(const WorkspaceSettings& settings);

// The same rules applied to settings already held in memory (numbers brought
// back into range, texts into their value sets).
WorkspaceSettings normalizeWorkspaceSettings(const WorkspaceSettings& settings);

// The seven general settings of `settings`, normalised.
GeneralSettings getGeneralSettingsSnapshot(const boost::json::value& settings);
GeneralSettings getGeneralSettingsSnapshot(const WorkspaceSettings& settings);

}  // namespace zarev::wb
