/*
 * Holds the command table and turns a command's JSON and shared arguments into typed CommandArgs.
 * decodeCommandArgs walks the spec's arguments in table order and checks each value against its
 * kind, so the first bad key in that order is the one reported. Shared arguments of the kind their
 * key expects are kept as shared pointers, and the rest are merged into the JSON first. The
 * CommandArgs getters read the decoded values back: text() and textView() need the key present,
 * and the optional getters return nothing for a missing key or another kind.
 */
#include "host/commands/command_table.h"

#include "common/base64.h"

#include "host/storage/host_error.h"

namespace zarev::host {

const std::string& CommandArgs::text(const std::string& key) const {
    const Value& value = values_.at(key);
    // A JSON string is copied once into copies_ so a reference can be returned; later calls return
    // the same copy.
    if (const auto* shared = std::get_if<std::shared_ptr<const std::string>>(&value)) return **shared;
    if (const auto* json = std::get_if<boost::json::string>(&value)) {
        auto [it, added] = copies_.try_emplace(key);
        if (added) it->second.assign(json->data(), json->size());
        return it->second;
    }
    // Throws std::out_of_range for a missing key and std::bad_variant_access for another kind; run
    // reports both as a failure.
    return std::get<std::string>(value);
}

std::string_view CommandArgs::textView(const std::string& key) const {
    const Value& value = values_.at(key);
    // Returns a view into the stored value without copying it.
    if (const auto* json = std::get_if<boost::json::string>(&value)) return std::string_view(json->data(), json->size());
    if (const auto* shared = std::get_if<std::shared_ptr<const std::string>>(&value)) return **shared;
    return std::get<std::string>(value);
}

std::uint64_t CommandArgs::count(const std::string& key) const {
    return std::get<std::uint64_t>(values_.at(key));
}

std::optional<std::string> CommandArgs::optionalText(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const auto* json = std::get_if<boost::json::string>(&it->second)) return std::string(json->data(), json->size());
    if (const auto* shared = std::get_if<std::shared_ptr<const std::string>>(&it->second)) return **shared;
    // A key that holds a count reads as no text.
    if (!std::holds_alternative<std::string>(it->second)) return std::nullopt;
    return std::get<std::string>(it->second);
}

std::optional<std::uint64_t> CommandArgs::optionalCount(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !std::holds_alternative<std::uint64_t>(it->second)) return std::nullopt;
    return std::get<std::uint64_t>(it->second);
}

void CommandTable::add(CommandSpec spec) {
    // The name is copied first because spec is moved into the table; a second spec with the same
    // name replaces the first.
    std::string name = spec.name;
    specs_[name] = std::move(spec);
}

const CommandSpec* CommandTable::find(std::string_view name) const {
    auto it = specs_.find(name);
    return it == specs_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, spec] : specs_) out.push_back(name);
    return out;
}

std::string invalidArgumentsMessage(std::string_view command, std::string_view key, std::string_view problem) {
    return "Invalid arguments for command " + std::string(command) + ": key \"" + std::string(key) + "\" " +
           std::string(problem) + ".";
}

std::string unknownCommandMessage(std::string_view command) {
    return "Unknown host command: " + std::string(command) + ".";
}

namespace {

std::optional<std::uint64_t> asCount(const boost::json::value& value) {
    // Accepts non-negative integers of either JSON type: -1 and 3.0 both give nothing.
    if (value.is_uint64()) return value.get_uint64();
    if (value.is_int64() && value.get_int64() >= 0) return static_cast<std::uint64_t>(value.get_int64());
    return std::nullopt;
}

// Bytes come as a list of byte values, or as base64 text: a list costs a JSON
// value per byte, which the Workbench avoids for whole source files.
std::optional<std::string> asBytes(const boost::json::value& value) {
    // A string is taken as base64 text.
    if (value.is_string()) return decodeBase64(value.get_string());
    if (!value.is_array()) return std::nullopt;
    const auto& array = value.get_array();
    std::string bytes;
    bytes.resize(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        const auto byte = asCount(array[i]);
        // Any element that is not a whole number from 0 to 255 rejects the whole list: [0, 255,
        // 256] fails on 256.
        if (!byte || *byte > 255) return std::nullopt;
        bytes[i] = static_cast<char>(static_cast<unsigned char>(*byte));
    }
    return bytes;
}

}  // namespace

