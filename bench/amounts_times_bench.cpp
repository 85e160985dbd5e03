// Amount and time cells as CSV import reads them: a million cells of each, in
// a mix like the exports of block explorers and wallets. Each iteration reads
// every cell once.
#include "workbench/utils/amounts.h"
#include "workbench/utils/times.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One million cells per kind, built once and then read on every iteration, so generation cost
// never falls inside the timed loop.
constexpr std::size_t kCells = 1'000'000;

// Cells stored back to back in one buffer, as the CSV parser hands them over.
struct Cells {
    // All cells concatenated with no separators; a cell's bounds come only from its span.
    std::string text;
    // One (offset into text, length) pair per cell, in insertion order.
    std::vector<std::pair<std::size_t, std::size_t>> spans;

    // Records the span before appending, so the offset is the text length at that moment.
    void add(std::string_view cell) {
        spans.emplace_back(text.size(), cell.size());
        text += cell;
    }
    // The returned view points into text, so any add after taking a view can reallocate text and
    // leave the view dangling.
    std::string_view operator[](std::size_t i) const { return {text.data() + spans[i].first, spans[i].second}; }
    std::size_t size() const { return spans.size(); }
};

// With leadingNonZero the first digit is drawn from 1..9, so a multi-digit integer part never
// starts with 0.
std::string digits(std::mt19937_64& rng, int count, bool leadingNonZero) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        const int lo = (i == 0 && leadingNonZero) ? 1 : 0;
        s.push_back(static_cast<char>('0' + std::uniform_int_distribution<int>(lo, 9)(rng)));
    }
    return s;
}

// Example: 7 digits "1234567" gives lead 1, then groups of three, producing "1,234,567". With 6
// digits, lead is 3, giving "123,456".
std::string grouped(std::mt19937_64& rng, int intDigits) {
    const std::string raw = digits(rng, intDigits, true);
    std::string s;
    // Length divisible by 3 takes a full group of 3 first instead of 0; callers always ask for at
    // least one digit.
    const std::size_t lead = raw.size() % 3 == 0 ? 3 : raw.size() % 3;
    s.append(raw, 0, lead);
    for (std::size_t i = lead; i < raw.size(); i += 3) {
        s.push_back(',');
        s.append(raw, i, 3);
    }
    return s;
}

const Cells& amountCells() {
    // Function-local static: built on the first call only and shared by both amount benchmarks.
    static const Cells cells = [] {
        Cells c;
        std::mt19937_64 rng(20240305);
        // Kind is drawn from 0..99, so the branch thresholds below are percentages: 25 integers (3
        // of them negative), 30 decimals, 15 grouped, 15 with a token, 10 exponents and 5
        // unusable.
        std::uniform_int_distribution<int> pick(0, 99);
        std::uniform_int_distribution<int> len(1, 12);
        static const char* const kTokens[] = {" ETH", " USDT", " BTC", " TRX", " SOL", " XRP"};
        std::string cell;
        for (std::size_t i = 0; i < kCells; ++i) {
            const int kind = pick(rng);
            cell.clear();
            if (kind < 25) {  // integers, some negative
                if (kind < 3) cell.push_back('-');
                cell += digits(rng, len(rng), true);
            } else if (kind < 55) {  // decimals with many digits, the way token amounts are exported
                // Kinds 25..39 get "0." amounts; 40..54 get 1..7 integer digits (len/2+1 with len
                // in 1..12).
                cell += kind < 40 ? "0" : digits(rng, len(rng) / 2 + 1, true);
                cell.push_back('.');
                // Fraction digits may all be zero, since no leading digit is forced.
                cell += digits(rng, std::uniform_int_distribution<int>(6, 18)(rng), false);
            } else if (kind < 70) {  // thousands separators
                cell += grouped(rng, std::uniform_int_distribution<int>(4, 13)(rng));
                cell += '.';
                cell += digits(rng, std::uniform_int_distribution<int>(1, 8)(rng), false);
            } else if (kind < 85) {  // amount with a currency token
                // Kinds 70..77 use a grouped integer part; 78..84 use 1..5 plain digits (len/3+1).
                cell += kind < 78 ? grouped(rng, std::uniform_int_distribution<int>(1, 7)(rng))
                                  : digits(rng, len(rng) / 3 + 1, true);
                cell += '.';
                cell += digits(rng, std::uniform_int_distribution<int>(1, 8)(rng), false);
                // The token depends only on kind, so each kind value always carries the same
                // symbol.
                cell += kTokens[static_cast<std::size_t>(kind) % 6];
            } else if (kind < 95) {  // exponents
                char buf[48];
                const double mantissa = std::uniform_real_distribution<double>(1, 10)(rng);
                const int exponent = std::uniform_int_distribution<int>(-9, 18)(rng);
                // Kinds 85..89 use %g with a possibly negative exponent, as in "3.14159e-4". Kinds
                // 90..94 use a fixed three-decimal mantissa, an upper-case E and an explicit plus
                // sign on the exponent's absolute value.
                if (kind < 90) std::snprintf(buf, sizeof buf, "%.6ge%d", mantissa, exponent);
                else std::snprintf(buf, sizeof buf, "%.3fE+%d", mantissa, exponent < 0 ? -exponent : exponent);
                cell += buf;
            } else {  // nothing usable
                static const char* const kEmpty[] = {"", "-", "n/a", "  ", "pending"};
                // Kinds 95..99 modulo 5 map to indexes 0..4, so each of the five entries comes
                // from exactly one kind value.
                cell += kEmpty[static_cast<std::size_t>(kind) % 5];
            }
            c.add(cell);
        }
        return c;
    }();
    return cells;
}

