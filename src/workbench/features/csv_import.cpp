/*
 * Turns a parsed CSV into project transactions in three stages: file checks, a preview, then the
 * import. createPendingCsvImport keeps the parsed text with a column mapping detected from the
 * headers. analyzeParsedCsvImport reads the rows under a chosen mapping into transaction
 * candidates, on two threads for long files, collects labels, token counts and distinct counts,
 * and asks analyzeIncomingTransactionBatch for a merge plan. importParsedCsv builds that preview
 * and refuses a file that adds nothing; in replace mode it may wait on a prepareWorkspace hook
 * before clearing data and calling finishImport. Results and failures alike reach the caller
 * through the done callback.
 */
#include "workbench/features/csv_import.h"

#include "common/text.h"
#include "workbench/core/constants.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/label_keys.h"
#include "workbench/domain/node_identity.h"
#include "workbench/domain/operation_schema.h"
#include "workbench/domain/transaction_visibility.h"
#include "workbench/features/project_mutations.h"
#include "workbench/graph/graph_layout.h"
#include "workbench/graph/node_positions.h"
#include "workbench/project/investigation_paths.h"
#include "workbench/utils/amounts.h"
#include "workbench/utils/distinct_keys.h"
#include "workbench/utils/times.h"
#include "workbench/workspaces/workspace_titles.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zarev::wb {

