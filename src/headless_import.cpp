/*
 * Runs one CSV import into an investigation folder from the command line with no window, then
 * prints a single JSON line. runHeadlessImport parses the arguments and drives a HeadlessRun
 * through readCsv, openInvestigation, import and save in that order, stopping at the first
 * Failure. Each step starts asynchronous work and spins the Qt event loop in waitUntil until the
 * work's callback sets a flag. HeadlessRun records error statuses, so a failure reports the
 * message and code the workbench produced. The graph rebuild that follows opening is held back
 * until the import or the save first needs it.
 */
#include "headless_import.h"

#include "common/json_writer.h"
#include "host/app/app_config_folder.h"
#include "host/app/headless_window.h"
#include "host/app/qt_executor.h"
#include "host/commands/command_dispatcher.h"
#include "host/commands/scripted_dialog_provider.h"
#include "host/storage/investigation_file.h"
#include "workbench/core/app_error.h"
#include "workbench/core/state.h"
#include "workbench/features/csv_file_import.h"
#include "workbench/features/csv_import.h"
#include "workbench/features/csv_mapping.h"
#include "workbench/graph/graph_rebuild.h"
#include "workbench/io/investigation_session.h"
#include "workbench/platform/qt_scheduler.h"
#include "workbench/workspaces/workbench_context.h"
#include "workbench/workspaces/workspace_session.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <system_error>

