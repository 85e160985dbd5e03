#pragma once
// The system dialogs that worker commands show. Called from a pool thread; an
// implementation shows the dialog on the GUI thread and blocks until the user
// answers. Tests and the host console replace it with a scripted one.

#include <optional>
#include <stdexcept>
#include <string>

namespace zarev::host {

// The dialog itself could not be shown (not a cancel).
class DialogFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FileDialogRequest {
    std::string title;
    std::string startFolder;  // empty: no start folder
    std::string fileName;     // proposed name (save dialogs)
    std::string filterName;   // "CSV", "PNG", ...; empty: no filter
    std::string extension;    // "csv", "png", "zip", ...
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // Each returns the chosen path, std::nullopt when the user cancelled, and
    // throws DialogFailure when no dialog could be shown.
    virtual std::optional<std::string> chooseFolder(const std::string& title) = 0;
    virtual std::optional<std::string> saveFile(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> openFile(const FileDialogRequest& request) = 0;
};

}  // namespace zarev::host