namespace {

std::string_view trimmed(std::string_view text) { return trimJsWhitespace(text); }

// Every count shown in summaries and status texts goes through here, converted to double for the
// number formatter.
std::string grouped(std::int64_t count) { return formatNumber(static_cast<double>(count)); }

// Throws the app error built from code and message; the catch blocks further down turn it into a
// CsvImportOutcome instead of letting it escape.
[[noreturn]] void fail(std::string_view code, std::string_view message) { throw createAppError(code, message); }

// Any mode text other than the append constant counts as replace, which is also how
// createPendingCsvImport stores it.
bool isAppendMode(std::string_view mode) { return mode == CSV_IMPORT_MODE_APPEND; }

// "coinbase (mining)" in any case, spaces allowed around and inside the brackets.
bool isCoinbaseMiningCell(std::string_view cell) {
    std::string compact;
    // Spaces and tabs are dropped everywhere, not only at the ends, so "Coinbase ( Mining )"
    // compacts to "coinbase(mining)".
    for (const char c : trimmed(cell)) {
        if (c == ' ' || c == '\t') continue;
        // Lowercasing covers ASCII letters only; every other byte passes through unchanged.
        compact.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return compact == "coinbase(mining)";
}

// The one chain both endpoint addresses show by their form (addresses of an
// unknown form do not count); empty when they show none or disagree.
std::string_view endpointChainOf(std::string_view sender, std::string_view recipient) {
    std::string_view found;
    // A single recognised chain wins even when the other address is unrecognised; two recognised
    // chains that differ return empty at once.
    for (std::string_view address : {sender, recipient}) {
        const std::string_view chain = detectAddressChain(address);
        if (chain.empty() || chain == "other") continue;
        if (!found.empty() && found != chain) return {};
        found = chain;
    }
    return found;
}

// The chain and network of one row, with everything the candidate derives
// from them. Rows of one file mostly repeat the same pair of texts, so the
// last answer is kept.
struct RowChain {
    // Filled in place by RowChainResolver::compute for each new pair of cell texts; a returned
    // pointer to it stays current only until the next differing call.
    std::string chainCode;
    std::string networkKey;
    std::string chainLabel;
    // Scope in which endpoint node ids are derived: the network key for EVM rows, the chain code
    // for every other chain.
    std::string scope;
    // Shared copies of the three texts above, built once per resolved pair, so every candidate of
    // that pair is given the same SharedText by assignment.
    SharedText chainCodeText;
    SharedText networkKeyText;
    SharedText chainLabelText;
};

// Turns a row's chain and network cells into a RowChain, falling back to the mapping's chain and
// network. Only the most recent pair of input texts is cached, so a run of rows with identical
// cells costs a single compute.
class RowChainResolver {
public:
    RowChainResolver(std::string_view fallbackChain, std::string_view fallbackNetwork)
        : fallbackChain_(fallbackChain), fallbackNetwork_(fallbackNetwork) {}

    // Null when the row has no chain at all.
    const RowChain* resolve(std::string_view chainText, std::string_view networkText) {
        // A cached miss returns null again without recomputing; a cached hit returns the same row_
        // member that compute last wrote.
        if (valid_ && chainText == lastChainText_ && networkText == lastNetworkText_) return last_ ? &row_ : nullptr;
        valid_ = true;
        // The cache keys are stored before compute, so a failed compute is remembered as a miss
        // for these texts.
        lastChainText_.assign(chainText);
        lastNetworkText_.assign(networkText);
        last_ = compute(chainText, networkText);
        return last_ ? &row_ : nullptr;
    }

private:
    bool compute(std::string_view chainText, std::string_view networkText) {
        // Either cell may hold either value: the chain is read from the chain cell first and the
        // network cell second, the network the other way round.
        std::string_view chain = normalizeNodeChain(chainText);
        if (chain.empty()) chain = normalizeNodeChain(networkText);
        std::string_view network = normalizeNodeNetwork(networkText, chain);
        if (network.empty()) network = normalizeNodeNetwork(chainText, chain);
        // A network that is known but whose chain is not named gives the chain through its network
        // info record.
        if (chain.empty() && !network.empty()) {
            if (const NetworkInfo* info = findNetworkInfo(network)) chain = info->chainCode;
        }
        // The mapping's fallback chain is used only after both cells and the network lookup fail.
        if (chain.empty()) chain = normalizeNodeChain(fallbackChain_);
        // No chain from any source: the caller skips the row.
        if (chain.empty()) return false;
        // With the chain now known, the network is normalised from the first non-empty of the
        // row's network cell, its chain cell, the fallback network and the fallback chain, in that
        // order.
        if (network.empty()) {
            std::string_view source;
            for (std::string_view text : {networkText, chainText, std::string_view(fallbackNetwork_),
                                          std::string_view(fallbackChain_)}) {
                if (!text.empty()) {
                    source = text;
                    break;
                }
            }
            network = normalizeNodeNetwork(source, chain);
        }
        // EVM rows always get a network: the fallback network (or, if empty, the fallback chain)
        // read as an EVM network, else the default EVM network key.
        if (chain == "evm" && network.empty()) {
            network = normalizeEvmNetwork(!fallbackNetwork_.empty() ? std::string_view(fallbackNetwork_)
                                                                    : std::string_view(fallbackChain_));
            if (network.empty()) network = getDefaultEvmNetworkKey();
        }
        // For non-EVM chains the chain code stands in as the network key, so those rows never
        // return an empty networkKey.
        if (chain != "evm" && network.empty()) network = chain;

        row_.chainCode.assign(chain);
        row_.networkKey.assign(network);
        // Label order: the network's short label, the chain's short label, the normalised chain
        // cell, then the normalised network cell.
        std::string label(getNetworkShortLabel(network));
        if (label.empty()) label = std::string(chainCodeToShortLabel(chain));
        if (label.empty() && !chainText.empty()) label = normalizeChainLabel(chainText);
        if (label.empty()) label = normalizeChainLabel(networkText);
        row_.chainLabel = label;
        if (chain == "evm") {
            row_.scope = !network.empty() ? std::string(network) : std::string(chain);
        } else {
            row_.scope = std::string(chain);
        }
        if (row_.scope.empty()) row_.scope = label;
        // Built here rather than per row, so the shared texts change only when the cached pair
        // changes.
        row_.chainCodeText = vocabularyText(row_.chainCode);
        row_.networkKeyText = vocabularyText(row_.networkKey);
        row_.chainLabelText = vocabularyText(row_.chainLabel);
        return true;
    }

    std::string fallbackChain_;
    std::string fallbackNetwork_;
    // valid_ marks that the last-text fields hold a real earlier call; last_ records whether that
    // call found a chain.
    bool valid_ = false;
    bool last_ = false;
    std::string lastChainText_;
    std::string lastNetworkText_;
    RowChain row_;
};

// Reads the cells of one row under the mapping.
class RowCells {
public:
    RowCells(const CsvRow& row, bool ownFormat) : row_(row), ownFormat_(ownFormat) {}
    // Unmapped columns arrive as negative indexes and short rows lack trailing cells; both read as
    // an empty view, which the callers treat as a missing value.
    std::string_view raw(int column) const {
        if (column < 0 || static_cast<std::size_t>(column) >= row_.size()) return {};
        const std::string_view cell = row_.cell(static_cast<std::size_t>(column));
        // Only when the file was recognised as the app's own export does each cell pass through
        // unprotectOwnCsvCell; other files are read as they stand.
        return ownFormat_ ? unprotectOwnCsvCell(cell) : cell;
    }
    std::string_view trim(int column) const { return trimmed(raw(column)); }

private:
    const CsvRow& row_;
    bool ownFormat_;
};

// A sender and recipient counted as one pair when "from->to" reads the same.
struct AddressPair {
    std::string_view from;
    std::string_view to;
    std::size_t hash;  // of the joined text

    // Compares the joined texts, not the parts. Example: from "a->b", to "c" and from "a", to
    // "b->c" both join to "a->b->c" and are equal; their hashes, taken from the same joined text,
    // agree too.
    bool operator==(const AddressPair& other) const {
        // Unequal total lengths rule out equal joined texts at once.
        if (from.size() + to.size() != other.from.size() + other.to.size()) return false;
        // With the same split the parts can be compared directly.
        if (from.size() == other.from.size()) return from == other.from && to == other.to;
        // Different splits of the same joined text.
        const auto at = [](const AddressPair& pair, std::size_t i) {
            // at reads the joined text by position: first from, then the two arrow characters,
            // then to.
            if (i < pair.from.size()) return pair.from[i];
            i -= pair.from.size();
            return i < 2 ? "->"[i] : pair.to[i - 2];
        };
        // Joined length includes the two arrow characters.
        const std::size_t length = from.size() + to.size() + 2;
        for (std::size_t i = 0; i < length; ++i) {
            if (at(*this, i) != at(other, i)) return false;
        }
        return true;
    }
};

// Whether an address has a label in either store, remembered per network
// and address: the stores do not change while a preview is built. The
// answers sit in one open-addressing array (a row asks for both its ends),
// kept at most half full as it grows, their keys one after another in one
// text.
class LabelledAddresses {
public:
    // Starts with room for at most kFirstKeys answers and grows later, so a large mostKeys does
    // not reserve everything up front. The probe mask below assumes a power-of-two slot count.
    explicit LabelledAddresses(std::size_t mostKeys) { slots_.resize(slotsFor(std::min(mostKeys, kFirstKeys))); }

    bool known(const NodeMaps& maps, const State& state, std::string_view address, std::string_view network) {
        // The network's length first, so that no two pairs give one key.
        const std::size_t length = network.size();
        // The length is copied as its raw bytes in front of the network and address.
        key_.assign(reinterpret_cast<const char*>(&length), sizeof length).append(network).append(address);
        // Setting the top bit keeps a used slot's tag from ever being 0, which marks an empty
        // slot.
        const std::size_t tag = std::hash<std::string_view>{}(key_) | kUsed;
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = tag & mask;
        // Linear probing: the walk stops at an empty slot (the key is absent and i is where it
        // goes) or at a slot whose tag and stored key text both match.
        for (;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.tag == 0) break;
            if (slot.tag == tag && std::string_view(keys_).substr(slot.offset, slot.length) == key_) return slot.known;
        }
        // A label in either the manual store or the CSV store makes the address known.
        const bool known = !resolveLocalLabel(maps, state.labels, address, network).empty() ||
                           !resolveLocalLabel(maps, state.csvLabels, address, network).empty();
        // Slots hold no strings: the key text is appended to keys_ and the slot keeps its offset
        // and length.
        slots_[i] = Slot{tag, keys_.size(), key_.size(), known};
        keys_.append(key_);
        // Keeping at most half the slots used guarantees the probe loop above always meets an
        // empty slot.
        if (++count_ * 2 > slots_.size()) doubleSlots(slots_);
        return known;
    }

private:
    // The top bit marks a used slot.
    static constexpr std::size_t kUsed = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
    static constexpr std::size_t kFirstKeys = 4096;
    struct Slot {
        std::size_t tag = 0;
        std::size_t offset = 0;
        std::size_t length = 0;
        bool known = false;
    };

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::string keys_;
    // Scratch buffer for the key being looked up, reused across calls to avoid a new allocation
    // each time.
    std::string key_;
};

// Maps each plan classification to exactly one counter. A duplicate found within the file counts
// as in-file whether it is active or restorable; otherwise an active duplicate is already existing
// and a restorable one is restored. Any status outside the four named ones counts as skipped; rows
// dropped before the plan are added to rowsSkipped later.
void countClassifications(PendingCsvImportPreview& preview) {
    CsvImportStats& s = preview.stats;
    for (const TransactionClassification& c : preview.plan.classifications) {
        if (c.status == MERGE_STATUS_ACTIVE_DUPLICATE) {
            ++(c.batchDuplicate ? s.rowsDuplicateInFile : s.rowsDuplicateExisting);
        } else if (c.status == MERGE_STATUS_RESTORABLE_DUPLICATE) {
            ++(c.batchDuplicate ? s.rowsDuplicateInFile : s.rowsRestored);
        } else if (c.status == MERGE_STATUS_NEW) {
            ++s.rowsNew;
        } else if (c.status == MERGE_STATUS_CONFLICT) {
            ++s.rowsConflicting;
        } else {
            ++s.rowsSkipped;
        }
    }
}

std::string previewSummary(std::string_view mode, const CsvImportStats& s) {
    // Append mode reports every merge outcome; replace mode is planned against no existing
    // transactions, so only unique rows and in-file duplicates are shown.
    if (isAppendMode(mode)) {
        return grouped(s.rowsNew) + " new, " + grouped(s.rowsRestored) + " restored, " +
               grouped(s.rowsDuplicateExisting) + " already in graph, " + grouped(s.rowsDuplicateInFile) +
               " duplicated inside file, " + grouped(s.rowsConflicting) + " network conflicts";
    }
    return grouped(s.rowsNew) + " unique rows, " + grouped(s.rowsDuplicateInFile) + " duplicated inside file";
}

CsvImportOutcome failureOutcome(const std::exception_ptr& error) {
    // Carries only the normalised error and its status text; no result is set.
    CsvImportOutcome outcome;
    outcome.error = normalizeAppError(error, APP_ERROR_CODES.CSV_IMPORT_FAILED, CSV_IMPORT_ERROR_FALLBACK_MESSAGE);
    outcome.errorStatus = formatAppErrorStatus(*outcome.error, CSV_IMPORT_ERROR_CONTEXT);
    return outcome;
}

}  // namespace

