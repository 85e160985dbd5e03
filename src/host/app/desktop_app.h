#pragma once
// The desktop application: window "main" with the Workbench inside, the command
// dispatcher behind it and the event loop.

#include "host/app/app_config.h"
#include "host/app/workbench_loader.h"

#include <string>

namespace zarev::host {

// Registers the embedded fonts and makes Lato the application font.
void installApplicationFonts();

// The Host's URL opener: hands an https link with a host to the user's browser.
bool openHttpsUrlInBrowser(const std::string& url);

// Creates the Host's shared state, the dispatcher and window "main", loads the
// Workbench into it, shows it and runs the event loop until the last window is
// gone. Needs a QApplication. Returns the event loop's exit code; a failing loop
// prints "error while running Zarev Viewer".
int runDesktopApp(const AppConfig& config, WorkbenchLoader& loader);

}  // namespace zarev::host
