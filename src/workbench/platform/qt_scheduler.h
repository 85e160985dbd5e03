#pragma once
// The Workbench's Scheduler on the Qt event loop: single-shot timers, queued
// calls and the system clock.

#include "workbench/core/scheduler.h"

#include <QObject>

#include <unordered_map>

class QTimer;

namespace zarev::wb {

class QtScheduler : public QObject, public Scheduler {
    Q_OBJECT

public:
    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;

    std::int64_t now() const override;
    TimerId schedule(std::int64_t delayMs, Task task) override;
    bool cancel(TimerId id) override;
    void post(Task task) override;

private:
    TimerId nextId_ = 1;
    std::unordered_map<TimerId, QTimer*> timers_;
};

}  // namespace zarev::wb
