#pragma once
// Runs host commands by name: decodes the arguments in table order, runs main
// commands on the GUI thread one at a time and worker commands on the pool, and
// delivers every outcome on the GUI thread.

#include "host/commands/bridge.h"
#include "host/commands/command_table.h"
#include "host/commands/executor.h"

#include <functional>
#include <memory>

namespace zarev::host {

class CommandDispatcher : public bridge::HostBridge {
public:
    using UrlOpener = std::function<bool(const std::string&)>;

    CommandDispatcher(CommandTable table, HostServices services, Executor& executor, UrlOpener urlOpener = {});

    void invoke(const std::string& name, boost::json::object args, bridge::CommandCallback done) override;
    void invokeShared(const std::string& name, boost::json::object args, bridge::SharedArguments shared,
                      bridge::CommandCallback done) override;
    bool openUrl(const std::string& url) override;

    const CommandTable& table() const { return table_; }

private:
    bridge::CommandOutcome run(const CommandSpec& spec, const CommandArgs& args);

    CommandTable table_;
    HostServices services_;
    Executor& executor_;
    UrlOpener urlOpener_;
};

}  // namespace zarev::host
