#pragma once
// The boundary between the Workbench and the Host. The Workbench reaches the
// disk, the system dialogs and the window only through the named commands of
// HostBridge; the Host raises its few events through WorkbenchEvents. This is
// the only Host header the Workbench may include.

#include "common/base64.h"

#include <boost/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zarev::bridge {

// The answer to one host command: a JSON result, or one sentence for the user.
struct CommandOutcome {
    bool ok = false;
    boost::json::value result;
    std::string error;

    static CommandOutcome success(boost::json::value value) { return {true, std::move(value), {}}; }
    static CommandOutcome failure(std::string message) { return {false, nullptr, std::move(message)}; }
};

using CommandCallback = std::function<void(CommandOutcome)>;

// Arguments that travel beside the JSON ones without being copied into them.
struct SharedArguments {
    using Text = std::shared_ptr<const std::string>;
    std::vector<std::pair<std::string, Text>> texts;
    std::vector<std::pair<std::string, Text>> bytes;
};

// `args` with `shared` put into it: texts as JSON strings, bytes as base64
// text. An entry without content is left out.
inline boost::json::object mergeSharedArguments(boost::json::object args, const SharedArguments& shared) {
    for (const auto& [key, text] : shared.texts) {
        if (text) args[key] = boost::json::string(*text);
    }
    for (const auto& [key, bytes] : shared.bytes) {
        if (bytes) args[key] = encodeBase64(*bytes);
    }
    return args;
}

class HostBridge {
public:
    virtual ~HostBridge() = default;

    // Runs the command `name` with its named arguments. `done` is called exactly
    // once, on the GUI thread, after the command finished (never from inside
    // invoke itself).
    virtual void invoke(const std::string& name, boost::json::object args, CommandCallback done) = 0;

    // The same with large arguments that stay where they are: `texts` hold
    // text arguments, `bytes` byte arguments, by key. A bridge that cannot
    // take them as they are receives them inside `args`, as JSON strings and
    // as base64 text.
    virtual void invokeShared(const std::string& name, boost::json::object args, SharedArguments shared,
                              CommandCallback done);

    // The Host's URL opener: hands an https link to the user's browser.
    // Returns false when the link could not be handed over.
    virtual bool openUrl(const std::string& url) = 0;
};

inline void HostBridge::invokeShared(const std::string& name, boost::json::object args, SharedArguments shared,
                                     CommandCallback done) {
    invoke(name, mergeSharedArguments(std::move(args), shared), std::move(done));
}

// Event names the Host raises in the Workbench.
inline constexpr const char* kCloseRequestedEvent = "zarev-close-requested";

// Named events from the Host to the Workbench, delivered on the GUI thread.
class WorkbenchEvents {
public:
    using Listener = std::function<void()>;

    void addListener(const std::string& name, Listener listener) {
        listeners_[name].push_back(std::move(listener));
    }

    // Calls every listener of `name` in the order they were added; returns how
    // many were called.
    std::size_t dispatch(const std::string& name) {
        auto it = listeners_.find(name);
        if (it == listeners_.end()) return 0;
        auto current = it->second;  // a listener may add listeners
        for (auto& listener : current) listener();
        return current.size();
    }

private:
    std::map<std::string, std::vector<Listener>> listeners_;
};

}  // namespace zarev::bridge
