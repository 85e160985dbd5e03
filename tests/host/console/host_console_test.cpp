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
    std::string script;
    for (const auto& line : lines) script += line + "\n";
    writeFile(dir / "session.jsonl", script);
    const std::string command = "XDG_CONFIG_HOME='" + (dir / "config").string() + "' '" ZAREV_VIEWER "' --host-console < '" +
                                (dir / "session.jsonl").string() + "' > '" + (dir / "answers.jsonl").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> answers;
    std::istringstream in(readFile(dir / "answers.jsonl"));
    for (std::string line; std::getline(in, line);) answers.push_back(line);
    return answers;
}

std::string quoted(const std::string& text) { return boost::json::serialize(boost::json::value(text)); }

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
    EXPECT_THAT(answers[3], ::testing::StartsWith(
                                R"({"ok":false,"error":"Investigation parent folder does not exist: No such file)"));
    EXPECT_EQ(answers[4], R"({"ok":false,"error":"Unknown host command: zarev_open_everything."})");
    EXPECT_EQ(answers[5], R"({"ok":true,"result":null})");
    EXPECT_EQ(answers[6], R"({"ok":false,"error":"Host console input is not valid JSON."})");
    EXPECT_EQ(answers[7], R"({"ok":true,"result":null})");
}

}  // namespace
}  // namespace zarev::test
