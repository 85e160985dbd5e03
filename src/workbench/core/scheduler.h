#pragma once
// Time for the Workbench model: the current time, timers and "later on the
// event loop". The app runs on a Qt-backed scheduler; tests drive a
// ManualScheduler in virtual time, so every debounce, lifetime and autosave rule
// runs deterministically.

#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <utility>

namespace zarev::wb {

// Names a scheduled timer. 0 never names one, so a field holding a TimerId
// reads 0 when nothing is scheduled.
using TimerId = std::uint64_t;

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 UTC.
    virtual std::int64_t now() const = 0;
};

class Scheduler : public Clock {
public:
    using Task = std::function<void()>;

    // Runs `task` once, `delayMs` milliseconds from now (a negative delay counts
    // as 0), always from the event loop, never from inside this call.
    virtual TimerId schedule(std::int64_t delayMs, Task task) = 0;

    // Stops a timer that has not run yet; false when `id` names no such timer.
    virtual bool cancel(TimerId id) = 0;

    // Runs `task` later on the event loop, once the work in progress is done.
    virtual void post(Task task) = 0;
};

// Virtual time for tests. Nothing runs until the test advances the clock.
class ManualScheduler : public Scheduler {
public:
    explicit ManualScheduler(std::int64_t startMs = 0) : now_(startMs) {}

    std::int64_t now() const override { return now_; }
    TimerId schedule(std::int64_t delayMs, Task task) override;
    bool cancel(TimerId id) override;
    void post(Task task) override;

    // Moves the clock `ms` forward. Posted tasks run first; then each timer due
    // by the new time runs at its own due time, earliest first, timers due at the
    // same moment in the order they were scheduled. Timers and posts created by a
    // running task take part as soon as they are due.
    void advance(std::int64_t ms);

    // Runs the posted tasks (and those they post) without moving the clock.
    void runPosted();

    // Timers scheduled and not yet run or cancelled.
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    struct Key {
        std::int64_t due;
        TimerId id;
        bool operator<(const Key& other) const {
            return due != other.due ? due < other.due : id < other.id;
        }
    };

    std::int64_t now_;
    TimerId nextId_ = 1;
    std::map<Key, Task> timers_;
    std::map<TimerId, std::int64_t> dueById_;
    std::deque<Task> posted_;
};

}  // namespace zarev::wb
