/*
 * Guesses which CSV column holds each transaction field by normalising the header names and trying
 * each field's candidate names in priority order. It then serves the mapping dialog, in this
 * order: detectColumnMapping, then defaultCsvMappingSelection to preselect the pickers, then
 * readCsvMappingSelection. That last step overlays the chosen columns, sets the fallback chain and
 * network, and validates the result. Fields without a picker keep whatever detection found.
 */
#include "workbench/features/csv_mapping.h"

#include "workbench/core/app_error.h"
#include "workbench/domain/chains.h"
#include "workbench/utils/amounts.h"

#include <string>

namespace zarev::wb {

namespace {

// A candidate name; a pattern matches anywhere in the normalised header, its
// ".*" parts standing for any characters.
struct HeaderCandidate {
    std::string_view name;
    bool pattern = false;
};

using Candidates = std::initializer_list<HeaderCandidate>;

// Each part must occur at or after the end of the previous match. Example: header
// "fromwalletlabel" with pattern "from.*label" finds "from" at 0, resumes at 4 and finds "label"
// at 10, giving true. A pattern without ".*" is a plain substring test, so {"chain", true} also
// matches "blockchainnetwork".
bool matchesPattern(std::string_view header, std::string_view pattern) {
    // Parts separated by ".*", each found after the previous one.
    std::size_t pos = 0;
    while (true) {
        const std::size_t star = pattern.find(".*");
        const std::string_view part = pattern.substr(0, star);
        const std::size_t at = header.find(part, pos);
        if (at == std::string_view::npos) return false;
        pos = at + part.size();
        if (star == std::string_view::npos) return true;
        pattern.remove_prefix(star + 2);
    }
}

// Candidate order beats column order: the first candidate that hits any column wins, and within
// that candidate the leftmost column wins. With headers "Amount" and "Value", the value field gets
// column 1 because "value" is tried before "amount". Returns -1 when nothing hits.
int findColumn(const std::vector<std::string>& normalized, Candidates candidates) {
    for (const HeaderCandidate& candidate : candidates) {
        for (std::size_t i = 0; i < normalized.size(); ++i) {
            const bool hit = candidate.pattern ? matchesPattern(normalized[i], candidate.name)
                                               : normalized[i] == candidate.name;
            if (hit) return static_cast<int>(i);
        }
    }
    return -1;
}

[[noreturn]] void throwMappingInvalid(std::string_view message) {
    throw createAppError(APP_ERROR_CODES.CSV_MAPPING_INVALID, message);
}

}  // namespace

// Works byte by byte. A-Z is lowered, and every other byte is dropped, including spaces,
// punctuation and non-ASCII bytes. So "From_Address" and "from address" both give "fromaddress".
std::string normalizeHeader(std::string_view header) {
    std::string out;
    out.reserve(header.size());
    for (const char c : header) {
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
        }
    }
    return out;
}

CsvColumnMapping detectColumnMapping(const std::vector<std::string>& headers) {
    std::vector<std::string> h;
    h.reserve(headers.size());
    for (const std::string& header : headers) h.push_back(normalizeHeader(header));

    CsvColumnMapping m;
    m.from = findColumn(h, {{"from"}, {"fromaddress"}, {"sender"}, {"source"}, {"src"}, {"fromwallet"}, {"fromaccount"}});
    m.to = findColumn(h, {{"to"}, {"toaddress"}, {"recipient"}, {"destination"}, {"dst"}, {"towallet"}, {"toaccount"}});
    m.value = findColumn(h, {{"value"}, {"amount"}, {"amounttokenid"}, {"tokenvalue"}, {"tokenamount"}, {"quantity"},
                             {"qty"}, {"amounttoken"}, {"tokenvalueusd"}});
    // The token column is never guessed here; only its picker can set it.
    m.token = -1;
    // The bare "token" candidate comes last, so a symbol or name header wins over a plain "Token"
    // column.
    m.tokenSymbol =
        findColumn(h, {{"tokensymbol"}, {"symbol"}, {"tokenname"}, {"assetname"}, {"currencysymbol"}, {"token"}});
    m.chain = findColumn(h, {{"chain"}, {"blockchain"}, {"chainname"}, {"chainid"}, {"chain", true}});
    m.network = findColumn(h, {{"network"}, {"networkkey"}, {"networkname"}, {"networkid"}, {"blockchainnetwork"},
                               {"network", true}});
    m.fromLabel = findColumn(h, {{"fromlabel"}, {"fromname"}, {"fromentity"}, {"senderlabel"}, {"sendername"},
                                 {"from.*label", true}, {"from.*name", true}});
    m.toLabel = findColumn(h, {{"tolabel"}, {"toname"}, {"toentity"}, {"recipientlabel"}, {"recipientname"},
                               {"to.*label", true}, {"to.*name", true}});
    m.time = findColumn(h, {{"time"}, {"timestamp"}, {"datetime"}, {"timeutc"}, {"blocktime"}, {"time", true},
                            {"date", true}});
    m.fromTag = findColumn(h, {{"fromtag"}, {"sourcetag"}, {"fromaddresstag"}});
    m.toTag = findColumn(h, {{"totag"}, {"destinationtag"}, {"toaddresstag"}});
    m.memo = findColumn(h, {{"memo"}, {"memotext"}});
    m.direction = findColumn(h, {{"direction"}});
    m.recordType = findColumn(h, {{"recordtype"}});
    m.description = findColumn(h, {{"description"}});
    m.opReturnPayloads = findColumn(h, {{"opreturnpayloads"}});
    m.tokenCanonical = findColumn(h, {{"tokencanonical"}});
    m.tokenAddress = findColumn(h, {{"tokenaddress"}, {"contractaddress"}, {"mint"}});
    m.logIndex = findColumn(h, {{"logindex"}, {"eventindex"}});
    m.txIndex = findColumn(h, {{"txindex"}, {"traceid"}, {"outputindex"}});
    m.operationId = findColumn(h, {{"operationid"}, {"instructionpath"}});
    m.hash = findColumn(h, {{"txhash"}, {"transactionhash"}, {"transactionid"}, {"hash"}, {"txnhash"}, {"txid"}});
    // Without a recognised From or To header the first two columns are used. With fewer than two
    // headers both can stay -1, and validation refuses that. If From was found at column 1 and no
    // To header matched, both end up at 1, which validateCsvColumnMapping rejects as the same
    // column.
    if (headers.size() >= 2) {
        if (m.from < 0) m.from = 0;
        if (m.to < 0) m.to = 1;
    }
    return m;
}

