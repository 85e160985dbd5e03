/*
 * Drives a CSV import from picking a file up to the mapping dialog. chooseAndImport gets a path
 * from the chooseFile hook or a file dialog; importFile checks the size, reads the whole file and
 * hands it to loadCsvFileForImport, whose answer comes back through a queued call; a pending
 * import then opens the CsvMappingDialog made once in the constructor. busy_ and available_
 * together decide whether the registered controls are enabled and whether a new import may start;
 * busy_ is set before the read and cleared on each failure path and when the answer arrives.
 * Status messages go through hooks_.setStatus and are dropped when that hook is empty.
 */
#include "workbench/ui/csv_import_flow.h"

#include "workbench/core/app_error.h"
#include "workbench/features/csv_file_import.h"
#include "workbench/ui/csv_mapping_dialog.h"
#include "workbench/ui/title_menus.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMetaObject>
#include <QWidget>

namespace zarev::wb {

namespace {

// Used for the parsing message shown while the worker runs.
StatusOptions progressStatus() {
    StatusOptions options;
    options.tone = StatusTone::Progress;
    options.busy = true;
    return options;
}

// Carries the error code along with the error tone.
StatusOptions errorStatus(const std::string& code) {
    StatusOptions options;
    options.tone = StatusTone::Error;
    options.code = code;
    return options;
}

}  // namespace

CsvImportFlow::CsvImportFlow(bridge::HostBridge* host, State& state, CsvImportFlowHooks hooks, QWidget* parent)
    : QObject(parent), host_(host), state_(state), hooks_(std::move(hooks)), parent_(parent) {
    // The dialog gets the flow's parent widget as its Qt parent, so it is deleted with that
    // widget.
    dialog_ = new CsvMappingDialog(state_, parent);
    // Both callbacks read hooks_ when called, so they use the hooks current at that moment.
    dialog_->setStatusSink([this](std::string_view message, const StatusOptions& options) {
        if (hooks_.setStatus) hooks_.setStatus(message, options);
    });
    dialog_->setImportedCallback([this](const CsvImportResult& result) {
        if (hooks_.imported) hooks_.imported(result);
    });
}

CsvImportFlow::~CsvImportFlow() = default;

void CsvImportFlow::setImportControls(std::vector<QPointer<QWidget>> controls) {
    controls_ = std::move(controls);
    syncControls();
}

void CsvImportFlow::setAvailable(bool available) {
    available_ = available;
    syncControls();
}

void CsvImportFlow::syncControls() {
    for (const QPointer<QWidget>& control : controls_) {
        // Controls already destroyed are skipped through QPointer; the rest are enabled only when
        // imports are available and none is running.
        if (control) setShellActionAvailable(control, available_ && !busy_);
    }
}

void CsvImportFlow::setBusy(bool busy) {
    // Repeated values change nothing, so busyChanged fires only on a real change.
    if (busy_ == busy) return;
    busy_ = busy;
    syncControls();
    emit busyChanged(busy_);
}

void CsvImportFlow::fail(const std::string& message, const std::string& code) {
    if (hooks_.setStatus) hooks_.setStatus(message, errorStatus(code));
}

void CsvImportFlow::chooseAndImport(std::string_view mode) {
    if (!available_ || busy_) return;
    // The mode is stored now and also copied into the callback, which passes it on to importFile.
    state_.ui.csvMode = std::string(mode);
    const std::string chosenMode(mode);
    // The guard drops the chosen path if the flow is deleted while the user is choosing; an empty
    // path means the choice was canceled.
    QPointer<CsvImportFlow> self(this);
    auto chosen = [self, chosenMode](const QString& path) {
        if (self && !path.isEmpty()) self->importFile(path, chosenMode);
    };
    if (hooks_.chooseFile) {
        hooks_.chooseFile(std::move(chosen));
        return;
    }
    auto* dialog = new QFileDialog(parent_);
    dialog->setObjectName(QStringLiteral("csvInput"));
    // Deleted on close; open() does not block, so the path arrives later through fileSelected.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setWindowTitle(mode == CSV_IMPORT_MODE_APPEND ? QStringLiteral("Append CSV")
                                                          : QStringLiteral("Import CSV"));
    dialog->setNameFilters({QStringLiteral("CSV files (*.csv *.CSV)"), QStringLiteral("All files (*)")});
    connect(dialog, &QFileDialog::fileSelected, this, [chosen](const QString& path) { chosen(path); });
    dialog->open();
}

