/*
 * Tests CSV import from raw text to project state. The covered stages are header detection into a
 * column mapping, validation of the user's mapping selection, file size and row limits, and
 * preview analysis counting valid, new, duplicate and skipped rows. The last stage is
 * importCsvRows, which writes transactions, datasets, labels and meta and calls the supplied
 * hooks. The helpers parse text with parseCsvRecords, then either run the import or analyze a
 * pending import built by createPendingCsvImport with a fallback network set on a copy of its
 * mapping. Fixtures come from a csv directory located relative to this source file. A second block
 * tests loadCsvFileForImport, which delivers either a pending import or a parse error through a
 * callback.
 */
#include "workbench/features/csv_import.h"
#include "workbench/features/csv_file_import.h"

#include "workbench/core/app_error.h"
#include "workbench/core/state.h"
#include "workbench/domain/transaction_visibility.h"
#include "workbench/features/csv_mapping.h"
#include "workbench/features/project_mutations.h"
#include "workbench/import/csv_parser.h"

#include "workbench/domain/transaction_records.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <sstream>
#include <string>

namespace zarev::wb {
namespace {

// For __FILE__ ending ".../tests/workbench/features/csv_import_test.cpp" the root becomes
// ".../tests/fixtures/csv/". The file is read in binary mode so bytes and line endings reach the
// parser unchanged. A missing file yields empty text and a failure naming it.
std::string fixture(const std::string& name) {
    const std::string here = __FILE__;
    const std::string root = here.substr(0, here.rfind("/workbench/features/")) + "/fixtures/csv/";
    std::ifstream in(root + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// Runs the full import with default hooks; only the file name and fallback network have defaults
// here.
CsvImportOutcome importText(State& state, const std::string& text, const std::string& mode,
                            const std::string& fileName = "transfers.csv", const std::string& fallback = "bitcoin") {
    CsvImportRequest request;
    request.mode = mode;
    request.fileName = fileName;
    request.fallbackNetwork = fallback;
    return importCsvRows(state, parseCsvRecords(text), request);
}

// Analysis takes the State by const reference, so a preview never changes the project. The
// fallback is set on a copy of the detected mapping.
std::shared_ptr<PendingCsvImportPreview> previewText(const State& state, const std::string& text,
                                                     const std::string& mode, const std::string& fallback = "bitcoin") {
    auto pending = createPendingCsvImport(mode, "file.csv", "", parseCsvRecords(text));
    CsvColumnMapping mapping = pending->mapping;
    setCsvMappingFallbackNetwork(mapping, fallback);
    return analyzeParsedCsvImport(state, *pending, mapping);
}

// Only AppError is caught; any other exception still escapes into the test. When nothing is
// thrown, the failure is recorded and a placeholder "NONE" error is returned, so the caller's
// checks fail instead of reading garbage.
template <typename F>
AppError appErrorOf(F&& f) {
    try {
        f();
    } catch (const AppError& error) {
        return error;
    }
    ADD_FAILURE() << "no AppError";
    return createAppError("NONE", "none");
}

// ---- Header detection ----

TEST(CsvMappingTest, ExplorerHeadersMapToTheirFields) {
    // Each field holds a 0-based column index, and -1 means the column is not mapped.
    const CsvColumnMapping m =
        detectColumnMapping(std::vector<std::string>{"Date (UTC)", "From", "To", "Amount", "Token Symbol", "Txn Hash"});
    EXPECT_EQ(m.time, 0);
    EXPECT_EQ(m.from, 1);
    EXPECT_EQ(m.to, 2);
    EXPECT_EQ(m.value, 3);
    EXPECT_EQ(m.tokenSymbol, 4);
    EXPECT_EQ(m.hash, 5);
    EXPECT_EQ(m.token, -1);
    EXPECT_EQ(m.toLabel, -1);

    // "Token Name" is a symbol column and, by /to.*name/, the recipient label.
    const CsvColumnMapping named = detectColumnMapping(std::vector<std::string>{"From", "To", "Token Name"});
    EXPECT_EQ(named.tokenSymbol, 2);
    EXPECT_EQ(named.toLabel, 2);
    // An explicit recipient-label header takes the toLabel slot away from "Token Name", which
    // stays the symbol column.
    const CsvColumnMapping better =
        detectColumnMapping(std::vector<std::string>{"From", "To", "Token Name", "Recipient Label"});
    EXPECT_EQ(better.toLabel, 3);
}

TEST(CsvMappingTest, UnnamedColumnsDefaultToTheFirstTwo) {
    // Headers that match nothing still map the first two columns to From and To.
    const CsvColumnMapping two = detectColumnMapping(std::vector<std::string>{"col1", "col2"});
    EXPECT_EQ(two.from, 0);
    EXPECT_EQ(two.to, 1);

    const CsvColumnMapping one = detectColumnMapping(std::vector<std::string>{"col1"});
    // With a single column both defaults point at column 0, which the selection reader then
    // rejects.
    const CsvMappingSelection selection = defaultCsvMappingSelection(one);
    EXPECT_EQ(selection.columns[0], 0);
    EXPECT_EQ(selection.columns[1], 0);
    const AppError error = appErrorOf([&] { readCsvMappingSelection(one, selection); });
    EXPECT_EQ(error.code, "CSV_MAPPING_INVALID");
    EXPECT_EQ(error.userMessage, "From and To cannot be the same column.");
}

TEST(CsvMappingTest, SelectionErrors) {
    const CsvColumnMapping detected = detectColumnMapping(std::vector<std::string>{"from", "to", "chain"});
    struct Case {
        int from, to, chain;
        std::string network;
        std::string message;
    };
    // selection.columns index 0 is From, 1 is To and 5 is Chain, as the assignments below use
    // them; each case starts from the default selection.
    const Case cases[] = {
        {-1, 1, -1, "bitcoin", "From and To columns are required."},
        {0, -1, -1, "bitcoin", "From and To columns are required."},
        {0, 0, -1, "bitcoin", "From and To cannot be the same column."},
        {0, 1, -1, "", "Select a fallback network, or map a Chain/Network column for per-row network import."},
    };
    for (const Case& c : cases) {
        CsvMappingSelection selection = defaultCsvMappingSelection(detected);
        selection.columns[0] = c.from;
        selection.columns[1] = c.to;
        selection.columns[5] = c.chain;
        selection.fallbackNetwork = c.network;
        const AppError error = appErrorOf([&] { readCsvMappingSelection(detected, selection); });
        EXPECT_EQ(error.code, "CSV_MAPPING_INVALID");
        EXPECT_EQ(error.userMessage, c.message);
    }
    // A chain column stands in for the fallback network.
    CsvMappingSelection selection = defaultCsvMappingSelection(detected);
    selection.fallbackNetwork = "";
    // The detected chain column at index 2 satisfies the network requirement on its own, and
    // chainCode stays empty.
    const CsvColumnMapping read = readCsvMappingSelection(detected, selection);
    EXPECT_EQ(read.chain, 2);
    EXPECT_EQ(read.chainCode, "");

    selection.fallbackNetwork = "base";
    // A fallback of "base" resolves to chain code "evm" with network key "base".
    const CsvColumnMapping base = readCsvMappingSelection(detected, selection);
    EXPECT_EQ(base.chainCode, "evm");
    EXPECT_EQ(base.networkKey, "base");
}

TEST(CsvMappingTest, PickerOptionsAndColumnCount) {
    // The optional list starts with "(none)" at -1; the labels number columns from 1 while the
    // values stay 0-based.
    const std::vector<CsvPickerOption> optional = csvColumnPickerOptions({"From", "To"}, true);
    ASSERT_EQ(optional.size(), 3u);
    EXPECT_EQ(optional[0], (CsvPickerOption{"(none)", -1}));
    EXPECT_EQ(optional[2], (CsvPickerOption{"2. To", 1}));
    EXPECT_EQ(csvColumnPickerOptions({"From"}, false)[0], (CsvPickerOption{"1. From", 0}));
    EXPECT_EQ(formatCsvColumnCount(1), "(1 column)");
    // Singular for one column, and comma thousands separators in the plural.
    EXPECT_EQ(formatCsvColumnCount(1234), "(1,234 columns)");
}

TEST(CsvMappingTest, OwnExportProtectionIsUndone) {
    // A leading apostrophe is dropped only before '-', '=' or a second apostrophe. A lone
    // apostrophe and ordinary text keep it.
    EXPECT_EQ(unprotectOwnCsvCell("'-5"), "-5");
    EXPECT_EQ(unprotectOwnCsvCell("''quoted"), "'quoted");
    EXPECT_EQ(unprotectOwnCsvCell("'=SUM(A1)"), "=SUM(A1)");
    EXPECT_EQ(unprotectOwnCsvCell("'plain"), "'plain");
    EXPECT_EQ(unprotectOwnCsvCell("'"), "'");
}

// ---- File stage ----

TEST(CsvImportTest, SizeAndRowLimits) {
    // 25 * 1024 * 1024 bytes is still accepted; one byte more is rejected.
    EXPECT_NO_THROW(checkCsvImportFileSize(25ull * 1024 * 1024));
    const AppError large = appErrorOf([] { checkCsvImportFileSize(25ull * 1024 * 1024 + 1); });
    EXPECT_EQ(large.code, "CSV_TOO_LARGE");
    EXPECT_EQ(large.userMessage, "CSV too large. Max file size is 25 MB.");

    std::string text = "from,to\n";
    // The header does not count as a row: 250,000 data rows pass, 250,001 fail, and a header alone
    // is CSV_EMPTY.
    text.reserve(250001 * 4 + 8);
    for (int i = 0; i < 250000; ++i) text += "a,b\n";
    EXPECT_NO_THROW(checkParsedCsvImport(parseCsvRecords(text)));
    text += "a,b\n";
    const AppError many = appErrorOf([&] { checkParsedCsvImport(parseCsvRecords(text)); });
    EXPECT_EQ(many.code, "CSV_TOO_MANY_ROWS");
    EXPECT_EQ(many.userMessage, "CSV has too many rows (250,001). Max supported rows: 250,000.");

    const AppError empty = appErrorOf([] { checkParsedCsvImport(parseCsvRecords("from,to\n")); });
    EXPECT_EQ(empty.code, "CSV_EMPTY");
    EXPECT_EQ(empty.userMessage, "CSV contains no rows.");
}

// ---- Preview and import ----

TEST(CsvImportTest, ExplorerExportIntoNewWorkspace) {
    State state;
    state.settings.defaultGraphLayout = "auto";
    const std::string text = fixture("etherscan_token_transfers.csv");
    // Of 4 rows, 3 are valid and 1 is skipped; of the valid ones, 2 are new and 1 repeats another
    // row in the file.
    auto preview = previewText(state, text, "replace", "ethereum");
    EXPECT_EQ(preview->stats.rowsTotal, 4);
    EXPECT_EQ(preview->stats.rowsValid, 3);
    EXPECT_EQ(preview->stats.rowsNew, 2);
    EXPECT_EQ(preview->stats.rowsDuplicateInFile, 1);
    EXPECT_EQ(preview->stats.rowsSkipped, 1);
    EXPECT_EQ(preview->summary, "2 unique rows, 1 duplicated inside file");

    bool rebuilt = false;
    bool preserved = true;
    bool fitted = false;
    CsvImportHooks hooks;
    // preserved starts true so the test can see the hook set it false; a replace into an empty
    // project rebuilds without keeping the layout.
    hooks.rebuildGraph = [&](State&, bool keep) {
        rebuilt = true;
        preserved = keep;
    };
    hooks.fitViewToGraph = [&](State&) { fitted = true; };
    CsvImportRequest request;
    request.fileName = "usdt_transfers.csv";
    request.fallbackNetwork = "ethereum";
    request.sourcePath = "sources/csv/usdt_transfers.csv";
    // The mode is left at the request's default, and the hooks must observe the rebuild and the
    // fit.
    const CsvImportOutcome outcome = importCsvRows(state, parseCsvRecords(text), request, hooks);
    ASSERT_TRUE(outcome.ok) << outcome.errorStatus;
    EXPECT_EQ(outcome.result.status,
              "Imported 2 rows from usdt_transfers.csv. Restored 0 hidden rows, 0 already existed, 1 were duplicates "
              "in the file, 0 had network conflicts, 1 were skipped.");
    EXPECT_TRUE(rebuilt);
    EXPECT_FALSE(preserved);
    EXPECT_TRUE(fitted);

    ASSERT_EQ(state.transactions.size(), 2u);
    const TransactionRecord& first = state.transactions[0];
    // Both record ids share the prefix 1 with the dataset id checked below, followed by 0 and 1.
    EXPECT_EQ(first.id, "1:0");
    EXPECT_EQ(first.from, "ethereum:0x1111111111111111111111111111111111111111");
    EXPECT_EQ(first.valueExact, "1250.5");
    EXPECT_EQ(first.tokenSymbol, "USDT");
    EXPECT_EQ(first.networkKey, "ethereum");
    EXPECT_EQ(first.sourceType, "csv");
    EXPECT_EQ(first.timeMs, 1705312800000.0);
    EXPECT_TRUE(first.operation.has_value());
    EXPECT_EQ(state.transactions[1].id, "1:1");

    ASSERT_EQ(state.datasets.size(), 1u);
    const DatasetRecord& dataset = state.datasets[0];
    EXPECT_EQ(dataset.id, 1);
    EXPECT_EQ(dataset.name, "usdt_transfers.csv");
    EXPECT_EQ(dataset.color, "#3a86ff");
    // The dataset counts the in-file duplicate as skipped: 4 rows total, 2 stored, and 2 skipped
    // (1 invalid plus 1 duplicate). The preview instead reported 3 valid rows.
    EXPECT_EQ(dataset.rowsTotal, 4);
    EXPECT_EQ(dataset.rowsValid, 2);
    EXPECT_EQ(dataset.rowsSkipped, 2);
    EXPECT_EQ(dataset.uniqueAddresses, 3);
    EXPECT_EQ(dataset.uniquePairs, 2);
    EXPECT_EQ(dataset.tokenCounts.at("USDT"), 2);
    EXPECT_EQ(dataset.sourcePath, "sources/csv/usdt_transfers.csv");
    // Creating dataset 1 advances nextDatasetId to 2.
    EXPECT_EQ(state.meta.nextDatasetId, 2);
    EXPECT_EQ(state.meta.totalRows, 2);
    EXPECT_EQ(state.meta.timeMin, 1705312800000.0);
    // "Token Name" doubles as the recipient label column.
    EXPECT_EQ(state.csvLabels.size(), 2u);
}

TEST(CsvImportTest, NetworkColumnDecidesEachRow) {
    State state;
    const std::string text = fixture("multichain_network_column.csv");
    // Rows carry their own network column, and "bitcoin" is only the fallback.
    const CsvImportOutcome outcome = importText(state, text, "replace", "multichain.csv", "bitcoin");
    ASSERT_TRUE(outcome.ok) << outcome.errorStatus;
    ASSERT_EQ(state.transactions.size(), 3u);
    EXPECT_EQ(state.transactions[0].networkKey, "arbitrum");
    EXPECT_EQ(state.transactions[0].from, "arbitrum:0x4444444444444444444444444444444444444444");
    EXPECT_EQ(state.transactions[1].networkKey, "base");
    // A network text that names no chain falls back to the fallback network,
    // which 0x addresses on both ends then overrule, as a reload would.
    EXPECT_EQ(state.transactions[2].chainCode, "evm");
    EXPECT_EQ(state.transactions[2].networkKey, "ethereum");
    // Two rows carry labels, and both are new to the project.
    EXPECT_EQ(outcome.result.stats.labelsNew, 2);
    EXPECT_EQ(*state.csvLabels.get("arbitrum:0x4444444444444444444444444444444444444444"), "Bridge Hot Wallet");
    EXPECT_EQ(*state.csvLabels.get("base:0x5555555555555555555555555555555555555555"), "Exchange Deposit");

    // Without a fallback network, rows whose network names no chain are skipped.
    State other;
    // With no fallback network, the row whose network names no chain has nowhere to go.
    auto preview = previewText(other, text, "replace", "");
    EXPECT_EQ(preview->stats.rowsValid, 2);
    EXPECT_EQ(preview->stats.rowsSkipped, 1);
}

// Addresses and sender->recipient pairs are counted by their text: a pair
// counts once however the joined "from->to" text splits, tokens once each.
TEST(CsvImportTest, PreviewCountsDistinctAddressesPairsAndTokens) {
    State state;
    const std::string text =
        "from,to,token\n"
        "x->y,z,AAA\n"
        "x,y->z,AAA\n"
        "x,y->z,BBB\n"
        "z,x->y,AAA\n";
    auto preview = previewText(state, text, "replace", "bitcoin");
    ASSERT_EQ(preview->stats.rowsValid, 4);
    // Addresses x->y, z, x and y->z make 4. Pairs join as "x->y->z" (rows 1 to 3) and "z->x->y"
    // (row 4), which makes 2, although there are three distinct (from, to) tuples. AAA appears in
    // 3 rows and BBB in 1.
    EXPECT_EQ(preview->stats.uniqueAddresses, 4);
    EXPECT_EQ(preview->stats.uniquePairs, 2);
    EXPECT_EQ(preview->tokenCounts.at("AAA"), 3);
    EXPECT_EQ(preview->tokenCounts.at("BBB"), 1);
    EXPECT_EQ(preview->tokenCounts.begin()->first, "AAA");

    // Labels: every labelled row counts, an address labelled before counts as
    // existing each time it recurs, on whichever side.
    State labelled;
    labelled.csvLabels.insert_or_assign("bitcoin:x", "Known");
    auto withLabels = previewText(labelled,
                                  "from,to,from_label,to_label\n"
                                  "x,y,Sender,Recipient\n"
                                  "y,x,Again,Known again\n"
                                  "y,z,,Zed\n",
                                  "replace", "bitcoin");
    // x is known, and it appears as sender in row 1 and as recipient in row 2, giving 2 existing.
    // Recipient, Again and Zed are new, giving 3, and the empty sender label in row 3 is ignored.
    // Only new labels are listed, in row order, so index 1 is "Again".
    EXPECT_EQ(withLabels->stats.labelsExisting, 2);
    EXPECT_EQ(withLabels->stats.labelsNew, 3);
    ASSERT_EQ(withLabels->labels.size(), 3u);
    EXPECT_EQ(withLabels->labels[1].label, "Again");

    // Enough distinct keys for the counting tables to grow several times:
    // 6,000 senders each paying two of 3,000 recipients, every row twice,
    // and every other recipient labelled before.
    std::string many = "from,to,to_label\n";
    State known;
    for (int i = 0; i < 6000; ++i) {
        for (const int to : {i % 3000, (i + 1) % 3000}) {
            const std::string row = "s" + std::to_string(i) + ",r" + std::to_string(to) + ",L\n";
            many += row + row;
        }
    }
    for (int to = 0; to < 3000; to += 2) known.csvLabels.insert_or_assign("bitcoin:r" + std::to_string(to), "Known");
    auto large = previewText(known, many, "replace", "bitcoin");
    // 6,000 senders times 2 recipients times 2 copies gives 24,000 rows, and 6,000 senders plus
    // 3,000 recipients gives 9,000 addresses. Each recipient is paid by 4 senders in 8 rows, so
    // the 1,500 known even recipients give 12,000 existing labels and the odd ones 12,000 new.
    ASSERT_EQ(large->stats.rowsValid, 24000);
    EXPECT_EQ(large->stats.uniqueAddresses, 9000);
    EXPECT_EQ(large->stats.uniquePairs, 12000);
    EXPECT_EQ(large->stats.labelsExisting, 12000);
    EXPECT_EQ(large->stats.labelsNew, 12000);
}

// A long file is made into candidates in two halves: they come out in the
// file's order, rows that make none leave no gap, and of two bad rows the
// first is named.
TEST(CsvImportTest, LongFilesKeepRowOrderAndNameTheFirstBadRow) {
    // Every row with i % 7 == 3 has an empty To and is skipped. Listed rows get malformed
    // opReturnPayloads JSON.
    const auto file = [](const std::vector<int>& badRows) {
        std::string text = "from,to,value,txid,opReturnPayloads\n";
        for (int i = 0; i < 6000; ++i) {
            const bool bad = std::find(badRows.begin(), badRows.end(), i) != badRows.end();
            text += "s" + std::to_string(i) + "," + (i % 7 == 3 ? "" : "r" + std::to_string(i)) + ",1,h" +
                    std::to_string(i) + "," + (bad ? "{not json" : "") + "\n";
        }
        return text;
    };
    State state;
    auto preview = previewText(state, file({}), "replace");
    std::vector<std::string> expected;
    for (int i = 0; i < 6000; ++i) {
        if (i % 7 != 3) expected.push_back("h" + std::to_string(i));
    }
    ASSERT_EQ(preview->candidates.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(preview->candidates[i].txHash, expected[i]) << i;
    EXPECT_EQ(preview->stats.rowsSkipped, 6000 - static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(preview->stats.uniquePairs, static_cast<std::int64_t>(expected.size()));
    // The dataset counts the stored records the same way.
    ASSERT_TRUE(importText(state, file({}), "replace", "long.csv", "bitcoin").ok);
    ASSERT_EQ(state.datasets.size(), 1u);
    // Every sender and recipient text is distinct, so the addresses are exactly twice the stored
    // rows.
    EXPECT_EQ(state.datasets[0].uniqueAddresses, static_cast<std::int64_t>(expected.size() * 2));
    EXPECT_EQ(state.datasets[0].uniquePairs, static_cast<std::int64_t>(expected.size()));

    const struct {
        std::vector<int> badRows;
        const char* message;
    } cases[] = {
        {{4500, 5800}, "CSV row 4502 has invalid OP_RETURN metadata."},
        {{100, 4500}, "CSV row 102 has invalid OP_RETURN metadata."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appErrorOf([&] { previewText(state, file(c.badRows), "replace"); }).userMessage, c.message);
    }
}

TEST(CsvImportTest, BitcoinCoinbaseSummariesAndOpReturn) {
    State state;
    auto preview = previewText(state, fixture("bitcoin_wallet_export.csv"), "replace");
    EXPECT_EQ(preview->stats.rowsTotal, 3);
    EXPECT_EQ(preview->stats.rowsNew, 2);
    EXPECT_EQ(preview->stats.rowsSkipped, 1);  // the swaps_summary row
    ASSERT_EQ(preview->candidates.size(), 2u);
    // A coinbase input keeps the literal "coinbase" as its sender address.
    EXPECT_EQ(preview->candidates[0].fromAddress, "coinbase");
    EXPECT_EQ(preview->candidates[0].valueExact, "6.25");

    const AppError error = appErrorOf([&] { previewText(state, fixture("bitcoin_op_return_invalid.csv"), "replace"); });
    EXPECT_EQ(error.code, "CSV_MAPPING_INVALID");
    EXPECT_EQ(error.userMessage, "CSV row 3 has invalid OP_RETURN metadata.");
}

TEST(CsvImportTest, AddressFormOutranksTheFallbackNetworkSoAReloadChangesNothing) {
    // An explorer file of 0x addresses imported with the default fallback
    // (Bitcoin) sits where loading the saved workspace would put it, so the
    // same file appended after a reload is recognised.
    State state;
    const std::string text = fixture("etherscan_token_transfers.csv");
    // The fallback network is Bitcoin, yet the 0x addresses place the rows on ethereum under the
    // evm chain.
    ASSERT_TRUE(importText(state, text, "replace", "usdt.csv", "bitcoin").ok);
    ASSERT_EQ(state.transactions.size(), 2u);
    EXPECT_EQ(state.transactions[0].from, "ethereum:0x1111111111111111111111111111111111111111");
    EXPECT_EQ(state.transactions[0].chainCode, "evm");

    // Serializes the records as a JSON array and normalizes them back, as saving and loading the
    // workspace would.
    std::string json = "[";
    for (std::size_t i = 0; i < state.transactions.size(); ++i) {
        if (i > 0) json += ',';
        appendTransactionRecordJson(json, state.transactions[i]);
    }
    json += ']';
    const auto reloaded = normalizeTransactionRecords(boost::json::parse(json));
    ASSERT_EQ(reloaded.size(), 2u);
    EXPECT_EQ(reloaded[0].from, state.transactions[0].from);
    EXPECT_EQ(reloaded[0].networkKey, state.transactions[0].networkKey);
    state.transactions = reloaded;

    // Every row now matches a reloaded record, so the append is refused as duplicates only.
    const CsvImportOutcome again = importText(state, text, "append", "usdt.csv", "bitcoin");
    ASSERT_FALSE(again.ok);
    EXPECT_EQ(again.error->code, "CSV_IMPORT_DUPLICATES_ONLY");
}

TEST(CsvImportTest, OwnExportReadBackAndAppendedAgainIsDuplicatesOnly) {
    State state;
    const std::string text = fixture("own_export.csv");
    const CsvImportOutcome first = importText(state, text, "replace", "own.csv", "ethereum");
    ASSERT_TRUE(first.ok) << first.errorStatus;
    ASSERT_EQ(state.transactions.size(), 2u);
    // The protective apostrophes from the own export are removed on read-back, while "'plain"
    // keeps its apostrophe.
    EXPECT_EQ(state.transactions[0].valueExact, "-5");
    EXPECT_EQ(state.transactions[0].memo, "=SUM(A1)");
    EXPECT_EQ(state.transactions[1].memo, "'plain");
    EXPECT_EQ(state.transactions[0].logIndex, "3");

    // In append mode both rows count as already present.
    auto preview = previewText(state, text, "append", "ethereum");
    EXPECT_EQ(preview->stats.rowsDuplicateExisting, 2);
    EXPECT_EQ(preview->summary, "0 new, 0 restored, 2 already in graph, 0 duplicated inside file, 0 network conflicts");

    const CsvImportOutcome again = importText(state, text, "append", "own.csv", "ethereum");
    ASSERT_FALSE(again.ok);
    EXPECT_EQ(again.error->code, "CSV_IMPORT_DUPLICATES_ONLY");
    EXPECT_EQ(again.errorStatus, "Import error: Everything in this CSV is already present in the graph.");
    // The refused import leaves the transactions and datasets untouched.
    EXPECT_EQ(state.transactions.size(), 2u);
    EXPECT_EQ(state.datasets.size(), 1u);
}

TEST(CsvImportTest, AppendRestoresHiddenRowsAndReportsConflicts) {
    State state;
    const std::string text =
        "hash,from,to,value,token\n"
        "0xddd0000000000000000000000000000000000000000000000000000000000001,"
        "0x1111111111111111111111111111111111111111,0x2222222222222222222222222222222222222222,1,ETH\n";
    ASSERT_TRUE(importText(state, text, "replace", "a.csv", "ethereum").ok);
    // Hides the row and its sender node so the re-import has something to restore.
    hideSingleTransactionInProject(state, &state.transactions[0]);
    hideNodeInProject(state, state.transactions[0].from);

    state.settings.defaultGraphLayout = "auto";
    bool preserved = false;
    int beforeChangesCalls = 0;
    CsvImportHooks hooks;
    hooks.rebuildGraph = [&](State&, bool keep) { preserved = keep; };
    // beforeChanges runs once, before anything is restored, so it still sees the hidden entry.
    hooks.beforeChanges = [&](State& seen) {
        ++beforeChangesCalls;
        EXPECT_FALSE(seen.hiddenTransactions.empty());  // called before the restore
    };
    CsvImportRequest request;
    request.mode = "append";
    request.fileName = "a-again.csv";
    request.fallbackNetwork = "ethereum";
    const CsvImportOutcome restored = importCsvRows(state, parseCsvRecords(text), request, hooks);
    ASSERT_TRUE(restored.ok) << restored.errorStatus;
    EXPECT_EQ(restored.result.status,
              "Appended 0 rows from a-again.csv. Restored 1 hidden rows, 0 already existed, 0 were duplicates in the "
              "file, 0 had network conflicts, 0 were skipped.");
    EXPECT_TRUE(preserved);  // nothing created, something restored
    EXPECT_EQ(beforeChangesCalls, 1);
    // Restoring clears both the hidden transaction and the hidden sender node. No new record is
    // written, although nextDatasetId advanced to 3 for the new dataset.
    EXPECT_TRUE(state.hiddenTransactions.empty());
    EXPECT_TRUE(state.hiddenNodes.empty());
    EXPECT_EQ(state.transactions.size(), 1u);
    EXPECT_EQ(state.datasets.size(), 1u);  // the new dataset received no record
    EXPECT_EQ(state.meta.nextDatasetId, 3);

    // The same data on another network only conflicts; a refused import
    // changes nothing and does not announce changes.
    request.fileName = "b.csv";
    // The same hash and addresses on base conflict with the ethereum record, so the import is
    // refused before beforeChanges is called again.
    request.fallbackNetwork = "base";
    const CsvImportOutcome conflict = importCsvRows(state, parseCsvRecords(text), request, hooks);
    ASSERT_FALSE(conflict.ok);
    EXPECT_EQ(beforeChangesCalls, 1);
    EXPECT_EQ(conflict.error->code, "CSV_MAPPING_INVALID");
    EXPECT_EQ(conflict.error->userMessage,
              "1 CSV row has the same transaction data on a different network. Check the network mapping before "
              "appending.");
}

TEST(CsvImportTest, ReplaceOpensPreparedWorkspaceAndTitlesIt) {
    State state;
    state.workspaces.items.push_back(WorkspaceRecord{1, "Workspace 1", "", std::nullopt, {}});
    state.workspaces.activeId = 1;
    state.labels.insert_or_assign("ethereum:0x1111111111111111111111111111111111111111", "Mine");
    std::string preparedTitle;
    std::string preparedFile;
    std::vector<std::string> calls;
    CsvImportHooks hooks;
    hooks.beforeChanges = [&](State&) { calls.push_back("beforeChanges"); };
    // done(true) is called synchronously, so the import continues within this call.
    hooks.prepareWorkspace = [&](const std::string& title, const std::string& file, std::function<void(bool)> done) {
        calls.push_back("prepareWorkspace");
        preparedTitle = title;
        preparedFile = file;
        done(true);
    };
    CsvImportRequest request;
    request.fileName = "case_42-wallets.csv";
    request.fallbackNetwork = "ethereum";
    const CsvImportOutcome outcome = importCsvRows(state, parseCsvRecords(fixture("etherscan_token_transfers.csv")),
                                                   request, hooks);
    ASSERT_TRUE(outcome.ok) << outcome.errorStatus;
    EXPECT_EQ(calls, (std::vector<std::string>{"beforeChanges", "prepareWorkspace"}));
    // The file name "case_42-wallets.csv" yields the title "case 42 wallets" and the file
    // "case-42-wallets.json". The active workspace takes that title.
    EXPECT_EQ(preparedTitle, "case 42 wallets");
    EXPECT_EQ(preparedFile, "case-42-wallets.json");
    EXPECT_TRUE(outcome.result.status.starts_with("Imported into new workspace 2 rows from case_42-wallets.csv."));
    EXPECT_EQ(state.workspaces.items[0].title, "case 42 wallets");
    EXPECT_EQ(state.labels.size(), 1u);  // the analyst's labels survive the clear
}

}  // namespace
}  // namespace zarev::wb

namespace zarev::wb {
namespace {

// With background workers off, the callback runs before loadCsvFileForImport returns. A default
// outcome is returned if it never ran.
CsvFileLoadOutcome loadNow(std::string bytes) {
    State state;
    CsvFileLoadOptions options;
    options.worker.backgroundWorkers = false;
    std::optional<CsvFileLoadOutcome> outcome;
    loadCsvFileForImport(nullptr, state, "append", "dropped.csv", std::move(bytes), options,
                         [&](CsvFileLoadOutcome o) { outcome = std::move(o); });
    EXPECT_TRUE(outcome.has_value());
    return outcome ? std::move(*outcome) : CsvFileLoadOutcome{};
}

TEST(CsvFileImportTest, ChosenFileBecomesAPendingImportOrAParseError) {
    const CsvFileLoadOutcome ok = loadNow("From,To,Amount\nA,B,1\n");
    ASSERT_TRUE(ok.pending);
    EXPECT_EQ(ok.pending->mode, "append");
    EXPECT_EQ(ok.pending->fileName, "dropped.csv");
    // "Amount" in the third header is detected as the value column.
    EXPECT_EQ(ok.pending->mapping.value, 2);
    EXPECT_EQ(ok.pending->parsed.rowCount(), 1u);

    // The blank line after the header does not count as a row, so the load reports CSV_EMPTY with
    // the "Import parse error: " prefix.
    const CsvFileLoadOutcome empty = loadNow("From,To\n\n");
    EXPECT_FALSE(empty.pending);
    EXPECT_EQ(empty.error->code, "CSV_EMPTY");
    EXPECT_EQ(empty.errorStatus, "Import parse error: CSV contains no rows.");

    // One byte over 25 MiB gives the same size error, reported through the callback.
    const CsvFileLoadOutcome large = loadNow(std::string(25 * 1024 * 1024 + 1, 'a'));
    EXPECT_EQ(large.errorStatus, "Import parse error: CSV too large. Max file size is 25 MB.");
}

}  // namespace
}  // namespace zarev::wb
