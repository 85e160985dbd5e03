/*
 * Turns a file's bytes into a pending CSV import in four steps: a size check, a parse on the
 * worker, the parsed-import checks, and, when a host and an investigation path exist, a copy of
 * the bytes stored as an investigation file. The stored file's relative path becomes the pending
 * import's sourcePath. Failures before the copy reach done as an outcome with error and
 * errorStatus, while a failed copy is only logged.
 */
#include "workbench/features/csv_file_import.h"

#include "workbench/io/stored_files.h"

#include <exception>
#include <utility>

namespace zarev::wb {

namespace {

CsvFileLoadOutcome parseFailure(const std::exception_ptr& error) {
    CsvFileLoadOutcome outcome;
    // Converts the caught exception into an AppError, passing CSV_PARSE_FAILED and the fallback
    // message, then formats its status line under CSV_PARSE_ERROR_CONTEXT.
    outcome.error = normalizeAppError(error, APP_ERROR_CODES.CSV_PARSE_FAILED, CSV_PARSE_ERROR_FALLBACK_MESSAGE);
    outcome.errorStatus = formatAppErrorStatus(*outcome.error, CSV_PARSE_ERROR_CONTEXT);
    return outcome;
}

}  // namespace

void loadCsvFileForImport(bridge::HostBridge* host, const State& state, std::string_view mode,
                          std::string_view fileName, std::string bytes, const CsvFileLoadOptions& options,
                          std::function<void(CsvFileLoadOutcome)> done) {
    try {
        checkCsvImportFileSize(bytes.size());
    } catch (...) {
        // An oversize file calls done directly, before any parse is started.
        done(parseFailure(std::current_exception()));
        return;
    }
    // The parse takes the text; the source copy needs the bytes afterwards.
    auto source = std::make_shared<std::string>(bytes);
    auto log = options.log;
    parseCsvWithWorker(
        std::move(bytes),
        [host, &state, mode = std::string(mode), fileName = std::string(fileName), source, log,
         done = std::move(done)](CsvParseReply reply) mutable {
            std::shared_ptr<PendingCsvImport> pending;
            try {
                if (!reply.ok) throw PlainError(reply.error, std::string(APP_ERROR_CODES.CSV_PARSE_FAILED));
                checkParsedCsvImport(reply.parsed);
                // The source path is left empty here and set by finish once the copy is stored or
                // skipped.
                pending = createPendingCsvImport(mode, fileName, "", std::move(reply.parsed));
            } catch (...) {
                done(parseFailure(std::current_exception()));
                return;
            }
            auto finish = [pending, done](std::string sourcePath) {
                pending->sourcePath = std::move(sourcePath);
                CsvFileLoadOutcome outcome;
                outcome.pending = pending;
                done(std::move(outcome));
            };
            // Without a host or an open investigation, the import finishes with an empty source
            // path.
            if (host == nullptr || state.io.investigationPath.empty()) {
                finish({});
                return;
            }
            storeBytesInInvestigationFile(host, state, std::move(*source), fileName, CSV_IMPORT_SOURCE_KIND,
                                          [finish, log](HostResult<StoredInvestigationFile> stored) {
                                              if (stored.failed() && log) log(stored.error);
                                              // A failed store still finishes the import, with an
                                              // empty path when no value came back.
                                              finish(stored.value ? stored.value->relativePath : std::string());
                                          });
        },
        options.postToCaller, options.worker);
}

}  // namespace zarev::wb
