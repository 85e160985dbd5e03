#pragma once
// Importing a parsed transaction CSV into the workspace.
//
// The pipeline is the same for the mapping dialog, a dropped file and the
// command line:
//
//   file size check     checkCsvImportFileSize
//   parse (worker)      parseCsvWithWorker (workbench/import/csv_worker.h)
//   row limits          checkParsedCsvImport
//   pending import      createPendingCsvImport (detects the column mapping)
//   mapping             readCsvMappingSelection (dialog) or the detected one
//   preview             analyzeParsedCsvImport: candidates, merge plan, counts
//   import              importParsedCsv: dataset, labels, merge plan, layout
//
// `importCsvRows` runs the last four steps at once for callers without a
// dialog. Nothing changes the workspace before the import itself; the import
// neither commits nor redraws (the caller commits with an undo step).

#include "workbench/core/app_error.h"
#include "workbench/core/ordered_map.h"
#include "workbench/core/project_records.h"
#include "workbench/core/state.h"
#include "workbench/core/transaction_record.h"
#include "workbench/domain/transaction_merge.h"
#include "workbench/features/csv_mapping.h"
#include "workbench/graph/graph_rebuild.h"
#include "workbench/import/csv_parser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarev::wb {

class Scheduler;

inline constexpr std::string_view CSV_IMPORT_MODE_REPLACE = "replace";
inline constexpr std::string_view CSV_IMPORT_MODE_APPEND = "append";
inline constexpr std::string_view CSV_IMPORT_SOURCE_KIND = "source-csv";

// Status contexts and the fallbacks of failures without a code or message.
inline constexpr std::string_view CSV_PARSE_ERROR_CONTEXT = "Import parse error";
inline constexpr std::string_view CSV_PARSE_ERROR_FALLBACK_MESSAGE = "CSV parsing failed.";
inline constexpr std::string_view CSV_IMPORT_ERROR_CONTEXT = "Import error";
inline constexpr std::string_view CSV_IMPORT_ERROR_FALLBACK_MESSAGE = "CSV import failed.";
inline constexpr std::string_view CSV_IMPORT_CANCELED_STATUS = "Import canceled.";
inline constexpr std::string_view CSV_IMPORT_PREVIEW_READY = "Import preview ready.";

// "Parsing {file}...", "Mapping ready for {file}.".
std::string csvParsingStatus(std::string_view fileName);
std::string csvMappingReadyStatus(std::string_view fileName);

// ---- File stage ----

// CSV_TOO_LARGE above CSV_IMPORT_MAX_BYTES.
void checkCsvImportFileSize(std::uint64_t bytes);
// CSV_EMPTY without headers or rows; CSV_TOO_MANY_ROWS above CSV_IMPORT_MAX_ROWS.
void checkParsedCsvImport(const CsvParseResult& parsed);

// A parsed file waiting for its mapping (`state.ui.pendingCsvImport`).
struct PendingCsvImport {
    std::string mode = std::string(CSV_IMPORT_MODE_REPLACE);
    std::string fileName;
    std::string sourcePath;  // the stored copy's investigation-relative path, or empty
    CsvParseResult parsed;
    std::vector<std::string> headers;
    CsvColumnMapping mapping;  // detected
};

// Detects the mapping of `parsed`.
std::shared_ptr<PendingCsvImport> createPendingCsvImport(std::string_view mode, std::string_view fileName,
                                                         std::string_view sourcePath, CsvParseResult parsed);

// ---- Preview ----

struct CsvImportStats {
    std::int64_t rowsTotal = 0;
    std::int64_t rowsValid = 0;
    std::int64_t rowsSkipped = 0;
    std::int64_t rowsDuplicateExisting = 0;
    std::int64_t rowsDuplicateInFile = 0;
    std::int64_t rowsConflicting = 0;
    std::int64_t rowsRestored = 0;
    std::int64_t rowsNew = 0;
    std::int64_t labelsNew = 0;
    std::int64_t labelsExisting = 0;
    std::int64_t uniqueAddresses = 0;
    std::int64_t uniquePairs = 0;

    bool operator==(const CsvImportStats&) const = default;
};

// A label column value that no store resolves yet: its label key and text.
struct CsvImportLabel {
    std::string key;
    std::string label;
};

// What an import would do (`state.ui.pendingCsvImportPreview`). The plan
// points at `candidates` and at the workspace's transactions as they were:
// a preview is good only until the workspace changes, and it is not copied.
struct PendingCsvImportPreview {
    PendingCsvImportPreview() = default;
    PendingCsvImportPreview(const PendingCsvImportPreview&) = delete;
    PendingCsvImportPreview& operator=(const PendingCsvImportPreview&) = delete;

