#include "workbench/project/snapshot_parse.h"

#include "workbench/project/imported_state.h"

#include <boost/json/basic_parser_impl.hpp>

#include "workbench/project/page_prefault.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace zarev::wb {

namespace {

namespace json = boost::json;

constexpr std::size_t kParserDepthLimit = 512;

// Builds the tree as boost::json's own parser does and notes anything the
// imported-state checks would refuse.
class CheckingHandler {
public:
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value_stack st;
    bool flagged = false;
    bool integralDoubles = false;

    // For a reading in halves: the first half follows the root's
    // "transactions" list and notes whether the last event ended one of its
    // elements; the second half begins one level down and can be stopped.
    bool watch = false;
    std::size_t transactionsKeys = 0;
    bool inTransactions = false;
    bool elementEnded = false;
    const std::atomic<bool>* stop = nullptr;

    void startAtDepth(std::size_t depth) { open_ = depth; }
    std::size_t depth() const { return open_; }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        openValue();
        ++open_;
        return true;
    }
    bool on_object_end(std::size_t n, json::error_code&) {
        --open_;
        st.push_object(n);
        if (watch) elementEnded = inTransactions && open_ == 2;
        return stop == nullptr || !stop->load(std::memory_order_relaxed);
    }
    bool on_array_begin(json::error_code&) {
        openValue();
        if (watch && open_ == 1 && rootKey_ == "transactions") inTransactions = true;
        ++open_;
        return true;
    }
    bool on_array_end(std::size_t n, json::error_code&) {
        --open_;
        if (watch && open_ == 1) inTransactions = false;
        st.push_array(n);
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        elementEnded = false;
        keyParts_.append(s.data(), s.size());
        st.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        elementEnded = false;
        if (keyParts_.empty()) {
            if (isProtectedImportKey(s)) flagged = true;
            if (watch && open_ == 1) noteRootKey(std::string_view(s.data(), s.size()));
        } else {
            keyParts_.append(s.data(), s.size());
            if (isProtectedImportKey(keyParts_)) flagged = true;
            if (watch && open_ == 1) noteRootKey(keyParts_);
            keyParts_.clear();
        }
        st.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        elementEnded = false;
        st.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        openValue();
        st.push_string(s);
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) {
        elementEnded = false;
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        openValue();
        st.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        openValue();
        st.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code&) {
        openValue();
        if (std::trunc(d) == d) integralDoubles = true;
        st.push_double(d);
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        openValue();
        st.push_bool(b);
        return true;
    }
    bool on_null(json::error_code&) {
        openValue();
        st.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    // A value begins; the root lies at depth 1.
    void openValue() {
        elementEnded = false;
        if (open_ + 1 > IMPORTED_STATE_MAX_DEPTH) flagged = true;
    }

    void noteRootKey(std::string_view key) {
        rootKey_.assign(key);
        if (key == "transactions") ++transactionsKeys;
    }

    std::size_t open_ = 0;
    std::string keyParts_;
    std::string rootKey_;
};

}  // namespace

std::optional<ParsedSnapshot> parseSnapshotText(std::string_view text, json::storage_ptr storage) {
    json::parse_options options;
    options.max_depth = kParserDepthLimit;
    json::basic_parser<CheckingHandler> parser(options);
    parser.handler().st.reset(storage);
    json::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || used != text.size()) return std::nullopt;
    // Built in place: assigning would copy the tree out of `storage`.
    return ParsedSnapshot{parser.handler().st.release(), parser.handler().flagged, parser.handler().integralDoubles};
}

namespace {

thread_local const SnapshotArena* helperLaneOf = nullptr;

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Where a second half may begin: the comma of a "},{" at or after `from`.
std::size_t elementBoundaryFrom(std::string_view text, std::size_t from) {
    const std::size_t at = text.find("},{", from);
    return at == std::string_view::npos ? std::string::npos : at + 1;
}

}  // namespace

SnapshotArena::HelperLane::HelperLane(const SnapshotArena& arena) : previous_(helperLaneOf) { helperLaneOf = &arena; }

