/*
 * Checks CSV import in three parts: which separator detectCsvDelimiter picks from the first line,
 * how parseCsvRecords turns text into trimmed headers and untrimmed rows, and how
 * parseCsvWithWorker runs a parser and hands back one CsvParseReply through the caller's
 * scheduler. TestLoop plays the caller's event loop: the worker posts its reply as a task into the
 * loop's queue, and the callback runs only when the test pumps it. CsvWorkerOptions let the tests
 * swap the parser or the thread launcher, or turn background work off. The two protocol helpers,
 * answerCsvParseRequest and acceptCsvWorkerReply, are also checked on their own.
 */
#include "workbench/import/csv_parser.h"
#include "workbench/import/csv_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zarev::wb {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Separator detection

struct DelimiterCase {
    const char* name;
    std::string_view text;
    char expected;
};

// Gives each case its label, so that failure output shows the name and not the raw text.
void PrintTo(const DelimiterCase& c, std::ostream* os) { *os << c.name; }

class DetectCsvDelimiter : public testing::TestWithParam<DelimiterCase> {};

TEST_P(DetectCsvDelimiter, PicksTheMostFrequentSeparatorOutsideQuotes) {
    EXPECT_EQ(detectCsvDelimiter(GetParam().text), GetParam().expected);
}