std::string csvParsingStatus(std::string_view fileName) { return "Parsing " + std::string(fileName) + "..."; }

std::string csvMappingReadyStatus(std::string_view fileName) {
    return "Mapping ready for " + std::string(fileName) + ".";
}

// ---- File stage ----

void checkCsvImportFileSize(std::uint64_t bytes) {
    // The limit is in bytes; the message shows it in whole MiB, rounded down by integer division.
    if (bytes > static_cast<std::uint64_t>(CSV_IMPORT_MAX_BYTES)) {
        fail(APP_ERROR_CODES.CSV_TOO_LARGE,
             "CSV too large. Max file size is " + std::to_string(CSV_IMPORT_MAX_BYTES / MiB) + " MB.");
    }
}

void checkParsedCsvImport(const CsvParseResult& parsed) {
    // A file with no header row or with a header but no data rows counts as empty.
    if (parsed.headers().empty() || parsed.rowCount() == 0) fail(APP_ERROR_CODES.CSV_EMPTY, "CSV contains no rows.");
    if (parsed.rowCount() > static_cast<std::size_t>(CSV_IMPORT_MAX_ROWS)) {
        fail(APP_ERROR_CODES.CSV_TOO_MANY_ROWS, "CSV has too many rows (" +
                                                    grouped(static_cast<std::int64_t>(parsed.rowCount())) +
                                                    "). Max supported rows: " + grouped(CSV_IMPORT_MAX_ROWS) + ".");
    }
}

std::shared_ptr<PendingCsvImport> createPendingCsvImport(std::string_view mode, std::string_view fileName,
                                                         std::string_view sourcePath, CsvParseResult parsed) {
    // The parsed result is taken by value and moved into the shared record, so the caller's copy
    // is consumed.
    auto pending = std::make_shared<PendingCsvImport>();
    pending->mode = isAppendMode(mode) ? std::string(CSV_IMPORT_MODE_APPEND) : std::string(CSV_IMPORT_MODE_REPLACE);
    pending->fileName = std::string(fileName);
    pending->sourcePath = std::string(sourcePath);
    pending->parsed = std::move(parsed);
    // Headers are read after the move, from the stored copy.
    pending->headers = pending->parsed.headerStrings();
    // The detected mapping is kept as a suggestion; analysis and import take their mapping as a
    // separate argument.
    pending->mapping = detectColumnMapping(pending->headers);
    return pending;
}

// ---- Preview ----

