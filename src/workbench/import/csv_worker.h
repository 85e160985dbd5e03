#pragma once
// CSV parsing off the interface thread. Each call starts its own worker, sends
// it one request holding the whole text and takes its one reply, after which the
// worker is ended; nothing else is shared between the two threads. The outcome
// reaches the caller's event loop through the scheduler it passes in.

#include "workbench/import/csv_parser.h"

#include <functional>
#include <string>
#include <string_view>

namespace zarev::wb {

// The one message sent to a worker. An absent text is the empty text.
struct CsvParseRequest {
    std::string text;
};

// A worker's one reply, and what parseCsvWithWorker delivers: `ok` with
// `parsed`, or not `ok` with the failure's `error`.
struct CsvParseReply {
    bool ok = false;
    CsvParseResult parsed;
    std::string error;
};

using CsvParser = std::function<CsvParseResult(std::string_view)>;
using CsvParseCallback = std::function<void(CsvParseReply)>;
// Runs a function later on the caller's event loop. It is called from the
// worker thread, so it must be safe to call from any thread.
using PostToCaller = std::function<void(std::function<void()>)>;
// Runs a job on a new background thread; throws when the thread cannot start.
using CsvWorkerLauncher = std::function<void(std::function<void()>)>;

struct CsvWorkerOptions {
    // False where background threads are not available: the text is parsed on
    // the calling thread inside parseCsvWithWorker.
    bool backgroundWorkers = true;
    // The parser the worker runs; empty when no parser is present.
    CsvParser parser = parseCsvRecords;
    // How a worker is started; empty: one std::thread per call, joined once its
    // reply has been delivered.
    CsvWorkerLauncher launchWorker;
};

// The worker's side of the protocol: parses the request's text and answers
// {ok, parsed}, or {not ok, error} with the failure's message ("CSV parse
// failed." when it has none).
CsvParseReply answerCsvParseRequest(const CsvParseRequest& request, const CsvParser& parser);

// The caller's side of a worker's reply: a failure without a message becomes
// "Worker parse failed.".
CsvParseReply acceptCsvWorkerReply(CsvParseReply reply);

// Parses `text` on a worker of its own and delivers the outcome once, through
// `postToCaller` (directly when it is empty). A worker that cannot start gives
// its failure's message, or "Worker parse error."; without background workers
// the text is parsed on the calling thread, and without a parser the outcome
// is "CSV parser unavailable.". A failure of the parser on the calling thread
// keeps its own message, which may be empty.
void parseCsvWithWorker(std::string text, CsvParseCallback onDone, PostToCaller postToCaller,
                        CsvWorkerOptions options = {});

}  // namespace zarev::wb
