#pragma once
// The CSV column mapping dialog (`mappingModal`): one picker per mappable
// field, preselected with the detected columns, and a live preview of what
// the import would do, recomputed on every picker change. "Import" runs the
// import through the hooks the shell gives; "Cancel" and the close button
// forget the pending import.
//
// The dialog works on `state.ui.pendingCsvImport` and
// `state.ui.pendingCsvImportPreview`: opening sets them, closing clears them.

#include "workbench/core/state.h"
#include "workbench/core/status_messages.h"
#include "workbench/features/csv_import.h"
#include "workbench/features/csv_mapping.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace zarev::wb {

class CsvMappingDialog : public QDialog {
    Q_OBJECT

public:
    using SetStatus = std::function<void(std::string_view message, const StatusOptions& options)>;

    CsvMappingDialog(State& state, QWidget* parent = nullptr);
    ~CsvMappingDialog() override;

    // The shell's side of an import: workspace preparation, graph rebuild
    // (which commits with an undo step) and view fitting.
    void setImportHooks(CsvImportHooks hooks) { hooks_ = std::move(hooks); }
    void setStatusSink(SetStatus setStatus) { setStatus_ = std::move(setStatus); }
    // Called after a successful import, before the dialog closes.
    void setImportedCallback(std::function<void(const CsvImportResult&)> onImported) {
        onImported_ = std::move(onImported);
    }

    // `openMappingModal`: shows the pending import with its detected
    // mapping and its preview, and reports "Mapping ready for {file}.".
    void openMappingModal(std::shared_ptr<PendingCsvImport> pending);
    // `closeMappingModal`: hides the dialog and forgets the pending import.
    void closeMappingModal();

    // `getMappingFromModal`: the mapping the pickers show; throws the
    // CSV_MAPPING_INVALID error of an incomplete mapping.
    CsvColumnMapping getMappingFromModal() const;

    // `refreshPendingCsvImportPreview`: recomputes and shows the preview.
    void refreshPendingCsvImportPreview();

protected:
    void reject() override;

private:
    void buildUi();
    void fillPickers();
    void renderPendingCsvImportPreview(const PendingCsvImportPreview* preview);
    void runImport();
    void cancel();
    void report(std::string_view message, const StatusOptions& options = {});

    State& state_;
    CsvImportHooks hooks_;
    SetStatus setStatus_;
    std::function<void(const CsvImportResult&)> onImported_;

    QLabel* fileName_ = nullptr;
    QLabel* columnCount_ = nullptr;
    std::vector<QComboBox*> columnPickers_;  // in CSV_MAPPING_COLUMN_PICKERS order
    QComboBox* networkPicker_ = nullptr;
    QFrame* previewBox_ = nullptr;
    QLabel* previewSummary_ = nullptr;
    QTableWidget* previewList_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QToolButton* closeButton_ = nullptr;
    bool filling_ = false;
};

}  // namespace zarev::wb
