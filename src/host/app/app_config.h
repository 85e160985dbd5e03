#pragma once
// The configuration the build fixes: product, window, updater and documentation.

#include <string>

namespace zarev::host {

struct AppConfig {
    std::string productName;
    // Reverse-domain identifier; it also names the per-user configuration folder.
    std::string identifier;
    std::string version;
    std::string windowLabel;
    std::string windowTitle;
    int initialWidth = 0;
    int initialHeight = 0;
    int minimumWidth = 0;
    int minimumHeight = 0;
    bool decorations = true;
    std::string updateEndpoint;
    std::string documentationUrl;
};

// Builds and checks the configuration; throws std::runtime_error when it is unusable.
AppConfig buildAppConfig();

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
// Stops the process with "unable to create thread with 8MiB stack" when that
// thread cannot be created, and when the configuration cannot be built.
AppConfig buildAppConfigOnLargeStack();

}  // namespace zarev::host