SnapshotArena::HelperLane::~HelperLane() { helperLaneOf = previous_; }

void* SnapshotArena::do_allocate(std::size_t bytes, std::size_t alignment) {
    return (helperLaneOf == this ? helper_ : main_).allocate(bytes, alignment);
}

namespace {

// The second half of a split text is read as a list of its own, one level
// below the whole text's root, into the same storage.
json::parse_options secondHalfOptions(bool utf8Checked = false) {
    json::parse_options options;
    options.max_depth = kParserDepthLimit - 1;  // one level down
    options.allow_invalid_utf8 = utf8Checked;
    return options;
}

void startSecondHalf(CheckingHandler& handler, const json::storage_ptr& storage, std::atomic<bool>* stop) {
    handler.st.reset(storage);
    handler.startAtDepth(1);
    handler.stop = stop;
}

}  // namespace

// The first half, stopped where the second begins (`split`; at the end of an
// element of the transaction list when `atBoundary`), and the second, read
// from there as a list of its own (`secondUsed` characters, a whole list when
// `secondRead`), joined into the tree one reading of `text` gives.
std::optional<ParsedSnapshot> joinHalves(json::basic_parser<CheckingHandler>& first,
                                         json::basic_parser<CheckingHandler>& second, std::string_view text,
                                         std::size_t split, bool atBoundary, bool secondRead, std::size_t secondUsed,
                                         const json::storage_ptr& storage) {
    CheckingHandler& handler = first.handler();
    json::error_code ec;
    // Where the second half's list closed, its bracket included.
    std::size_t close = split + secondUsed;
    while (secondRead && close > split && isJsonSpace(text[close - 1])) --close;
    if (!atBoundary || !secondRead || close <= split + 1 || text[close - 1] != ']') {
        // Read on one thread: the first half goes on where it stopped.
        const std::size_t rest = first.write_some(false, text.data() + split, text.size() - split, ec);
        if (ec || rest != text.size() - split || !first.done()) return std::nullopt;
        return ParsedSnapshot{handler.st.release(), handler.flagged, handler.integralDoubles};
    }

    // The first half closes the list where the second half did and reads on.
    const std::size_t from = close - 1;
    const std::size_t rest = first.write_some(false, text.data() + from, text.size() - from, ec);
    if (ec || rest != text.size() - from || !first.done()) return std::nullopt;
    // A second list of that name later on: which one the tree keeps is the
    // tree's choice, so the text is read again on one thread.
    if (handler.transactionsKeys != 1) return parseSnapshotText(text, storage);
    json::value root = handler.st.release();
    json::value tail = second.handler().st.release();
    json::array& list = root.as_object().find("transactions")->value().as_array();
    json::array& more = tail.as_array();
    list.reserve(list.size() + more.size());
    for (json::value& element : more) list.emplace_back(std::move(element));
    return ParsedSnapshot{std::move(root), handler.flagged || second.handler().flagged,
                          handler.integralDoubles || second.handler().integralDoubles};
}

std::optional<ParsedSnapshot> parseSnapshotTextInHalves(std::string& text, SnapshotArena& arena,
                                                        std::size_t splitFrom) {
    const json::storage_ptr storage(&arena);
    const std::size_t split = text.size() >= splitFrom && splitFrom > 0 ? elementBoundaryFrom(text, text.size() / 2)
                                                                        : std::string::npos;
    if (split == std::string::npos) return parseSnapshotText(text, storage);

    // The second half is read as a list of its own: the comma before it
    // stands in for the list's opening bracket while it is read.
    text[split] = '[';
    std::atomic<bool> stop{false};
    json::basic_parser<CheckingHandler> second(secondHalfOptions());
    startSecondHalf(second.handler(), storage, &stop);
    bool secondRead = false;
    std::size_t secondUsed = 0;
    std::thread helper([&] {
        const SnapshotArena::HelperLane lane(arena);
        json::error_code ec;
        secondUsed = second.write_some(false, text.data() + split, text.size() - split, ec);
        secondRead = !ec && second.done();
    });

    json::parse_options options;
    options.max_depth = kParserDepthLimit;
    json::basic_parser<CheckingHandler> first(options);
    CheckingHandler& handler = first.handler();
    handler.st.reset(storage);
    handler.watch = true;
    json::error_code ec;
    const std::size_t used = first.write_some(true, text.data(), split, ec);
    const bool atBoundary =
        !ec && used == split && handler.elementEnded && handler.depth() == 2 && handler.transactionsKeys == 1;
    if (!atBoundary) stop = true;
    helper.join();
    text[split] = ',';
    if (ec || used != split) return std::nullopt;  // a prefix that is not JSON: nor is the whole text

    return joinHalves(first, second, text, split, atBoundary, secondRead, secondUsed, storage);
}

