#pragma once
// An Executor for tests: "main" tasks wait in a queue until the test drains it on
// its own thread; worker tasks run on real threads.

#include "host/commands/executor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zarev::test {

class ManualExecutor : public host::Executor {
public:
    ~ManualExecutor() override {
        for (auto& t : workers_) t.join();
    }

    void postToMain(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            main_.push_back(std::move(task));
        }
        cv_.notify_all();
    }

    void runOnWorker(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        workers_.emplace_back(std::move(task));
    }

    // Runs queued main tasks until `done` holds, waiting up to 10 s for workers.
    template <typename Pred>
    bool runUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                if (!cv_.wait_until(lock, deadline, [&] { return !main_.empty(); })) return false;
                task = std::move(main_.front());
                main_.pop_front();
            }
            task();
        }
        return true;
    }

    std::size_t pendingMainTasks() {
        std::lock_guard lock(mutex_);
        return main_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> main_;
    std::vector<std::thread> workers_;
};

}  // namespace zarev::test