void CsvImportFlow::importFile(const QString& path, std::string_view mode) {
    // Checked again because the path can arrive later or come straight from a drop.
    if (!available_ || busy_) return;
    state_.ui.csvMode = std::string(mode);
    const QFileInfo info(path);
    const std::string fileName = info.fileName().toStdString();
    // Busy from here on; each early return below clears it before reporting.
    setBusy(true);
    try {
        // Only the size reported by the file system is checked, before any reading; an AppError
        // becomes an error status prefixed with the parse context.
        checkCsvImportFileSize(static_cast<std::uint64_t>(info.size()));
    } catch (const AppError& error) {
        setBusy(false);
        fail(std::string(CSV_PARSE_ERROR_CONTEXT) + ": " + error.userMessage, error.code);
        return;
    }
    if (hooks_.setStatus) hooks_.setStatus(csvParsingStatus(fileName), progressStatus());

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setBusy(false);
        fail(std::string(CSV_PARSE_ERROR_CONTEXT) + ": Could not read " + fileName + ": " +
                 file.errorString().toStdString() + ".",
             std::string(AppErrorCodes::CSV_PARSE_FAILED));
        return;
    }
    const QByteArray content = file.readAll();
    // A read failure after a successful open is caught here rather than parsing partial content.
    if (file.error() != QFileDevice::NoError) {
        setBusy(false);
        fail(std::string(CSV_PARSE_ERROR_CONTEXT) + ": Could not read " + fileName + ": " +
                 file.errorString().toStdString() + ".",
             std::string(AppErrorCodes::CSV_PARSE_FAILED));
        return;
    }

    CsvFileLoadOptions options;
    QPointer<CsvImportFlow> guard(this);
    // Queues each task on the flow's thread with the flow as context, so answers are handled on
    // the GUI thread.
    options.postToCaller = [guard](std::function<void()> task) {
        // Dropped when the flow is gone before the answer arrives.
        if (guard) QMetaObject::invokeMethod(guard.data(), std::move(task), Qt::QueuedConnection);
    };
    // Printed with an explicit length because a string_view need not be null-terminated.
    options.log = [](std::string_view message) { qWarning("%.*s", static_cast<int>(message.size()), message.data()); };
    loadCsvFileForImport(host_, state_, mode, fileName, content.toStdString(), options,
                         [guard, fileName](CsvFileLoadOutcome outcome) {
                             // The flow may be gone when the answer arrives; then nothing happens.
                             if (!guard) return;
                             CsvImportFlow* self = guard.data();
                             self->setBusy(false);
                             // Without a pending import the load failed: its own status text is
                             // used, else the fallback message, with the error's code or the
                             // parse-failed code.
                             if (!outcome.pending) {
                                 self->fail(outcome.errorStatus.empty()
                                                ? std::string(CSV_PARSE_ERROR_CONTEXT) + ": " +
                                                      std::string(CSV_PARSE_ERROR_FALLBACK_MESSAGE)
                                                : outcome.errorStatus,
                                            outcome.error ? outcome.error->code
                                                          : std::string(AppErrorCodes::CSV_PARSE_FAILED));
                                 return;
                             }
                             // Import hooks are fetched again for each file, and default hooks are
                             // used when the shell gives none.
                             self->dialog_->setImportHooks(self->hooks_.importHooks ? self->hooks_.importHooks()
                                                                                    : CsvImportHooks{});
                             // Opening stores the pending import and reports that the mapping is ready.
                             self->dialog_->openMappingModal(std::move(outcome.pending));
                         });
}

}  // namespace zarev::wb
