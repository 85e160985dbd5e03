// The CSV mapping dialog, driven through its widgets: pickers preselected
// from the headers, the live preview, mapping errors in the preview box, the
// import and the cancel.
#include "workbench/ui/csv_mapping_dialog.h"

#include "workbench/features/csv_import.h"
#include "workbench/import/csv_parser.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <ostream>
#include <string>
#include <vector>

// Lets gtest print QString values as quoted text, so a failing EXPECT_EQ on a label or picker
// shows readable strings.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace zarev::wb {
namespace {

// Three data rows under six headers, with no Chain column, so the network comes only from the
// fallback picker. The first two rows are identical, so the mapping yields 2 unique transactions
// and 1 duplicate inside the file, the counts the preview and import tests expect.
const char* kCsv =
    "Txn Hash,Date (UTC),From,To,Amount,Token Symbol\n"
    "0xeee0000000000000000000000000000000000000000000000000000000000001,2024-02-01 10:00:00,"
    "0x1111111111111111111111111111111111111111,0x2222222222222222222222222222222222222222,10,USDC\n"
    "0xeee0000000000000000000000000000000000000000000000000000000000001,2024-02-01 10:00:00,"
    "0x1111111111111111111111111111111111111111,0x2222222222222222222222222222222222222222,10,USDC\n"
    "0xeee0000000000000000000000000000000000000000000000000000000000002,2024-02-01 11:00:00,"
    "0x2222222222222222222222222222222222222222,0x3333333333333333333333333333333333333333,4,USDC\n";

// Each test starts with the dialog already open over a pending "replace" import of kCsv, and with
// every status message captured in order.
class CsvMappingDialogTest : public ::testing::Test {
protected:
    CsvMappingDialogTest() {
        // The sink is installed before the modal opens so that the "Mapping ready" status sent
        // while opening is captured too.
        dialog.setStatusSink([this](std::string_view message, const StatusOptions&) {
            statuses.emplace_back(message);
        });
        // The file name given here is the one mappingFileName shows and the one the status
        // messages quote.
        dialog.openMappingModal(createPendingCsvImport("replace", "february.csv", "", parseCsvRecords(kCsv)));
    }

