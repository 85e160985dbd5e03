#include "workbench/project/snapshot_parse.h"

#include "workbench/project/imported_state.h"

#include <boost/json/basic_parser_impl.hpp>

#include <cmath>
#include <string>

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
        return true;
    }
    bool on_array_begin(json::error_code&) {
        openValue();
        ++open_;
        return true;
    }
    bool on_array_end(std::size_t n, json::error_code&) {
        --open_;
        st.push_array(n);
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        keyParts_.append(s.data(), s.size());
        st.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (keyParts_.empty()) {
            if (isProtectedImportKey(s)) flagged = true;
        } else {
            keyParts_.append(s.data(), s.size());
            if (isProtectedImportKey(keyParts_)) flagged = true;
            keyParts_.clear();
        }
        st.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        openValue();
        st.push_string(s);
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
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
        if (open_ + 1 > IMPORTED_STATE_MAX_DEPTH) flagged = true;
    }

    std::size_t open_ = 0;
    std::string keyParts_;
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
