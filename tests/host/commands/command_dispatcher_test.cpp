/*
 * Tests the command dispatcher in two parts: decoding arguments against the kinds a table
 * declares, and running the real host commands. Fixture wires the real command table to a
 * recording window, scripted dialogs and authorized roots over a manual executor; call() invokes a
 * command and then drives the executor until it answers. A probe table with one argument of each
 * kind records, as strings, what its handler received, so JSON, shared and merged arguments can be
 * compared value for value. Error messages are checked word for word and name the first bad key in
 * table order.
 */
#include "host/commands/command_dispatcher.h"
#include "host/commands/scripted_dialog_provider.h"
#include "host/storage/host_error.h"
#include "support/manual_executor.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zarev::host {
namespace {

using ::testing::ElementsAre;

// dispatcher is declared last because it takes references to the members above it.
struct Fixture {
    AuthorizedInvestigationRoots roots;
    ScriptedDialogProvider dialogs;
    test::RecordingWindow window;
    test::ManualExecutor executor;
    CommandDispatcher dispatcher{buildHostCommandTable(),
                                 HostServices{roots, dialogs, window, [] { return fs::path("/nonexistent"); }},
                                 executor};

    // The answer must not arrive inside invoke; runUntil then drives the executor until it does.
    // If no answer ever comes, a "no answer" failure is returned, so later checks fail readably
    // instead of reading an empty optional.
    bridge::CommandOutcome call(const std::string& name, boost::json::object args = {}) {
        std::optional<bridge::CommandOutcome> outcome;
        dispatcher.invoke(name, std::move(args), [&](bridge::CommandOutcome o) { outcome = std::move(o); });
        EXPECT_FALSE(outcome.has_value()) << "answered from inside invoke";
        EXPECT_TRUE(executor.runUntil([&] { return outcome.has_value(); })) << name << " never answered";
        return outcome.value_or(bridge::CommandOutcome::failure("no answer"));
    }
};

// A table with one command of every argument kind, to check decoding alone.
CommandTable decodingTable(std::vector<std::string>& seen) {
    CommandTable table;
    table.add({"probe",
               {{"path", ArgKind::Text},
                {"dirtyRevision", ArgKind::Count},
                {"bytes", ArgKind::Bytes},
                {"exportCategory", ArgKind::OptionalText},
                {"expectedDirtyRevision", ArgKind::OptionalCount}},
               RunsOn::Main,
               [&seen](const CommandArgs& args, HostServices&) -> boost::json::value {
                   seen.push_back(args.text("path"));
                   seen.push_back(std::to_string(args.count("dirtyRevision")));
                   seen.push_back(std::to_string(args.bytes("bytes").size()));
                   seen.push_back(args.optionalText("exportCategory").value_or("<none>"));
                   auto expected = args.optionalCount("expectedDirtyRevision");
                   seen.push_back(expected ? std::to_string(*expected) : "<none>");
                   return nullptr;
               }});
    return table;
}

// A dispatcher over the probe table, recording what the probe saw.
struct ProbeDispatcher {
    std::vector<std::string> seen;
    AuthorizedInvestigationRoots roots;
    ScriptedDialogProvider dialogs;
    test::RecordingWindow window;
    test::ManualExecutor executor;
    // The probe never asks for a path, so the path function is left empty.
    CommandDispatcher dispatcher{decodingTable(seen), HostServices{roots, dialogs, window, {}}, executor};
};

TEST(CommandDispatcher, DecodesArgumentsInTableOrderAndNamesTheFirstBadKey) {
    const struct {
        const char* args;
        // The decoder stops at the first bad key in table order. In the third row, path is
        // reported rather than the bad dirtyRevision; in the fourth, dirtyRevision is reported
        // rather than the bad bytes. The largest 64-bit unsigned value is accepted as a count,
        // unknown keys such as "extra" are ignored, and 2.0 is rejected even though its value is
        // whole.
        const char* error;  // empty: accepted
    } cases[] = {
        {R"({"path":"/p","dirtyRevision":7,"bytes":[0,255],"exportCategory":null})", ""},
        {R"({"path":"/p","dirtyRevision":18446744073709551615,"bytes":[],"expectedDirtyRevision":0,"extra":1})", ""},
        {R"({"dirtyRevision":1.5})",
         "Invalid arguments for command probe: key \"path\" is missing."},
        {R"({"path":"/p","dirtyRevision":1.5,"bytes":"x"})",
         "Invalid arguments for command probe: key \"dirtyRevision\" must be a non-negative whole number."},
        {R"({"path":"/p","dirtyRevision":-1,"bytes":[]})",
         "Invalid arguments for command probe: key \"dirtyRevision\" must be a non-negative whole number."},
        {R"({"path":"/p","dirtyRevision":2.0,"bytes":[]})",
         "Invalid arguments for command probe: key \"dirtyRevision\" must be a non-negative whole number."},
        {R"({"path":null,"dirtyRevision":1,"bytes":[]})",
         "Invalid arguments for command probe: key \"path\" must be text."},
        {R"({"path":"/p","dirtyRevision":1,"bytes":[256]})",
         "Invalid arguments for command probe: key \"bytes\" must be a list of byte values from 0 to 255."},
        {R"({"path":"/p","dirtyRevision":1,"bytes":"AP8="})", ""},
        {R"({"path":"/p","dirtyRevision":1,"bytes":"AP8*"})",
         "Invalid arguments for command probe: key \"bytes\" must be a list of byte values from 0 to 255."},
        {R"({"path":"/p","dirtyRevision":1,"bytes":[1],"exportCategory":3})",
         "Invalid arguments for command probe: key \"exportCategory\" must be text or null."},
        {R"({"path":"/p","dirtyRevision":1,"bytes":[1],"expectedDirtyRevision":"6"})",
         "Invalid arguments for command probe: key \"expectedDirtyRevision\" must be a non-negative whole number or null."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        const CommandTable table = decodingTable(seen);
        const boost::json::object args = boost::json::parse(c.args).as_object();
        // An empty error string marks a case that should be accepted.
        if (*c.error == 0) {
            EXPECT_NO_THROW(decodeCommandArgs(*table.find("probe"), args)) << c.args;
        } else {
            try {
                decodeCommandArgs(*table.find("probe"), args);
                // Reached only if the decoder accepted arguments it should have rejected.
                ADD_FAILURE() << "accepted " << c.args;
            } catch (const HostError& e) {
                EXPECT_EQ(std::string(e.what()), c.error) << c.args;
            }
        }
    }
}

TEST(CommandDispatcher, BytesAsListAndAsBase64TextDecodeAlike) {
    std::vector<std::string> seen;
    const CommandTable table = decodingTable(seen);
    for (const char* args : {R"({"path":"/p","dirtyRevision":1,"bytes":[0,255,10]})",
                             R"({"path":"/p","dirtyRevision":1,"bytes":"AP8K"})"}) {
        const CommandArgs decoded = decodeCommandArgs(*table.find("probe"), boost::json::parse(args).as_object());
        // The list [0,255,10] and the text "AP8K" must give the same three bytes.
        EXPECT_EQ(decoded.bytes("bytes"), std::string("\x00\xff\n", 3)) << args;
    }
}

// Large arguments handed over beside the JSON ones decode as they would
// inside it: texts and bytes of their own kind are taken as they are, any
// other use falls back to the JSON form (a text for a bytes key is base64).
TEST(CommandDispatcher, SharedArgumentsDecodeAsTheSameValuesInsideTheJson) {
    // Wraps a value as a shared, read-only string, as the shared arguments hold them.
    const auto text = [](std::string value) { return std::make_shared<const std::string>(std::move(value)); };
    const std::string bytes("\x00\xff\n", 3);
    const struct {
        const char* name;
        const char* json;
        bridge::SharedArguments shared;
        // In shared, the first braces list text values and the second list byte values. An entry
        // in either one overrides the JSON key of the same name, and its kind decides whether it
        // is read directly or converted to base64.
        std::vector<std::string> expected;
    } cases[] = {
        {"text and bytes shared", R"({"dirtyRevision":1})", {{{"path", text("/p")}}, {{"bytes", text(bytes)}}},
         {"/p", "1", "3", "<none>", "<none>"}},
        {"optional text shared", R"({"path":"/p","dirtyRevision":2,"bytes":[]})",
         {{{"exportCategory", text("csv")}}, {}}, {"/p", "2", "0", "csv", "<none>"}},
        {"shared text replaces the JSON one", R"({"path":"/old","dirtyRevision":3,"bytes":[]})",
         {{{"path", text("/new")}}, {}}, {"/new", "3", "0", "<none>", "<none>"}},
        {"text for a bytes key reads as base64", R"({"path":"/p","dirtyRevision":4})",
         {{{"bytes", text("AP8K")}}, {}}, {"/p", "4", "3", "<none>", "<none>"}},
        {"bytes for a text key travel as base64", R"({"dirtyRevision":5,"bytes":[]})",
         {{}, {{"path", text("ab")}}}, {"YWI=", "5", "0", "<none>", "<none>"}},
    };
    for (const auto& c : cases) {
        // Each case runs both through invokeShared and through a plain invoke of the merged JSON,
        // and the probe must see the same values both times.
        for (const bool dispatched : {true, false}) {
            // A fresh dispatcher for each run starts with an empty seen.
            ProbeDispatcher probe;
            CommandDispatcher& dispatcher = probe.dispatcher;
            std::optional<bridge::CommandOutcome> outcome;
            auto done = [&](bridge::CommandOutcome o) { outcome = std::move(o); };
            boost::json::object args = boost::json::parse(c.json).as_object();
            if (dispatched) {
                dispatcher.invokeShared("probe", std::move(args), c.shared, done);
            } else {
                // What a bridge without its own handling does.
                dispatcher.invoke("probe", bridge::mergeSharedArguments(std::move(args), c.shared), done);
            }
            // The outcome is only filled in once the main-thread task runs.
            ASSERT_TRUE(probe.executor.runUntil([&] { return outcome.has_value(); })) << c.name;
            EXPECT_TRUE(outcome->ok) << c.name << ": " << outcome->error;
            EXPECT_EQ(probe.seen, c.expected) << c.name << (dispatched ? " (shared)" : " (merged)");
        }
    }
    // A missing shared text is still missing.
    std::vector<std::string> seen;
    const CommandTable table = decodingTable(seen);
    // A null shared text counts as absent, so the required path is still missing and decoding
    // throws.
    bridge::SharedArguments none{{{"path", nullptr}}, {}};
    EXPECT_THROW(decodeCommandArgs(*table.find("probe"), boost::json::parse(R"({"dirtyRevision":1,"bytes":[]})").as_object(), none),
                 HostError);
}

TEST(CommandDispatcher, OmittedAndNullOptionalArgumentsAreTheSame) {
    ProbeDispatcher probe;
    std::vector<std::string>& seen = probe.seen;
    test::ManualExecutor& executor = probe.executor;
    CommandDispatcher& dispatcher = probe.dispatcher;
    int answers = 0;
    for (const char* args : {R"({"path":"a","dirtyRevision":0,"bytes":[]})",
                             R"({"path":"a","dirtyRevision":0,"bytes":[],"exportCategory":null,"expectedDirtyRevision":null})"}) {
        dispatcher.invoke("probe", boost::json::parse(args).as_object(), [&](bridge::CommandOutcome o) {
            EXPECT_TRUE(o.ok) << o.error;
            ++answers;
        });
    }
    ASSERT_TRUE(executor.runUntil([&] { return answers == 2; }));
    EXPECT_THAT(seen, ElementsAre("a", "0", "0", "<none>", "<none>", "a", "0", "0", "<none>", "<none>"));
}

TEST(CommandDispatcher, UnknownCommandsAndCaseMatter) {
    Fixture f;
    EXPECT_EQ(f.call("zarev_no_such_command").error, "Unknown host command: zarev_no_such_command.");
    // Names are matched exactly, so the upper-case form of a known command is unknown.
    EXPECT_EQ(f.call("ZAREV_FINISH_CLOSE").error, "Unknown host command: ZAREV_FINISH_CLOSE.");
}

TEST(CommandDispatcher, MainCommandsRunQueuedOnTheMainThreadInOrder) {
    Fixture f;
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::string> order;
    f.dispatcher.invoke("zarev_enter_investigation_launcher_window", {}, [&](bridge::CommandOutcome o) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        order.push_back(o.ok ? "launcher" : o.error);
    });
    f.dispatcher.invoke("zarev_enter_workspace_window", {}, [&](bridge::CommandOutcome o) {
        order.push_back(o.ok ? "workspace" : o.error);
    });
    // Main commands only run once the executor runs them, so nothing has reached the window yet.
    EXPECT_TRUE(f.window.calls.empty()) << "a main command ran inside invoke";
    // The answers come on the test's thread and in the order the commands were invoked; the
    // workspace mode, invoked last, ends with maximize.
    ASSERT_TRUE(f.executor.runUntil([&] { return order.size() == 2; }));
    EXPECT_THAT(order, ElementsAre("launcher", "workspace"));
    EXPECT_EQ(f.window.calls.back(), "maximize");
}

TEST(CommandDispatcher, FinishCloseDestroysTheWindowOrReportsWhy) {
    Fixture f;
    auto ok = f.call("zarev_finish_close");
    EXPECT_TRUE(ok.ok);
    EXPECT_TRUE(ok.result.is_null());
    f.window.destroyError = "the window is busy";
    // The destroy error is reported after "Could not close Zarev Viewer: ", and both calls reached
    // destroy.
    EXPECT_EQ(f.call("zarev_finish_close").error, "Could not close Zarev Viewer: the window is busy");
    EXPECT_THAT(f.window.calls, ElementsAre("destroy", "destroy"));
}

TEST(PickParentFolder, ChosenCancelledAndFailedDialogs) {
    Fixture f;
    test::TempDir dir;
    fs::create_directories(dir / "cases");
    fs::create_directory_symlink(dir / "cases", dir / "link");

    // The answer names a symlink; the result and the authorized root are the resolved "cases"
    // folder.
    f.dialogs.answerWith((dir / "link").string());
    auto chosen = f.call("zarev_pick_investigation_parent_folder");
    ASSERT_TRUE(chosen.ok) << chosen.error;
    EXPECT_EQ(chosen.result.as_string(), (dir / "cases").string());
    EXPECT_TRUE(f.roots.isAuthorizedParent(dir / "cases"));
    ASSERT_EQ(f.dialogs.shown().size(), 1u);
    EXPECT_EQ(f.dialogs.shown()[0].request.title, "Choose Investigation Location");

    f.dialogs.answerWith(std::nullopt);
    auto cancelled = f.call("zarev_pick_investigation_parent_folder");
    // Cancelling the dialog is not an error: the answer is ok with a null result.
    EXPECT_TRUE(cancelled.ok);
    EXPECT_TRUE(cancelled.result.is_null());

    f.dialogs.failWith("display unavailable");
    EXPECT_EQ(f.call("zarev_pick_investigation_parent_folder").error,
              "Could not open folder picker: display unavailable");

    f.dialogs.answerWith((dir / "missing").string());
    // rfind at position 0 returning 0 means the error begins with this text.
    EXPECT_EQ(f.call("zarev_pick_investigation_parent_folder").error.rfind("Investigation parent folder does not exist: ", 0),
              0u);
}

}  // namespace
}  // namespace zarev::host