namespace {

// The label cells of a candidate's row, for the counting that follows.
struct RowLabels {
    // Views into the parsed row text, valid for as long as the pending import's parsed data lives.
    std::string_view from;
    std::string_view to;
};

// Candidates from rows [begin, end) written one after another from `out`
// (fresh records, at least one per row), with their rows' label cells;
// returns how many. Rows that make no candidate are counted in `skipped`.
// Reads only the parsed text and the node maps, so that two ranges may be
// worked on at once.
std::size_t buildRowCandidates(const CsvParseResult& parsed, const CsvColumnMapping& m, bool ownFormat,
                               const NodeMaps& maps, std::size_t begin, std::size_t end, TransactionRecord* out,
                               RowLabels* labels, std::int64_t& skipped) {
    // Two resolvers because resolve returns a pointer into its own cache; sending inferred chains
    // to a second one leaves the first cache holding the mapped cells, which most rows repeat.
    RowChainResolver chains(m.chainCode, m.networkKey);
    RowChainResolver inferredChains(m.chainCode, m.networkKey);
    // Scratch buffers that normalizeAddress may write into; the sender and recipient views may
    // point into them, so they hold only until the next row.
    std::string fromBuffer;
    std::string toBuffer;
    ExactDecimalAmount amount;
    // The last token and symbol texts, reused while consecutive rows repeat them.
    SharedText lastToken;
    SharedText lastSymbol;
    SharedText csvText = SharedText("csv");
    std::size_t written = 0;
    for (std::size_t r = begin; r < end; ++r) {
        const CsvRow row = parsed.row(r);
        const RowCells cells(row, ownFormat);
        const std::string_view recordType = cells.trim(m.recordType);
        // Rows whose record type is one of these summary kinds are counted as skipped and make no
        // candidate.
        if (recordType == "swaps_summary" || recordType == "crosschain_summary") {
            ++skipped;
            continue;
        }
        std::string_view sender = normalizeAddress(cells.raw(m.from), fromBuffer);
        const std::string_view recipient = normalizeAddress(cells.raw(m.to), toBuffer);
        // A row needs both endpoints after normalisation, or it is skipped.
        if (sender.empty() || recipient.empty()) {
            ++skipped;
            continue;
        }
        const std::string_view fromLabel = cells.trim(m.fromLabel);
        const std::string_view toLabel = cells.trim(m.toLabel);
        // Token falls back to the symbol cell and then to IDENTITY_UNKNOWN_TOKEN, so every
        // candidate has a token.
        std::string_view token = cells.trim(m.token);
        const std::string_view symbolCell = cells.trim(m.tokenSymbol);
        if (token.empty()) token = symbolCell;
        if (token.empty()) token = IDENTITY_UNKNOWN_TOKEN;

        const RowChain* chain = chains.resolve(cells.trim(m.chain), cells.trim(m.network));
        if (chain == nullptr) {
            ++skipped;
            continue;
        }
        // Where both addresses plainly belong to one other chain, that chain
        // wins, exactly as when the stored record is loaded again; otherwise
        // a reopened workspace would hold the row under other node ids and the
        // same file could be appended twice.
        if (const std::string_view inferred = endpointChainOf(sender, recipient);
            !inferred.empty() && inferred != chain->chainCode) {
            // The row's network cell is passed again, so a network that fits the inferred chain
            // can still apply.
            chain = inferredChains.resolve(inferred, cells.trim(m.network));
        }
        // The coinbase cell is checked raw; this comes after the empty-address check, so the cell
        // must also normalise to a non-empty sender to reach here.
        if (chain->chainCode == "bitcoin" && isCoinbaseMiningCell(cells.raw(m.from))) sender = BITCOIN_COINBASE_ADDRESS;

        // OP_RETURN metadata is read only for Bitcoin rows and must parse as a JSON array;
        // anything else fails the whole preview, not just the row.
        std::vector<OpReturnPayload> payloads;
        if (chain->chainCode == "bitcoin") {
            const std::string_view opReturn = cells.trim(m.opReturnPayloads);
            if (!opReturn.empty()) {
                boost::system::error_code ec;
                const boost::json::value json = boost::json::parse(opReturn, ec);
                if (ec || !json.is_array()) {
                    fail(APP_ERROR_CODES.CSV_MAPPING_INVALID,
                         "CSV row " + std::to_string(r + 2) + " has invalid OP_RETURN metadata.");
                }
                payloads = normalizeBitcoinOpReturnPayloads(json);
            }
        }

        // Node ids are derived within the row's chain scope.
        std::string fromId = getTransactionEndpointNodeId(maps, sender, chain->scope);
        std::string toId = getTransactionEndpointNodeId(maps, recipient, chain->scope);
        // A candidate without search keys (no endpoint ids) is no transaction.
        if (fromId.empty() || toId.empty()) {
            ++skipped;
            continue;
        }

        // out has room for end - begin records; each row writes at most one, so written stays
        // within that range.
        TransactionRecord& c = out[written++];
        c.datasetId = 0;
        c.from = fromId;
        c.fromNodeId = c.from;
        c.to = toId;
        c.toNodeId = c.to;
        c.fromAddress = sender;
        c.toAddress = recipient;
        // A new SharedText is made only when the token differs from the previous row's, so runs of
        // one token share one text.
        if (token != lastToken.view()) lastToken = SharedText(token);
        c.token = lastToken;
        const std::string_view symbol = symbolCell.empty() ? token : symbolCell;
        if (symbol != lastSymbol.view()) lastSymbol = SharedText(symbol);
        c.tokenSymbol = lastSymbol;
        c.sourceTag = cells.raw(m.fromTag);
        c.destinationTag = cells.raw(m.toTag);
        c.memo = cells.raw(m.memo);
        c.direction = cells.raw(m.direction);
        c.tokenCanonical = cells.trim(m.tokenCanonical);
        c.tokenAddress = normalizeAddress(cells.raw(m.tokenAddress));
        // Value fields are set only when a value column is mapped; otherwise the fresh record
        // keeps its defaults. amount is reused across rows.
        if (m.value >= 0) {
            buildExactDecimalAmount(cells.raw(m.value), amount);
            c.value = amount.approxValue;
            c.valueExact = amount.exactText;
            c.valueDecimals = amount.decimals;
        }
        // No time column gives kUnknownNumber rather than a parsed time.
        c.timeMs = m.time >= 0 ? parseTimeValue(cells.raw(m.time)) : kUnknownNumber;
        c.txHash = cells.trim(m.hash);
        c.chain = chain->chainLabelText;
        c.chainCode = chain->chainCodeText;
        c.networkKey = chain->networkKeyText;
        c.sourceType = csvText;
        c.sourceProvider = csvText;
        const std::string_view logIndex = cells.trim(m.logIndex);
        // logIndex falls back to the operation id when its cell is empty; the operation id is also
        // stored in its own field below.
        c.logIndex = !logIndex.empty() ? logIndex : cells.trim(m.operationId);
        c.txIndex = cells.trim(m.txIndex);
        c.operationId = cells.trim(m.operationId);
        c.opReturnPayloads = std::move(payloads);

        // Labels are stored at the candidate's index, not the row's, so skipped rows leave both
        // arrays aligned.
        labels[written - 1] = RowLabels{fromLabel, toLabel};
    }
    return written;
}

// From this many rows on, the two halves of a file are made into candidates
// on two threads.
constexpr std::size_t kRowsOnTwoThreads = 4096;

}  // namespace