    // Uses EXPECT, not ASSERT, so a missing widget is reported by its name while the null pointer
    // is still handed back to the caller.
    template <typename W>
    W* find(const char* name) {
        W* widget = dialog.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Reads the label from column 0 and the value from column 1 of each preview row, in table
    // order, so comparing against a vector also checks the row order.
    std::vector<std::pair<QString, QString>> previewRows() {
        auto* list = find<QTableWidget>("mappingPreviewList");
        std::vector<std::pair<QString, QString>> rows;
        for (int i = 0; i < list->rowCount(); ++i) rows.emplace_back(list->item(i, 0)->text(), list->item(i, 1)->text());
        return rows;
    }

    // Selects by visible text, so the dialog reacts as it would to a user's pick. An ASSERT inside
    // a void helper only returns from the helper, not from the test.
    void choose(const char* picker, const QString& text) {
        auto* combo = find<QComboBox>(picker);
        const int at = combo->findText(text);
        ASSERT_GE(at, 0) << text.toStdString();
        combo->setCurrentIndex(at);
    }

    // Declared before dialog because members are built in declaration order and dialog's
    // initializer takes state.
    State state;
    CsvMappingDialog dialog{state};
    std::vector<std::string> statuses;
};

// Pickers are preselected from header names: Token has no matching header and stays "(none)",
// while the chain picker starts on its default fallback.
TEST_F(CsvMappingDialogTest, OpensWithDetectedColumnsAndALivePreview) {
    EXPECT_EQ(dialog.objectName(), "mappingModal");
    EXPECT_EQ(dialog.windowTitle(), "CSV Column Mapping");
    EXPECT_EQ(find<QLabel>("mappingFileName")->text(), "february.csv");
    EXPECT_EQ(find<QLabel>("mappingColumnCount")->text(), "(6 columns)");
    EXPECT_EQ(find<QComboBox>("mapFromSelect")->currentText(), "3. From");
    EXPECT_EQ(find<QComboBox>("mapToSelect")->currentText(), "4. To");
    EXPECT_EQ(find<QComboBox>("mapValueSelect")->currentText(), "5. Amount");
    EXPECT_EQ(find<QComboBox>("mapTokenSelect")->currentText(), "(none)");
    EXPECT_EQ(find<QComboBox>("mapTokenSymbolSelect")->currentText(), "6. Token Symbol");
    EXPECT_EQ(find<QComboBox>("mapTimeSelect")->currentText(), "2. Date (UTC)");
    EXPECT_EQ(find<QComboBox>("mapHashSelect")->currentText(), "1. Txn Hash");
    EXPECT_EQ(find<QComboBox>("mapChainSelect")->currentText(), "Bitcoin");
    EXPECT_EQ(find<QComboBox>("mapFromSelect")->itemText(0), "1. Txn Hash");  // required: no "(none)"
    EXPECT_EQ(statuses.back(), "Mapping ready for february.csv.");

    EXPECT_FALSE(find<QFrame>("mappingPreviewBox")->isHidden());
    // The summary follows from the counts below: 3 rows, 2 new transactions, 1 duplicate in the
    // file.
    EXPECT_EQ(find<QLabel>("mappingPreviewSummary")->text(), "2 unique rows, 1 duplicated inside file");
    const std::vector<std::pair<QString, QString>> expected = {
        {"Rows in file", "3"},      {"Valid rows", "3"},         {"New transactions", "2"},
        {"Restored from project", "0"}, {"Already in graph", "0"}, {"Duplicates in file", "1"},
        {"Network conflicts", "0"}, {"Skipped rows", "0"},       {"New labels", "0"},
    };
    EXPECT_EQ(previewRows(), expected);
}

// Mapping From and To to the same column is a mapping error. The preview table is hidden and the
// box gets an "error" property in place of the counts.
TEST_F(CsvMappingDialogTest, PickerChangesRecomputeThePreviewAndShowMappingErrors) {
    choose("mapToSelect", "3. From");
    EXPECT_EQ(find<QLabel>("mappingPreviewSummary")->text(), "From and To cannot be the same column.");
    EXPECT_TRUE(find<QTableWidget>("mappingPreviewList")->isHidden());
    EXPECT_TRUE(find<QFrame>("mappingPreviewBox")->property("error").toBool());

    choose("mapToSelect", "4. To");
    // With no Chain/Network column mapped, an "Unknown" fallback network is rejected.
    choose("mapChainSelect", "Unknown");
    EXPECT_EQ(find<QLabel>("mappingPreviewSummary")->text(),
              "Select a fallback network, or map a Chain/Network column for per-row network import.");

    choose("mapChainSelect", "Base");
    // Unmapping Value clears the error and all 3 rows still count as valid, so the Value column is
    // optional.
    choose("mapValueSelect", "(none)");
    EXPECT_FALSE(find<QFrame>("mappingPreviewBox")->property("error").toBool());
    EXPECT_EQ(previewRows()[1], (std::pair<QString, QString>{"Valid rows", "3"}));
}

// Importing adds 2 transactions, not 3, because the in-file duplicate is dropped. The fallback
// picker's choice is stored on each transaction as a lowercase network key.
TEST_F(CsvMappingDialogTest, ImportAppliesTheMappingAndCloses) {
    bool imported = false;
    dialog.setImportedCallback([&](const CsvImportResult& result) { imported = result.createdCount == 2; });
    choose("mapChainSelect", "Polygon");
    find<QPushButton>("mapImportBtn")->click();
    EXPECT_TRUE(imported);
    ASSERT_EQ(state.transactions.size(), 2u);
    EXPECT_EQ(state.transactions[0].networkKey, "polygon");
    EXPECT_EQ(statuses.back(),
              "Imported 2 rows from february.csv. Restored 0 hidden rows, 0 already existed, 1 were duplicates in "
              "the file, 0 had network conflicts, 0 were skipped.");
    EXPECT_FALSE(state.ui.pendingCsvImport);
    EXPECT_FALSE(dialog.isVisible());
    // The button is enabled again once the import has finished.
    EXPECT_TRUE(find<QPushButton>("mapImportBtn")->isEnabled());
}

// A failing mapping puts the preview's message after "Import error: " and adds nothing to state.
// It also keeps the pending import, so the user can fix the mapping and try again.
TEST_F(CsvMappingDialogTest, ImportFailureKeepsTheDialogOpen) {
    choose("mapToSelect", "3. From");
    find<QPushButton>("mapImportBtn")->click();
    EXPECT_EQ(statuses.back(), "Import error: From and To cannot be the same column.");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(state.ui.pendingCsvImport);
    EXPECT_TRUE(state.transactions.empty());
    EXPECT_TRUE(find<QPushButton>("mapImportBtn")->isEnabled());
}

// Each pass reopens the modal with a new "append" import, since the previous pass cleared the
// pending one. Both buttons must drop the pending import and its preview and hide the preview box.
TEST_F(CsvMappingDialogTest, CancelAndCloseForgetThePendingImport) {
    for (const char* button : {"mapCancelBtn", "mapCloseBtn"}) {
        dialog.openMappingModal(createPendingCsvImport("append", "again.csv", "", parseCsvRecords(kCsv)));
        ASSERT_TRUE(dialog.isVisible());
        // Cancel is a QPushButton and the close control is a QToolButton, so the lookup type has
        // to match the button.
        if (std::string(button) == "mapCancelBtn") {
            find<QPushButton>(button)->click();
        } else {
            find<QToolButton>(button)->click();
        }
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_FALSE(state.ui.pendingCsvImport);
        EXPECT_FALSE(state.ui.pendingCsvImportPreview);
        EXPECT_TRUE(find<QFrame>("mappingPreviewBox")->isHidden());
        EXPECT_EQ(statuses.back(), "Import canceled.");
    }
}

}  // namespace
}  // namespace zarev::wb
