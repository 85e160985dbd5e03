// zarev_read_global_config, zarev_write_global_config.
#include "host/commands/command_table.h"
#include "host/config/global_config.h"

namespace zarev::host {

// Both commands ask the host for the config folder on each call, so a platform without one fails
// that call with the folder's own HostError rather than failing at registration.
void registerConfigCommands(CommandTable& table) {
    table.add({"zarev_read_global_config", {}, RunsOn::Main,
               [](const CommandArgs&, HostServices& host) -> boost::json::value {
                   auto text = readGlobalConfig(host.appConfigFolder());
                   // A missing file answers JSON null rather than an empty string, so the caller
                   // can tell "no config yet" from stored content.
                   if (!text) return nullptr;
                   return boost::json::string(*text);
               }});
    table.add({"zarev_write_global_config", {{"payload", ArgKind::Text}}, RunsOn::Main,
               [](const CommandArgs& args, HostServices& host) -> boost::json::value {
                   // The answer is the written file's full path as a JSON string.
                   return boost::json::string(writeGlobalConfig(host.appConfigFolder(), args.text("payload")));
               }});
}

}  // namespace zarev::host