struct GatheredSnapshotParser::Impl {
    // Taken by the helper at most this much at a time.
    static constexpr std::size_t kStep = std::size_t(1) << 20;

    Impl(std::size_t room, SnapshotArena& arena, bool utf8Checked)
        : arena(arena),
          storage(&arena),
          room(room),
          utf8Checked(utf8Checked),
          buffer(new char[room]),
          first(firstOptions(utf8Checked)) {
        first.handler().st.reset(storage);
        first.handler().watch = true;
        prefault.emplace(buffer.get(), room);
        try {
            helper = std::thread([this] { readFront(); });
        } catch (const std::system_error&) {
            helperFailed = true;  // read on one thread when finished
        }
    }

    ~Impl() { stopHelper(); }

    static json::parse_options firstOptions(bool utf8Checked) {
        json::parse_options options;
        options.max_depth = kParserDepthLimit;
        options.allow_invalid_utf8 = utf8Checked;
        return options;
    }

    void stopHelper() {
        if (!helper.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            cancel = true;
        }
        wake.notify_one();
        helper.join();
    }

    // The helper: the front of the text as it arrives, up to `limit` once
    // that is set; the last byte that arrived is left until then, so that the
    // text's end is always read by the finishing call.
    void readFront() {
        try {
            const SnapshotArena::HelperLane lane(arena);
            std::size_t at = 0;
            for (;;) {
                std::size_t end = 0;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    wake.wait(lock, [&] { return cancel || limit != npos || published > at + 1; });
                    if (cancel) return;
                    const std::size_t bound = limit != npos ? limit : published - 1;
                    if (at >= bound) break;
                    end = std::min(bound, at + kStep);
                    claimed = end;
                }
                json::error_code ec;
                const std::size_t used = first.write_some(true, buffer.get() + at, end - at, ec);
                if (ec || used != end - at) {
                    frontInvalid = true;
                    break;
                }
                at = end;
            }
            CheckingHandler& handler = first.handler();
            atBoundary = !frontInvalid && handler.elementEnded && handler.depth() == 2 && handler.transactionsKeys == 1;
        } catch (...) {
            failure = std::current_exception();
        }
        // The second half is of no use without the first reaching its start.
        if (!atBoundary) stopSecond = true;
    }

    void append(std::string_view part) {
        if (!spill.empty() || part.size() > room - size) {
            // More than the room (which never happens for the snapshot of a
            // text of that size): gathered as a string and read when finished.
            if (spill.empty()) {
                stopHelper();
                spill.assign(buffer.get(), size);
            }
            spill.append(part);
            return;
        }
        std::memcpy(buffer.get() + size, part.data(), part.size());
        size += part.size();
        bool wakeHelper = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            published = size;
            wakeHelper = published - claimed >= kStep;
        }
        if (wakeHelper) wake.notify_one();
    }

    std::optional<ParsedSnapshot> finish(std::string_view last) {
        append(last);
        prefault.reset();
        if (!spill.empty()) {
            // The front the helper read is dropped with its parser.
            return parseSnapshotTextInHalves(spill, arena);
        }
        const std::string_view text(buffer.get(), size);
        if (helperFailed || size == 0) return parseSnapshotText(text, storage);

        // The rest is shared out: the helper reads on up to an element boundary
        // halfway between where it is and the end, and this thread reads from
        // there.
        std::size_t split = npos;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            split = elementBoundaryFrom(text, claimed + (size - claimed) / 2);
            limit = split != npos ? split : size - 1;
        }
        wake.notify_one();

        json::basic_parser<CheckingHandler> second(secondHalfOptions(utf8Checked));
        startSecondHalf(second.handler(), storage, &stopSecond);
        bool secondRead = false;
        std::size_t secondUsed = 0;
        if (split != npos) {
            // The comma stands in for the second list's opening bracket.
            buffer[split] = '[';
            json::error_code ec;
            try {
                secondUsed = second.write_some(false, buffer.get() + split, size - split, ec);
            } catch (...) {
                buffer[split] = ',';
                throw;
            }
            secondRead = !ec && second.done();
            buffer[split] = ',';
        }
        helper.join();
        if (failure) std::rethrow_exception(failure);
        if (frontInvalid) return std::nullopt;  // a front that is not JSON: nor is the whole text
        if (split == npos) {
            json::error_code ec;
            const std::size_t used = first.write_some(false, buffer.get() + size - 1, 1, ec);
            if (ec || used != 1 || !first.done()) return std::nullopt;
            CheckingHandler& handler = first.handler();
            return ParsedSnapshot{handler.st.release(), handler.flagged, handler.integralDoubles};
        }
        return joinHalves(first, second, text, split, atBoundary, secondRead, secondUsed, storage);
    }

    static constexpr std::size_t npos = std::string::npos;

    SnapshotArena& arena;
    json::storage_ptr storage;
    std::size_t room;
    bool utf8Checked;
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    std::string spill;
    std::optional<PagePrefault> prefault;
    json::basic_parser<CheckingHandler> first;

    std::mutex mutex;
    std::condition_variable wake;
    std::size_t published = 0;  // bytes of the buffer written
    std::size_t claimed = 0;    // bytes the helper took
    std::size_t limit = npos;   // where the helper stops, once known
    bool cancel = false;

    // The helper's outcome, read once it is joined.
    bool frontInvalid = false;
    bool atBoundary = false;
    std::exception_ptr failure;
    std::atomic<bool> stopSecond{false};
    bool helperFailed = false;
    std::thread helper;
};

