// The folder pickers: open an investigation, choose where to create one.
#include "host/commands/command_table.h"
#include "host/storage/fs_util.h"
#include "host/storage/investigation_file.h"
#include "host/storage/host_error.h"

namespace zarev::host {

namespace {

// Shows a folder dialog; nullopt when cancelled.
std::optional<std::string> chooseFolderOrFail(DialogProvider& dialogs, const std::string& title) {
    try {
        return dialogs.chooseFolder(title);
    } catch (const DialogFailure& failure) {
        fail(std::string("Could not open folder picker: ") + failure.what());
    }
}

}  // namespace

void registerPickerCommands(CommandTable& table) {
    table.add({"zarev_pick_investigation_folder", {}, RunsOn::Worker,
               [](const CommandArgs&, HostServices& host) -> boost::json::value {
                   const auto chosen = chooseFolderOrFail(host.dialogs, "Open Zarev Viewer Investigation");
                   if (!chosen) return nullptr;
                   // Opening authorizes the folder once everything in it checked out.
                   return toJson(openInvestigation(host.roots, *chosen));
               }});
    table.add({"zarev_pick_investigation_parent_folder", {}, RunsOn::Worker,
               [](const CommandArgs&, HostServices& host) -> boost::json::value {
                   const auto chosen = chooseFolderOrFail(host.dialogs, "Choose Investigation Location");
                   if (!chosen) return nullptr;
                   return boost::json::string(pathText(host.roots.authorizeParent(*chosen)));
               }});
}

}  // namespace zarev::host
