#pragma once
// `zarev-viewer --import-csv FILE --investigation DIR [--append] [--network KEY]`:
// imports one CSV file into an investigation without opening a window, through
// the same host commands and the same import pipeline as the app, then saves.
// Prints one JSON object: {"status": ..., "stats": {...}} on success (exit 0),
// {"error": ..., "code": ...} on any failure (exit 1).

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zarev {

struct HeadlessImportRequest {
    std::string csvPath;
    std::string investigationPath;
    bool append = false;
    std::string network = "bitcoin";
};

// True when the arguments ask for the headless import.
bool wantsHeadlessImport(const std::vector<std::string>& args);

// The request the arguments describe, or the sentence saying what is wrong.
struct HeadlessImportArgs {
    std::optional<HeadlessImportRequest> request;
    std::string error;
};
HeadlessImportArgs parseHeadlessImportArgs(const std::vector<std::string>& args);

// Runs the import; needs a running QCoreApplication. Returns the exit code.
// `finished`, when given, is called with that code once the answer is written
// and flushed, while the loaded investigation is still in memory: a caller
// that ends the process there skips tearing it down.
int runHeadlessImport(const std::vector<std::string>& args, std::ostream& out,
                      const std::function<void(int)>& finished = {});

}  // namespace zarev
