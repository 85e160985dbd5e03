// Virtual time: timers run at their due time in order, posts before timers,
// cancelled timers never.
#include "workbench/core/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

// The clock starts at 1000. Timers due at the same moment run in the order they were scheduled.
// The negative delay runs at 1000, as if it were zero.
TEST(ManualScheduler, RunsDueTimersInOrderAtTheirOwnTime) {
    ManualScheduler scheduler(1000);
    std::vector<std::string> ran;
    const auto record = [&](std::string name) {
        // The name is captured by value, and now() is read when the task runs, so each entry
        // records the virtual time at which it ran.
        return [&, name] { ran.push_back(name + "@" + std::to_string(scheduler.now())); };
    };
    scheduler.schedule(300, record("c"));
    scheduler.schedule(100, record("a"));
    scheduler.schedule(100, record("b"));  // same moment: scheduling order
    scheduler.schedule(-5, record("now"));
    scheduler.schedule(500, record("late"));

    EXPECT_TRUE(ran.empty()) << "nothing runs before the clock moves";
    // advance(300) runs everything due up to and including 1300, so "c" runs. "late", due at 1500,
    // stays as the one pending timer.
    scheduler.advance(300);
    EXPECT_EQ(ran, (std::vector<std::string>{"now@1000", "a@1100", "b@1100", "c@1300"}));
    EXPECT_EQ(scheduler.now(), 1300);
    EXPECT_EQ(scheduler.pendingTimers(), 1u);
}

// The scheduler starts at 0. Delays are measured from the time of scheduling: the inner 50
// scheduled at 100 runs at 150 within the same advance, while the inner 500 is due at 600, past
// 200.
TEST(ManualScheduler, TasksScheduledByTasksRunWhenTheyAreDue) {
    ManualScheduler scheduler;
    std::vector<std::string> ran;
    scheduler.schedule(100, [&] {
        ran.push_back("first@" + std::to_string(scheduler.now()));
        scheduler.post([&] { ran.push_back("posted@" + std::to_string(scheduler.now())); });
        scheduler.schedule(50, [&] { ran.push_back("second@" + std::to_string(scheduler.now())); });
        scheduler.schedule(500, [&] { ran.push_back("too late"); });
    });
    scheduler.advance(200);
    // The post made inside the 100 ms timer runs straight after it, still at 100, before the timer
    // due at 150.
    EXPECT_EQ(ran, (std::vector<std::string>{"first@100", "posted@100", "second@150"}));
    EXPECT_EQ(scheduler.now(), 200);
}

TEST(ManualScheduler, PostsRunBeforeDueTimersAndCancelledTimersNever) {
    ManualScheduler scheduler;
    std::vector<std::string> ran;
    const TimerId cancelled = scheduler.schedule(10, [&] { ran.push_back("cancelled"); });
    scheduler.schedule(0, [&] { ran.push_back("timer"); });
    scheduler.post([&] { ran.push_back("post"); });
    // cancel reports true only the first time. Id 0 never names a timer.
    EXPECT_TRUE(scheduler.cancel(cancelled));
    EXPECT_FALSE(scheduler.cancel(cancelled));
    EXPECT_FALSE(scheduler.cancel(0));

    // runPosted runs only posted work. The zero-delay timer waits for advance.
    scheduler.runPosted();
    EXPECT_EQ(ran, (std::vector<std::string>{"post"}));
    scheduler.advance(10);
    EXPECT_EQ(ran, (std::vector<std::string>{"post", "timer"}));
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

}  // namespace
}  // namespace zarev::wb
