#pragma once
// From a chosen or dropped file to a pending CSV import: the size check, the
// parse on a background worker, the row limits, the detected mapping and the
// copy of the file into the open investigation's source files. What follows
// is the mapping dialog (or, without one, importParsedCsv at once).
//
// The caller reports csvParsingStatus(file) before and, on success,
// csvMappingReadyStatus(file) once the dialog is open; a failure comes back
// with its status line under "Import parse error".

#include "host/commands/bridge.h"
#include "workbench/core/app_error.h"
#include "workbench/core/state.h"
#include "workbench/features/csv_import.h"
#include "workbench/import/csv_worker.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

struct CsvFileLoadOutcome {
    std::shared_ptr<PendingCsvImport> pending;  // null on failure
    std::optional<AppError> error;
    std::string errorStatus;  // "Import parse error: <message>"
};

struct CsvFileLoadOptions {
    CsvWorkerOptions worker;
    // Runs the continuation on the caller's event loop, from any thread;
    // empty: on the worker thread.
    PostToCaller postToCaller;
    // Failures of the source copy, which never stop the import.
    std::function<void(std::string_view message)> log;
};

// Checks, parses and prepares `bytes` (the file's content) for the mapping.
// The source copy is stored as "source-csv" through `host` when an
// investigation is open; `done` runs once, on the caller's event loop.
// `state` must outlive the call.
void loadCsvFileForImport(bridge::HostBridge* host, const State& state, std::string_view mode,
                          std::string_view fileName, std::string bytes, const CsvFileLoadOptions& options,
                          std::function<void(CsvFileLoadOutcome)> done);

}  // namespace zarev::wb
