/*
 * Runs timers and posted tasks in virtual time. Timers sit in timers_ ordered by due time and then
 * id, and dueById_ gives cancel the due time it needs to rebuild a key. advance drains the posted
 * queue first, then runs each due timer in that order.
 */
#include "workbench/core/scheduler.h"

#include <algorithm>

namespace zarev::wb {

TimerId ManualScheduler::schedule(std::int64_t delayMs, Task task) {
    const TimerId id = nextId_++;
    const std::int64_t due = now_ + std::max<std::int64_t>(delayMs, 0);
    timers_.emplace(Key{due, id}, std::move(task));
    dueById_.emplace(id, due);
    return id;
}

bool ManualScheduler::cancel(TimerId id) {
    auto it = dueById_.find(id);
    if (it == dueById_.end()) return false;
    timers_.erase(Key{it->second, id});
    dueById_.erase(it);
    return true;
}

void ManualScheduler::post(Task task) { posted_.push_back(std::move(task)); }

void ManualScheduler::runPosted() {
    while (!posted_.empty()) {
        Task task = std::move(posted_.front());
        posted_.pop_front();
        task();
    }
}

void ManualScheduler::advance(std::int64_t ms) {
    const std::int64_t target = now_ + std::max<std::int64_t>(ms, 0);
    runPosted();
    while (!timers_.empty() && timers_.begin()->first.due <= target) {
        auto first = timers_.begin();
        // Each task sees now() at its own due time. From 100, advance(50) runs a timer due at 120
        // with now() at 120, and a 10 ms timer that task sets then runs at 130 in the same
        // advance.
        now_ = first->first.due;
        Task task = std::move(first->second);
        dueById_.erase(first->first.id);
        timers_.erase(first);
        task();
        runPosted();
    }
    now_ = target;
}

}  // namespace zarev::wb
