#pragma once
// The operations the Host performs on window "main", and the two window modes
// built from them. The Qt main window implements WindowOps; the host console has
// no window and implements them as nothing.

#include <optional>
#include <string>

namespace zarev::host {

inline constexpr int kLauncherWidth = 1024;
inline constexpr int kLauncherHeight = 720;
inline constexpr int kWorkspaceWidth = 1280;
inline constexpr int kWorkspaceHeight = 860;
inline constexpr int kMinimumWidth = 1024;
inline constexpr int kMinimumHeight = 680;

class WindowOps {
public:
    virtual ~WindowOps() = default;
    // Each operation may fail; the window modes ignore failures, so these report nothing.
    virtual void resetZoom() = 0;
    virtual void leaveFullScreen() = 0;
    virtual void unmaximize() = 0;
    virtual void setResizable(bool resizable) = 0;
    virtual void removeMaximumSize() = 0;
    virtual void setMinimumSize(int width, int height) = 0;
    virtual void setSize(int width, int height) = 0;
    virtual void center() = 0;
    virtual void maximize() = 0;
    // Destroys the window without raising another close request. Returns the
    // platform's error text when that failed.
    virtual std::optional<std::string> destroy() = 0;
};

// The investigation launcher: a fixed-size centered window.
void enterInvestigationLauncherWindow(WindowOps& window);
// An open investigation: maximized, restoring to 1280 x 860 centered.
void enterWorkspaceWindow(WindowOps& window);

}  // namespace zarev::host
