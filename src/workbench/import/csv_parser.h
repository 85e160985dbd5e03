#pragma once
// The CSV dialect every transaction import reads: a small, tolerant parser that
// guesses the separator from the header line and never fails on malformed
// quoting.
//
// Dialect, in short: the text is UTF-8 (each ill-formed byte reads as U+FFFD) with at
// most one leading byte-order mark removed; the separator is one of "," ";" tab
// "|"; records end at a line feed; a carriage return outside quotes is dropped
// wherever it stands; a double quote anywhere in a field opens a quoted stretch in
// which "" is one double quote and separators and line ends are literal; a
// stretch left open runs to the end of the text. The first record is the header
// (each name trimmed as JavaScript's trim() would); every later record whose cells
// are all blank after trimming is dropped, and a text of blank records only gives
// no headers and no rows. Data cells are kept untrimmed and rows
// keep the number of cells they had in the file.
//
// The result holds all cell text in one buffer: cells are string_views into it,
// valid as long as the result lives (moving the result keeps them valid).

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

// A row of cells, viewed inside the CsvParseResult it came from.
class CsvRow {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        Iterator() = default;
        std::string_view operator*() const {
            return {text_ + bounds_[0], bounds_[1] - bounds_[0]};
        }
        Iterator& operator++() {
            ++bounds_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++bounds_;
            return before;
        }
        bool operator==(const Iterator& other) const { return bounds_ == other.bounds_; }

    private:
        friend class CsvRow;
        Iterator(const char* text, const std::size_t* bounds) : text_(text), bounds_(bounds) {}
        const char* text_ = nullptr;
        const std::size_t* bounds_ = nullptr;
    };

    CsvRow() = default;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Cell `j` (j < size()).
    std::string_view cell(std::size_t j) const {
        return {text_ + bounds_[j], bounds_[j + 1] - bounds_[j]};
    }
    std::string_view operator[](std::size_t j) const { return cell(j); }
    std::string cellString(std::size_t j) const { return std::string(cell(j)); }

    Iterator begin() const { return {text_, bounds_}; }
    Iterator end() const { return {text_, bounds_ + count_}; }

    std::vector<std::string> toStrings() const;

private:
    friend class CsvParseResult;
    CsvRow(const char* text, const std::size_t* bounds, std::size_t count)
        : text_(text), bounds_(bounds), count_(count) {}

    const char* text_ = nullptr;
    // count_ + 1 offsets into text_: cell j spans [bounds_[j], bounds_[j + 1]).
    const std::size_t* bounds_ = nullptr;
    std::size_t count_ = 0;
};

// `headers` (trimmed) and `rows` (untrimmed) of one CSV text.
class CsvParseResult {
public:
    CsvParseResult();
    CsvParseResult(const CsvParseResult& other);
    CsvParseResult(CsvParseResult&& other) noexcept;
    CsvParseResult& operator=(const CsvParseResult& other);
    CsvParseResult& operator=(CsvParseResult&& other) noexcept;
    ~CsvParseResult();

    CsvRow headers() const {
        return {cellText_.get(), headerBounds_.data(), headerBounds_.empty() ? 0 : headerBounds_.size() - 1};
    }
    std::size_t rowCount() const { return rowBounds_.empty() ? 0 : rowBounds_.size() - 1; }
    // Data row `i` (i < rowCount()); the header is not counted.
    CsvRow row(std::size_t i) const {
        return {cellText_.get(), cellBounds_.data() + rowBounds_[i], rowBounds_[i + 1] - rowBounds_[i]};
    }

    // Owned copies, for callers that keep cells beyond the result.
    std::vector<std::string> headerStrings() const { return headers().toStrings(); }
    std::vector<std::vector<std::string>> rowStrings() const;

private:
    friend class CsvRecordBuilder;

    // The trimmed header names, then the data cells, unescaped.
    std::unique_ptr<char[]> cellText_;     // cellTextSize_ bytes in use
    std::size_t cellTextSize_ = 0;
    std::vector<std::size_t> headerBounds_;  // header name j spans [headerBounds_[j], headerBounds_[j + 1])
    std::vector<std::size_t> cellBounds_;    // data cell k spans [cellBounds_[k], cellBounds_[k + 1])
    std::vector<std::size_t> rowBounds_;   // row i holds cells [rowBounds_[i], rowBounds_[i + 1])
};

// The separator of a CSV text, chosen from its first line (the text up to the
// first line feed): of ",", ";", tab and "|", the one that occurs most often
// outside double quotes; a tie keeps the earlier one, so a line without any gives ",".
char detectCsvDelimiter(std::string_view firstLine);

// Parses a whole CSV text. Never fails.
CsvParseResult parseCsvRecords(std::string_view text);

}  // namespace zarev::wb