const Cells& timeCells() {
    static const Cells cells = [] {
        Cells c;
        // Fixed seed: every run reads the same cells, so timings stay comparable.
        std::mt19937_64 rng(19700101);
        std::uniform_int_distribution<int> pick(0, 99);
        // 2015 to 2025.
        std::uniform_int_distribution<std::int64_t> seconds(1420070400, 1735689599);
        char buf[64];
        for (std::size_t i = 0; i < kCells; ++i) {
            const int kind = pick(rng);
            const std::int64_t s = seconds(rng);
            // The milliseconds come from s itself, not from a separate draw, so the same instant
            // always gets the same millisecond part.
            const int ms = static_cast<int>(s % 1000);
            // UTC fields of s.
            const std::int64_t days = s / 86400;
            const int secOfDay = static_cast<int>(s % 86400);
            std::int64_t z = days + 719468;
            const std::int64_t era = z / 146097;
            const auto doe = static_cast<unsigned>(z - era * 146097);
            const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
            const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
            const unsigned mp = (5 * doy + 2) / 153;
            const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
            const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
            const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
            const int hh = secOfDay / 3600, mi = secOfDay / 60 % 60, ss = secOfDay % 60;
            // Formats by kind: 20% Unix seconds, 20% Unix milliseconds, 15% ISO with Z (7 of them
            // with milliseconds), 10% ISO with an offset, 15% local ISO, 5% date only, 15%
            // day.month.year with a UTC suffix.
            if (kind < 20) {
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(s));
            } else if (kind < 40) {
                // Appends the three millisecond digits to the seconds, as in "1500000000123".
                std::snprintf(buf, sizeof buf, "%lld%03d", static_cast<long long>(s), ms);
            } else if (kind < 55) {
                if (kind < 48) std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d, hh, mi, ss);
                else std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, m, d, hh, mi, ss, ms);
            } else if (kind < 65) {
                // Odd kinds get a plus sign and :30, even kinds a minus sign and :00; the hours
                // are kind % 12. So kind 57 gives "+09:30" and kind 56 gives "-08:00". The UTC
                // fields are printed unchanged in front of the offset.
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", y, m, d, hh, mi, ss,
                              kind % 2 ? '+' : '-', kind % 12, kind % 2 ? 30 : 0);
            } else if (kind < 80) {  // local time
                // Kinds 65..72 use the T separator and 73..79 a space.
                std::snprintf(buf, sizeof buf, kind < 73 ? "%04d-%02d-%02dT%02d:%02d:%02d" : "%04d-%02d-%02d %02d:%02d:%02d",
                              y, m, d, hh, mi, ss);
            } else if (kind < 85) {
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
            } else {
                // Kinds 85..92 omit seconds; kinds 93..99 include them.
                if (kind < 93) std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d UTC", d, m, y, hh, mi);
                else std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d UTC", d, m, y, hh, mi, ss);
            }
            c.add(buf);
        }
        return c;
    }();
    return cells;
}

void BM_normalizeExactDecimalText(benchmark::State& state) {
    const Cells& cells = amountCells();
    // Reused across all cells, so its capacity carries over between calls.
    std::string out;
    for (auto _ : state) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            zarev::wb::normalizeExactDecimalText(cells[i], out);
            // Summing the output sizes into a value passed to DoNotOptimize keeps the calls from
            // being removed.
            total += out.size();
        }
        benchmark::DoNotOptimize(total);
    }
    // Items are cells, so the reported rate is cells per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells.size()));
}
// UseRealTime reports wall-clock time rather than CPU time.
BENCHMARK(BM_normalizeExactDecimalText)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole amount cell as import holds it: exact text, double and decimals,
// with the number inside a currency text.
void BM_buildExactDecimalAmount(benchmark::State& state) {
    const Cells& cells = amountCells();
    zarev::wb::ExactDecimalAmount amount;
    for (auto _ : state) {
        double sum = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            zarev::wb::buildExactDecimalAmount(cells[i], amount);
            // Only amounts whose decimals field is non-zero add their approxValue.
            if (amount.decimals) sum += amount.approxValue;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells.size()));
}
BENCHMARK(BM_buildExactDecimalAmount)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_parseTimeValue(benchmark::State& state) {
    const Cells& cells = timeCells();
    for (auto _ : state) {
        double sum = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Every cell's result is added to the sum, including results for cells the parser
            // cannot read.
            sum += zarev::wb::parseTimeValue(cells[i]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells.size()));
}
BENCHMARK(BM_parseTimeValue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