CommandArgs decodeCommandArgs(const CommandSpec& spec, const boost::json::object& args) {
    return decodeCommandArgs(spec, boost::json::object(args));
}

CommandArgs decodeCommandArgs(const CommandSpec& spec, boost::json::object&& args) {
    return decodeCommandArgs(spec, std::move(args), bridge::SharedArguments{});
}

CommandArgs decodeCommandArgs(const CommandSpec& spec, boost::json::object&& args,
                              const bridge::SharedArguments& shared) {
    // Shared arguments of the kind their key asks for are taken as they are;
    // the others join the JSON arguments.
    const auto kindOf = [&spec](const std::string& key) -> std::optional<ArgKind> {
        for (const ArgSpec& arg : spec.args) {
            if (arg.key == key) return arg.kind;
        }
        return std::nullopt;
    };
    std::map<std::string, std::shared_ptr<const std::string>> taken;
    bridge::SharedArguments rest;
    for (const auto& [key, text] : shared.texts) {
        const auto kind = kindOf(key);
        // A shared text whose key expects text is taken as it is; a null pointer or another kind
        // goes to rest.
        if (text && (kind == ArgKind::Text || kind == ArgKind::OptionalText)) {
            taken[key] = text;
        } else {
            rest.texts.emplace_back(key, text);
        }
    }
    for (const auto& [key, bytes] : shared.bytes) {
        if (bytes && kindOf(key) == ArgKind::Bytes) {
            taken[key] = bytes;
        } else {
            rest.bytes.emplace_back(key, bytes);
        }
    }
    // Values taken from the shared arguments win over any JSON value under the same key.
    for (const auto& [key, content] : taken) args.erase(key);
    // The remaining shared arguments become JSON strings and base64 text, then are decoded like
    // any JSON argument, so bytes under a text key must also be valid text.
    if (!rest.texts.empty() || !rest.bytes.empty()) args = bridge::mergeSharedArguments(std::move(args), rest);

    CommandArgs decoded;
    // JSON keys that the spec does not list are ignored.
    for (const ArgSpec& arg : spec.args) {
        if (auto it = taken.find(arg.key); it != taken.end()) {
            decoded.set(arg.key, it->second);
            continue;
        }
        boost::json::value* value = args.if_contains(arg.key);
        // Null counts as absent only for the optional kinds; a null required value fails its type
        // check.
        const bool absent = value == nullptr || value->is_null();
        // The dispatcher reports a HostError thrown while decoding as a failure outcome.
        auto bad = [&](std::string_view problem) { fail(invalidArgumentsMessage(spec.name, arg.key, problem)); };
        switch (arg.kind) {
            case ArgKind::Text:
                if (value == nullptr) bad("is missing");
                if (!value->is_string()) bad("must be text");
                // The string is moved out of args, which this overload owns.
                decoded.set(arg.key, std::move(value->get_string()));
                break;
            case ArgKind::OptionalText:
                // An absent optional value is simply not set, so optionalText and optionalCount
                // return nothing for it.
                if (absent) break;
                if (!value->is_string()) bad("must be text or null");
                decoded.set(arg.key, std::move(value->get_string()));
                break;
            case ArgKind::Count: {
                if (value == nullptr) bad("is missing");
                const auto count = asCount(*value);
                if (!count) bad("must be a non-negative whole number");
                decoded.set(arg.key, *count);
                break;
            }
            case ArgKind::OptionalCount: {
                if (absent) break;
                const auto count = asCount(*value);
                if (!count) bad("must be a non-negative whole number or null");
                decoded.set(arg.key, *count);
                break;
            }
            case ArgKind::Bytes: {
                if (value == nullptr) bad("is missing");
                auto bytes = asBytes(*value);
                // Base64 text that does not decode is reported with the same message as a bad
                // list.
                if (!bytes) bad("must be a list of byte values from 0 to 255");
                decoded.set(arg.key, std::move(*bytes));
                break;
            }
        }
    }
    return decoded;
}

// Builds one table from every command group.
CommandTable buildHostCommandTable() {
    CommandTable table;
    registerWindowCommands(table);
    registerPickerCommands(table);
    registerFileCommands(table);
    registerConfigCommands(table);
    registerInvestigationCommands(table);
    return table;
}

}  // namespace zarev::host
