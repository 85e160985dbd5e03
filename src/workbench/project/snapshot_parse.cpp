#include "workbench/project/snapshot_parse.h"

#include "workbench/project/imported_state.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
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
std::size_t elementBoundaryFrom(const std::string& text, std::size_t from) {
    for (std::size_t at = text.find("},{", from); at != std::string::npos; at = text.find("},{", at + 1)) {
        return at + 1;
    }
    return std::string::npos;
}

}  // namespace

SnapshotArena::HelperLane::HelperLane(const SnapshotArena& arena) : previous_(helperLaneOf) { helperLaneOf = &arena; }

SnapshotArena::HelperLane::~HelperLane() { helperLaneOf = previous_; }

void* SnapshotArena::do_allocate(std::size_t bytes, std::size_t alignment) {
    return (helperLaneOf == this ? helper_ : main_).allocate(bytes, alignment);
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
    json::parse_options secondOptions;
    secondOptions.max_depth = kParserDepthLimit - 1;  // one level down
    json::basic_parser<CheckingHandler> second(secondOptions);
    second.handler().st.reset(storage);
    second.handler().startAtDepth(1);
    second.handler().stop = &stop;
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
