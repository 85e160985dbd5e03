#pragma once
// Writing project snapshots: the JSON text of one workspace, version
// PROJECT_FILE_VERSION, keys in a fixed order. Three variants:
//  - workspace snapshot (serializeWorkspaceSnapshot): compact, without the
//    shared labels, the appearance settings and the evidence package; what every
//    stored workspace, undo entry and recovery write holds;
//  - full snapshot (serializeProject with its defaults): everything, for project
//    files written outside an investigation;
//  - package snapshot (serializePackageSnapshot): the full snapshot without the
//    appearance settings, written pretty, the workspace file of a package.

#include "workbench/project/project_environment.h"

#include "common/json_writer.h"
#include "workbench/core/settings.h"

#include <string>
#include <string_view>

namespace zarev::wb {

struct State;

struct SerializeProjectOptions {
    bool pretty = false;  // two-space indentation
    bool includeLabels = true;
    bool includeCsvLabels = true;
    bool includeAppearance = true;
    bool includeAttributionEvidencePackage = true;
    // "workspace" counts the build in state.ui.persistenceMetrics as a
    // workspaceSnapshotBuilds, "project" as a projectSnapshotBuilds; empty
    // counts nothing.
    std::string persistenceMetric;
};

// The fourteen workspace settings, normalised, as members of the settings
// object that the caller has opened.
void writeWorkspaceSettingsMembers(JsonWriter& out, const WorkspaceSettings& settings);

std::string serializeProject(State& state, const SerializeProjectOptions& options = {},
                             const ProjectEnvironment& environment = {});

std::string serializeWorkspaceSnapshot(State& state, const ProjectEnvironment& environment = {});

std::string serializePackageSnapshot(State& state, const ProjectEnvironment& environment = {});

// Compact JSON text laid out as JSON.stringify(value, null, 2) lays it out: one
// member or element per line, two spaces per level, ": " after keys; empty
// objects and lists stay "{}" and "[]".
std::string indentJsonText(std::string_view compact);

}  // namespace zarev::wb
