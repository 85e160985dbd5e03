#pragma once
// The two investigation contents the crash saver alternates between. They differ
// in size and in every workspace title, so a mix of the two is never either.

#include <string>

namespace zarev::test {

inline std::string crashContent(char tag) {
    const int workspaces = tag == 'A' ? 40 : 55;
    std::string text = "{\"appVersion\":4,\"activeWorkspaceId\":1,\"workspaces\":[";
    for (int id = 1; id <= workspaces; ++id) {
        if (id > 1) text += ",";
        text += "{\"id\":" + std::to_string(id) + ",\"title\":\"" + std::string(2000, tag) +
                "\",\"snapshot\":\"{\\\"version\\\":5,\\\"transactions\\\":[]}\"}";
    }
    return text + "]}";
}

}  // namespace zarev::test
