#pragma once
// Workspace titles and project file names: the tab captions, the names
// derived from imported files, and the quoted form every status message uses.

#include "workbench/core/constants.h"
#include "workbench/core/state.h"

#include <string>
#include <string_view>

namespace zarev::wb {

// "Workspace " + id (at least 1).
std::string defaultWorkspaceTitle(WorkspaceId id);

// "Workspace " + the smallest positive N not taken by a record whose trimmed
// title reads "workspace", white space and N (letter case ignored).
std::string nextDefaultWorkspaceTitle(const WorkspacesState& workspaces);

// A tab title from a file or project name: trimmed, a final ".json" or ".csv"
// removed, each run of "_" and "-" made one space. Empty, or the default
// project file name treated the same way ("zarev project"), gives `fallback`.
std::string workspaceTitleFromName(std::string_view name, std::string_view fallback);

// A project file name from a title or file name: its title (without
// fallback) lower-cased, each run of characters other than a-z and 0-9 made
// one "-", outer "-" removed, then ".json"; empty gives `fallback`.
std::string projectFileNameFromSource(std::string_view source,
                                      std::string_view fallback = PROJECT_DEFAULT_FILE_NAME);

// The trimmed name, or "Project" when empty, in double quotes.
std::string quoteProjectName(std::string_view name);

// The active record's title, else the title of the project file name with
// the fallback "Workspace".
std::string currentWorkspaceDisplayName(const State& state);

}  // namespace zarev::wb
