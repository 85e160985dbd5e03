/*
 * Parses a CSV text either on the calling thread or on a worker thread, and hands exactly one
 * CsvParseReply to the caller's callback, through postToCaller when one is given. The worker job
 * owns the text, the parser and the callback. It parses, releases the text, then posts a task that
 * finishes the worker thread before calling the callback. WorkerThread is shared by the job and
 * that posted task, so whichever side reaches finish() first ends the thread. Each failure becomes
 * a reply whose message comes from the exception, or from one of the fixed texts when the
 * exception carries none.
 */
#include "workbench/import/csv_worker.h"

#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace zarev::wb {

namespace {

constexpr std::string_view kParseFailed = "CSV parse failed.";
constexpr std::string_view kWorkerParseFailed = "Worker parse failed.";
constexpr std::string_view kWorkerParseError = "Worker parse error.";
constexpr std::string_view kParserUnavailable = "CSV parser unavailable.";

// A reply with `ok` left false and only `error` set; `parsed` stays default-constructed.
CsvParseReply failure(std::string error) {
    CsvParseReply reply;
    reply.error = std::move(error);
    return reply;
}

// The message of the exception being handled; empty when it has none.
std::string currentExceptionMessage() {
    // Rethrows the exception in flight, so this may only be called from inside a catch handler;
    // with no active exception, `throw;` calls std::terminate.
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

// With no scheduler the task runs at once on the current thread, which may be the worker thread.
void deliver(const PostToCaller& postToCaller, std::function<void()> task) {
    if (postToCaller) {
        postToCaller(std::move(task));
    } else {
        task();
    }
}

// The thread of one worker. Whoever finishes it first joins it; from the worker
// thread itself (a scheduler that runs tasks in place) it is detached instead,
// as the thread is past its last use of shared data by then.
class WorkerThread {
public:
    ~WorkerThread() { finish(); }

    template <typename Job>
    void start(Job&& job) {
        // The lock makes a finish() racing from the worker's posted task wait until thread_ is
        // assigned, so it never sees the empty thread before the new one is stored.
        std::lock_guard lock(mutex_);
        thread_ = std::thread(std::forward<Job>(job));
    }

    void finish() {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            // Moving the thread out leaves thread_ empty, so a second finish() (for example from
            // the destructor) finds nothing joinable and returns.
            thread = std::move(thread_);
        }
        if (!thread.joinable()) return;
        // A thread cannot join itself; std::thread::join would throw, so the call is detached
        // instead.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }

private:
    std::mutex mutex_;
    std::thread thread_;
};

}  // namespace

CsvParseReply answerCsvParseRequest(const CsvParseRequest& request, const CsvParser& parser) {
    try {
        CsvParseReply reply;
        reply.parsed = parser(request.text);
        reply.ok = true;
        return reply;
    } catch (...) {
        std::string message = currentExceptionMessage();
        return failure(message.empty() ? std::string(kParseFailed) : std::move(message));
    }
}

CsvParseReply acceptCsvWorkerReply(CsvParseReply reply) {
    if (!reply.ok && reply.error.empty()) reply.error = kWorkerParseFailed;
    return reply;
}

void parseCsvWithWorker(std::string text, CsvParseCallback onDone, PostToCaller postToCaller,
                        CsvWorkerOptions options) {
    // Shared so that deliverReply and the worker's posted task hold the same callback.
    auto done = std::make_shared<CsvParseCallback>(std::move(onDone));
    // postToCaller is captured by reference because deliverReply is only called before this
    // function returns.
    auto deliverReply = [&postToCaller, done](CsvParseReply reply) {
        deliver(postToCaller, [done, reply = std::move(reply)]() mutable { (*done)(std::move(reply)); });
    };

    if (!options.parser) {
        deliverReply(failure(std::string(kParserUnavailable)));
        return;
    }

    // The in-place path does not pass through acceptCsvWorkerReply, so a parser exception without
    // a message yields a failure with an empty error.
    if (!options.backgroundWorkers) {
        CsvParseReply reply;
        try {
            reply.parsed = options.parser(text);
            reply.ok = true;
        } catch (...) {
            reply = failure(currentExceptionMessage());
        }
        deliverReply(std::move(reply));
        return;
    }

    // Created before the job so both the job and its posted task can reach the same thread object.
    // When launchWorker is set, start() is never called and finish() has nothing to join.
    auto worker = std::make_shared<WorkerThread>();
    auto job = [worker, done, postToCaller, parser = std::move(options.parser),
                request = CsvParseRequest{std::move(text)}]() mutable {
        CsvParseReply reply = answerCsvParseRequest(request, parser);
        // Swapping with an empty string frees the text's storage before the reply is posted.
        std::string().swap(request.text);  // the worker lets go of the text before it replies
        try {
            deliver(postToCaller, [worker, done, reply = std::move(reply)]() mutable {
                // Ends the worker thread before the callback runs; the worker has nothing left to
                // do but return.
                worker->finish();
                (*done)(acceptCsvWorkerReply(std::move(reply)));
            });
        } catch (...) {
            // Nobody is left to tell; the thread must still end normally.
        }
    };

    // A launcher or std::thread that throws still produces one failure reply through deliverReply.
    try {
        if (options.launchWorker) {
            options.launchWorker(std::move(job));
        } else {
            worker->start(std::move(job));
        }
    } catch (...) {
        std::string message = currentExceptionMessage();
        deliverReply(failure(message.empty() ? std::string(kWorkerParseError) : std::move(message)));
    }
}

}  // namespace zarev::wb
