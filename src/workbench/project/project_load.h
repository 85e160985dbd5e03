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
// The same for a tree that has already been migrated and passed
// validateProjectPayload (the imported-state checks included), whose numbers
// are as a parse of its own compact writing gives them
// (canonicalizeSnapshotNumbers): what loading that writing would do, without
// writing and parsing it again. The tree is only read.
void loadCheckedProjectTree(State& state, const boost::json::value& tree, const LoadProjectOptions& options = {},
                            const ProjectEnvironment& environment = {});

// Turns every double the compact writer would write as an integer into the
// integer a parse of that writing gives (and a non-finite one into null), so
// that the tree equals the parse of its own compact writing.
void canonicalizeSnapshotNumbers(boost::json::value& tree);

inline void loadProjectFromJson(State& state, const char* text, const LoadProjectOptions& options = {},
                                const ProjectEnvironment& environment = {}) {
    loadProjectFromJson(state, std::string_view(text), options, environment);
}

}  // namespace zarev::wb
