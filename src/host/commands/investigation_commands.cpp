// Create, open and save investigations, and the recovery journal.
#include "host/commands/command_table.h"
#include "host/storage/investigation_file.h"
#include "host/storage/recovery_journal.h"

namespace zarev::host {

void registerInvestigationCommands(CommandTable& table) {
    // All five run on the main thread one at a time, so a save and a recovery write never run at
    // the same moment.
    table.add({"zarev_create_investigation",
               {{"parentPath", ArgKind::Text}, {"name", ArgKind::Text}, {"snapshot", ArgKind::Text}},
               RunsOn::Main,
               [](const CommandArgs& args, HostServices& host) {
                   // The snapshot is handed on as a view into the decoded text, so a large
                   // snapshot is not copied into a std::string first.
                   return toJson(createInvestigation(host.roots, args.text("parentPath"), args.text("name"),
                                                     args.textView("snapshot")));
               }});
    table.add({"zarev_open_investigation", {{"path", ArgKind::Text}}, RunsOn::Main,
               [](const CommandArgs& args, HostServices& host) {
                   return openInvestigationJson(host.roots, args.text("path"));
               }});
    table.add({"zarev_save_investigation", {{"path", ArgKind::Text}, {"snapshot", ArgKind::Text}}, RunsOn::Main,
               [](const CommandArgs& args, HostServices& host) {
                   return toJson(saveInvestigation(host.roots, args.text("path"), args.textView("snapshot")));
               }});
    table.add({"zarev_write_investigation_recovery",
               {{"path", ArgKind::Text}, {"snapshot", ArgKind::Text}, {"dirtyRevision", ArgKind::Count}},
               RunsOn::Main,
               [](const CommandArgs& args, HostServices& host) {
                   // dirtyRevision must be a non-negative integer that fits 64 bits; a negative or
                   // fractional value fails decoding before this body runs.
                   return writeRecoveryJournalJson(host.roots, args.text("path"), args.textView("snapshot"),
                                                   args.count("dirtyRevision"));
               }});
    table.add({"zarev_delete_investigation_recovery",
               {{"path", ArgKind::Text}, {"expectedDirtyRevision", ArgKind::OptionalCount}},
               RunsOn::Main,
               [](const CommandArgs& args, HostServices& host) -> boost::json::value {
                   // An absent or null expectedDirtyRevision reaches deleteRecoveryJournal as
                   // nullopt, while a sent 0 is passed on as a real revision.
                   return deleteRecoveryJournal(host.roots, args.text("path"),
                                                args.optionalCount("expectedDirtyRevision"));
               }});
}

}  // namespace zarev::host
