// The Qt scheduler runs timers and posts on the event loop, never inline.
#include "workbench/platform/qt_scheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

// Pumps the Qt event loop in slices of at most 10 ms until the predicate holds or the limit
// passes; it returns quietly on timeout, so each caller's own expectations must catch a wait that
// never finished.
void spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(QtScheduler, RunsTimersInDueOrderAndNeverACancelledOne) {
    QtScheduler scheduler;
    std::vector<std::string> ran;
    scheduler.schedule(60, [&] { ran.push_back("late"); });
    const TimerId cancelled = scheduler.schedule(10, [&] { ran.push_back("cancelled"); });
    scheduler.schedule(20, [&] { ran.push_back("early"); });
    scheduler.post([&] { ran.push_back("posted"); });
    EXPECT_TRUE(ran.empty()) << "nothing runs inside the call";
    // The first cancel finds the pending timer and reports true; a second cancel of the same id
    // finds nothing left and reports false.
    EXPECT_TRUE(scheduler.cancel(cancelled));
    EXPECT_FALSE(scheduler.cancel(cancelled));

    // Three entries are awaited; the cancelled timer would add a fourth, which the exact
    // comparison below rules out.
    spinUntil([&] { return ran.size() >= 3; });
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "early", "late"}));
    // Id 1 is taken to be the first timer scheduled, the late one, which has run by this point.
    EXPECT_FALSE(scheduler.cancel(1)) << "a timer that ran can no longer be cancelled";
}

TEST(QtScheduler, TellsTheTimeOfTheSystemClock) {
    QtScheduler scheduler;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t now = scheduler.now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, QDateTime::currentMSecsSinceEpoch());
}

TEST(QtScheduler, PendingWorkIsDroppedWithTheScheduler) {
    bool ran = false;
    {
        QtScheduler scheduler;
        scheduler.schedule(0, [&] { ran = true; });
        scheduler.post([&] { ran = true; });
    }
    // Two passes of the loop give both the zero-delay timer and the post a chance to run, had
    // either outlived its scheduler.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zarev::wb
