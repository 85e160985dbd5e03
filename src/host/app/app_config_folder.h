#pragma once
// The per-user configuration folder the platform assigns to the application.

#include <filesystem>

namespace zarev::host {

// Throws HostError "Could not resolve app config folder: ..." when there is none.
std::filesystem::path resolveAppConfigFolder();

}  // namespace zarev::host