std::shared_ptr<PendingCsvImportPreview> analyzeParsedCsvImport(const State& state, const PendingCsvImport& pending,
                                                                const CsvColumnMapping& mapping) {
    const CsvParseResult& parsed = pending.parsed;
    if (parsed.rowCount() == 0) fail(APP_ERROR_CODES.CSV_IMPORT_EMPTY, "No CSV rows to import.");
    // A preview needs some way to name each row's chain: a fallback chain code, or a mapped chain
    // or network column.
    if (mapping.chainCode.empty() && mapping.chain < 0 && mapping.network < 0) {
        fail(APP_ERROR_CODES.CSV_MAPPING_INVALID,
             "Select a fallback network, or map a Chain/Network column for per-row network import.");
    }

    auto preview = std::make_shared<PendingCsvImportPreview>();
    PendingCsvImportPreview& p = *preview;
    p.mode = pending.mode;
    p.mapping = mapping;
    // Own-format detection uses the mapping detected from the file's headers, not the caller's
    // mapping.
    p.ownFormat = isOwnCsvExportMapping(pending.mapping);
    const bool append = isAppendMode(pending.mode);
    const std::size_t rows = parsed.rowCount();
    p.stats.rowsTotal = static_cast<std::int64_t>(rows);

    // Node maps are built once; both candidate threads only read them.
    const NodeMaps maps = nodeMapsOf(state);
    const CsvColumnMapping& m = mapping;
    // Both sets view the candidates' own texts: the candidate list is
    // complete before they are filled, so the texts stay in place.
    DistinctCounter<std::string_view> addresses(rows * 2);
    DistinctCounter<AddressPair> pairs(rows);
    const std::hash<std::string_view> hashText;
    LabelledAddresses labelled(rows * 2);
    std::int64_t skippedBeforePlan = 0;
    std::string pairBuffer;

    // The rows made into candidates, the halves of a long file on two threads.
    // Every record is made here, in the list's own room, and each half writes
    // into its part of it; the few rows that make no candidate leave a gap
    // that is closed afterwards.
    p.candidates.resize(rows);
    std::vector<RowLabels> rowLabels(rows);
    // Example: 10000 rows split at 5000, rows 0 to 4999 here and 5000 to 9999 on the second
    // thread. Below the threshold split equals rows and there is no second half.
    const std::size_t split = rows >= kRowsOnTwoThreads ? rows / 2 : rows;
    std::size_t firstCount = 0;
    std::size_t secondCount = 0;
    std::int64_t secondSkipped = 0;
    std::exception_ptr firstError;
    std::exception_ptr secondError;
    // Errors are caught into secondError because an exception cannot leave the thread; it is
    // rethrown after the join.
    const auto buildSecond = [&] {
        try {
            secondCount = buildRowCandidates(parsed, m, p.ownFormat, maps, split, rows, p.candidates.data() + split,
                                             rowLabels.data() + split, secondSkipped);
        } catch (...) {
            secondError = std::current_exception();
        }
    };
    std::thread second;
    // If the thread cannot be started, the system_error is swallowed and the second half runs on
    // this thread below.
    if (split < rows) {
        try {
            second = std::thread(buildSecond);
        } catch (const std::system_error&) {
            // Read on this thread after the first half.
        }
    }
    try {
        firstCount = buildRowCandidates(parsed, m, p.ownFormat, maps, 0, split, p.candidates.data(), rowLabels.data(),
                                        skippedBeforePlan);
    } catch (...) {
        firstError = std::current_exception();
    }
    if (second.joinable()) {
        second.join();
    } else if (split < rows && !firstError) {
        buildSecond();
    }
    // The first row that fails tells.
    if (firstError) std::rethrow_exception(firstError);
    if (secondError) std::rethrow_exception(secondError);
    // Skipped counts from both halves are merged only after both finished writing them.
    skippedBeforePlan += secondSkipped;
    // Closes the gap after the first half. Example: split 5000, firstCount 4990, secondCount 4995
    // moves records 5000 to 9994 down to 4990 to 9984; the erase below then drops everything from
    // 9985. The labels move the same way so index i still pairs them.
    if (firstCount < split) {
        std::move(p.candidates.begin() + static_cast<std::ptrdiff_t>(split),
                  p.candidates.begin() + static_cast<std::ptrdiff_t>(split + secondCount),
                  p.candidates.begin() + static_cast<std::ptrdiff_t>(firstCount));
        std::move(rowLabels.begin() + static_cast<std::ptrdiff_t>(split),
                  rowLabels.begin() + static_cast<std::ptrdiff_t>(split + secondCount),
                  rowLabels.begin() + static_cast<std::ptrdiff_t>(firstCount));
    }
    p.candidates.erase(p.candidates.begin() + static_cast<std::ptrdiff_t>(firstCount + secondCount), p.candidates.end());

    // Counted in the candidates' order, with the texts they keep: distinct
    // addresses and pairs beside the tokens and labels, on a second thread
    // for a long file.
    const auto countDistinct = [&] {
        // Addresses and pairs go in with precomputed hashes; a pair's hash is taken over from +
        // "->" + to, the same joined text AddressPair's equality compares. pairBuffer is used only
        // here.
        for (const TransactionRecord& c : p.candidates) {
            addresses.insert(c.fromAddress.view(), hashText(c.fromAddress.view()));
            addresses.insert(c.toAddress.view(), hashText(c.toAddress.view()));
            pairBuffer.assign(c.fromAddress.view()).append("->").append(c.toAddress.view());
            const std::size_t pairHash = hashText(pairBuffer);
            pairs.insert({c.fromAddress.view(), c.toAddress.view(), pairHash}, pairHash);
        }
    };
    std::exception_ptr distinctError;
    std::thread distinct;
    // The threshold is on the candidate count, after skipped rows are gone.
    if (p.candidates.size() >= kRowsOnTwoThreads) {
        try {
            distinct = std::thread([&] {
                try {
                    countDistinct();
                } catch (...) {
                    distinctError = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // Counted on this thread below.
        }
    }
    try {
        for (std::size_t i = 0; i < p.candidates.size(); ++i) {
            const TransactionRecord& c = p.candidates[i];
            const std::string_view token = c.token.view();
            // rowsValid counts candidates, that is rows that survived every skip.
            ++p.stats.rowsValid;
            // An existing count is found by view; only a token seen for the first time is copied
            // into the map as a string.
            if (std::int64_t* count = p.tokenCounts.get(token)) {
                ++*count;
            } else {
                p.tokenCounts[std::string(token)] = 1;
            }

            // Labels are keyed by network key, falling back to the chain code.
            const std::string_view labelNetwork = !c.networkKey.empty() ? c.networkKey.view() : c.chainCode.view();
            for (const auto& [address, label] : {std::pair{c.fromAddress.view(), rowLabels[i].from},
                                                 std::pair{c.toAddress.view(), rowLabels[i].to}}) {
                // Empty label cells neither count nor add a label.
                if (label.empty()) continue;
                // Answers come from the stores, which this loop does not change, so an address
                // labelled on several rows counts as new on each; finishImport skips keys already
                // present when it stores them.
                if (!labelled.known(maps, state, address, labelNetwork)) {
                    ++p.stats.labelsNew;
                    p.labels.push_back({normalizeLabelIdentity(maps, address, labelNetwork), std::string(label)});
                } else {
                    ++p.stats.labelsExisting;
                }
            }
        }
    } catch (...) {
        // The counting thread is joined before rethrowing, since destroying a joinable std::thread
        // calls std::terminate.
        if (distinct.joinable()) distinct.join();
        throw;
    }
    if (distinct.joinable()) {
        distinct.join();
    } else {
        // No counting thread (short file or failed start): the distinct counts are made here.
        countDistinct();
    }
    if (distinctError) std::rethrow_exception(distinctError);
    p.stats.uniqueAddresses = static_cast<std::int64_t>(addresses.size());
    p.stats.uniquePairs = static_cast<std::int64_t>(pairs.size());

    AnalyzeBatchOptions options;
    // Replace mode plans against an empty set of existing transactions, so rows already in the
    // graph do not count as duplicates; append leaves the option unset.
    if (!append) options.existingTransactions = &p.noExisting;
    p.plan = analyzeIncomingTransactionBatch(state, p.candidates, options);
    countClassifications(p);
    // Rows dropped before the plan are added after countClassifications, so rowsSkipped holds both
    // kinds.
    p.stats.rowsSkipped += skippedBeforePlan;
    p.summary = previewSummary(p.mode, p.stats);
    return preview;
}

std::shared_ptr<PendingCsvImportPreview> failedCsvImportPreview(std::string message) {
    // Only failed and errorMessage are set; stats, plan and candidates keep their defaults.
    auto preview = std::make_shared<PendingCsvImportPreview>();
    preview->failed = true;
    preview->errorMessage = std::move(message);
    return preview;
}

std::vector<std::pair<std::string, std::string>> csvImportPreviewRows(const CsvImportStats& s) {
    // Label rows list only new labels; existing labels are counted in the stats but not shown
    // here.
    return {
        {"Rows in file", grouped(s.rowsTotal)},
        {"Valid rows", grouped(s.rowsValid)},
        {"New transactions", grouped(s.rowsNew)},
        {"Restored from project", grouped(s.rowsRestored)},
        {"Already in graph", grouped(s.rowsDuplicateExisting)},
        {"Duplicates in file", grouped(s.rowsDuplicateInFile)},
        {"Network conflicts", grouped(s.rowsConflicting)},
        {"Skipped rows", grouped(s.rowsSkipped)},
        {"New labels", grouped(s.labelsNew)},
    };
}

// ---- Import ----

GraphRebuildHooks withDefaultLayoutHooks(GraphRebuildHooks hooks) {
    // Only hooks left empty are filled, so any hook the caller supplied is kept.
    if (!hooks.restoreNodePositions) {
        hooks.restoreNodePositions = [](const State& state, GraphNodeMap& nodes, const GraphEdgeMap& edges) {
            // Restoring writes moved nodes back into the state it is given.
            restoreNodePositions(const_cast<State&>(state), nodes, edges);
        };
    }
    if (!hooks.hasMeaningfulPositions) {
        hooks.hasMeaningfulPositions = [](const State&, const GraphNodeMap& nodes) {
            return hasMeaningfulPositions(nodes);
        };
    }
    if (!hooks.autoLayoutGraphData) {
        hooks.autoLayoutGraphData = [](State& state, GraphNodeMap& nodes, const GraphEdgeMap& edges) {
            autoLayoutGraphData(state, nodes, edges);
        };
    }
    if (!hooks.persistNodePositions) hooks.persistNodePositions = [](State& state) { persistNodePositions(state); };
    return hooks;
}

namespace {

// Everything after the workspace is ready (steps 4 to 9 of the import).
CsvImportResult finishImport(State& state, const PendingCsvImportPreview& preview, const std::string& fileName,
                             const std::string& sourcePath, bool openedNewWorkspace, const CsvImportHooks& hooks) {
    const bool append = isAppendMode(preview.mode);
    const CsvImportStats& s = preview.stats;

    DatasetRecord dataset;
    // A nextDatasetId below 1 is raised to 1, and the counter then moves one past the id taken.
    dataset.id = std::max<std::int64_t>(1, state.meta.nextDatasetId);
    state.meta.nextDatasetId = dataset.id + 1;
    dataset.name = !fileName.empty() ? fileName : "dataset-" + std::to_string(dataset.id) + ".csv";
    // Colours cycle by the number of datasets already present; with N colours the (N+1)th dataset
    // reuses the first.
    dataset.color = std::string(DATASET_COLORS[state.datasets.size() % DATASET_COLORS.size()]);
    dataset.importedAt = currentIsoTime();
    dataset.rowsTotal = s.rowsTotal;
    // The dataset's valid rows are the new rows only; restored rows are counted in neither valid
    // nor skipped.
    dataset.rowsValid = s.rowsNew;
    dataset.rowsSkipped = s.rowsSkipped + s.rowsDuplicateExisting + s.rowsDuplicateInFile + s.rowsConflicting;
    dataset.uniqueAddresses = s.uniqueAddresses;
    dataset.uniquePairs = s.uniquePairs;
    dataset.tokenCounts = preview.tokenCounts;
    dataset.sourceType = "csv";
    dataset.sourceProvider = "csv";
    dataset.sourcePath = normalizeInvestigationRelativePath(sourcePath);

    const NodeMaps maps = nodeMapsOf(state);
    for (const CsvImportLabel& label : preview.labels) {
        // Labels with an empty identity key, or whose key already has a label in either store, are
        // left alone; of several labels for one key the first is stored.
        if (label.key.empty() || state.labels.contains(label.key) || state.csvLabels.contains(label.key)) continue;
        setLocalLabel(maps, state.csvLabels, label.key, label.label);
    }

    ApplyMergePlanOptions options;
    options.dataset = &dataset;
    options.sourceType = std::string(MUTATION_SOURCE_CSV);
    // Plan options take the mapping's fallback chain and network, not any per-row values.
    options.chainCode = preview.mapping.chainCode;
    options.networkKey = preview.mapping.networkKey;
    const ApplyMergePlanResult applied = applyTransactionMergePlan(state, preview.plan, options);

    // Replace mode renames the active workspace after the dataset, through the hook when one is
    // given, else directly in the state.
    if (!append) {
        std::string current;
        for (const WorkspaceRecord& record : state.workspaces.items) {
            if (state.workspaces.activeId && record.id == *state.workspaces.activeId) current = record.title;
        }
        const std::string title = workspaceTitleFromName(dataset.name, current);
        if (hooks.setWorkspaceTitle) {
            hooks.setWorkspaceTitle(title);
        } else {
            for (WorkspaceRecord& record : state.workspaces.items) {
                if (state.workspaces.activeId && record.id == *state.workspaces.activeId) record.title = title;
            }
        }
    }

    refreshGlobalTimeBounds(state);
    const std::string& layout = state.settings.defaultGraphLayout;
    const auto created = static_cast<std::int64_t>(applied.newTransactionCount);
    CsvImportResult result;
    // Append keeps positions unless the layout is auto; with auto they are still kept when nothing
    // was created but rows were restored. Example: auto, 0 created, 3 restored keeps them. Replace
    // keeps them whenever the layout is not auto.
    result.preservedPositions = append ? (layout != "auto" || (created == 0 && s.rowsRestored > 0)) : layout != "auto";
    if (hooks.rebuildGraph) {
        hooks.rebuildGraph(state, result.preservedPositions);
    } else {
        GraphRebuildOptions rebuild;
        rebuild.preserveLayout = result.preservedPositions;
        rebuild.recordHistory = true;
        // Without a rebuild hook, the graph is rebuilt here with history recorded and default
        // layout hooks filling any gaps.
        rebuildGraph(state, rebuild, withDefaultLayoutHooks(hooks.graph));
    }
    // The view is fitted for the fit layout, and for auto only in replace mode.
    result.fittedView = layout == "fit" || (!append && layout == "auto");
    if (result.fittedView && hooks.fitViewToGraph) hooks.fitViewToGraph(state);

    const std::string verb = append               ? "Appended"
                             : openedNewWorkspace ? "Imported into new workspace"
                                                  : "Imported";
    result.status = verb + " " + grouped(created) + " rows from " + dataset.name + ". Restored " +
                    grouped(s.rowsRestored) + " hidden rows, " + grouped(s.rowsDuplicateExisting) +
                    " already existed, " + grouped(s.rowsDuplicateInFile) + " were duplicates in the file, " +
                    grouped(s.rowsConflicting) + " had network conflicts, " + grouped(s.rowsSkipped) +
                    " were skipped.";
    result.stats = s;
    result.createdCount = created;
    result.datasetId = dataset.id;
    result.datasetAdded = applied.datasetAdded;
    result.openedNewWorkspace = openedNewWorkspace;
    return result;
}

}  // namespace

void importParsedCsv(State& state, const PendingCsvImport& pending, const CsvColumnMapping& mapping,
                     const CsvImportHooks& hooks, std::function<void(CsvImportOutcome)> done) {
    std::shared_ptr<PendingCsvImportPreview> preview;
    try {
        // Analysis runs again here with the given mapping, independent of any preview shown
        // earlier.
        preview = analyzeParsedCsvImport(state, pending, mapping);
        const CsvImportStats& s = preview->stats;
        // A file that adds no new or restored rows and no labels fails; conflicts get their own
        // message because those rows differ from existing data only by network.
        if (s.rowsNew == 0 && s.rowsRestored == 0 && preview->labels.empty()) {
            if (s.rowsConflicting > 0) {
                fail(APP_ERROR_CODES.CSV_MAPPING_INVALID,
                     grouped(s.rowsConflicting) + " CSV row" + (s.rowsConflicting == 1 ? " has" : "s have") +
                         " the same transaction data on a different network. Check the network mapping before "
                         "appending.");
            }
            fail(APP_ERROR_CODES.CSV_IMPORT_DUPLICATES_ONLY, "Everything in this CSV is already present in the graph.");
        }
    } catch (...) {
        // Each early failure reports through done and returns before anything in the state
        // changes.
        done(failureOutcome(std::current_exception()));
        return;
    }

    // finish captures preview, the names, hooks and done by value so it stays usable if
    // prepareWorkspace calls it later; state is captured by reference and must outlive that call.
    auto finish = [&state, preview, fileName = pending.fileName, sourcePath = pending.sourcePath, hooks,
                   done](bool openedNewWorkspace) {
        try {
            // Replace mode clears project data only now, after any new workspace is prepared,
            // keeping labels.
            if (!isAppendMode(preview->mode)) {
                ClearProjectDataOptions clear;
                clear.preserveLabels = true;
                clearProjectData(state, clear, hooks.scheduler);
            }
            CsvImportOutcome outcome;
            outcome.result = finishImport(state, *preview, fileName, sourcePath, openedNewWorkspace, hooks);
            outcome.ok = true;
            done(std::move(outcome));
        } catch (...) {
            done(failureOutcome(std::current_exception()));
        }
    };

    try {
        // beforeChanges runs before any state change; if it throws, the import stops with a
        // failure outcome.
        if (hooks.beforeChanges) hooks.beforeChanges(state);
    } catch (...) {
        done(failureOutcome(std::current_exception()));
        return;
    }
    if (isAppendMode(pending.mode)) {
        // Append mode needs no workspace and finishes at once.
        finish(false);
        return;
    }
    std::string current;
    for (const WorkspaceRecord& record : state.workspaces.items) {
        if (state.workspaces.activeId && record.id == *state.workspaces.activeId) current = record.title;
    }
    // Title derived from the file name, with the next default workspace title as its fallback.
    const std::string title = workspaceTitleFromName(pending.fileName, nextDefaultWorkspaceTitle(state.workspaces));
    const std::string projectFileName = projectFileNameFromSource(pending.fileName, state.io.projectFileName);
    // Without a prepareWorkspace hook the import finishes at once in the current workspace,
    // reported as not new.
    if (!hooks.prepareWorkspace) {
        finish(false);
        return;
    }
    try {
        // The hook decides when finish runs and whether a new workspace was opened.
        hooks.prepareWorkspace(title, projectFileName, finish);
    } catch (...) {
        done(failureOutcome(std::current_exception()));
    }
}

CsvImportOutcome importParsedCsvNow(State& state, const PendingCsvImport& pending, const CsvColumnMapping& mapping,
                                    const CsvImportHooks& hooks) {
    std::optional<CsvImportOutcome> outcome;
    // Works only when done runs before importParsedCsv returns; a prepareWorkspace hook that
    // defers finish leaves outcome empty and this throws logic_error.
    importParsedCsv(state, pending, mapping, hooks, [&outcome](CsvImportOutcome o) { outcome = std::move(o); });
    if (!outcome) {
        throw std::logic_error("the workspace for the import was not prepared at once");
    }
    return std::move(*outcome);
}

CsvImportOutcome importCsvRows(State& state, CsvParseResult parsed, const CsvImportRequest& request,
                               const CsvImportHooks& hooks) {
    std::shared_ptr<PendingCsvImport> pending;
    CsvColumnMapping mapping;
    try {
        // Row-count checks report under the parse error code and context; later failures use the
        // import ones through failureOutcome.
        checkParsedCsvImport(parsed);
    } catch (...) {
        CsvImportOutcome outcome;
        outcome.error = normalizeAppError(std::current_exception(), APP_ERROR_CODES.CSV_PARSE_FAILED,
                                          CSV_PARSE_ERROR_FALLBACK_MESSAGE);
        outcome.errorStatus = formatAppErrorStatus(*outcome.error, CSV_PARSE_ERROR_CONTEXT);
        return outcome;
    }
    try {
        pending = createPendingCsvImport(request.mode, request.fileName, request.sourcePath, std::move(parsed));
        // An explicit mapping is used as given; otherwise the detected mapping gets the request's
        // fallback network.
        if (request.mapping) {
            mapping = *request.mapping;
        } else {
            mapping = pending->mapping;
            setCsvMappingFallbackNetwork(mapping, request.fallbackNetwork);
        }
        // Validation covers both kinds of mapping before any analysis or state change.
        validateCsvColumnMapping(mapping);
    } catch (...) {
        return failureOutcome(std::current_exception());
    }
    return importParsedCsvNow(state, *pending, mapping, hooks);
}

}  // namespace zarev::wb
