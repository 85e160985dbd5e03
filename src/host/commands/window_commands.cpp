// zarev_enter_investigation_launcher_window, zarev_enter_workspace_window, zarev_finish_close.
#include "host/commands/command_table.h"
#include "host/storage/host_error.h"

namespace zarev::host {

void registerWindowCommands(CommandTable& table) {
    // The two mode commands cannot see failures of single window operations, since those report
    // nothing, and they always answer null.
    table.add({"zarev_enter_investigation_launcher_window", {}, RunsOn::Main,
               [](const CommandArgs&, HostServices& host) -> boost::json::value {
                   enterInvestigationLauncherWindow(host.window);
                   return nullptr;
               }});
    table.add({"zarev_enter_workspace_window", {}, RunsOn::Main,
               [](const CommandArgs&, HostServices& host) -> boost::json::value {
                   enterWorkspaceWindow(host.window);
                   return nullptr;
               }});
    table.add({"zarev_finish_close", {}, RunsOn::Main,
               [](const CommandArgs&, HostServices& host) -> boost::json::value {
                   // Only destroy reports failure; its platform text goes into the message, so the
                   // caller learns the close did not happen.
                   if (auto error = host.window.destroy()) fail("Could not close Zarev Viewer: " + *error);
                   return nullptr;
               }});
}

}  // namespace zarev::host
