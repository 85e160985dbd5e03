/*
 * Puts the window into one of two modes by a fixed sequence of WindowOps calls; both first undo
 * zoom, full screen and maximize, so sizing starts from a normal window.
 */
#include "host/commands/window_ops.h"

namespace zarev::host {

void enterInvestigationLauncherWindow(WindowOps& window) {
    window.resetZoom();
    window.leaveFullScreen();
    window.unmaximize();
    window.setResizable(true);
    window.removeMaximumSize();
    window.setMinimumSize(kMinimumWidth, kMinimumHeight);
    window.setSize(kLauncherWidth, kLauncherHeight);
    window.center();
}

void enterWorkspaceWindow(WindowOps& window) {
    window.resetZoom();
    window.leaveFullScreen();
    window.unmaximize();
    window.removeMaximumSize();
    window.setMinimumSize(kMinimumWidth, kMinimumHeight);
    window.setResizable(true);
    window.setSize(kWorkspaceWidth, kWorkspaceHeight);
    window.center();
    // Size and centering come before maximize, so they set the geometry the window restores to.
    window.maximize();
}

}  // namespace zarev::host
