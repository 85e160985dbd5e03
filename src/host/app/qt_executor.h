#pragma once
// Executor on Qt: the GUI thread's event loop and the global thread pool.

#include "host/commands/executor.h"

namespace zarev::host {

class QtExecutor : public Executor {
public:
    void postToMain(std::function<void()> task) override;
    void runOnWorker(std::function<void()> task) override;
};

}  // namespace zarev::host