// Ties go to the earlier candidate: comma before semicolon, semicolon before pipe. No candidate,
// or an empty first line, gives comma. Only the first line is counted, and it is cut at the first
// line feed even inside quotes, so "\"a\nb;c;d\";e" is judged on its first two bytes alone and
// gives comma. A doubled quote keeps the scan inside the quoted stretch, so the commas after it
// are not counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectCsvDelimiter,
    testing::Values(
        DelimiterCase{"SemicolonsOutnumberCommas", "a;b;c\n1;2,5;3", ';'},
        DelimiterCase{"TieKeepsCommaBeforeSemicolon", "a,b;c", ','},
        DelimiterCase{"TieKeepsSemicolonBeforePipe", "a;b|c", ';'},
        DelimiterCase{"NoCandidateGivesComma", "name", ','},
        DelimiterCase{"EmptyLineGivesComma", "\na;b;c", ','},
        DelimiterCase{"Tab", "from\tto\tvalue", '\t'},
        DelimiterCase{"QuotedCommasAreNotCounted", "\"x,y,z\"|\"b,c\"|d", '|'},
        DelimiterCase{"DoubledQuoteStaysInside", "\"say \"\"hi\"\", ok, go\"|b|c", '|'},
        DelimiterCase{"OnlyTheFirstLineCounts", "a|b\nc,d,e,f", '|'},
        DelimiterCase{"LineCutIgnoresQuotes", "\"a\nb;c;d\";e", ','},
        DelimiterCase{"CarriageReturnBeforeLineFeed", "a;b\r\n1,2,3", ';'}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The dialect

struct ParseCase {
    const char* name;
    std::string_view text;
    Names headers;
    Rows rows;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseCsvRecords : public testing::TestWithParam<ParseCase> {};

// headerStrings and rowStrings give the cells as plain string vectors, so the cases can be written
// as literals.
TEST_P(ParseCsvRecords, GivesHeadersAndRows) {
    const CsvParseResult parsed = parseCsvRecords(GetParam().text);
    EXPECT_EQ(parsed.headerStrings(), GetParam().headers);
    EXPECT_EQ(parsed.rowStrings(), GetParam().rows);
}

// The bytes each ill-formed sequence is expected to become, as the last case below shows.
const std::string kReplacement = "\xEF\xBF\xBD";

// A quote opens anywhere in a field and quoted and plain stretches join, so a"b,c"d gives ab,cd.
// An unterminated quote runs to the end of the text. A carriage return counts only before a line
// feed and is dropped anywhere else. Rows keep their own cell counts. Rows whose cells are all
// blank vanish, even quoted blanks, but the first line is always the header. Headers are trimmed
// and data cells are not. Only a leading byte order mark is removed, and a second one is trimmed
// from the header.
INSTANTIATE_TEST_SUITE_P(
    Dialect, ParseCsvRecords,
    testing::Values(
        // Separators
        ParseCase{"SemicolonFileKeepsDecimalComma", "a;b;c\n1;2,5;3", {"a", "b", "c"}, {{"1", "2,5", "3"}}},
        ParseCase{"TabSeparated", "a\tb\n1\t2,3", {"a", "b"}, {{"1", "2,3"}}},
        ParseCase{"PipeChosenOverQuotedCommas", "\"x,y\"|z|w\n1,2|3|4", {"x,y", "z", "w"}, {{"1,2", "3", "4"}}},
        // Quoting
        ParseCase{"DoubledQuoteInsideQuotes", "h\n\"a\"\"b\"", {"h"}, {{"a\"b"}}},
        ParseCase{"QuotedAndPlainStretchesMix", "h\na\"b,c\"d", {"h"}, {{"ab,cd"}}},
        ParseCase{"QuoteOpensAnywhereInAField", "h1,h2\nab\"c\"d,e", {"h1", "h2"}, {{"abcd", "e"}}},
        ParseCase{"QuotedLineEndsAndSeparatorsStay", "a,b\n\"1,\r\n2\",3\n4,5", {"a", "b"}, {{"1,\r\n2", "3"}, {"4", "5"}}},
        ParseCase{"UnterminatedQuoteRunsToTheEnd", "a,b\n1,\"open\n2,3\r\n", {"a", "b"}, {{"1", "open\n2,3\r\n"}}},
        ParseCase{"QuotedEmptyCellIsEmpty", "a,b\n\"\",x", {"a", "b"}, {{"", "x"}}},
        // Line ends
        ParseCase{"CrLfLines", "a,b\r\n1,2\r\n3,4\r\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        ParseCase{"LoneCarriageReturnIsDroppedAndEndsNothing", "a,b\n1\r2,3\r", {"a", "b"}, {{"12", "3"}}},
        ParseCase{"FinalLineFeedAddsNoRow", "a,b\n1,2\n", {"a", "b"}, {{"1", "2"}}},
        ParseCase{"TrailingSeparatorGivesAnEmptyLastCell", "a,b\n1,", {"a", "b"}, {{"1", ""}}},
        ParseCase{"RowsKeepTheirCellCount", "a,b,c\n1\n1,2,3,4", {"a", "b", "c"}, {{"1"}, {"1", "2", "3", "4"}}},
        // Blank rows
        ParseCase{"BlankAndSeparatorOnlyRowsDisappear", "a,b\n\n1,2\n,\n \t, \r\n\"\",\"  \"\n3,4\n\n\n",
                  {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        ParseCase{"UnicodeBlankRowsDisappear", "a\n\xC2\xA0\xE3\x80\x80\n\xEF\xBB\xBF\n\xE2\x80\xA8\n1", {"a"}, {{"1"}}},
        ParseCase{"NextLineIsNotBlank", "a\n\xC2\x85", {"a"}, {{"\xC2\x85"}}},
        ParseCase{"HeaderOnly", "a,b\n", {"a", "b"}, {}},
        ParseCase{"HeaderOnlyWithBlankLines", "a,b\r\n\r\n,\r\n", {"a", "b"}, {}},
        ParseCase{"EmptyText", "", {}, {}},
        ParseCase{"OnlyBlankLines", "\n\n , \n", {}, {}},
        ParseCase{"OnlyAnEmptyQuotedCell", "\"\"", {}, {}},
        ParseCase{"BlankFirstLineIsTheHeader", "\na,b\n1,2", {""}, {{"a", "b"}, {"1", "2"}}},
        ParseCase{"BlankHeaderRowIsKeptWithData", " , \n1,2", {"", ""}, {{"1", "2"}}},
        // Trimming
        ParseCase{"HeadersTrimmedCellsNot", " a ,\tb \n 1 ,\t2 ", {"a", "b"}, {{" 1 ", "\t2 "}}},
        ParseCase{"HeadersTrimUnicodeSpaceLikeJavaScript",
                  "\xC2\xA0name\xE3\x80\x80,\xE2\x80\x8Ax\xE2\x80\xA9,\xC2\x85y\n1,2,3",
                  {"name", "x", "\xC2\x85y"}, {{"1", "2", "3"}}},
        // Encoding
        ParseCase{"ByteOrderMarkRemoved", "\xEF\xBB\xBF" "a;b\n1;2", {"a", "b"}, {{"1", "2"}}},
        ParseCase{"SecondByteOrderMarkTrimmedFromHeader", "\xEF\xBB\xBF\xEF\xBB\xBF" "a,b\n1,2", {"a", "b"}, {{"1", "2"}}},
        ParseCase{"ByteOrderMarkOnlyLeading", "a,b\n\xEF\xBB\xBF" "1,2", {"a", "b"}, {{"\xEF\xBB\xBF" "1", "2"}}},
        ParseCase{"IllFormedBytesBecomeReplacementCharacters", "a,b\n\xFF,c\xC3\n\xE2\x82\xAC,\xC3\xA9",
                  {"a", "b"}, {{kReplacement, "c" + kReplacement}, {"\xE2\x82\xAC", "\xC3\xA9"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The mark is removed before the header is split, so the first header "Date (UTC)" compares equal
// with or without it.
TEST(ParseCsvRecordsResult, ByteOrderMarkDoesNotChangeTheHeaders) {
    const std::string plain = "Date (UTC),From,To\r\n2024-01-01,a,b\r\n";
    const CsvParseResult withMark = parseCsvRecords("\xEF\xBB\xBF" + plain);
    const CsvParseResult without = parseCsvRecords(plain);
    EXPECT_EQ(withMark.headerStrings(), without.headerStrings());
    EXPECT_EQ(withMark.rowStrings(), without.rowStrings());
}

TEST(ParseCsvRecordsResult, CellsOutliveTheInputAndSurviveCopiesAndMoves) {
    // The input is overwritten right after parsing, so the views checked below can only read the
    // original values if the result holds its own copy of the bytes.
    std::string text = "a,b\n\"x,\"\"y\",z\n1,2";
    CsvParseResult parsed = parseCsvRecords(text);
    text.assign(text.size(), '#');

    const std::string_view header = parsed.headers()[0];
    const std::string_view cell = parsed.row(1).cell(0);
    const CsvParseResult copy = parsed;
    // The data pointers of views taken before the move are compared, not just their contents:
    // moving must not relocate the cell storage.
    const CsvParseResult moved = std::move(parsed);
    EXPECT_EQ(moved.headers()[0].data(), header.data());  // views taken before a move stay valid
    EXPECT_EQ(moved.row(1).cell(0).data(), cell.data());
    EXPECT_EQ(header, "a");
    EXPECT_EQ(cell, "1");
    // The copy and the moved result are checked alike; row 0 cell 0 shows the doubled quote
    // collapsed and the quoted comma kept.
    for (const CsvParseResult* result : {&copy, &moved}) {
        ASSERT_EQ(result->rowCount(), 2u);
        EXPECT_EQ(result->headers()[1], "b");
        EXPECT_EQ(result->row(0).cell(0), "x,\"y");
        EXPECT_EQ(result->row(1).cellString(1), "2");
        // A CsvRow can be iterated, giving one string_view per cell.
        std::vector<std::string_view> cells(result->row(0).begin(), result->row(0).end());
        EXPECT_THAT(cells, testing::ElementsAre("x,\"y", "z"));
    }
}

// ---------------------------------------------------------------------------
// Larger generated texts

// Small deterministic generator for the round-trip check.
class Lcg {
public:
    explicit Lcg(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // The top bits of the state are reduced modulo `bound`, so the result lies in [0, bound).
        return static_cast<std::uint32_t>(state_ >> 33) % bound;
    }

private:
    std::uint64_t state_;
};

// Writes cells the way exporters do (quoted when needed, sometimes always) and
// checks that every cell comes back exactly.
TEST(ParseCsvRecordsGenerated, QuotedCellsWithSeparatorsAndLineEndsRoundTrip) {
    // Each separator gets its own seed, so four different texts are built, and each one is the
    // same on every run.
    for (const char separator : {',', ';', '\t', '|'}) {
        SCOPED_TRACE(testing::Message() << "separator " << static_cast<int>(separator));
        Lcg random(0x5eed + static_cast<unsigned>(separator));
        // The pieces include the quote, both line-end bytes and all four separators, so under
        // every separator many cells need quoting.
        const std::vector<std::string> pieces = {"a", "b", "X", "0", "9", " ", ".", "-", "\"", "\r", "\n",
                                                 ",", ";", "|", "\t", "\xC3\xA9", "\xE2\x82\xAC"};
        const std::size_t columns = 7;
        Rows expected;
        std::string text;
        // Quoted cells have each quote doubled; unquoted cells are written raw, which happens only
        // when they hold no quote, CR, LF or current separator.
        auto writeCell = [&](const std::string& cell, bool quote) {
            if (!quote) {
                text += cell;
                return;
            }
            text += '"';
            for (const char c : cell) text += c == '"' ? std::string("\"\"") : std::string(1, c);
            text += '"';
        };
        for (std::size_t c = 0; c < columns; ++c) {
            if (c) text += separator;
            text += "col" + std::to_string(c);
        }
        text += "\r\n";
        for (int r = 0; r < 20000; ++r) {
            std::vector<std::string> row;
            // Widths run from 1 to 9 against 7 header columns, so rows can have fewer or more
            // cells than the header.
            const std::size_t width = 1 + random.next(columns + 2);  // some rows short, some long
            for (std::size_t c = 0; c < width; ++c) {
                // The first cell always starts with "id" and the row number, so no generated row
                // is blank and none is dropped.
                std::string cell = c == 0 ? "id" + std::to_string(r) : "";
                const std::uint32_t length = random.next(12);
                for (std::uint32_t k = 0; k < length; ++k) {
                    cell += pieces[random.next(static_cast<std::uint32_t>(pieces.size()))];
                }
                // A cell is quoted when it must be, and also about one time in three when it need
                // not be.
                const bool needsQuotes = cell.find_first_of(std::string("\"\r\n") + separator) != std::string::npos;
                if (c) text += separator;
                writeCell(cell, needsQuotes || random.next(3) == 0);
                row.push_back(cell);
            }
            text += random.next(2) ? "\r\n" : "\n";
            expected.push_back(std::move(row));
            // The extra line feed makes an empty line, which the parser must drop, so no expected
            // row is added for it.
            if (random.next(50) == 0) text += "\n";  // stray blank line
        }

        const CsvParseResult parsed = parseCsvRecords(text);
        ASSERT_EQ(parsed.headers().size(), columns);
        EXPECT_EQ(parsed.headers()[columns - 1], "col6");
        ASSERT_EQ(parsed.rowCount(), expected.size());
        EXPECT_EQ(parsed.rowStrings(), expected);
    }
}

TEST(ParseCsvRecordsGenerated, TheLargestRowCountIsKept) {
    // Every thousandth row, counting from row 0, is followed by a ",,," line: 250 blank rows in
    // all, none of which may appear in the count.
    const std::size_t rows = 250000;
    std::string text = "Txhash,From,To,Value\r\n";
    text.reserve(rows * 40);
    for (std::size_t r = 0; r < rows; ++r) {
        // The second cell is quoted with a doubled quote, so it reads back as a, comma, quote and
        // r mod 97; for r = 123457 that is a,"73.
        text += "0x" + std::to_string(r) + ",\"a,\"\"" + std::to_string(r % 97) + "\",b" + std::to_string(r) + "," +
                std::to_string(r) + ".5\r\n";
        if (r % 1000 == 0) text += ",,,\r\n";
    }
    const CsvParseResult parsed = parseCsvRecords(text);
    EXPECT_THAT(parsed.headerStrings(), testing::ElementsAre("Txhash", "From", "To", "Value"));
    ASSERT_EQ(parsed.rowCount(), rows);
    // Checks the first row, one in the middle and the last.
    for (const std::size_t r : {std::size_t{0}, std::size_t{123457}, rows - 1}) {
        const CsvRow row = parsed.row(r);
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0], "0x" + std::to_string(r));
        EXPECT_EQ(row[1], "a,\"" + std::to_string(r % 97));
        EXPECT_EQ(row[3], std::to_string(r) + ".5");
    }
}

// ---------------------------------------------------------------------------
// The worker

// A caller's event loop: tasks posted from any thread run when the test pumps.
class TestLoop {
public:
    // The poster captures `this`, so the loop must outlive every task posted to it; it may be
    // called from any thread.
    PostToCaller poster() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            ready_.notify_all();
        };
    }

    // Runs posted tasks until `count` have run; false on timeout.
    bool runTasks(std::size_t count = 1) {
        for (std::size_t i = 0; i < count; ++i) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                // The 30-second wait lets a reply that never arrives fail the test instead of
                // hanging it.
                if (!ready_.wait_for(lock, std::chrono::seconds(30), [&] { return !tasks_.empty(); })) return false;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // The task runs after the lock is released, because a task that posts again would
            // otherwise block on the non-recursive mutex.
            task();
        }
        return true;
    }

    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

// Records how often the callback ran, the thread it ran on, and the last reply.
struct Outcome {
    int calls = 0;
    std::thread::id thread;
    CsvParseReply reply;
};

// The callback refers to `outcome` by reference, so the Outcome must outlive the call it is passed
// to.
CsvParseCallback record(Outcome& outcome) {
    return [&outcome](CsvParseReply reply) {
        ++outcome.calls;
        outcome.thread = std::this_thread::get_id();
        outcome.reply = std::move(reply);
    };
}

TEST(ParseCsvWithWorker, ParsesOnAnotherThreadAndRepliesOnTheCallersLoop) {
    TestLoop loop;
    Outcome outcome;
    std::thread::id parserThread;
    CsvWorkerOptions options;
    auto workerHold = std::make_shared<int>();
    std::weak_ptr<int> heldByWorker = workerHold;
    // workerHold is moved into the parser, so the weak pointer expires only when every copy of the
    // parser has been destroyed; the check at the reply therefore shows the worker no longer holds
    // it.
    options.parser = [&parserThread, hold = std::move(workerHold)](std::string_view text) {
        parserThread = std::this_thread::get_id();
        return parseCsvRecords(text);
    };
    bool workerGoneAtReply = false;
    parseCsvWithWorker("From;To\r\n1;2,5\r\n", [&](CsvParseReply reply) {
        workerGoneAtReply = heldByWorker.expired();
        record(outcome)(std::move(reply));
    }, loop.poster(), std::move(options));
    // Nothing is delivered during the call: the reply arrives only through the loop.
    EXPECT_EQ(outcome.calls, 0);

    ASSERT_TRUE(loop.runTasks());
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_TRUE(workerGoneAtReply);  // the worker has ended when its reply arrives
    EXPECT_EQ(outcome.thread, std::this_thread::get_id());
    // The parser ran on another thread, while the reply ran on the test's own thread.
    EXPECT_NE(parserThread, std::this_thread::get_id());
    ASSERT_TRUE(outcome.reply.ok);
    EXPECT_EQ(outcome.reply.error, "");
    EXPECT_THAT(outcome.reply.parsed.headerStrings(), testing::ElementsAre("From", "To"));
    EXPECT_EQ(outcome.reply.parsed.rowStrings(), (Rows{{"1", "2,5"}}));
}

TEST(ParseCsvWithWorker, EachCallHasItsOwnWorkerAndReply) {
    TestLoop loop;
    std::vector<Outcome> outcomes(4);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // Each call parses "n\n<i>\n", so each reply can be matched to its call by its single row.
        parseCsvWithWorker("n\n" + std::to_string(i) + "\n", record(outcomes[i]), loop.poster());
    }
    ASSERT_TRUE(loop.runTasks(outcomes.size()));
    // After four replies no further task is left waiting.
    EXPECT_EQ(loop.pending(), 0u);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        ASSERT_EQ(outcomes[i].calls, 1);
        ASSERT_TRUE(outcomes[i].reply.ok);
        EXPECT_EQ(outcomes[i].reply.parsed.rowStrings(), (Rows{{std::to_string(i)}}));
    }
}

struct FailureCase {
    const char* name;
    std::function<CsvParseResult(std::string_view)> parser;
    std::string expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ParseCsvWithWorkerFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ParseCsvWithWorkerFailure, ReportsTheParserFailure) {
    TestLoop loop;
    Outcome outcome;
    CsvWorkerOptions options;
    options.parser = GetParam().parser;
    parseCsvWithWorker("a\n1", record(outcome), loop.poster(), options);
    ASSERT_TRUE(loop.runTasks());
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.reply.ok);
    EXPECT_EQ(outcome.reply.error, GetParam().expected);
    // A failed reply carries an empty result.
    EXPECT_EQ(outcome.reply.parsed.rowCount(), 0u);
}

// A thrown message is passed through; an empty message or a thrown non-exception gives "CSV parse
// failed.", and a null parser gives "CSV parser unavailable.".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCsvWithWorkerFailure,
    testing::Values(
        FailureCase{"MessageKept",
                    [](std::string_view) -> CsvParseResult { throw std::runtime_error("Out of memory at row 3."); },
                    "Out of memory at row 3."},
        FailureCase{"EmptyMessage", [](std::string_view) -> CsvParseResult { throw std::runtime_error(""); },
                    "CSV parse failed."},
        FailureCase{"NotAnException", [](std::string_view) -> CsvParseResult { throw 42; }, "CSV parse failed."},
        FailureCase{"NoParser", nullptr, "CSV parser unavailable."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvWorkerProtocol, WorkerAnswersOneRequest) {
    // The parser given is run on the request's text and its result is wrapped in a reply.
    const CsvParseReply ok = answerCsvParseRequest(CsvParseRequest{"a|b\n1|2"}, parseCsvRecords);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.parsed.rowStrings(), (Rows{{"1", "2"}}));

    // A request with no text is answered as an empty, successful parse, not as an error.
    const CsvParseReply missingText = answerCsvParseRequest(CsvParseRequest{}, parseCsvRecords);
    EXPECT_TRUE(missingText.ok);
    EXPECT_EQ(missingText.parsed.headers().size(), 0u);
    EXPECT_EQ(missingText.parsed.rowCount(), 0u);
}

TEST(CsvWorkerProtocol, CallerReadsAFailureReply) {
    CsvParseReply silent;
    // A reply that is not ok and has no message gets "Worker parse failed."; one with its own
    // message keeps it, and an ok reply passes through with no error.
    EXPECT_EQ(acceptCsvWorkerReply(silent).error, "Worker parse failed.");
    CsvParseReply explained;
    explained.error = "Disk gone.";
    EXPECT_EQ(acceptCsvWorkerReply(explained).error, "Disk gone.");
    CsvParseReply success;
    success.ok = true;
    const CsvParseReply accepted = acceptCsvWorkerReply(std::move(success));
    EXPECT_TRUE(accepted.ok);
    EXPECT_EQ(accepted.error, "");
}

struct LaunchFailureCase {
    const char* name;
    std::function<void()> fail;
    std::string expected;
};

void PrintTo(const LaunchFailureCase& c, std::ostream* os) { *os << c.name; }

class ParseCsvWithWorkerLaunchFailure : public testing::TestWithParam<LaunchFailureCase> {};

TEST_P(ParseCsvWithWorkerLaunchFailure, ReportsAWorkerThatCannotRun) {
    TestLoop loop;
    Outcome outcome;
    CsvWorkerOptions options;
    // The launcher throws instead of running the job it is given, as a thread that cannot start
    // would.
    options.launchWorker = [fail = GetParam().fail](std::function<void()>) { fail(); };
    parseCsvWithWorker("a\n1", record(outcome), loop.poster(), options);
    // Even a launch failure is not reported during the call; it comes through the loop like any
    // other reply.
    EXPECT_EQ(outcome.calls, 0);
    ASSERT_TRUE(loop.runTasks());
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.reply.ok);
    EXPECT_EQ(outcome.reply.error, GetParam().expected);
}

// The expected text for a system_error is built the same way as the thrown one, since what() gives
// the library's own wording. The other two cases fall back to "Worker parse error.", a different
// text from the parser-failure fallback.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCsvWithWorkerLaunchFailure,
    testing::Values(
        LaunchFailureCase{"SystemError",
                          [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                                       "Cannot start worker"); },
                          std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                            "Cannot start worker")
                              .what()},
        LaunchFailureCase{"EmptyMessage", [] { throw std::runtime_error(""); }, "Worker parse error."},
        LaunchFailureCase{"NotAnException", [] { throw 7; }, "Worker parse error."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseCsvWithWorker, WithoutBackgroundWorkersParsesOnTheCallingThread) {
    TestLoop loop;
    Outcome outcome;
    std::thread::id parserThread;
    CsvWorkerOptions options;
    // With background workers off, the parser runs on the calling thread before the call returns.
    options.backgroundWorkers = false;
    options.parser = [&parserThread](std::string_view text) {
        parserThread = std::this_thread::get_id();
        return parseCsvRecords(text);
    };
    parseCsvWithWorker("a;b\n1;2,5", record(outcome), loop.poster(), options);
    EXPECT_EQ(parserThread, std::this_thread::get_id());
    EXPECT_EQ(outcome.calls, 0);  // still delivered through the caller's loop
    ASSERT_TRUE(loop.runTasks());
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.reply.ok);
    EXPECT_EQ(outcome.reply.parsed.rowStrings(), (Rows{{"1", "2,5"}}));
}

