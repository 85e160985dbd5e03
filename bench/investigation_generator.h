#pragma once
// Investigation files of a chosen size for the open, save and content check
// benchmarks: an app-state envelope whose workspaces carry full project
// snapshots (version 5) with realistic transaction records, labels, node
// positions and a small attribution evidence package.

#include <cstddef>
#include <string>

namespace zarev::bench {

// A valid investigation file of at most `targetBytes` bytes (and close to it).
// The same size always gives the same text.
std::string generateInvestigationFile(std::size_t targetBytes);

// A file of about 99 MiB, just under the 100 MiB limit; generated on first use.
const std::string& cachedInvestigationFile();

}  // namespace zarev::bench
