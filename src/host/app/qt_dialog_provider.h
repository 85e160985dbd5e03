#pragma once
// The system file and folder dialogs. Called from pool threads; each dialog is
// shown on the GUI thread while the calling thread waits.

#include "host/commands/dialog_provider.h"

class QWidget;

namespace zarev::host {

class QtDialogProvider : public DialogProvider {
public:
    // `parent` (may be null) is the window the dialogs belong to; it must outlive the provider.
    explicit QtDialogProvider(QWidget* parent = nullptr) : parent_(parent) {}

    std::optional<std::string> chooseFolder(const std::string& title) override;
    std::optional<std::string> saveFile(const FileDialogRequest& request) override;
    std::optional<std::string> openFile(const FileDialogRequest& request) override;

private:
    QWidget* parent_;
};

}  // namespace zarev::host
