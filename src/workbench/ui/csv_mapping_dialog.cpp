/*
 * Lets the user map the parsed CSV's columns to the import fields, shows a live preview and runs
 * the import. Its data lives in state_.ui: openMappingModal stores the pending import, fillPickers
 * fills one combo per entry of CSV_MAPPING_COLUMN_PICKERS plus the fallback-network combo, and
 * each user change re-analyses the mapping into the pending preview. runImport hands the mapping
 * and hooks_ to importParsedCsv; success and cancel both go through closeMappingModal, which
 * clears the pending import and its preview. columnPickers_ runs parallel to
 * CSV_MAPPING_COLUMN_PICKERS and selection.columns, so that table's order sets the order
 * everywhere.
 */
#include "workbench/ui/csv_mapping_dialog.h"

#include "workbench/core/app_error.h"
#include "workbench/core/constants.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace zarev::wb {

namespace {

// Uses the explicit length because a string_view need not be null-terminated.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Required fields get " *" and a "required" property that style sheets can match.
QLabel* fieldCaption(std::string_view label, bool required) {
    auto* caption = new QLabel(qs(label) + (required ? QStringLiteral(" *") : QString()));
    caption->setProperty("required", required);
    return caption;
}

QLabel* fieldHint(std::string_view hint) {
    auto* label = new QLabel(qs(hint));
    label->setProperty("hint", true);
    label->setStyleSheet(QStringLiteral("color: #65748b;"));
    return label;
}

}  // namespace

// Modal, and built once; the same widgets serve every import.
CsvMappingDialog::CsvMappingDialog(State& state, QWidget* parent) : QDialog(parent), state_(state) {
    setObjectName(QStringLiteral("mappingModal"));
    setWindowTitle(QStringLiteral("CSV Column Mapping"));
    setModal(true);
    buildUi();
}

CsvMappingDialog::~CsvMappingDialog() = default;

