/*
 * Each override appends one string naming the call, with arguments in a fixed form such as
 * "setResizable true" or "setSize 800x600", so a test can compare the whole calls vector with an
 * expected sequence. destroy() also returns destroyError, so a test chooses what window
 * destruction reports.
 */
#pragma once
// A WindowOps that records every call, for checking window sequences.

#include "host/commands/window_ops.h"

#include <string>
#include <vector>

namespace zarev::test {

class RecordingWindow : public host::WindowOps {
public:
    void resetZoom() override { calls.push_back("resetZoom"); }
    void leaveFullScreen() override { calls.push_back("leaveFullScreen"); }
    void unmaximize() override { calls.push_back("unmaximize"); }
    void setResizable(bool r) override { calls.push_back(std::string("setResizable ") + (r ? "true" : "false")); }
    void removeMaximumSize() override { calls.push_back("removeMaximumSize"); }
    void setMinimumSize(int w, int h) override { calls.push_back("setMinimumSize " + size(w, h)); }
    void setSize(int w, int h) override { calls.push_back("setSize " + size(w, h)); }
    void center() override { calls.push_back("center"); }
    void maximize() override { calls.push_back("maximize"); }
    std::optional<std::string> destroy() override {
        calls.push_back("destroy");
        return destroyError;
    }

    std::vector<std::string> calls;
    // Left empty unless a test sets it; destroy() returns it unchanged every time.
    std::optional<std::string> destroyError;

private:
    static std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }
};

}  // namespace zarev::test
