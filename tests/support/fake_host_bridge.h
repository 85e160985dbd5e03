#pragma once
// A HostBridge for Workbench tests: records every command with its arguments
// and answers on demand. A command with a responder is answered by it through
// the scheduler's posted tasks (so never from inside invoke); any other call
// waits until the test answers it with respond() or fail().

#include "host/commands/bridge.h"
#include "workbench/core/scheduler.h"

#include <boost/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zarev::test {

class FakeHostBridge : public bridge::HostBridge {
public:
    using Responder = std::function<bridge::CommandOutcome(const boost::json::object& args)>;

    struct Call {
        std::string name;
        boost::json::object args;
        std::int64_t at = 0;  // the scheduler's time of the call
        bridge::CommandCallback done;
        bool answered = false;
    };

    explicit FakeHostBridge(wb::Scheduler& scheduler) : scheduler_(scheduler) {}

    void invoke(const std::string& name, boost::json::object args, bridge::CommandCallback done) override {
        calls.push_back(Call{name, std::move(args), scheduler_.now(), std::move(done), false});
        const std::size_t index = calls.size() - 1;
        auto responder = responders.find(name);
        if (responder == responders.end()) return;
        Responder answer = responder->second;
        scheduler_.post([this, index, answer] {
            Call& call = calls[index];
            if (call.answered) return;
            call.answered = true;
            auto done = call.done;  // calls may grow while it runs
            done(answer(call.args));
        });
    }

    bool openUrl(const std::string& url) override {
        openedUrls.push_back(url);
        return true;
    }

    // Answers every later call of `name` with `value` (or the responder).
    void answerWith(const std::string& name, boost::json::value value) {
        responders[name] = [value](const boost::json::object&) { return bridge::CommandOutcome::success(value); };
    }
    void respondWith(const std::string& name, Responder responder) { responders[name] = std::move(responder); }
    void failWith(const std::string& name, std::string message) {
        responders[name] = [message](const boost::json::object&) { return bridge::CommandOutcome::failure(message); };
    }
    void stopAnswering(const std::string& name) { responders.erase(name); }

    // Answers the oldest waiting call of `name`; false when none waits.
    bool respond(const std::string& name, boost::json::value value = nullptr) {
        return deliver(name, bridge::CommandOutcome::success(std::move(value)));
    }
    bool fail(const std::string& name, std::string message) {
        return deliver(name, bridge::CommandOutcome::failure(std::move(message)));
    }

    // The names of the calls so far, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& call : calls) out.push_back(call.name);
        return out;
    }
    std::vector<const Call*> callsOf(const std::string& name) const {
        std::vector<const Call*> out;
        for (const auto& call : calls) {
            if (call.name == name) out.push_back(&call);
        }
        return out;
    }
    std::size_t countOf(const std::string& name) const { return callsOf(name).size(); }
    const Call* lastOf(const std::string& name) const {
        auto all = callsOf(name);
        return all.empty() ? nullptr : all.back();
    }
    bool waiting(const std::string& name) const {
        for (const auto& call : calls) {
            if (call.name == name && !call.answered) return true;
        }
        return false;
    }

    std::deque<Call> calls;
    std::map<std::string, Responder> responders;
    std::vector<std::string> openedUrls;

private:
    bool deliver(const std::string& name, bridge::CommandOutcome outcome) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].name != name || calls[i].answered) continue;
            calls[i].answered = true;
            auto done = calls[i].done;  // the vector may grow while it runs
            done(std::move(outcome));
            return true;
        }
        return false;
    }

    wb::Scheduler& scheduler_;
};

}  // namespace zarev::test
