#pragma once
// Transaction CSV files of the largest size the import accepts (25 MiB), shaped
// like the exports of block explorers, for the CSV parser benchmarks.

#include <cstddef>
#include <string>

namespace zarev::bench {

struct GeneratedCsv {
    std::string text;
    std::size_t dataRows = 0;  // rows after the header, as the parser should find them
};

// An explorer export: every cell quoted, CR LF line ends, 12 columns (transaction
// hash, block, Unix time, date, from, to, contract, amount with thousands
// separators, token, fee, status, method), rows of about 275 bytes. Some method
// names hold commas and doubled quotes. At most `targetBytes` bytes, and within
// one row of it. The same size always gives the same text.
GeneratedCsv generateExplorerCsv(std::size_t targetBytes);

// `rows` short unquoted rows (from, to, value, token, time, reference) with LF
// line ends, padded so that the file is at most `targetBytes` bytes and within
// a few bytes of it.
GeneratedCsv generateShortRowCsv(std::size_t targetBytes, std::size_t rows);

// Just under 25 MiB of explorer rows (about 100,000); generated on first use.
const GeneratedCsv& cachedExplorerCsv();

// 250,000 short rows just under 25 MiB; generated on first use.
const GeneratedCsv& cachedShortRowCsv();

}  // namespace zarev::bench
