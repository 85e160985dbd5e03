// Runs `zarev-viewer --import-csv` the way an automation script would: real
// files, a real investigation folder, one JSON line out and an exit status.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace zarev::test {
namespace {

namespace fs = std::filesystem;

// Outcome of one CLI run: the exit status (-1 when the process did not exit normally) and the
// parsed stdout object, left empty when the output is not a JSON object.
struct ImportRun {
    int exitCode = -1;
    boost::json::object answer;
};

ImportRun runImport(const TempDir& dir, const std::string& arguments) {
    // XDG_CONFIG_HOME points into the temporary folder so the viewer's configuration stays within
    // the test; ZAREV_VIEWER is pasted as an adjacent string literal, and each path is
    // single-quoted for the shell.
    const std::string command = "XDG_CONFIG_HOME='" + (dir / "config").string() + "' '" ZAREV_VIEWER "' " + arguments +
                                " > '" + (dir / "out.json").string() + "'";
    const int status = std::system(command.c_str());
    ImportRun run;
    // std::system returns a wait status, which is decoded with the POSIX macros.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string out = readFile(dir / "out.json");
    // The answer must be a single line, so its only newline is the last character.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(out, ec);
    EXPECT_FALSE(ec) << out;
    if (!ec && parsed.is_object()) run.answer = parsed.as_object();
    return run;
}

std::string fixture(const std::string& name) { return std::string(ZAREV_FIXTURES) + "/csv/" + name; }

TEST(HeadlessImport, CreatesImportsSavesAndRefusesTheSameFileAppendedAgain) {
    TempDir dir;
    const std::string folder = (dir / "Harbor").string();
    const std::string csv = fixture("etherscan_token_transfers.csv");

    // The investigation folder does not exist yet; this run creates it, imports the file and
    // saves.
    const ImportRun first = runImport(dir, "--import-csv '" + csv + "' --investigation '" + folder + "' --network ethereum");
    ASSERT_EQ(first.exitCode, 0) << boost::json::serialize(first.answer);
    // The counts agree with the stats: 2 imported + 1 duplicate in the file + 1 skipped = 4 rows
    // in total.
    EXPECT_EQ(first.answer.at("status").as_string(),
              "Imported 2 rows from etherscan_token_transfers.csv. Restored 0 hidden rows, 0 already existed, 1 were "
              "duplicates in the file, 0 had network conflicts, 1 were skipped.");
    const auto& stats = first.answer.at("stats").as_object();
    EXPECT_EQ(stats.at("rowsTotal").as_int64(), 4);
    EXPECT_EQ(stats.at("rowsNew").as_int64(), 2);
    EXPECT_EQ(stats.at("uniquePairs").as_int64(), 2);
    // Saving writes the investigation file and keeps a copy of the source CSV under sources/csv.
    EXPECT_TRUE(fs::is_regular_file(dir / "Harbor" / "investigation.zarev"));
    EXPECT_TRUE(fs::is_regular_file(dir / "Harbor" / "sources" / "csv" / "etherscan_token_transfers.csv"));

    // Reopened from disk, the same rows are recognised.
    const ImportRun again = runImport(dir, "--import-csv '" + csv + "' --investigation '" + folder + "' --append");
    // Each run is a fresh process, so recognising the rows means they were read back from the
    // saved investigation.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.answer.at("error").as_string(),
              "Import error: Everything in this CSV is already present in the graph.");
    EXPECT_EQ(again.answer.at("code").as_string(), "CSV_IMPORT_DUPLICATES_ONLY");

    // Another file appends to the same workspace.
    const ImportRun other = runImport(dir, "--import-csv '" + fixture("multichain_network_column.csv") +
                                         "' --investigation '" + folder + "' --append");
    ASSERT_EQ(other.exitCode, 0) << boost::json::serialize(other.answer);
    // Only the "Appended " prefix is checked, so the rest of the message is free to vary.
    EXPECT_EQ(other.answer.at("status").as_string().subview().substr(0, 9), "Appended ");
}

TEST(HeadlessImport, FailuresAreOneErrorLineWithTheirCode) {
    TempDir dir;
    // Cases is created first so that the A and B folders have an existing parent, unlike the
    // no-parent case.
    fs::create_directories(dir / "Cases");
    const std::string csv = fixture("bitcoin_wallet_export.csv");
    struct Case {
        std::string arguments;
        std::string errorStart;
        std::string code;
    } cases[] = {
        {"--import-csv '" + (dir / "missing.csv").string() + "' --investigation '" + (dir / "Cases" / "A").string() + "'",
         "Import parse error: Could not read ", "CSV_PARSE_FAILED"},
        {"--import-csv '" + csv + "' --investigation '" + (dir / "no-parent" / "A").string() + "'",
         "Investigation create error: Investigation parent folder does not exist", "UNKNOWN"},
        {"--import-csv '" + fixture("bitcoin_op_return_invalid.csv") + "' --investigation '" +
             (dir / "Cases" / "B").string() + "'",
         "Import error: CSV row 3 has invalid OP_RETURN metadata.", "CSV_MAPPING_INVALID"},
        {"--import-csv '" + csv + "'", "Usage: zarev-viewer --import-csv FILE", "UNKNOWN"},
        {"--import-csv '" + csv + "' --investigation x --colour red", "Unknown option --colour.", "UNKNOWN"},
    };
    // Every case must exit with 1 and carry an error whose text starts with errorStart, which
    // rfind at position 0 checks.
    for (const Case& c : cases) {
        const ImportRun run = runImport(dir, c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.arguments;
        // ASSERT ends the test here, because at() below would throw on a missing key.
        ASSERT_TRUE(run.answer.contains("error")) << c.arguments;
        EXPECT_EQ(std::string(run.answer.at("error").as_string()).rfind(c.errorStart, 0), 0u)
            << run.answer.at("error").as_string();
        EXPECT_EQ(run.answer.at("code").as_string(), c.code) << c.arguments;
    }
    // The failed create must leave no parent folder behind.
    EXPECT_FALSE(fs::exists(dir / "no-parent"));
}

}  // namespace
}  // namespace zarev::test