    std::string mode;
    CsvColumnMapping mapping;
    bool ownFormat = false;
    CsvImportStats stats;
    std::string summary;
    OrderedMap<std::string, std::int64_t> tokenCounts;  // token -> valid rows
    std::vector<CsvImportLabel> labels;                 // every new label occurrence, in row order
    std::vector<TransactionRecord> candidates;          // valid rows, in row order
    std::vector<TransactionRecord> noExisting;          // the existing records of a replace import
    TransactionMergePlan plan;
    // A failed preview keeps only its message, for the dialog.
    bool failed = false;
    std::string errorMessage;
};

// The preview of importing `pending` with `mapping` (the detected mapping
// overlaid by the dialog's) into the workspace in `state`. Throws an AppError
// (CSV_IMPORT_EMPTY, CSV_MAPPING_INVALID).
std::shared_ptr<PendingCsvImportPreview> analyzeParsedCsvImport(const State& state, const PendingCsvImport& pending,
                                                                const CsvColumnMapping& mapping);

// The preview of a failure, for the dialog.
std::shared_ptr<PendingCsvImportPreview> failedCsvImportPreview(std::string message);

// The nine rows of the preview list: caption and value.
std::vector<std::pair<std::string, std::string>> csvImportPreviewRows(const CsvImportStats& stats);

// ---- Import ----

struct CsvImportHooks {
    // Clears timers of the cleared workspace (clearProjectData); may be null.
    Scheduler* scheduler = nullptr;
    // Replace mode: makes an empty workspace active with this title and
    // project file name (reusing the live one when it is empty) and calls
    // `done(openedNew)`, possibly later. Empty: the live workspace is reused.
    std::function<void(const std::string& title, const std::string& projectFileName, std::function<void(bool)> done)>
        prepareWorkspace;
    // Replace mode: the active workspace's new title. Empty: the active
    // record in state.workspaces takes it.
    std::function<void(const std::string& title)> setWorkspaceTitle;
    // The rebuild after the import: `rebuildGraph` with these hooks, keeping
    // node positions or laying the graph out anew, and recording an undo step
    // in its commit. Empty position and layout members take the graph
    // layer's own (restore, meaningful-position test, automatic layout,
    // persisting the positions).
    GraphRebuildHooks graph;
    // Replaces that rebuild when set.
    std::function<void(State& state, bool preservePositions)> rebuildGraph;
    // Fits the view to the graph (at most 100 per cent zoom).
    std::function<void(State& state)> fitViewToGraph;
    // Called once the preview accepts the import, before the workspace is
    // prepared or anything in the state changes; may be null.
    std::function<void(State& state)> beforeChanges;
};

struct CsvImportResult {
    std::string status;  // the sentence for the status line
    CsvImportStats stats;
    std::int64_t createdCount = 0;  // records added
    std::int64_t datasetId = 0;
    bool datasetAdded = false;
    bool openedNewWorkspace = false;
    bool preservedPositions = false;
    bool fittedView = false;
};

// Either the result or the error, with the status line of a failure
// ("Import error: <message>").
struct CsvImportOutcome {
    bool ok = false;
    CsvImportResult result;
    std::optional<AppError> error;
    std::string errorStatus;
};

// Performs the import: runs the preview again, refuses an import that adds
// nothing, prepares the workspace (replace mode), creates the dataset,
// applies new labels and the merge plan, recomputes the time bounds and lays
// the graph out. `done` runs once, after the workspace was prepared. A
// failure after the workspace changed leaves the changes made so far.
void importParsedCsv(State& state, const PendingCsvImport& pending, const CsvColumnMapping& mapping,
                     const CsvImportHooks& hooks, std::function<void(CsvImportOutcome)> done);

// The same for hooks that prepare the workspace at once (or none): the outcome
// is returned. A prepareWorkspace hook that answers later is an error here.
CsvImportOutcome importParsedCsvNow(State& state, const PendingCsvImport& pending, const CsvColumnMapping& mapping,
                                    const CsvImportHooks& hooks);

// `hooks` with every empty position and layout member filled with the graph
// layer's own.
GraphRebuildHooks withDefaultLayoutHooks(GraphRebuildHooks hooks);

// ---- One call for callers without a dialog ----

struct CsvImportRequest {
    std::string mode = std::string(CSV_IMPORT_MODE_REPLACE);
    std::string fileName;
    std::string sourcePath;
    // Network choice used for rows that name none ("" for none).
    std::string fallbackNetwork = std::string(CSV_MAPPING_DEFAULT_FALLBACK_NETWORK);
    // Replaces the detected mapping when given (its fallback is then its own).
    std::optional<CsvColumnMapping> mapping;
};

// Checks the row limits, detects the mapping, validates it and imports the
// rows into `state`. Failures of the mapping or the preview come back in the
// outcome like import failures.
CsvImportOutcome importCsvRows(State& state, CsvParseResult parsed, const CsvImportRequest& request,
                               const CsvImportHooks& hooks = {});

}  // namespace zarev::wb
