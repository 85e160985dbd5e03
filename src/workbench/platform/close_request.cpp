/*
 * Holds both halves of the close handshake. EarlyCloseCapture remembers a close-request event
 * until a handler is bound, and CloseFlow sends the finish-close command once per attempt. Both
 * keep their data in a shared State that callbacks reach only through weak pointers, so events or
 * command results arriving after the owner is destroyed are ignored.
 */
#include "workbench/platform/close_request.h"

#include <utility>

namespace zarev::wb {

EarlyCloseCapture::EarlyCloseCapture(bridge::WorkbenchEvents& events) : state_(std::make_shared<State>()) {
    // Listeners stay registered for the life of the event channel, so they hold
    // the state weakly and fall silent once this capture is gone.
    std::weak_ptr<State> weak = state_;
    events.addListener(INVESTIGATION_CLOSE_REQUEST_EVENT, [weak] {
        auto state = weak.lock();
        if (!state) return;
        state->pending = true;
        // The handler is copied before the call so that rebinding inside it cannot destroy the
        // function being run.
        if (state->handler) {
            state->pending = false;
            auto handler = state->handler;
            handler();
        }
    });
}

EarlyCloseCapture::~EarlyCloseCapture() { state_->handler = nullptr; }

bool EarlyCloseCapture::pendingCloseRequest() const { return state_->pending; }

void EarlyCloseCapture::bindHandler(std::function<void()> handler) {
    state_->handler = std::move(handler);
    if (state_->pending && state_->handler) {
        state_->pending = false;
        auto bound = state_->handler;
        bound();
    }
}

CloseFlow::CloseFlow(bridge::HostBridge& host, ErrorSink showError)
    : host_(host), state_(std::make_shared<State>()) {
    state_->showError = std::move(showError);
}

CloseFlow::~CloseFlow() { state_->showError = nullptr; }

void CloseFlow::request() {
    if (state_->inProgress) return;
    state_->inProgress = true;
    std::weak_ptr<State> weak = state_;
    host_.invoke(FINISH_CLOSE_COMMAND, {}, [weak](bridge::CommandOutcome outcome) {
        auto state = weak.lock();
        if (!state) return;
        // The flag is cleared whatever the outcome, so after a failure a new request sends the
        // command again.
        state->inProgress = false;
        if (!outcome.ok && state->showError) {
            state->showError(QString::fromLatin1(CLOSE_FAILED_MESSAGE_PREFIX) + QString::fromStdString(outcome.error));
        }
    });
}

}  // namespace zarev::wb