GatheredSnapshotParser::GatheredSnapshotParser(std::size_t room, SnapshotArena& arena, bool utf8Checked)
    : impl_(std::make_unique<Impl>(room, arena, utf8Checked)) {}

GatheredSnapshotParser::~GatheredSnapshotParser() = default;

void GatheredSnapshotParser::write(std::string_view part) { impl_->append(part); }

std::optional<ParsedSnapshot> GatheredSnapshotParser::finish(std::string_view last) { return impl_->finish(last); }

struct SnapshotTextParser::Impl {
    explicit Impl(const json::parse_options& options) : parser(options) {}
    json::basic_parser<CheckingHandler> parser;
    bool failed = false;

    // One part; with `more`, others follow. The parser takes a text in parts
    // as it takes it whole: a part it does not use up wholly ends the text
    // early, as a whole text not used up does.
    bool feed(std::string_view part, bool more) {
        if (failed) return false;
        json::error_code ec;
        const std::size_t used = parser.write_some(more, part.data(), part.size(), ec);
        if (ec || used != part.size()) failed = true;
        return !failed;
    }
};

namespace {
json::parse_options snapshotParseOptions() {
    json::parse_options options;
    options.max_depth = kParserDepthLimit;
    return options;
}
}  // namespace

SnapshotTextParser::SnapshotTextParser(json::storage_ptr storage)
    : impl_(std::make_unique<Impl>(snapshotParseOptions())) {
    impl_->parser.handler().st.reset(std::move(storage));
}

SnapshotTextParser::~SnapshotTextParser() = default;

bool SnapshotTextParser::write(std::string_view part) { return impl_->feed(part, true); }

std::optional<ParsedSnapshot> SnapshotTextParser::finish(std::string_view last) {
    if (!impl_->feed(last, false) || !impl_->parser.done()) return std::nullopt;
    CheckingHandler& handler = impl_->parser.handler();
    return ParsedSnapshot{handler.st.release(), handler.flagged, handler.integralDoubles};
}

}  // namespace zarev::wb
