/*
 * Parses CSV text into a CsvParseResult that holds every unescaped cell byte in one char buffer,
 * with offset lists beside it. headerBounds_ marks the ends of the header names, cellBounds_ the
 * ends of cells, and rowBounds_ each row's end as an index into cellBounds_. parseCsvRecords
 * lossily repairs invalid UTF-8, strips a byte order mark and picks the delimiter from the first
 * line. CsvRecordBuilder then sizes the storage from a counting pass and fills it in one walk,
 * taking the first row as the header and dropping blank rows. CsvRow and rowStrings copy cells out
 * as std::string.
 */
#include "workbench/import/csv_parser.h"

#include "common/text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace zarev::wb {

std::vector<std::string> CsvRow::toStrings() const {
    std::vector<std::string> out;
    out.reserve(count_);
    for (std::size_t j = 0; j < count_; ++j) out.emplace_back(cell(j));
    return out;
}

// Each bounds list starts with a single 0, so item k spans bounds[k] to bounds[k + 1].
CsvParseResult::CsvParseResult() : headerBounds_{0}, cellBounds_{0}, rowBounds_{0} {}

// The cell buffer is a unique_ptr<char[]>, so copying allocates a new buffer and copies
// cellTextSize_ bytes into it.
CsvParseResult::CsvParseResult(const CsvParseResult& other)
    : cellText_(other.cellTextSize_ ? std::make_unique<char[]>(other.cellTextSize_) : nullptr),
      cellTextSize_(other.cellTextSize_),
      headerBounds_(other.headerBounds_),
      cellBounds_(other.cellBounds_),
      rowBounds_(other.rowBounds_) {
    if (cellTextSize_) std::memcpy(cellText_.get(), other.cellText_.get(), cellTextSize_);
}

CsvParseResult::CsvParseResult(CsvParseResult&& other) noexcept = default;

CsvParseResult& CsvParseResult::operator=(const CsvParseResult& other) {
    // Builds a full copy and then move-assigns it.
    if (this != &other) *this = CsvParseResult(other);
    return *this;
}

CsvParseResult& CsvParseResult::operator=(CsvParseResult&& other) noexcept = default;

CsvParseResult::~CsvParseResult() = default;

std::vector<std::vector<std::string>> CsvParseResult::rowStrings() const {
    std::vector<std::vector<std::string>> out;
    out.reserve(rowCount());
    for (std::size_t i = 0; i < rowCount(); ++i) out.push_back(row(i).toStrings());
    return out;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Index of the first byte of `text` at or above 0x80, or text.size().
std::size_t asciiPrefixLength(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Checks eight bytes per step: the mask tests the top bit of each byte, and memcpy reads the
    // word without any alignment requirement.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

// Most explorer exports are plain ASCII, so the UTF-8 check starts where the
// first other byte stands.
bool isWellFormedUtf8(std::string_view text) {
    const std::size_t ascii = asciiPrefixLength(text);
    return ascii == text.size() || isValidUtf8(text.substr(ascii));
}

bool isBlankCell(std::string_view cell) {
    if (cell.empty()) return true;
    const auto first = static_cast<unsigned char>(cell.front());
    // Printable ASCII other than space can never be trimmed away, so such a cell is non-blank
    // without calling trimJsWhitespace.
    if (first > 0x20 && first < 0x80) return false;
    return trimJsWhitespace(cell).empty();
}

// Upper bounds of the cells and lines of a text, for reserving storage once.
struct TextShape {
    std::size_t separators = 0;
    std::size_t lineFeeds = 0;
};

TextShape measureText(std::string_view text, char separator) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const auto sep = static_cast<unsigned char>(separator);
    TextShape shape;
    // Narrow counters over short blocks let the compiler vectorise the loop.
    constexpr std::size_t kBlock = 255;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t blockEnd = i + kBlock < n ? i + kBlock : n;
        std::uint8_t seps = 0;
        std::uint8_t lfs = 0;
        for (; i < blockEnd; ++i) {
            seps += p[i] == sep;
            lfs += p[i] == '\n';
        }
        shape.separators += seps;
        shape.lineFeeds += lfs;
    }
    return shape;
}

}  // namespace

// Walks a well-formed text once (after a counting pass that sizes the storage),
// writing the unescaped cell bytes into the result's buffer and the cell and row
// bounds next to it.
class CsvRecordBuilder {
public:
    static CsvParseResult parse(std::string_view text, char separator) {
        CsvRecordBuilder builder(text, separator);
        builder.run();
        return std::move(builder.result_);
    }

private:
    CsvRecordBuilder(std::string_view text, char separator) : text_(text) {
        const TextShape shape = measureText(text, separator);
        // Unescaping removes quotes and header trimming removes whitespace, so the output never
        // outgrows the input.
        result_.cellText_.reset(new char[text.size() + 1]);
        // Every separator or line feed ends at most one cell; the 2 covers the leading 0 and a
        // final unterminated cell. Separators inside quotes make this an overestimate.
        result_.cellBounds_.reserve(shape.separators + shape.lineFeeds + 2);
        result_.rowBounds_.reserve(shape.lineFeeds + 2);
        special_[static_cast<unsigned char>(separator)] = true;
        special_['"'] = true;
        special_['\n'] = true;
        special_['\r'] = true;
    }

