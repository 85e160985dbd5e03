/*
 * Implements Scheduler on Qt. Each task gets its own single-shot QTimer, kept in an id map until
 * it fires or is cancelled; posted tasks run through a queued invocation.
 */
#include "workbench/platform/qt_scheduler.h"

#include <QDateTime>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace zarev::wb {

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) {}

QtScheduler::~QtScheduler() {
    for (auto& [id, timer] : timers_) delete timer;
}

std::int64_t QtScheduler::now() const { return QDateTime::currentMSecsSinceEpoch(); }

TimerId QtScheduler::schedule(std::int64_t delayMs, Task task) {
    const TimerId id = nextId_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // Short delays are debounce and animation steps: keep them exact.
    timer->setTimerType(Qt::PreciseTimer);
    // QTimer takes an int of milliseconds: negative delays run as 0 and larger ones are capped at
    // INT_MAX.
    const auto delay = std::clamp<std::int64_t>(delayMs, 0, std::numeric_limits<int>::max());
    connect(timer, &QTimer::timeout, this, [this, id, task = std::move(task)] {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        // The entry is removed before the task runs, so the task may schedule or cancel freely and
        // a later cancel of this id returns false.
        it->second->deleteLater();
        timers_.erase(it);
        task();
    });
    timers_.emplace(id, timer);
    timer->start(static_cast<int>(delay));
    return id;
}

bool QtScheduler::cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
    return true;
}

void QtScheduler::post(Task task) { QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection); }

}  // namespace zarev::wb