namespace zarev {

namespace {

namespace fs = std::filesystem;
using namespace zarev::wb;

constexpr std::string_view kUsage =
    "Usage: zarev-viewer --import-csv FILE --investigation DIR [--append] [--network KEY]";

// One failed step: status is printed under "error" and code under "code".
struct Failure {
    std::string status;
    std::string code;
};

// Produces {"error": status, "code": code}.
std::string failureLine(const Failure& failure) {
    JsonWriter w;
    w.beginObject().key("error").string(failure.status).key("code").string(failure.code).endObject();
    return w.take();
}

// Writes the result status, then every counter under "stats" in a fixed key order.
std::string successLine(const CsvImportResult& result) {
    const CsvImportStats& s = result.stats;
    JsonWriter w;
    w.beginObject().key("status").string(result.status).key("stats").beginObject();
    w.key("rowsTotal").integer(s.rowsTotal);
    w.key("rowsValid").integer(s.rowsValid);
    w.key("rowsSkipped").integer(s.rowsSkipped);
    w.key("rowsDuplicateExisting").integer(s.rowsDuplicateExisting);
    w.key("rowsDuplicateInFile").integer(s.rowsDuplicateInFile);
    w.key("rowsConflicting").integer(s.rowsConflicting);
    w.key("rowsRestored").integer(s.rowsRestored);
    w.key("rowsNew").integer(s.rowsNew);
    w.key("labelsNew").integer(s.labelsNew);
    w.key("labelsExisting").integer(s.labelsExisting);
    w.key("uniqueAddresses").integer(s.uniqueAddresses);
    w.key("uniquePairs").integer(s.uniquePairs);
    w.endObject().endObject();
    return w.take();
}

// Runs the event loop until `done` is set.
void waitUntil(const bool& done) {
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The Host and the Workbench of one run, wired as in the app but without a
// window: the folder picker is answered by the run itself.
class HeadlessRun {
public:
    // Members are initialised in declaration order. So roots_, dialogs_, window_ and executor_
    // exist before dispatcher_ takes them, and state_ and scheduler_ exist before context_;
    // reordering the fields would hand over unbuilt objects.
    HeadlessRun()
        : dispatcher_(host::buildHostCommandTable(),
                      host::HostServices{roots_, dialogs_, window_, &host::resolveAppConfigFolder}, executor_),
          context_(state_, scheduler_) {
        // Any dialog a command tries to show fails with this message instead of waiting for an
        // answer, except where openInvestigation scripts a single answer.
        dialogs_.failWith("no dialog can be shown in a headless import");
        // Only error statuses are kept. lastError_ holds the latest one, with UNKNOWN when it
        // carries no code, and those starting with "Investigation save error" are also copied to
        // saveError_ so a later error cannot hide them.
        context_.setStatus = [this](std::string_view message, const StatusOptions& options) {
            const StatusTone tone = options.tone ? *options.tone : inferStatusTone(message);
            if (tone == StatusTone::Error) {
                lastError_.status = std::string(message);
                lastError_.code = options.code.empty() ? std::string(AppErrorCodes::UNKNOWN) : options.code;
                if (message.rfind("Investigation save error", 0) == 0) saveError_ = lastError_;
            }
        };
        context_.project.scheduler = &scheduler_;
        context_.undoHistory = false;  // nobody is there to undo
        context_.project.setStatus = [this](std::string_view message) { context_.setStatus(message, {}); };
        // While deferLoadRebuild_ is set, the rebuild after loading is only marked pending, and
        // completeDeferredRebuild runs it later.
        context_.project.afterLoad = [this](State& state, bool) {
            if (deferLoadRebuild_) {
                loadRebuildPending_ = true;
                return;
            }
            rebuildAfterLoad(state);
        };
        // workspaces_ must exist before session_, which takes a reference to it.
        // context_.investigation is set last, so it points at a complete session.
        workspaces_ = std::make_unique<WorkspaceSession>(context_);
        session_ = std::make_unique<InvestigationSession>(context_, *workspaces_, &dispatcher_, nullptr);
        context_.investigation = session_.get();
    }

    ~HeadlessRun() {
        // The context's pointer is cleared before the session is destroyed, and the session goes
        // before the workspace session it refers to.
        context_.investigation = nullptr;
        session_.reset();
        workspaces_.reset();
    }

    // The last error status, else `fallback`.
    Failure lastErrorOr(std::string fallback) const {
        // A status recorded by setStatus takes priority; the fallback gets the UNKNOWN code.
        if (!lastError_.status.empty()) return lastError_;
        return {std::move(fallback), std::string(AppErrorCodes::UNKNOWN)};
    }

    std::optional<Failure> openInvestigation(const fs::path& folder) {
        std::error_code ec;
        // Whether the folder itself exists decides below whether a failed parent pick ends the
        // run.
        const bool exists = fs::exists(folder, ec);
        if (!fs::exists(folder / host::kInvestigationFileName, ec)) {
            // A folder without an investigation is created inside an existing
            // parent folder only: the parent is authorised as if the analyst
            // had picked it.
            dialogs_.answerWith(folder.parent_path().string());
            bool answered = false;
            bridge::CommandOutcome outcome;
            // The command's dialog receives the scripted parent path. The callback runs from the
            // event loop that waitUntil spins, and failWith then restores refusal for any later
            // dialog.
            dispatcher_.invoke("zarev_pick_investigation_parent_folder", {}, [&](bridge::CommandOutcome result) {
                outcome = std::move(result);
                answered = true;
            });
            waitUntil(answered);
            dialogs_.failWith("no dialog can be shown in a headless import");
            // A failed pick is fatal only when the folder is missing too; a folder that exists but
            // holds no investigation file, such as an empty DIR, goes on to the open.
            if (!outcome.ok && !exists) return Failure{"Investigation create error: " + outcome.error, "UNKNOWN"};
        }
        bool finished = false;
        bool opened = false;
        // Nothing shows the opened graph: it is built once an import is
        // accepted, and a refused import never needs it.
        deferLoadRebuild_ = true;
        // The callback only sets flags; if afterLoad is called during the open, it marks the
        // rebuild pending instead of running it.
        session_->openOrCreateInvestigationAt(folder.string(), [&](bool ok) {
            opened = ok;
            finished = true;
        });
        waitUntil(finished);
        // The flag is cleared right after the open, so any later load rebuilds at once.
        deferLoadRebuild_ = false;
        if (!opened) return lastErrorOr("Investigation open error: the investigation could not be opened.");
        // An open that left recovered, never-saved changes awaiting a decision stops the run,
        // because nobody is there to decide.
        if (session_->isInvestigationRecoveryDecisionBlocking()) {
            return Failure{"Investigation open error: the investigation holds recovered changes that were never "
                           "saved. Open it in Zarev Viewer and decide about them first.",
                           "UNKNOWN"};
        }
        return std::nullopt;
    }

    std::optional<Failure> readCsv(const fs::path& file, std::string& bytes) {
        std::error_code ec;
        // A failing size query or a path that is not a regular file is reported as a parse failure
        // naming the path and the reason.
        const auto size = fs::file_size(file, ec);
        if (ec || !fs::is_regular_file(file, ec)) {
            return Failure{"Import parse error: Could not read " + file.string() + ": " +
                               (ec ? ec.message() : std::string("not a regular file")) + ".",
                           std::string(AppErrorCodes::CSV_PARSE_FAILED)};
        }
        try {
            // The size limit is checked before any byte is read. An AppError becomes a failure
            // that keeps its own code.
            checkCsvImportFileSize(size);
        } catch (const AppError& error) {
            return Failure{std::string(CSV_PARSE_ERROR_CONTEXT) + ": " + error.userMessage, error.code};
        }
        // Read in one piece into a buffer of the file's size; a file that
        // grew meanwhile is read to its end.
        std::ifstream in(file, std::ios::binary);
        if (in.is_open()) {
            bytes.resize(static_cast<std::size_t>(size));
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // gcount trims the buffer when the file shrank after its size was taken.
            bytes.resize(static_cast<std::size_t>(in.gcount()));
            if (in && in.peek() != std::ifstream::traits_type::eof()) {
                bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        // Hitting end of file early sets both eofbit and failbit, and that case is accepted. Only
        // a stream that never opened, a bad stream, or a failure that is not end of file counts as
        // unreadable.
        if (!in.is_open() || in.bad() || (in.fail() && !in.eof())) {
            return Failure{"Import parse error: Could not read " + file.string() + ".",
                           std::string(AppErrorCodes::CSV_PARSE_FAILED)};
        }
        return std::nullopt;
    }

    std::optional<Failure> import(const HeadlessImportRequest& request, std::string bytes, CsvImportResult& result) {
        // --append selects append mode; otherwise the import replaces.
        const std::string mode(request.append ? CSV_IMPORT_MODE_APPEND : CSV_IMPORT_MODE_REPLACE);
        const std::string fileName = fs::path(request.csvPath).filename().string();

        CsvFileLoadOptions load;
        // Completions are posted to the application object with a queued connection, so they run
        // on its thread when waitUntil processes events.
        load.postToCaller = [](std::function<void()> task) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
        };
        bool loaded = false;
        CsvFileLoadOutcome file;
        loadCsvFileForImport(&dispatcher_, state_, mode, fileName, std::move(bytes), load, [&](CsvFileLoadOutcome outcome) {
            file = std::move(outcome);
            loaded = true;
        });
        waitUntil(loaded);
        // When nothing is pending, the load was refused. Its status becomes the failure, with its
        // error code, or CSV_PARSE_FAILED when it has no error.
        if (!file.pending) {
            return Failure{file.errorStatus, file.error ? file.error->code : std::string(AppErrorCodes::CSV_PARSE_FAILED)};
        }

        CsvColumnMapping mapping = file.pending->mapping;
        // The --network value, "bitcoin" unless given, becomes the mapping's fallback network.
        setCsvMappingFallbackNetwork(mapping, request.network);

        CsvImportHooks hooks;
        hooks.scheduler = &scheduler_;
        // Workspace preparation goes through the same workspace session the open used.
        hooks.prepareWorkspace = [this](const std::string& title, const std::string& projectFileName,
                                        std::function<void(bool)> done) {
            workspaces_->prepareWorkspaceForIncomingProject(title, projectFileName, "", std::move(done));
        };
        // Graph changes from the import are committed through the workspace session, passing on
        // whether history is recorded.
        hooks.graph.commitStateChange = [this](State&, bool recordHistory) {
            CommitOptions commit;
            commit.recordHistory = recordHistory;
            workspaces_->commitStateChange(commit);
        };
        // The wrap happens after commitStateChange is set, so the layout hooks are built around
        // it.
        hooks.graph = withDefaultLayoutHooks(std::move(hooks.graph));
        // This is called before the import first changes state; an import refused before that
        // point leaves the rebuild undone.
        hooks.beforeChanges = [this](State& state) { completeDeferredRebuild(state); };

        bool imported = false;
        CsvImportOutcome outcome;
        importParsedCsv(state_, *file.pending, mapping, hooks, [&](CsvImportOutcome answer) {
            outcome = std::move(answer);
            imported = true;
        });
        waitUntil(imported);
        // When the outcome has no error, the failure code falls back to CSV_IMPORT_FAILED.
        if (!outcome.ok) {
            return Failure{outcome.errorStatus,
                           outcome.error ? outcome.error->code : std::string(AppErrorCodes::CSV_IMPORT_FAILED)};
        }
        result = std::move(outcome.result);
        return std::nullopt;
    }

    std::optional<Failure> save() {
        // The rebuild can still be pending if the import never reached beforeChanges; it runs here
        // so the saved state has its graph.
        completeDeferredRebuild(state_);
        // Errors from opening and importing are cleared, so only statuses from this save count.
        lastError_ = {};
        saveError_ = {};
        bool finished = false;
        bool saved = false;
        SaveInvestigationOptions options;
        options.explicitSave = true;
        options.requireOpen = true;
        session_->saveCurrentInvestigation(options, [&](bool ok) {
            saved = ok;
            finished = true;
        });
        waitUntil(finished);
        if (saved) {
            // Wait for whatever the save left running (a recovery write, a
            // second save for changes made meanwhile).
            bool flushed = false;
            session_->flushPendingInvestigationSave([&] { flushed = true; });
            waitUntil(flushed);
        }
        // An investigation still dirty after the flush fails the run, even when the save callback
        // reported success.
        if (!saved || state_.io.investigationDirty) {
            // The save's own failure tells the most; a recovery write that
            // failed beside it says the same about the size.
            if (!saveError_.status.empty()) return saveError_;
            return lastErrorOr("Investigation save error: the investigation was not saved.");
        }
        return std::nullopt;
    }

private:
    // Rebuilds the graph while preserving the existing layout, with the default layout hooks.
    static void rebuildAfterLoad(State& state) {
        GraphRebuildOptions rebuild;
        rebuild.preserveLayout = true;
        rebuildGraph(state, rebuild, withDefaultLayoutHooks({}));
    }

    // The rebuild the open left for later, run before anything changes the
    // state, so the import starts from the graph the open would have built.
    void completeDeferredRebuild(State& state) {
        // The flag is cleared before rebuilding, so each pending load rebuilds at most once.
        if (!loadRebuildPending_) return;
        loadRebuildPending_ = false;
        rebuildAfterLoad(state);
    }

    host::AuthorizedInvestigationRoots roots_;
    host::ScriptedDialogProvider dialogs_;
    host::HeadlessWindow window_;
    host::QtExecutor executor_;
    host::CommandDispatcher dispatcher_;

    State state_;
    QtScheduler scheduler_;
    WorkbenchContext context_;
    std::unique_ptr<WorkspaceSession> workspaces_;
    std::unique_ptr<InvestigationSession> session_;
    // The latest error status seen; saveError_ holds the latest one that starts with
    // "Investigation save error".
    Failure lastError_;
    Failure saveError_;
    // Set only during the open; loadRebuildPending_ records that afterLoad skipped its rebuild.
    bool deferLoadRebuild_ = false;
    bool loadRebuildPending_ = false;
};

}  // namespace

// --import-csv in any position selects headless mode; checking the other arguments is left to the
// parser.
bool wantsHeadlessImport(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--import-csv") return true;
    }
    return false;
}

HeadlessImportArgs parseHeadlessImportArgs(const std::vector<std::string>& args) {
    HeadlessImportRequest request;
    bool haveCsv = false;
    bool haveFolder = false;
    // Options may come in any order, and a repeated option keeps its last value. Each argument
    // must be a known option or the value after one; for example
    // {"--investigation","case","--import-csv","a.csv","--append"} gives append true and the
    // default network.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "--import-csv" || arg == "--investigation" || arg == "--network";
        // A value-taking option in last place fails with the option named, as in "--network needs
        // a value." followed by the usage line.
        if (takesValue && i + 1 >= args.size()) return {std::nullopt, arg + " needs a value. " + std::string(kUsage)};
        if (arg == "--import-csv") {
            request.csvPath = args[++i];
            haveCsv = true;
        } else if (arg == "--investigation") {
            request.investigationPath = args[++i];
            haveFolder = true;
        } else if (arg == "--network") {
            request.network = args[++i];
        } else if (arg == "--append") {
            request.append = true;
        } else {
            return {std::nullopt, "Unknown option " + arg + ". " + std::string(kUsage)};
        }
    }
    // Both paths are required and must not be empty; a missing one yields the usage line alone.
    if (!haveCsv || request.csvPath.empty() || !haveFolder || request.investigationPath.empty()) {
        return {std::nullopt, std::string(kUsage)};
    }
    return {request, {}};
}

int runHeadlessImport(const std::vector<std::string>& args, std::ostream& out,
                      const std::function<void(int)>& finished) {
    const HeadlessImportArgs parsed = parseHeadlessImportArgs(args);
    // Each failure writes its JSON line, flushes it, reports 1 to finished and returns 1, so both
    // ways of receiving the exit code agree.
    const auto fail = [&out, &finished](const Failure& failure) {
        out << failureLine(failure) << '\n';
        out.flush();
        if (finished) finished(1);
        return 1;
    };
    // Argument errors carry the UNKNOWN code, and no run is built for them.
    if (!parsed.request) return fail({parsed.error, std::string(AppErrorCodes::UNKNOWN)});
    const HeadlessImportRequest& request = *parsed.request;

    HeadlessRun run;
    std::string bytes;
    // The CSV is read first, so an unreadable file fails before any investigation is opened or
    // created.
    if (auto failure = run.readCsv(fs::path(request.csvPath), bytes)) return fail(*failure);

    std::error_code ec;
    // The path is made absolute and normalised. A trailing separator leaves an empty filename, so
    // "/data/case/" becomes "/data/case" through parent_path.
    fs::path folder = fs::absolute(fs::path(request.investigationPath), ec).lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    if (auto failure = run.openInvestigation(folder)) return fail(*failure);

    CsvImportResult result;
    if (auto failure = run.import(request, std::move(bytes), result)) return fail(*failure);
    // Saving runs only after a successful import, and a failed save still exits 1 although the
    // import took place in memory.
    if (auto failure = run.save()) return fail(*failure);

    out << successLine(result) << '\n';
    out.flush();
    // finished is called only after the success line is flushed, while the run still holds the
    // investigation.
    if (finished) finished(0);
    return 0;
}

}  // namespace zarev