    void run() {
        const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
        const auto* const end = p + text_.size();
        char* out = result_.cellText_.get();
        bool inQuotes = false;
        while (p < end) {
            if (!inQuotes) {
                while (p < end && !special_[*p]) *out++ = static_cast<char>(*p++);
                if (p == end) break;
                const unsigned char c = *p++;
                // A quote opens quoting anywhere in a cell. For example, ab"c,d"e reads as the
                // single cell abc,de.
                if (c == '"') {
                    inQuotes = true;
                } else if (c == '\n') {
                    endCell(out);
                    endRow(out);
                } else if (c != '\r') {
                    endCell(out);  // the separator
                }
            } else {
                const auto remaining = static_cast<std::size_t>(end - p);
                const auto* quote = static_cast<const unsigned char*>(std::memchr(p, '"', remaining));
                const std::size_t run = quote ? static_cast<std::size_t>(quote - p) : remaining;
                std::memcpy(out, p, run);
                out += run;
                p += run;
                if (p == end) break;  // an open quote runs to the end of the text
                ++p;
                // A doubled quote inside quotes gives one literal quote, and the cell stays
                // quoted.
                if (p < end && *p == '"') {
                    *out++ = '"';
                    ++p;
                } else {
                    inQuotes = false;
                }
            }
        }
        auto& cells = result_.cellBounds_;
        // Flushes a last line that has no line feed. With "a,b", the bytes written after the last
        // bound end the cell b. With "a,", no bytes are pending, but the ended cell a leaves a row
        // open, so an empty final cell is added.
        const bool cellPending = static_cast<std::size_t>(out - result_.cellText_.get()) != cells.back();
        const bool rowPending = cells.size() - 1 != result_.rowBounds_.back();
        if (cellPending || rowPending) {
            endCell(out);
            endRow(out);
        }
        // Empty text, or a blank header with no data rows, gives an empty result. A blank header
        // followed by data rows is kept as empty names.
        if (!headerTaken_ || (headerBlank_ && result_.rowCount() == 0)) {
            result_.headerBounds_.assign(1, 0);
            cells.assign(1, 0);
            out = result_.cellText_.get();
        }
        result_.cellTextSize_ = static_cast<std::size_t>(out - result_.cellText_.get());
    }

    void endCell(const char* out) {
        result_.cellBounds_.push_back(static_cast<std::size_t>(out - result_.cellText_.get()));
    }

    void endRow(char*& out) {
        if (!headerTaken_) {
            takeHeader(out);
            return;
        }
        auto& cells = result_.cellBounds_;
        const std::size_t first = result_.rowBounds_.back();
        const std::size_t last = cells.size() - 1;
        const char* text = result_.cellText_.get();
        // The row is kept when any cell is non-blank, and its end is recorded as the index of its
        // last cell bound.
        for (std::size_t k = first; k < last; ++k) {
            if (!isBlankCell({text + cells[k], cells[k + 1] - cells[k]})) {
                result_.rowBounds_.push_back(last);
                return;
            }
        }
        // A blank row leaves nothing behind in the cell storage.
        cells.resize(first + 1);
        out = result_.cellText_.get() + cells.back();
    }

    // The first row becomes the trimmed header names at the start of the cell
    // storage; data cells follow them.
    void takeHeader(char*& out) {
        auto& cells = result_.cellBounds_;
        auto& names = result_.headerBounds_;
        char* text = result_.cellText_.get();
        headerTaken_ = true;
        headerBlank_ = true;
        std::size_t write = 0;
        for (std::size_t k = 0; k + 1 < cells.size(); ++k) {
            const std::string_view name = trimJsWhitespace({text + cells[k], cells[k + 1] - cells[k]});
            if (!name.empty()) headerBlank_ = false;
            // memmove because names are compacted leftwards within the same buffer. write never
            // passes cells[k], so unread names stay intact.
            std::memmove(text + write, name.data(), name.size());
            write += name.size();
            names.push_back(write);
        }
        // Cell bounds restart at the end of the names, so the first data cell begins right after
        // them.
        cells.assign(1, write);
        out = text + write;
    }

    std::string_view text_;
    std::array<bool, 256> special_{};
    bool headerTaken_ = false;
    bool headerBlank_ = false;
    CsvParseResult result_;
};

char detectCsvDelimiter(std::string_view firstLine) {
    // Only the part before the first line feed counts; without one, the whole text is read.
    const std::string_view line = firstLine.substr(0, firstLine.find('\n'));
    constexpr std::array<char, 4> kCandidates = {',', ';', '\t', '|'};
    std::array<std::size_t, 4> counts{};
    bool inQuotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            if (inQuotes && i + 1 < line.size() && line[i + 1] == '"') {
                ++i;  // a doubled quote is one literal quote
            } else {
                inQuotes = !inQuotes;
            }
            continue;
        }
        if (inQuotes) continue;
        for (std::size_t k = 0; k < kCandidates.size(); ++k) {
            if (c == kCandidates[k]) ++counts[k];
        }
    }
    // Ties go to the earlier candidate, and a line with none of them gives a comma. "a;b;c,d"
    // counts 2 semicolons against 1 comma and gives ';'.
    std::size_t best = 0;
    for (std::size_t k = 1; k < kCandidates.size(); ++k) {
        if (counts[k] > counts[best]) best = k;
    }
    return kCandidates[best];
}

CsvParseResult parseCsvRecords(std::string_view text) {
    // Must outlive text, which points into it when repaired. The builder copies all bytes into the
    // result, so nothing refers to it after the return.
    std::string repaired;
    if (!isWellFormedUtf8(text)) {
        repaired = toValidUtf8Lossy(text);
        text = repaired;
    }
    // Stripped after the repair, so a valid mark at the start is always removed before the
    // delimiter is chosen.
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return CsvRecordBuilder::parse(text, detectCsvDelimiter(text));
}

}  // namespace zarev::wb