CsvColumnMapping detectColumnMapping(const CsvRow& headers) { return detectColumnMapping(headers.toStrings()); }

bool isOwnCsvExportMapping(const CsvColumnMapping& mapping) {
    return mapping.recordType >= 0 && mapping.operationId >= 0 && mapping.tokenCanonical >= 0;
}

std::string_view unprotectOwnCsvCell(std::string_view cell) {
    // Returns a view into the same cell. "'=SUM(A1)" becomes "=SUM(A1)" and "''x" becomes "'x".
    // "'abc" and a lone "'" come back unchanged.
    if (cell.size() < 2 || cell[0] != '\'') return cell;
    switch (cell[1]) {
        case '\'':
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
            return cell.substr(1);
        default:
            return cell;
    }
}

std::vector<CsvPickerOption> csvColumnPickerOptions(const std::vector<std::string>& headers, bool optional) {
    std::vector<CsvPickerOption> options;
    options.reserve(headers.size() + 1);
    if (optional) options.push_back({std::string(CSV_MAPPING_NONE_OPTION), -1});
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // Captions count from 1 while the value stays 0-based: header "Amount" at index 2 shows as
        // "3. Amount" with value 2.
        options.push_back({std::to_string(i + 1) + ". " + headers[i], static_cast<int>(i)});
    }
    return options;
}

int csvColumnPickerDefault(int detected, bool optional) {
    if (detected >= 0) return detected;
    return optional ? -1 : 0;
}

std::string formatCsvColumnCount(std::size_t count) {
    // Only a count of exactly one takes the singular, so zero gives "(0 columns)".
    return "(" + formatNumber(static_cast<double>(count)) + (count == 1 ? " column)" : " columns)");
}

CsvMappingSelection defaultCsvMappingSelection(const CsvColumnMapping& detected) {
    CsvMappingSelection selection;
    for (std::size_t i = 0; i < CSV_MAPPING_COLUMN_PICKERS.size(); ++i) {
        const CsvMappingPickerSpec& spec = CSV_MAPPING_COLUMN_PICKERS[i];
        // Each slot of columns is tied to its field only through the picker array's order and
        // member pointer.
        selection.columns[i] = csvColumnPickerDefault(detected.*spec.field, spec.optional);
    }
    return selection;
}

void setCsvMappingFallbackNetwork(CsvColumnMapping& mapping, std::string_view networkValue) {
    // An empty chain also empties the network key, so a choice that names no chain leaves no
    // fallback at all.
    const std::string_view chain = normalizeNodeChain(networkValue);
    mapping.chainCode = std::string(chain);
    mapping.networkKey = chain.empty() ? std::string() : std::string(normalizeNodeNetwork(networkValue, chain));
}

void validateCsvColumnMapping(const CsvColumnMapping& mapping) {
    if (mapping.from < 0 || mapping.to < 0) throwMappingInvalid("From and To columns are required.");
    if (mapping.from == mapping.to) throwMappingInvalid("From and To cannot be the same column.");
    // A fallback chain alone is enough, as is either a chain or a network column. The fallback
    // network key is never checked on its own.
    if (mapping.chainCode.empty() && mapping.chain < 0 && mapping.network < 0) {
        throwMappingInvalid("Select a fallback network, or map a Chain/Network column for per-row network import.");
    }
}

CsvColumnMapping readCsvMappingSelection(const CsvColumnMapping& detected, const CsvMappingSelection& selection) {
    // Starts from the detected mapping, so fields without a picker, such as memo or the tags, keep
    // their detected columns. Validation runs only after the fallback network is set.
    CsvColumnMapping mapping = detected;
    for (std::size_t i = 0; i < CSV_MAPPING_COLUMN_PICKERS.size(); ++i) {
        mapping.*CSV_MAPPING_COLUMN_PICKERS[i].field = selection.columns[i];
    }
    setCsvMappingFallbackNetwork(mapping, selection.fallbackNetwork);
    validateCsvColumnMapping(mapping);
    return mapping;
}

}  // namespace zarev::wb