void CsvMappingDialog::buildUi() {
    auto* outer = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("CSV Column Mapping"));
    title->setObjectName(QStringLiteral("mappingTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // The title is bold at 1.2 times the default point size.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    closeButton_ = new QToolButton;
    closeButton_->setObjectName(QStringLiteral("mapCloseBtn"));
    closeButton_->setText(QStringLiteral("\u00d7"));
    closeButton_->setToolTip(QStringLiteral("Close"));
    closeButton_->setAccessibleName(QStringLiteral("Close"));
    header->addWidget(title);
    header->addStretch();
    header->addWidget(closeButton_);
    outer->addLayout(header);

    auto* intro = new QLabel(
        QStringLiteral("Map your CSV columns to the fields below. You can adjust if auto-detection is wrong."));
    intro->setWordWrap(true);
    outer->addWidget(intro);

    auto* fileLine = new QHBoxLayout;
    fileName_ = new QLabel;
    fileName_->setObjectName(QStringLiteral("mappingFileName"));
    columnCount_ = new QLabel;
    columnCount_->setObjectName(QStringLiteral("mappingColumnCount"));
    fileLine->addWidget(fileName_);
    fileLine->addWidget(columnCount_);
    fileLine->addStretch();
    outer->addLayout(fileLine);

    auto* grid = new QGridLayout;
    int row = 0;
    // Shares `row` by reference so each call adds the next grid row; the buddy lets the caption's
    // shortcut focus its picker.
    auto addRow = [&](QLabel* caption, QLabel* hint, QComboBox* picker) {
        caption->setBuddy(picker);
        grid->addWidget(caption, row, 0);
        grid->addWidget(hint, row, 1);
        grid->addWidget(picker, row, 2);
        ++row;
    };
    for (const CsvMappingPickerSpec& spec : CSV_MAPPING_COLUMN_PICKERS) {
        auto* picker = new QComboBox;
        picker->setObjectName(qs(spec.id));
        picker->setAccessibleName(qs(spec.label));
        columnPickers_.push_back(picker);
        addRow(fieldCaption(spec.label, !spec.optional), fieldHint(spec.hint), picker);
        // filling_ stops refreshes while fillPickers repopulates, since clearing, adding items and
        // selecting each emit currentIndexChanged.
        connect(picker, &QComboBox::currentIndexChanged, this, [this] {
            if (!filling_) refreshPendingCsvImportPreview();
        });
        // The network field is found by comparing member pointers, so the fallback-network row
        // follows it directly.
        if (spec.field == &CsvColumnMapping::network) {
            // The fallback network stands right after the network column.
            networkPicker_ = new QComboBox;
            networkPicker_->setObjectName(qs(CSV_MAPPING_FALLBACK_NETWORK_ID));
            networkPicker_->setAccessibleName(qs(CSV_MAPPING_FALLBACK_NETWORK_LABEL));
            // Captions are shown while the option values are kept as item data and read back by
            // getMappingFromModal.
            for (const ChainOption& option : NODE_CHAIN_OPTIONS) {
                networkPicker_->addItem(qs(option.caption), qs(option.value));
            }
            addRow(fieldCaption(CSV_MAPPING_FALLBACK_NETWORK_LABEL, true), fieldHint(CSV_MAPPING_FALLBACK_NETWORK_HINT),
                   networkPicker_);
            connect(networkPicker_, &QComboBox::currentIndexChanged, this, [this] {
                if (!filling_) refreshPendingCsvImportPreview();
            });
        }
    }
    outer->addLayout(grid);

    previewBox_ = new QFrame;
    previewBox_->setObjectName(QStringLiteral("mappingPreviewBox"));
    previewBox_->setFrameShape(QFrame::StyledPanel);
    auto* previewLayout = new QVBoxLayout(previewBox_);
    previewSummary_ = new QLabel;
    previewSummary_->setObjectName(QStringLiteral("mappingPreviewSummary"));
    previewSummary_->setWordWrap(true);
    // A two-column table with no headers, read-only and unselectable, for label and value rows.
    previewList_ = new QTableWidget(0, 2);
    previewList_->setObjectName(QStringLiteral("mappingPreviewList"));
    previewList_->horizontalHeader()->hide();
    previewList_->verticalHeader()->hide();
    previewList_->horizontalHeader()->setStretchLastSection(true);
    previewList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    previewList_->setSelectionMode(QAbstractItemView::NoSelection);
    previewList_->setFocusPolicy(Qt::NoFocus);
    previewLayout->addWidget(previewSummary_);
    previewLayout->addWidget(previewList_);
    // Hidden until a preview exists.
    previewBox_->hide();
    outer->addWidget(previewBox_);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
    cancelButton_->setObjectName(QStringLiteral("mapCancelBtn"));
    importButton_ = new QPushButton(QStringLiteral("Import"));
    importButton_->setObjectName(QStringLiteral("mapImportBtn"));
    // Makes Enter trigger Import.
    importButton_->setDefault(true);
    footer->addWidget(cancelButton_);
    footer->addWidget(importButton_);
    outer->addLayout(footer);

    connect(cancelButton_, &QPushButton::clicked, this, &CsvMappingDialog::cancel);
    connect(closeButton_, &QToolButton::clicked, this, &CsvMappingDialog::cancel);
    connect(importButton_, &QPushButton::clicked, this, &CsvMappingDialog::runImport);
}

void CsvMappingDialog::report(std::string_view message, const StatusOptions& options) {
    if (setStatus_) setStatus_(message, options);
}

void CsvMappingDialog::openMappingModal(std::shared_ptr<PendingCsvImport> pending) {
    state_.ui.pendingCsvImport = std::move(pending);
    // The old preview is dropped before refilling so it is never shown for the new file.
    state_.ui.pendingCsvImportPreview.reset();
    fillPickers();
    refreshPendingCsvImportPreview();
    show();
    raise();
    // The ready status is reported only when there is a pending import.
    if (state_.ui.pendingCsvImport) report(csvMappingReadyStatus(state_.ui.pendingCsvImport->fileName));
}

void CsvMappingDialog::fillPickers() {
    filling_ = true;
    const PendingCsvImport* pending = state_.ui.pendingCsvImport.get();
    const std::vector<std::string> noHeaders;
    // With no pending import the pickers get no headers and the file name is cleared.
    const std::vector<std::string>& headers = pending != nullptr ? pending->headers : noHeaders;
    fileName_->setText(pending != nullptr ? qs(pending->fileName) : QString());
    columnCount_->setText(qs(formatCsvColumnCount(headers.size())));

    // Initial choices come from the mapping detected for the pending import.
    const CsvMappingSelection selection =
        defaultCsvMappingSelection(pending != nullptr ? pending->mapping : CsvColumnMapping{});
    for (std::size_t i = 0; i < columnPickers_.size(); ++i) {
        QComboBox* picker = columnPickers_[i];
        const bool optional = CSV_MAPPING_COLUMN_PICKERS[i].optional;
        picker->clear();
        for (const CsvPickerOption& option : csvColumnPickerOptions(headers, optional)) {
            picker->addItem(qs(option.text), option.value);
        }
        // Item data are column indexes; when the default is not offered, the first entry is
        // chosen.
        const int at = picker->findData(selection.columns[i]);
        picker->setCurrentIndex(at >= 0 ? at : 0);
    }
    const int network = networkPicker_->findData(qs(selection.fallbackNetwork));
    networkPicker_->setCurrentIndex(network >= 0 ? network : 0);
    // The caller refreshes the preview once after this, not once per changed combo.
    filling_ = false;
}

CsvColumnMapping CsvMappingDialog::getMappingFromModal() const {
    const PendingCsvImport* pending = state_.ui.pendingCsvImport.get();
    CsvMappingSelection selection;
    for (std::size_t i = 0; i < columnPickers_.size(); ++i) {
        const QVariant value = columnPickers_[i]->currentData();
        // An empty combo has no current data and is read as -1.
        selection.columns[i] = value.isValid() ? value.toInt() : -1;
    }
    selection.fallbackNetwork = networkPicker_->currentData().toString().toStdString();
    return readCsvMappingSelection(pending != nullptr ? pending->mapping : CsvColumnMapping{}, selection);
}

void CsvMappingDialog::refreshPendingCsvImportPreview() {
    const PendingCsvImport* pending = state_.ui.pendingCsvImport.get();
    if (pending == nullptr) {
        state_.ui.pendingCsvImportPreview.reset();
        renderPendingCsvImportPreview(nullptr);
        return;
    }
    // Any exception from reading the mapping or analysing it becomes a failed preview, its message
    // normalised under the mapping-invalid code.
    try {
        state_.ui.pendingCsvImportPreview = analyzeParsedCsvImport(state_, *pending, getMappingFromModal());
    } catch (...) {
        const AppError error = normalizeAppError(std::current_exception(), APP_ERROR_CODES.CSV_MAPPING_INVALID);
        state_.ui.pendingCsvImportPreview = failedCsvImportPreview(error.userMessage);
    }
    renderPendingCsvImportPreview(state_.ui.pendingCsvImportPreview.get());
}

void CsvMappingDialog::renderPendingCsvImportPreview(const PendingCsvImportPreview* preview) {
    if (preview == nullptr) {
        previewBox_->hide();
        return;
    }
    previewBox_->show();
    // After setting the "error" property, unpolish and polish make the style re-evaluate property
    // selectors.
    previewBox_->setProperty("error", preview->failed);
    previewBox_->setStyleSheet(preview->failed
                                   ? QStringLiteral("#mappingPreviewBox { border: 1px solid #cf3f3f; background: #fdf1f1; }")
                                   : QString());
    previewBox_->style()->unpolish(previewBox_);
    previewBox_->style()->polish(previewBox_);
    if (preview->failed) {
        previewSummary_->setText(qs(preview->errorMessage));
        previewList_->setRowCount(0);
        previewList_->hide();
        return;
    }
    // An empty summary falls back to the ready text.
    previewSummary_->setText(preview->summary.empty() ? qs(CSV_IMPORT_PREVIEW_READY) : qs(preview->summary));
    const auto rows = csvImportPreviewRows(preview->stats);
    // setRowCount replaces all earlier rows; the table takes ownership of each new item.
    previewList_->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        previewList_->setItem(i, 0, new QTableWidgetItem(qs(rows[i].first)));
        auto* value = new QTableWidgetItem(qs(rows[i].second));
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        previewList_->setItem(i, 1, value);
    }
    previewList_->show();
}

