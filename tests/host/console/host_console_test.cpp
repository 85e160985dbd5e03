// Runs scripted sessions through `zarev-viewer --host-console`, the way an
// automation script would, and checks every answer line.
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <sstream>

namespace zarev::test {
namespace {

namespace fs = std::filesystem;

// Runs the console over `lines` with its own configuration folder; returns the answer lines.
std::vector<std::string> runConsole(const TempDir& dir, const std::vector<std::string>& lines) {
    // Each request gets its own line, so the console reads one JSON request per line from stdin.
    std::string script;
    for (const auto& line : lines) script += line + "\n";
    writeFile(dir / "session.jsonl", script);
    // XDG_CONFIG_HOME points into the test folder so config reads and writes stay isolated.
    // ZAREV_VIEWER is pasted between literals, so it must expand to a string literal. Every path
    // is wrapped in single quotes for the shell.
    const std::string command = "XDG_CONFIG_HOME='" + (dir / "config").string() + "' '" ZAREV_VIEWER "' --host-console < '" +
                                (dir / "session.jsonl").string() + "' > '" + (dir / "answers.jsonl").string() + "'";
    // A nonzero exit status fails the test, but the answers are still read and checked.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> answers;
    std::istringstream in(readFile(dir / "answers.jsonl"));
    // Answers are split on newlines, one JSON answer per line.
    for (std::string line; std::getline(in, line);) answers.push_back(line);
    return answers;
}

// Produces a JSON string literal with quotes and escapes, so paths can be spliced into request
// text.
std::string quoted(const std::string& text) { return boost::json::serialize(boost::json::value(text)); }

// The choose field scripts the console's dialog: a path picks it, null cancels, and without choose
// the picker fails. The fourth request has no args yet still runs. The unknown command and the
// invalid line each get one error answer. After zarev_finish_close the last request is never
// answered, so nine requests yield eight answers.
TEST(HostConsole, DialogsUnknownCommandsWindowModesAndClose) {
    TempDir dir;
    fs::create_directories(dir / "Cases");
    const std::string cases = (dir / "Cases").string();
    const auto answers = runConsole(dir, {
        R"({"command":"zarev_pick_investigation_parent_folder","args":{},"choose":)" + quoted(cases) + "}",
        R"({"command":"zarev_pick_investigation_parent_folder","args":{},"choose":null})",
        R"({"command":"zarev_pick_investigation_parent_folder","args":{}})",
        R"({"command":"zarev_pick_investigation_parent_folder","choose":)" + quoted((dir / "none").string()) + "}",
        R"({"command":"zarev_open_everything","args":{}})",
        R"({"command":"zarev_enter_workspace_window"})",
        R"(not json)",
        R"({"command":"zarev_finish_close","args":{}})",
        R"({"command":"zarev_enter_workspace_window"})",
    });
    ASSERT_EQ(answers.size(), 8u) << "the console must stop once the window is closed";
    EXPECT_EQ(answers[0], R"({"ok":true,"result":)" + quoted(cases) + "}");
    EXPECT_EQ(answers[1], R"({"ok":true,"result":null})");
    EXPECT_EQ(answers[2],
              R"({"ok":false,"error":"Could not open folder picker: no dialog can be shown in the host console"})");
    // Choosing a folder that does not exist is refused, with the system error text after the
    // prefix.
    EXPECT_THAT(answers[3], ::testing::StartsWith(
                                R"({"ok":false,"error":"Investigation parent folder does not exist: No such file)"));
    EXPECT_EQ(answers[4], R"({"ok":false,"error":"Unknown host command: zarev_open_everything."})");
    EXPECT_EQ(answers[5], R"({"ok":true,"result":null})");
    EXPECT_EQ(answers[6], R"({"ok":false,"error":"Host console input is not valid JSON."})");
    EXPECT_EQ(answers[7], R"({"ok":true,"result":null})");
}

// Drives one investigation through creation, save, reopen, recovery writes and deletes, stored
// files and global config, then checks each answer by index.
TEST(HostConsole, InvestigationSession) {
    TempDir dir;
    const std::string parent = dir.path().string();
    const std::string root = (dir / "Case 7").string();
    const std::string envelope = R"({"appVersion":4,"activeWorkspaceId":1,"workspaces":[{"id":1,"snapshot":"{}"}]})";
    const std::string saved = R"({"appVersion":4,"activeWorkspaceId":2,"workspaces":[{"id":2,"snapshot":"{}"}]})";
    const std::string png = R"([137,80,78,71,13,10,26,10])";
    const auto answers = runConsole(dir, {
        R"({"command":"zarev_read_global_config","args":{}})",
        R"({"command":"zarev_pick_investigation_parent_folder","args":{},"choose":)" + quoted(parent) + "}",
        R"({"command":"zarev_create_investigation","args":{"parentPath":)" + quoted(parent) +
            R"(,"name":"Case 7","snapshot":)" + quoted(envelope) + "}}",
        R"({"command":"zarev_save_investigation","args":{"path":)" + quoted(root) + R"(,"snapshot":)" +
            quoted(saved) + "}}",
        R"({"command":"zarev_open_investigation","args":{"path":)" + quoted(root) + "}}",
        R"({"command":"zarev_write_investigation_recovery","args":{"path":)" + quoted(root) +
            R"(,"snapshot":"{\"b\": 1, \"a\": [2]}","dirtyRevision":7}})",
        R"({"command":"zarev_write_investigation_recovery","args":{"path":)" + quoted(root) +
            R"(,"snapshot":"{\"older\":true}","dirtyRevision":5}})",
        R"({"command":"zarev_delete_investigation_recovery","args":{"path":)" + quoted(root) +
            R"(,"expectedDirtyRevision":6}})",
        R"({"command":"zarev_delete_investigation_recovery","args":{"path":)" + quoted(root) + "}}",
        R"({"command":"zarev_store_investigation_file","args":{"investigationPath":)" + quoted(root) +
            R"(,"targetKind":"image","fileName":"a.png","bytes":)" + png + "}}",
        R"({"command":"zarev_store_investigation_file","args":{"investigationPath":)" + quoted(root) +
            R"(,"targetKind":"image","fileName":"a.png","bytes":)" + png + "}}",
        R"({"command":"zarev_write_global_config","args":{"payload":"{\n  \"v\": 1\n}"}})",
        R"({"command":"zarev_read_global_config","args":{}})",
        R"({"command":"zarev_write_investigation_recovery","args":{"path":)" + quoted(root) +
            R"(,"snapshot":"{}","dirtyRevision":1.5}})",
    });
    // Fourteen requests and fourteen answers: nothing here stops the session early.
    ASSERT_EQ(answers.size(), 14u);
    std::vector<boost::json::object> a;
    for (const auto& line : answers) a.push_back(boost::json::parse(line).as_object());
    // Returns the result member of answer i after expecting ok; a missing member would be inserted
    // as null by the object's operator[].
    auto result = [&](std::size_t i) -> const boost::json::value& {
        EXPECT_TRUE(a[i]["ok"].as_bool()) << answers[i];
        return a[i]["result"];
    };

    EXPECT_TRUE(result(0).is_null()) << "no global config on first start";
    EXPECT_EQ(result(1).as_string(), parent);

    const auto& created = result(2).as_object();
    // Checking the raw text shows path is the first member of the created record.
    EXPECT_EQ(answers[2].substr(0, 40).find(R"({"ok":true,"result":{"path":)"), 0u) << answers[2];
    EXPECT_EQ(created.at("path").as_string(), root);
    EXPECT_EQ(created.at("name").as_string(), "Case 7");
    // A new investigation reports null snapshot and recovery even though an envelope was passed
    // in.
    EXPECT_TRUE(created.at("snapshot").is_null());
    EXPECT_TRUE(created.at("recovery").is_null());
    EXPECT_FALSE(created.at("savedAt").as_string().empty());

    EXPECT_TRUE(result(3).as_object().at("snapshot").is_null());
    // Reopening returns the saved envelope text verbatim, with no recovery.
    EXPECT_EQ(result(4).as_object().at("snapshot").as_string(), saved);
    EXPECT_TRUE(result(4).as_object().at("recovery").is_null());

    EXPECT_EQ(result(5).as_object().at("dirtyRevision").as_int64(), 7);
    // Recovery snapshots are re-serialized: the example comes back compact, with keys reordered
    // and spaces removed.
    EXPECT_EQ(result(5).as_object().at("snapshot").as_string(), R"({"a":[2],"b":1})");
    EXPECT_EQ(result(5).as_object().at("investigationName").as_string(), "Case 7");
    // Revision 5 is below the stored 7, so the write is ignored and the stored record is returned.
    EXPECT_EQ(result(6).as_object().at("dirtyRevision").as_int64(), 7) << "a stale write gets the stored record";
    EXPECT_EQ(result(6).as_object().at("snapshot").as_string(), R"({"a":[2],"b":1})");
    // Expected revision 6 does not match the stored 7, so nothing is deleted and the answer is
    // false; deleting without an expected revision answers true.
    EXPECT_EQ(result(7), boost::json::value(false));
    EXPECT_EQ(result(8), boost::json::value(true));

    EXPECT_EQ(result(9).as_object().at("relativePath").as_string(), "assets/images/a.png");
    // Storing the same name again picks a free name by adding -2 before the extension.
    EXPECT_EQ(result(10).as_object().at("relativePath").as_string(), "assets/images/a-2.png");
    EXPECT_EQ(result(10).as_object().at("fileName").as_string(), "a-2.png");

    // The console places the config under XDG_CONFIG_HOME in the app.zarev.viewer folder.
    EXPECT_EQ(result(11).as_string(), (dir / "config/app.zarev.viewer/global-config.json").string());
    EXPECT_EQ(result(12).as_string(), "{\n  \"v\": 1\n}");

    // A fractional dirtyRevision fails argument validation, and the message names both the command
    // and the key.
    EXPECT_EQ(answers[13], R"({"ok":false,"error":"Invalid arguments for command zarev_write_investigation_recovery: )"
                           R"(key \"dirtyRevision\" must be a non-negative whole number."})");
}

}  // namespace
}  // namespace zarev::test
