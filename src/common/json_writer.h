#pragma once
// Streaming JSON writer with the output rules of a JavaScript engine: keys in
// the order they are written, no white space, numbers in their shortest
// round-trip form (integers without exponent), non-finite numbers as null.

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarev {

void appendJsonString(std::string& out, std::string_view text);
// The escaped characters of `text` without the surrounding quotes. Escaping is
// byte by byte, so a text may be written in consecutive parts.
void appendJsonStringContent(std::string& out, std::string_view text);
void appendJsonNumber(std::string& out, double value);

// Writes `value` without white space. With `sortKeys` every object's members are
// written in ascending order of their keys' UTF-8 bytes.
std::string writeJsonCompact(const boost::json::value& value, bool sortKeys = false);
void appendJsonValue(std::string& out, const boost::json::value& value, bool sortKeys = false);

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    JsonWriter& number(double value);
    JsonWriter& integer(std::int64_t value);
    JsonWriter& unsignedInteger(std::uint64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    JsonWriter& value(const boost::json::value& value, bool sortKeys = false);
    // Text that is already JSON, written as it stands.
    JsonWriter& raw(std::string_view json);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void separate();

    std::string out_;
    // Per open container: whether a value was written yet.
    std::vector<bool> hasItem_;
    bool afterKey_ = false;
};

}  // namespace zarev
