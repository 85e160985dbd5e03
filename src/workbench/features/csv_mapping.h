#pragma once
// Which CSV column holds which transaction field: the guess from the header
// names, the recognition of the Workbench's own transaction export, and the
// model behind the mapping dialog's pickers (their captions, options and
// preselection, and reading them back into a mapping).

#include "workbench/import/csv_parser.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

// A 0-based column index per field, -1 for none; plus the fallback chain and
// network for rows that name none.
struct CsvColumnMapping {
    int from = -1;
    int to = -1;
    int value = -1;
    int token = -1;
    int tokenSymbol = -1;
    int chain = -1;    // the dialog's "chainColumn"
    int network = -1;  // the dialog's "networkColumn"
    int fromLabel = -1;
    int toLabel = -1;
    int time = -1;
    int hash = -1;
    int fromTag = -1;
    int toTag = -1;
    int memo = -1;
    int direction = -1;
    int recordType = -1;
    int description = -1;
    int opReturnPayloads = -1;
    int tokenCanonical = -1;
    int tokenAddress = -1;
    int logIndex = -1;
    int txIndex = -1;
    int operationId = -1;
    std::string chainCode;   // fallback chain, or empty
    std::string networkKey;  // fallback network, or empty

    bool operator==(const CsvColumnMapping&) const = default;
};

// Lower case, trimmed, every character other than a-z and 0-9 removed
// ("Tx Hash" is "txhash").
std::string normalizeHeader(std::string_view header);

// The column guessed for every field from the header names. From and To
// default to columns 0 and 1 when the file has two columns or more. No
// fallback chain or network is set.
CsvColumnMapping detectColumnMapping(const std::vector<std::string>& headers);
CsvColumnMapping detectColumnMapping(const CsvRow& headers);

// A file with the record type, operation id and canonical token columns is
// the Workbench's own transaction export.
bool isOwnCsvExportMapping(const CsvColumnMapping& mapping);

// The export's spreadsheet protection undone: one leading apostrophe goes
// when another apostrophe, "=", "+", "-", "@", a tab or a carriage return
// follows it. For cells of the own export only.
std::string_view unprotectOwnCsvCell(std::string_view cell);

// ---- The mapping dialog's pickers ----

struct CsvMappingPickerSpec {
    std::string_view id;     // objectName of the picker
    std::string_view label;  // caption; required pickers carry " *"
    std::string_view hint;
    bool optional;           // starts with "(none)"
    int CsvColumnMapping::*field;
};

inline constexpr std::string_view CSV_MAPPING_FALLBACK_NETWORK_ID = "mapChainSelect";
inline constexpr std::string_view CSV_MAPPING_FALLBACK_NETWORK_LABEL = "Fallback Network";
inline constexpr std::string_view CSV_MAPPING_FALLBACK_NETWORK_HINT = "Network to use when missing";
inline constexpr std::string_view CSV_MAPPING_DEFAULT_FALLBACK_NETWORK = "bitcoin";
inline constexpr std::string_view CSV_MAPPING_NONE_OPTION = "(none)";

// The column pickers in dialog order; the fallback network picker stands
// between Network Column and From Label.
inline constexpr std::array<CsvMappingPickerSpec, 11> CSV_MAPPING_COLUMN_PICKERS = {{
    {"mapFromSelect", "From", "Sender address or label", false, &CsvColumnMapping::from},
    {"mapToSelect", "To", "Recipient address or label", false, &CsvColumnMapping::to},
    {"mapValueSelect", "Value", "Transaction value", true, &CsvColumnMapping::value},
    {"mapTokenSelect", "Token", "Token name", true, &CsvColumnMapping::token},
    {"mapTokenSymbolSelect", "Token Symbol", "Token symbol, e.g. USDC", true, &CsvColumnMapping::tokenSymbol},
    {"mapChainColumnSelect", "Chain Column", "Blockchain name", true, &CsvColumnMapping::chain},
    {"mapNetworkColumnSelect", "Network Column", "Network name", true, &CsvColumnMapping::network},
    {"mapFromLabelSelect", "From Label", "Label for sender", true, &CsvColumnMapping::fromLabel},
    {"mapToLabelSelect", "To Label", "Label for recipient", true, &CsvColumnMapping::toLabel},
    {"mapTimeSelect", "Timestamp", "Transaction timestamp", true, &CsvColumnMapping::time},
    {"mapHashSelect", "Tx Hash", "Transaction hash", true, &CsvColumnMapping::hash},
}};

struct CsvPickerOption {
    std::string text;
    int value = -1;  // column index; -1 for "(none)"

    bool operator==(const CsvPickerOption&) const = default;
};

// "(none)" (optional pickers only), then "1. <header>", "2. <header>", ...
std::vector<CsvPickerOption> csvColumnPickerOptions(const std::vector<std::string>& headers, bool optional);

// The preselected value: the detected column, else -1 for an optional picker
// and column 0 for a required one.
int csvColumnPickerDefault(int detected, bool optional);

// "(1 column)", "(12 columns)", "(1,024 columns)".
std::string formatCsvColumnCount(std::size_t count);

// What the pickers show: one column per picker and the fallback network
// value (a network key of the network choices; empty for "Unknown").
struct CsvMappingSelection {
    std::array<int, CSV_MAPPING_COLUMN_PICKERS.size()> columns{};
    std::string fallbackNetwork = std::string(CSV_MAPPING_DEFAULT_FALLBACK_NETWORK);
};

// The preselection of the dialog for a detected mapping.
CsvMappingSelection defaultCsvMappingSelection(const CsvColumnMapping& detected);

// The detected mapping overlaid by the pickers, with the fallback chain and
// network of the chosen network. Throws an AppError (CSV_MAPPING_INVALID)
// when From or To is missing, both are the same column, or there is neither
// a fallback network nor a chain or network column.
CsvColumnMapping readCsvMappingSelection(const CsvColumnMapping& detected, const CsvMappingSelection& selection);

// The fallback chain and network named by a network choice value.
void setCsvMappingFallbackNetwork(CsvColumnMapping& mapping, std::string_view networkValue);

// Throws the CSV_MAPPING_INVALID error of a mapping that cannot import.
void validateCsvColumnMapping(const CsvColumnMapping& mapping);

}  // namespace zarev::wb
