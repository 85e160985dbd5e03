#pragma once
// Where host commands run: "main" commands one at a time on the GUI thread,
// "worker" commands on the thread pool. The app backs this with Qt's event loop
// and QThreadPool; tests drive it by hand.

#include <functional>

namespace zarev::host {

class Executor {
public:
    virtual ~Executor() = default;
    // Queues `task` to run later on the GUI thread, after the tasks queued before it.
    virtual void postToMain(std::function<void()> task) = 0;
    // Runs `task` on a pool thread.
    virtual void runOnWorker(std::function<void()> task) = 0;
};

}  // namespace zarev::host
