#pragma once
// Small app-state envelopes for storage tests.

#include <string>
#include <vector>

namespace zarev::test {

// An envelope with one workspace per id, each with a minimal snapshot.
inline std::string envelope(const std::vector<int>& ids = {1}, int active = 1, const std::string& extra = "") {
    std::string text = "{\"appVersion\":4,\"activeWorkspaceId\":" + std::to_string(active) + ",\"workspaces\":[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ",";
        text += "{\"id\":" + std::to_string(ids[i]) + ",\"title\":\"Workspace " + std::to_string(ids[i]) +
                "\",\"snapshot\":\"{\\\"version\\\":5,\\\"transactions\\\":[]}\"}";
    }
    text += "]" + extra + "}";
    return text;
}

}  // namespace zarev::test
