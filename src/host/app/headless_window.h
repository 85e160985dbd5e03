#pragma once
// The window operations of a run without a window (the host console, the
// headless import): the window modes do nothing, and destroying the window
// only ends the run.

#include "host/commands/window_ops.h"

#include <optional>
#include <string>

namespace zarev::host {

class HeadlessWindow : public WindowOps {
public:
    void resetZoom() override {}
    void leaveFullScreen() override {}
    void unmaximize() override {}
    void setResizable(bool) override {}
    void removeMaximumSize() override {}
    void setMinimumSize(int, int) override {}
    void setSize(int, int) override {}
    void center() override {}
    void maximize() override {}
    std::optional<std::string> destroy() override {
        destroyed = true;
        return std::nullopt;
    }
    bool destroyed = false;
};

}  // namespace zarev::host
