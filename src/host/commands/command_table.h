#pragma once
// The host command table: every command's name, its arguments in decoding
// order, where it runs and its body.

#include "host/commands/bridge.h"
#include "host/commands/dialog_provider.h"
#include "host/commands/window_ops.h"
#include "host/storage/authorized_roots.h"

#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarev::host {

// text: a JSON string; count: a non-negative integer that fits 64 bits; bytes: an
// array of integers 0-255; the optional kinds may also be absent or null.
enum class ArgKind { Text, Count, Bytes, OptionalText, OptionalCount };

struct ArgSpec {
    std::string key;
    ArgKind kind;
};

// "Main" commands run one at a time on the GUI thread; "worker" commands run on
// the pool and may show a dialog.
enum class RunsOn { Main, Worker };

// The decoded arguments of one call.
class CommandArgs {
public:
    // Texts stay in the JSON string they arrived in, so a large one is not
    // copied on its way to the command.
    using Value = std::variant<std::monostate, std::string, std::uint64_t, boost::json::string,
                               std::shared_ptr<const std::string>>;

    void set(const std::string& key, Value value) { values_[key] = std::move(value); }

    const std::string& text(const std::string& key) const;
    // The same text without making a std::string of it.
    std::string_view textView(const std::string& key) const;
    std::uint64_t count(const std::string& key) const;
    // Bytes are held as a byte string.
    const std::string& bytes(const std::string& key) const { return text(key); }
    std::optional<std::string> optionalText(const std::string& key) const;
    std::optional<std::uint64_t> optionalCount(const std::string& key) const;

private:
    std::map<std::string, Value> values_;
    // std::string copies of JSON texts, made when text() first asks for one.
    mutable std::map<std::string, std::string> copies_;
};

// What the Host supplies to every command besides its arguments.
struct HostServices {
    AuthorizedInvestigationRoots& roots;
    DialogProvider& dialogs;
    WindowOps& window;
    // The per-user configuration folder of the application; throws HostError
    // when the platform cannot name one.
    std::function<std::filesystem::path()> appConfigFolder;
};

using CommandBody = std::function<boost::json::value(const CommandArgs&, HostServices&)>;

struct CommandSpec {
    std::string name;
    std::vector<ArgSpec> args;
    RunsOn runsOn = RunsOn::Main;
    CommandBody body;
};

class CommandTable {
public:
    void add(CommandSpec spec);
    const CommandSpec* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, CommandSpec, std::less<>> specs_;
};

// Decodes `args` for `spec` key by key in table order; throws HostError with the
// invalid-arguments sentence at the first missing or mistyped key.
CommandArgs decodeCommandArgs(const CommandSpec& spec, const boost::json::object& args);
// The same, taking the texts over from `args` instead of copying them.
CommandArgs decodeCommandArgs(const CommandSpec& spec, boost::json::object&& args);
// The same with arguments that came beside the JSON ones: a shared text is
// taken as a text argument and shared bytes as a bytes argument, both without
// a copy; any other use of them decodes as if they were inside `args`.
CommandArgs decodeCommandArgs(const CommandSpec& spec, boost::json::object&& args,
                              const bridge::SharedArguments& shared);

std::string invalidArgumentsMessage(std::string_view command, std::string_view key, std::string_view problem);
std::string unknownCommandMessage(std::string_view command);

// Every command whose behaviour the Host has.
CommandTable buildHostCommandTable();

// The groups buildHostCommandTable is made of.
void registerWindowCommands(CommandTable& table);
void registerPickerCommands(CommandTable& table);
void registerFileCommands(CommandTable& table);
void registerConfigCommands(CommandTable& table);
void registerInvestigationCommands(CommandTable& table);

}  // namespace zarev::host
