#pragma once
// The package commands of the File menu: export the open investigation as a
// ZIP archive, export the active workspace as a workspace package, and import
// a workspace package as a new workspace. The Host shows the dialogs and
// writes or reads the archives; these calls prepare what it needs and report
// the outcome as status messages.

#include "host/commands/bridge.h"

#include <functional>

namespace zarev::wb {

class InvestigationSession;
class WorkspaceSession;
struct WorkbenchContext;

class PackageCommands {
public:
    using Done = std::function<void(bool)>;

    PackageCommands(WorkbenchContext& context, WorkspaceSession& workspaces, InvestigationSession& investigation,
                    bridge::HostBridge* host);

    // Saves the investigation first; `done(true)` once an archive was written.
    void exportCurrentInvestigationPackage(Done done = {});
    void exportCurrentWorkspacePackage(Done done = {});
    void importWorkspacePackage(Done done = {});

private:
    void status(std::string_view message, bool warning = false);
    void progress(std::string_view message);

    WorkbenchContext& context_;
    WorkspaceSession& workspaces_;
    InvestigationSession& investigation_;
    bridge::HostBridge* host_;
};

}  // namespace zarev::wb
