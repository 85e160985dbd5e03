/*
 * Carries out host commands by name: it looks up the spec, decodes the arguments, runs the body on
 * the GUI thread or the pool, and posts the outcome to the GUI thread. Each failure path posts its
 * outcome instead of calling done directly, so done never runs inside invoke. run turns every
 * exception from a command body into a failure outcome.
 */
#include "host/commands/command_dispatcher.h"

#include "host/storage/host_error.h"

#include <exception>

namespace zarev::host {

CommandDispatcher::CommandDispatcher(CommandTable table, HostServices services, Executor& executor,
                                     UrlOpener urlOpener)
    : table_(std::move(table)), services_(std::move(services)), executor_(executor), urlOpener_(std::move(urlOpener)) {}

bridge::CommandOutcome CommandDispatcher::run(const CommandSpec& spec, const CommandArgs& args) {
    try {
        // A HostError's message reaches the user unchanged; any other exception is prefixed with
        // the command name.
        return bridge::CommandOutcome::success(spec.body(args, services_));
    } catch (const HostError& error) {
        return bridge::CommandOutcome::failure(error.what());
    } catch (const std::bad_alloc&) {
        return bridge::CommandOutcome::failure("Could not complete " + spec.name + ": out of memory.");
    } catch (const std::exception& error) {
        return bridge::CommandOutcome::failure("Could not complete " + spec.name + ": " + error.what());
    }
}

void CommandDispatcher::invoke(const std::string& name, boost::json::object args, bridge::CommandCallback done) {
    // Plain invoke is invokeShared with no shared arguments.
    invokeShared(name, std::move(args), {}, std::move(done));
}

void CommandDispatcher::invokeShared(const std::string& name, boost::json::object args, bridge::SharedArguments shared,
                                     bridge::CommandCallback done) {
    const CommandSpec* spec = table_.find(name);
    if (spec == nullptr) {
        // Even an unknown name is answered through the event loop, never from inside invoke.
        executor_.postToMain([done = std::move(done), name] {
            done(bridge::CommandOutcome::failure(unknownCommandMessage(name)));
        });
        return;
    }
    CommandArgs decoded;
    try {
        decoded = decodeCommandArgs(*spec, std::move(args), shared);
    } catch (const HostError& error) {
        executor_.postToMain([done = std::move(done), message = std::string(error.what())] {
            done(bridge::CommandOutcome::failure(message));
        });
        return;
    }
    if (spec->runsOn == RunsOn::Main) {
        executor_.postToMain([this, spec, decoded = std::move(decoded), done = std::move(done)] {
            done(run(*spec, decoded));
        });
        return;
    }
    // The body runs on the pool thread, and only the delivery of its outcome is posted back, so
    // done runs on the GUI thread.
    executor_.runOnWorker([this, spec, decoded = std::move(decoded), done = std::move(done)]() mutable {
        auto outcome = std::make_shared<bridge::CommandOutcome>(run(*spec, decoded));
        executor_.postToMain([outcome, done = std::move(done)] { done(std::move(*outcome)); });
    });
}

// Returns false when no opener was given.
bool CommandDispatcher::openUrl(const std::string& url) { return urlOpener_ && urlOpener_(url); }

}  // namespace zarev::host
