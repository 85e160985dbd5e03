/*
 * Builds deterministic CSV texts for the parser and import benchmarks. Each generator uses a
 * fixed-seed linear congruential source and append helpers to fill a reused row buffer. A row
 * joins the output only if it still fits under targetBytes, and dataRows counts the rows added.
 * The cached variants build each text once, on first call, through a function-local static and
 * then hand out the same object.
 */
#include "csv_generator.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace zarev::bench {

namespace {

// Maximum accepted CSV size: 25 MiB.
constexpr std::size_t kMaxCsvBytes = 25u * 1024u * 1024u;
// Row count of the cached short-row file.
constexpr std::size_t kMaxCsvRows = 250000;

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // One 64-bit linear congruential step; the state wraps modulo 2^64.
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // Drops the low 17 bits, leaving the upper 47 bits as the result.
        return state_ >> 17;
    }
    // bound must be non-zero.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

private:
    std::uint64_t state_;
};

void appendHex(std::string& out, Random& random, std::size_t digits) {
    static constexpr std::string_view kHex = "0123456789abcdef";
    for (std::size_t i = 0; i < digits; ++i) out += kHex[random.below(16)];
}

void appendBase58(std::string& out, Random& random, std::size_t digits) {
    static constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    for (std::size_t i = 0; i < digits; ++i) out += kAlphabet[random.below(kAlphabet.size())];
}

void appendNumber(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// An amount with thousands separators, as explorers print them: "12,345.6789".
void appendGroupedAmount(std::string& out, Random& random) {
    // One draw in four picks a whole part below 5,000,000; the rest stay below 2000.
    const std::string whole = std::to_string(random.below(random.below(4) == 0 ? 5000000 : 2000));
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes before each position that leaves a multiple of three digits: "12345"
        // becomes "12,345".
        if (i && (whole.size() - i) % 3 == 0) out += ',';
        out += whole[i];
    }
    out += '.';
    // The fraction is always four digits, 1000..9999, so it never starts with 0.
    appendNumber(out, 1000 + random.below(9000));
}

void appendUtcDate(std::string& out, std::int64_t unixSeconds) {
    using namespace std::chrono;
    const sys_seconds time{seconds(unixSeconds)};
    // Flooring to whole days keeps the time of day non-negative.
    const sys_days day = floor<days>(time);
    const year_month_day ymd{day};
    const hh_mm_ss hms{time - day};
    char text[64];
    // Produces "YYYY-MM-DD hh:mm:ss", for example "2024-01-01 00:00:00".
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()));
    out += text;
}

struct Token {
    std::string_view symbol;
    std::string_view contract;
};

// ETH has no contract, so its contract cell becomes an empty quoted cell.
constexpr std::array<Token, 5> kTokens = {{
    {"ETH", ""},
    {"USDT", "0xdac17f958d2ee523a2206206994597c13d831ec7"},
    {"USDC", "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"},
    {"WETH", "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2"},
    {"DAI", "0x6b175474e89094c44da98b954eedeac495271d0f"},
}};

// Already quoted for the file.
constexpr std::array<std::string_view, 8> kMethods = {{
    "\"Transfer\"",
    "\"Transfer\"",
    "\"Approve\"",
    "\"Execute\"",
    "\"Multicall\"",
    "\"0x3593564c\"",
    "\"Swap Exact Tokens For ETH\"",
    "\"Call \"\"exec\"\", v2\"",
}};

// Adds the quotes only and escapes nothing, so cell must contain no quote characters.
void appendQuoted(std::string& out, std::string_view cell) {
    out += '"';
    out += cell;
    out += '"';
}

}  // namespace

