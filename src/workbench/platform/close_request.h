#pragma once
// Closing the window is a handshake: the Host holds the user's close request
// and raises "zarev-close-requested"; the Workbench finishes its work and then
// asks the Host to close with zarev_finish_close.

#include "host/commands/bridge.h"

#include <QString>

#include <functional>
#include <memory>

namespace zarev::wb {

inline constexpr const char* INVESTIGATION_CLOSE_REQUEST_EVENT = bridge::kCloseRequestedEvent;
inline constexpr const char* FINISH_CLOSE_COMMAND = "zarev_finish_close";
inline constexpr const char* CLOSE_FAILED_MESSAGE_PREFIX = "Could not close Zarev Viewer safely: ";

// Installed at boot, before the Workbench can answer a close request: a request
// that arrives early is remembered until the Workbench binds its handler.
class EarlyCloseCapture {
public:
    explicit EarlyCloseCapture(bridge::WorkbenchEvents& events);
    ~EarlyCloseCapture();
    EarlyCloseCapture(const EarlyCloseCapture&) = delete;
    EarlyCloseCapture& operator=(const EarlyCloseCapture&) = delete;

    // True while a close request arrived that no handler has taken yet.
    bool pendingCloseRequest() const;

    // The Workbench's own handler. Each later request clears the pending flag
    // and calls it; a request that arrived before binding is handled at once.
    void bindHandler(std::function<void()> handler);

private:
    struct State {
        bool pending = false;
        std::function<void()> handler;
    };
    std::shared_ptr<State> state_;
};

// The Workbench's close flow. With no investigation session there is nothing to
// flush: it asks the Host to close. Requests that arrive while a close is in
// progress join that one, so the window is closed once.
class CloseFlow {
public:
    using ErrorSink = std::function<void(const QString& message)>;

    CloseFlow(bridge::HostBridge& host, ErrorSink showError);
    ~CloseFlow();
    CloseFlow(const CloseFlow&) = delete;
    CloseFlow& operator=(const CloseFlow&) = delete;

    void request();
    bool inProgress() const { return state_->inProgress; }

private:
    struct State {
        bool inProgress = false;
        ErrorSink showError;
    };
    bridge::HostBridge& host_;
    std::shared_ptr<State> state_;
};

}  // namespace zarev::wb
