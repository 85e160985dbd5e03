#pragma once
// From "Import CSV...", "Append CSV..." or a dropped file to the mapping
// dialog: the file chooser, the read, the parse on the worker (the window
// stays responsive), the pending import and the dialog whose Import runs the
// import through the shell's hooks. The import buttons are off while a file
// is being read and parsed.

#include "host/commands/bridge.h"
#include "workbench/core/state.h"
#include "workbench/core/status_messages.h"
#include "workbench/features/csv_import.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace zarev::wb {

class CsvMappingDialog;

struct CsvImportFlowHooks {
    std::function<void(std::string_view message, const StatusOptions& options)> setStatus;
    // The hooks of one import (workspace preparation, rebuild with an undo
    // step, view fitting).
    std::function<CsvImportHooks()> importHooks;
    // After a successful import: the view is fitted and redrawn.
    std::function<void(const CsvImportResult&)> imported;
    // Asks for a file; `chosen` gets the path, or nothing when canceled.
    // Empty: a file dialog over `parent`.
    std::function<void(std::function<void(const QString& path)> chosen)> chooseFile;
};

class CsvImportFlow : public QObject {
    Q_OBJECT

public:
    CsvImportFlow(bridge::HostBridge* host, State& state, CsvImportFlowHooks hooks, QWidget* parent);
    ~CsvImportFlow() override;

    // The controls that start an import; they are off while a file is parsed.
    void setImportControls(std::vector<QPointer<QWidget>> controls);
    // Whether imports may start at all (an investigation is open).
    void setAvailable(bool available);
    bool available() const { return available_; }
    bool busy() const { return busy_; }

    // Replaces the file dialog (scripted sessions).
    void setFileChooser(decltype(CsvImportFlowHooks::chooseFile) chooseFile) { hooks_.chooseFile = std::move(chooseFile); }

    // Sets the mode and asks for a file.
    void chooseAndImport(std::string_view mode);
    // Reads `path` and opens the mapping dialog for it.
    void importFile(const QString& path, std::string_view mode);

    CsvMappingDialog* mappingDialog() const { return dialog_; }

signals:
    void busyChanged(bool busy);

private:
    void setBusy(bool busy);
    void syncControls();
    void fail(const std::string& message, const std::string& code);

    bridge::HostBridge* host_;
    State& state_;
    CsvImportFlowHooks hooks_;
    QWidget* parent_;
    CsvMappingDialog* dialog_ = nullptr;
    std::vector<QPointer<QWidget>> controls_;
    bool available_ = true;
    bool busy_ = false;
};

}  // namespace zarev::wb
