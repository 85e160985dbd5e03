#pragma once
// A DialogProvider that answers from a script instead of showing anything: the
// host console and the tests use it.

#include "host/commands/dialog_provider.h"

#include <mutex>
#include <vector>

namespace zarev::host {

class ScriptedDialogProvider : public DialogProvider {
public:
    struct Shown {
        std::string kind;  // "folder", "save" or "open"
        FileDialogRequest request;
    };

    // The next dialogs answer with `path`, or cancel when it is nullopt.
    void answerWith(std::optional<std::string> path) {
        std::lock_guard lock(mutex_);
        available_ = true;
        answer_ = std::move(path);
    }
    // The next dialogs fail to show, with `reason` as the failure text.
    void failWith(std::string reason) {
        std::lock_guard lock(mutex_);
        available_ = false;
        failure_ = std::move(reason);
    }

    std::optional<std::string> chooseFolder(const std::string& title) override {
        return show("folder", FileDialogRequest{title, {}, {}, {}, {}});
    }
    std::optional<std::string> saveFile(const FileDialogRequest& request) override { return show("save", request); }
    std::optional<std::string> openFile(const FileDialogRequest& request) override { return show("open", request); }

    std::vector<Shown> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::optional<std::string> show(const char* kind, const FileDialogRequest& request) {
        std::lock_guard lock(mutex_);
        if (!available_) throw DialogFailure(failure_);
        shown_.push_back({kind, request});
        return answer_;
    }

    mutable std::mutex mutex_;
    bool available_ = false;
    std::string failure_ = "no dialog can be shown";
    std::optional<std::string> answer_;
    std::vector<Shown> shown_;
};

}  // namespace zarev::host