void CsvMappingDialog::runImport() {
    // Disabled so a second click cannot start another import; each path below enables it again.
    importButton_->setEnabled(false);
    // The shared_ptr copy keeps the pending import alive even if the state's copy is reset before
    // the import finishes.
    std::shared_ptr<PendingCsvImport> pending = state_.ui.pendingCsvImport;
    if (!pending) {
        importButton_->setEnabled(true);
        hide();
        return;
    }
    // Import failures are forced and persistent error statuses, carrying the code and any detail.
    auto reportFailure = [this](const AppError& error) {
        StatusOptions options;
        options.tone = StatusTone::Error;
        options.force = true;
        options.persist = true;
        options.code = error.code;
        if (!error.detail.empty()) options.detail.push_back(error.detail);
        report(formatAppErrorStatus(error, CSV_IMPORT_ERROR_CONTEXT), options);
    };
    CsvColumnMapping mapping;
    try {
        mapping = getMappingFromModal();
    } catch (...) {
        reportFailure(normalizeAppError(std::current_exception(), APP_ERROR_CODES.CSV_IMPORT_FAILED,
                                        CSV_IMPORT_ERROR_FALLBACK_MESSAGE));
        importButton_->setEnabled(true);
        return;
    }
    QPointer<CsvMappingDialog> self(this);
    // The outcome can arrive later; the guard ignores it if the dialog has been deleted.
    importParsedCsv(state_, *pending, mapping, hooks_, [self, pending, reportFailure](CsvImportOutcome outcome) {
        if (!self) return;
        // On success the imported callback runs before the status and the close; an outcome with
        // neither success nor error reports nothing and leaves the dialog open.
        if (outcome.ok) {
            if (self->onImported_) self->onImported_(outcome.result);
            self->report(outcome.result.status);
            self->closeMappingModal();
        } else if (outcome.error) {
            reportFailure(*outcome.error);
        }
        self->importButton_->setEnabled(true);
    });
}

void CsvMappingDialog::closeMappingModal() {
    // Used after a successful import and on cancel, so no pending data outlives the dialog.
    state_.ui.pendingCsvImport.reset();
    state_.ui.pendingCsvImportPreview.reset();
    renderPendingCsvImportPreview(nullptr);
    hide();
}

void CsvMappingDialog::cancel() {
    closeMappingModal();
    // Reported after closing, so the canceled status follows the cleared state.
    report(CSV_IMPORT_CANCELED_STATUS);
}

// Escape and the window's close go through cancel, so they also clear the pending import and
// report the cancel.
void CsvMappingDialog::reject() { cancel(); }

}  // namespace zarev::wb