TEST(ParseCsvWithWorker, WithoutBackgroundWorkersReportsFailures) {
    struct Case {
        CsvParser parser;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {nullptr, "CSV parser unavailable."},
        {[](std::string_view) -> CsvParseResult { throw std::runtime_error("Broken."); }, "Broken."},
    };
    for (const Case& c : cases) {
        Outcome outcome;
        CsvWorkerOptions options;
        options.backgroundWorkers = false;
        options.parser = c.parser;
        // With an empty scheduler the reply arrives before the call returns, so the outcome is
        // checked at once.
        parseCsvWithWorker("a\n1", record(outcome), {}, options);  // no scheduler: delivered in place
        ASSERT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.reply.ok);
        EXPECT_EQ(outcome.reply.error, c.expected);
    }
}

// The scheduler runs each task at once on whichever thread posts it, so the reply runs on the
// worker thread; the callback takes the lock and the test waits on the condition variable instead
// of pumping a loop.
TEST(ParseCsvWithWorker, SchedulerRunningTasksInPlaceStillRepliesOnce) {
    Outcome outcome;
    std::mutex mutex;
    std::condition_variable done;
    parseCsvWithWorker("a\n1", [&](CsvParseReply reply) {
        std::lock_guard lock(mutex);
        record(outcome)(std::move(reply));
        done.notify_all();
    }, [](std::function<void()> task) { task(); });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return outcome.calls == 1; }));
    EXPECT_TRUE(outcome.reply.ok);
    // The reply came from the worker thread that posted it, not from the test's thread.
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace zarev::wb
