#pragma once
// Loading a project snapshot into the state: parse, migrate, validate, merge
// the evidence package, then replace the project data of the workspace. Up to
// the reset of the state nothing of it changes, so a snapshot that fails leaves
// the state untouched.

#include "workbench/project/project_environment.h"

#include <boost/json.hpp>

#include <string_view>

namespace zarev::wb {

struct State;

struct LoadProjectOptions {
    bool silent = false;
    bool preserveLabels = false;     // keep the analyst's labels
    bool preserveCsvLabels = false;  // keep the imported labels
    bool mergeLabels = false;        // lay the snapshot's labels over the current ones
    bool preserveTheme = false;
    bool preserveFontSize = false;
    bool preserveAppearance = false;  // accent, default node shape and size; implied by the two above
    bool preserveGeneralSettings = false;
};

// The option sets of the callers.
LoadProjectOptions workspaceSwitchLoadOptions();  // switch, close, restore, undo and redo
LoadProjectOptions projectOpeningLoadOptions();   // a project file or package as a new workspace

// Replaces the project data of `state` with the snapshot in `text` (or
// already parsed). Fails with "Project file is invalid JSON." for text that is
// not JSON, and with the migration and validation errors; the state is then
// unchanged. Not silent, a load that leaves the graph without a node reports
// "Loaded an empty project.".
void loadProjectFromJson(State& state, std::string_view text, const LoadProjectOptions& options = {},
                         const ProjectEnvironment& environment = {});
void loadProjectFromJson(State& state, const boost::json::value& parsed, const LoadProjectOptions& options = {},
                         const ProjectEnvironment& environment = {});
inline void loadProjectFromJson(State& state, const char* text, const LoadProjectOptions& options = {},
                                const ProjectEnvironment& environment = {}) {
    loadProjectFromJson(state, std::string_view(text), options, environment);
}

}  // namespace zarev::wb