GeneratedCsv generateExplorerCsv(std::size_t targetBytes) {
    GeneratedCsv csv;
    std::string& out = csv.text;
    out.reserve(targetBytes);
    // 12 quoted column names with a CR LF line end.
    out += "\"Txhash\",\"Blockno\",\"UnixTimestamp\",\"DateTime (UTC)\",\"From\",\"To\",\"ContractAddress\","
           "\"Value\",\"TokenSymbol\",\"TxnFee(ETH)\",\"Status\",\"Method\"\r\n";
    // A target smaller than the header yields an empty text with zero rows.
    if (out.size() > targetBytes) return {};

    // Fixed seed: the same targetBytes always gives byte-identical output.
    Random random(0xC5F1);
    // A few hundred busy addresses and many one-off ones, as in a real trace.
    std::array<std::string, 300> hubs;
    // The 300 hub addresses are drawn first, so they are the same in every file.
    for (std::string& hub : hubs) {
        hub = "0x";
        appendHex(hub, random, 40);
    }
    auto appendAddress = [&](std::string& row) {
        // One address in three comes from a hub; the rest are fresh random addresses.
        if (random.below(3) == 0) {
            row += hubs[random.below(hubs.size())];
        } else {
            row += "0x";
            appendHex(row, random, 40);
        }
    };

    // Block numbers grow by 0..2 per row and times by 0..24 seconds, so both are non-decreasing.
    std::uint64_t block = 19000000;
    std::int64_t time = 1704067200;  // 2024-01-01
    std::string row;
    for (;;) {
        row.clear();
        block += random.below(3);
        time += static_cast<std::int64_t>(random.below(25));
        // Four rows in five use ETH; the fifth picks one of the four contract tokens.
        const Token& token = kTokens[random.below(5) == 0 ? 1 + random.below(kTokens.size() - 1) : 0];

        row += "\"0x";
        appendHex(row, random, 64);
        row += "\",\"";
        appendNumber(row, block);
        row += "\",\"";
        appendNumber(row, static_cast<std::uint64_t>(time));
        row += "\",\"";
        appendUtcDate(row, time);
        row += "\",\"";
        appendAddress(row);
        row += "\",\"";
        appendAddress(row);
        row += "\",";
        appendQuoted(row, token.contract);
        row += ",\"";
        appendGroupedAmount(row, random);
        row += "\",";
        appendQuoted(row, token.symbol);
        // The fee is "0.000" followed by six digits from 100000..999999, for example
        // "0.000123456".
        row += ",\"0.000";
        appendNumber(row, 100000 + random.below(900000));
        row += "\",";
        // About one row in 40 gets an error status.
        appendQuoted(row, random.below(40) == 0 ? "Error(0)" : "Success");
        row += ',';
        // Method cells are appended raw, since they already carry their own quoting.
        row += kMethods[random.below(kMethods.size())];
        row += "\r\n";

        // Stops at the first row that would overflow, so the total is at most targetBytes and
        // within one row of it.
        if (out.size() + row.size() > targetBytes) break;
        out += row;
        ++csv.dataRows;
    }
    return csv;
}

GeneratedCsv generateShortRowCsv(std::size_t targetBytes, std::size_t rows) {
    GeneratedCsv csv;
    std::string& out = csv.text;
    out.reserve(targetBytes);
    // Unquoted header with an LF line end.
    out += "from,to,value,token,time,ref\n";
    if (out.size() > targetBytes) return {};
    const std::size_t header = out.size();
    // Bytes available for rows, which the padding spreads evenly over them.
    const std::size_t budget = targetBytes - header;

    Random random(0x5407);
    std::int64_t time = 1704067200;
    std::string row;
    for (std::size_t i = 0; i < rows; ++i) {
        row.clear();
        // Times advance 0..6 seconds per row.
        time += static_cast<std::int64_t>(random.below(7));
        row += 'T';
        appendBase58(row, random, 33);
        row += ",T";
        appendBase58(row, random, 33);
        row += ',';
        appendNumber(row, random.below(100000));
        row += '.';
        appendNumber(row, random.below(10000));
        // One row in three uses TRX; the rest use USDT.
        row += random.below(3) == 0 ? ",TRX," : ",USDT,";
        appendNumber(row, static_cast<std::uint64_t>(time));
        row += ",r";
        // Pad the reference so that row i ends at its share of the budget.
        const std::size_t end = header + static_cast<std::size_t>((static_cast<unsigned __int128>(i + 1) * budget) / rows);
        while (out.size() + row.size() + 1 < end) row += static_cast<char>('a' + random.below(26));
        // The "+ 1" in the padding loop reserves this newline, so a padded row ends exactly at
        // end. A row already longer than its share gets no padding.
        row += '\n';
        // Guards the case where unpadded rows run past the budget; generation then stops early
        // with fewer rows.
        if (out.size() + row.size() > targetBytes) break;
        out += row;
        ++csv.dataRows;
    }
    return csv;
}

const GeneratedCsv& cachedExplorerCsv() {
    // Built once on the first call; later calls return the same object.
    static const GeneratedCsv csv = generateExplorerCsv(kMaxCsvBytes);
    return csv;
}

const GeneratedCsv& cachedShortRowCsv() {
    static const GeneratedCsv csv = generateShortRowCsv(kMaxCsvBytes, kMaxCsvRows);
    return csv;
}

}  // namespace zarev::bench
