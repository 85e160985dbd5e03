// Close requests on the Workbench side: the early capture before the Workbench
// is ready, and the close flow that joins repeated requests.
#include "workbench/platform/close_request.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

// A Host whose commands finish when the test says so.
class PendingHost : public bridge::HostBridge {
public:
    void invoke(const std::string& name, boost::json::object, bridge::CommandCallback done) override {
        invoked.push_back(name);
        pending.push_back(std::move(done));
    }
    bool openUrl(const std::string&) override { return false; }

    void finish(bridge::CommandOutcome outcome) {
        auto callbacks = std::move(pending);
        pending.clear();
        for (auto& done : callbacks) done(outcome);
    }

    std::vector<std::string> invoked;
    std::vector<bridge::CommandCallback> pending;
};

TEST(EarlyCloseCapture, RemembersAnEarlyRequestUntilTheHandlerIsBound) {
    bridge::WorkbenchEvents events;
    EarlyCloseCapture capture(events);
    EXPECT_FALSE(capture.pendingCloseRequest());

    events.dispatch(bridge::kCloseRequestedEvent);
    events.dispatch(bridge::kCloseRequestedEvent);
    EXPECT_TRUE(capture.pendingCloseRequest());

    int handled = 0;
    capture.bindHandler([&] { ++handled; });
    EXPECT_EQ(handled, 1) << "two early requests are one pending request";
    EXPECT_FALSE(capture.pendingCloseRequest());

    events.dispatch(bridge::kCloseRequestedEvent);
    EXPECT_EQ(handled, 2);
    EXPECT_FALSE(capture.pendingCloseRequest());
}

TEST(EarlyCloseCapture, BindingWithoutAnEarlyRequestWaitsForOne) {
    bridge::WorkbenchEvents events;
    EarlyCloseCapture capture(events);
    int handled = 0;
    capture.bindHandler([&] { ++handled; });
    EXPECT_EQ(handled, 0);
    events.dispatch(bridge::kCloseRequestedEvent);
    EXPECT_EQ(handled, 1);
}

TEST(EarlyCloseCapture, FallsSilentOnceGone) {
    bridge::WorkbenchEvents events;
    int handled = 0;
    {
        EarlyCloseCapture capture(events);
        capture.bindHandler([&] { ++handled; });
    }
    events.dispatch(bridge::kCloseRequestedEvent);
    EXPECT_EQ(handled, 0);
}

TEST(CloseFlow, RequestsWhileAClosePendsJoinIt) {
    PendingHost host;
    std::vector<QString> errors;
    CloseFlow flow(host, [&](const QString& message) { errors.push_back(message); });

    flow.request();
    flow.request();
    flow.request();
    EXPECT_EQ(host.invoked, std::vector<std::string>{"zarev_finish_close"});
    EXPECT_TRUE(flow.inProgress());

    host.finish(bridge::CommandOutcome::success(nullptr));
    EXPECT_FALSE(flow.inProgress());
    EXPECT_TRUE(errors.empty());
}

TEST(CloseFlow, AFailureIsShownAndTheNextRequestTriesAgain) {
    PendingHost host;
    std::vector<QString> errors;
    CloseFlow flow(host, [&](const QString& message) { errors.push_back(message); });

    flow.request();
    host.finish(bridge::CommandOutcome::failure("Could not close Zarev Viewer: no window"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Could not close Zarev Viewer safely: Could not close Zarev Viewer: no window");

    flow.request();
    EXPECT_EQ(host.invoked.size(), 2u);
}

TEST(CloseFlow, AnAnswerAfterTheFlowIsGoneIsDropped) {
    PendingHost host;
    int errors = 0;
    {
        CloseFlow flow(host, [&](const QString&) { ++errors; });
        flow.request();
    }
    host.finish(bridge::CommandOutcome::failure("late"));
    EXPECT_EQ(errors, 0);
}

}  // namespace
}  // namespace zarev::wb
