/*
 * Builds the value that boost::json::parse would give by handing the quick reader's events to a
 * json::value_stack in the caller's storage. Each end-of-container event pops the members or
 * elements already pushed into one object or array. Key parts are joined by the stack itself,
 * while parts of value strings are gathered in WholeStrings. When the reader gives up, the caller
 * gets nothing and should parse with the parser instead.
 */
#include "common/quick_json_events.h"

#include <boost/json/value_stack.hpp>

#include <string>

namespace zarev {

namespace {

namespace json = boost::json;

// Builds the value from the events as the parser's own handler does.
class ValueBuilder {
public:
    // `textSize` bounds every string of the text.
    ValueBuilder(json::storage_ptr storage, std::size_t textSize) : strings_(textSize) {
        // The stack must be reset with the storage before any push, so that every value is placed
        // in the caller's storage.
        stack_.reset(std::move(storage));
    }

    json::value release() { return stack_.release(); }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return true; }
    // `members` counts key/value pairs, as counted by the reader, that were pushed since the
    // object began.
    bool on_object_end(std::size_t members, json::error_code&) {
        stack_.push_object(members);
        return true;
    }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t elements, json::error_code&) {
        stack_.push_array(elements);
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        stack_.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        stack_.push_key(s);
        return true;
    }
    // Parts go to strings_, not to the stack, so that the stack receives each string whole in
    // on_string.
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        strings_.part(std::string_view(s.data(), s.size()));
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        strings_.push(stack_, std::string_view(s.data(), s.size()));
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        stack_.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        stack_.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code&) {
        stack_.push_double(d);
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        stack_.push_bool(b);
        return true;
    }
    bool on_null(json::error_code&) {
        stack_.push_null();
        return true;
    }

private:
    json::value_stack stack_;
    WholeStrings strings_;
};

}  // namespace

std::optional<json::value> quickParseJson(std::string_view text, std::size_t maxDepth, json::storage_ptr storage) {
    ValueBuilder builder(std::move(storage), text.size());
    if (!QuickJsonEvents<ValueBuilder>(text, maxDepth, builder).read()) return std::nullopt;
    return builder.release();
}

}  // namespace zarev
