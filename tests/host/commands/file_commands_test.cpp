/*
 * Exercises the host's file commands end to end through a CommandDispatcher: storing and reading
 * investigation files, reading and writing the global config, and exporting CSV or PNG files
 * through a scripted save dialog. Each test builds a Fixture that wires authorized roots, a
 * scripted dialog provider, a recording window and a manual executor into the dispatcher. call()
 * invokes a command by name and pumps the executor until the completion callback fires. Export
 * tests script the dialog answer before the call, then inspect which dialogs the provider recorded
 * and what landed on disk.
 */
#include "host/commands/command_dispatcher.h"
#include "host/commands/scripted_dialog_provider.h"
#include "host/storage/export_folders.h"
#include "host/storage/host_error.h"
#include "support/manual_executor.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarev::host {
namespace {

using test::TempDir;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Encodes each byte as a JSON number from 0 to 255; the cast through unsigned char keeps bytes
// above 0x7f from turning negative, so "\xff" becomes 255 as the read test expects.
boost::json::array byteArray(std::string_view bytes) {
    boost::json::array array;
    for (char c : bytes) array.emplace_back(static_cast<unsigned char>(c));
    return array;
}

// Members are declared in dependency order: the dispatcher comes last because HostServices is
// built from roots, dialogs and window, and the executor must exist before it.
struct Fixture {
    TempDir configHome;
    AuthorizedInvestigationRoots roots;
    ScriptedDialogProvider dialogs;
    test::RecordingWindow window;
    test::ManualExecutor executor;
    // Kept as a replaceable std::function because the dispatcher's lambda calls through this
    // member on every use, so reassigning it later (as the global config test does) takes effect
    // on the next command.
    std::function<fs::path()> configFolder = [this] { return configHome / "zarev-viewer"; };
    CommandDispatcher dispatcher{buildHostCommandTable(),
                                 HostServices{roots, dialogs, window, [this] { return configFolder(); }}, executor};

    // The callback stores the outcome and runUntil drives queued work until it is set. If no
    // answer ever arrives, the expectation fails with the command name and a failure outcome "no
    // answer" is returned, so later assertions report cleanly instead of throwing.
    bridge::CommandOutcome call(const std::string& name, boost::json::object args = {}) {
        std::optional<bridge::CommandOutcome> outcome;
        dispatcher.invoke(name, std::move(args), [&](bridge::CommandOutcome o) { outcome = std::move(o); });
        EXPECT_TRUE(executor.runUntil([&] { return outcome.has_value(); })) << name << " never answered";
        return outcome.value_or(bridge::CommandOutcome::failure("no answer"));
    }

    // exportCategory is added only when given, so the nullopt cases exercise the command's default
    // category.
    bridge::CommandOutcome exportFile(const std::string& investigationPath, const std::string& fileName,
                                      const std::string& kind, std::optional<std::string> category,
                                      std::string_view bytes) {
        boost::json::object args{{"investigationPath", investigationPath},
                                 {"defaultFileName", fileName},
                                 {"fileKind", kind},
                                 {"bytes", byteArray(bytes)}};
        if (category) args["exportCategory"] = *category;
        return call("zarev_export_file", std::move(args));
    }
};

TEST(FileCommands, StoreAnswersTheRecordAndReadAnswersTheBytes) {
    Fixture f;
    TempDir inv;
    f.roots.authorizeRoot(inv.path().string());
    const auto stored = f.call("zarev_store_investigation_file", {{"investigationPath", inv.path().string()},
                                                                  {"targetKind", "image"},
                                                                  {"fileName", "chart.png"},
                                                                  {"bytes", byteArray(std::string_view("\x89PNG\x00\xff", 6))}});
    ASSERT_TRUE(stored.ok) << stored.error;
    const auto& record = stored.result.as_object();
    std::vector<std::string> keys;
    for (const auto& member : record) keys.emplace_back(member.key());
    // ElementsAre also checks order, so the record must list its members in exactly this sequence.
    EXPECT_THAT(keys, ElementsAre("path", "relativePath", "fileName", "savedAt"));
    EXPECT_EQ(record.at("path").as_string(), (inv / "assets/images/chart.png").string());
    EXPECT_EQ(record.at("relativePath").as_string(), "assets/images/chart.png");
    EXPECT_EQ(record.at("fileName").as_string(), "chart.png");
    // savedAt is a string of decimal digits with no leading zero, not a JSON number.
    EXPECT_THAT(std::string(record.at("savedAt").as_string()), MatchesRegex("[1-9][0-9]*"));

    const auto read = f.call("zarev_read_investigation_file",
                             {{"investigationPath", inv.path().string()}, {"relativePath", "assets/images/chart.png"}});
    ASSERT_TRUE(read.ok) << read.error;
    // The six stored bytes come back as an array of their unsigned values, so 0x89 reads as 137
    // and 0xff as 255.
    EXPECT_EQ(read.result, boost::json::parse("[137,80,78,71,0,255]"));

    // A relative path that climbs out with .. is refused with a fixed message.
    const auto refused = f.call("zarev_read_investigation_file",
                                {{"investigationPath", inv.path().string()}, {"relativePath", "../etc/passwd"}});
    EXPECT_EQ(refused.error, "Investigation file path is not allowed.");
}

TEST(FileCommands, GlobalConfigRoundTripInTheAppConfigFolder) {
    Fixture f;
    // Before any write, reading answers a successful null rather than an error.
    const auto first = f.call("zarev_read_global_config");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_TRUE(first.result.is_null());

    const auto written = f.call("zarev_write_global_config", {{"payload", "{\n  \"accent\": \"teal\"\n}"}});
    ASSERT_TRUE(written.ok) << written.error;
    // The file lands at the injected folder, configHome/zarev-viewer, under the name
    // global-config.json.
    EXPECT_EQ(written.result.as_string(), (f.configHome / "zarev-viewer/global-config.json").string());
    // The payload is stored verbatim, newlines and indentation included.
    EXPECT_EQ(f.call("zarev_read_global_config").result.as_string(), "{\n  \"accent\": \"teal\"\n}");

    EXPECT_EQ(f.call("zarev_write_global_config", {{"payload", "  "}}).error, "Cannot write an empty global config.");

    // A folder resolver that throws shows its message passed through unchanged for both read and
    // write.
    f.configFolder = []() -> fs::path { fail("Could not resolve app config folder: no home folder"); };
    EXPECT_EQ(f.call("zarev_read_global_config").error, "Could not resolve app config folder: no home folder");
    EXPECT_EQ(f.call("zarev_write_global_config", {{"payload", "{}"}}).error,
              "Could not resolve app config folder: no home folder");
}

// Every case uses an empty investigation path and a scripted answer; the final check that no
// dialog was shown proves validation runs before the picker. Kind matching is case sensitive
// ("CSV" is refused) but trims spaces, so " csv " gets past it and fails on the blank file name
// instead.
TEST(FileCommands, ExportRefusesBadRequestsBeforeAnyDialog) {
    Fixture f;
    f.dialogs.answerWith("/should/not/be/used.csv");
    const struct {
        const char* kind;
        const char* fileName;
        const char* bytes;
        const char* error;
    } cases[] = {
        {"CSV", "report.csv", "a", "Only CSV and PNG exports are supported."},
        {"zip", "archive.zip", "a", "Only CSV and PNG exports are supported."},
        {"", "report.csv", "a", "Only CSV and PNG exports are supported."},
        {" csv ", " \t ", "a", "Export file name is required."},
        {"png", "chart.png", "", "Cannot export an empty file."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.exportFile("", c.fileName, c.kind, std::nullopt, c.bytes).error, c.error) << c.kind;
    }
    EXPECT_TRUE(f.dialogs.shown().empty());
}

TEST(FileCommands, ExportWritesWithTheKindsExactExtension) {
    const struct {
        const char* kind;
        const char* chosen;
        const char* written;
    } cases[] = {
        {"csv", "out/report.txt", "out/report.csv"},
        {"csv", "x.CSV", "x.csv"},
        {"csv", "ledger", "ledger.csv"},
        {"png", "graph.csv", "graph.png"},
        {"png", "graph.png", "graph.png"},
        {" png ", "many.dots.here", "many.dots.png"},
    };
    Fixture f;
    TempDir target;
    for (const auto& c : cases) {
        // One fixture is reused, so each iteration scripts a fresh dialog answer before exporting.
        f.dialogs.answerWith((target / c.chosen).string());
        const auto outcome = f.exportFile("", "export", c.kind, std::nullopt, "a,b\n1,2\n");
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.result.as_string(), (target / c.written).string()) << c.chosen;
        EXPECT_EQ(test::readFile(target / c.written), "a,b\n1,2\n") << c.chosen;
    }
    // The name picked in the dialog but rewritten is never created, and no tmp sibling is left in
    // the target folder.
    EXPECT_FALSE(fs::exists(target / "out/report.txt"));
    EXPECT_TRUE(test::siblingsWithSuffix(target.path(), "tmp").empty());
}

// For CSV the category picks a subfolder of exports/csv: labelbook and a padded label map to
// labels, graphs maps to graphs, and the differently cased Graph or no category falls to
// transactions. For PNG the category is ignored. The padded investigation path and file name show
// that both are trimmed.
TEST(FileCommands, ExportStartsInTheInvestigationsExportFolder) {
    const struct {
        const char* kind;
        std::optional<std::string> category;
        const char* folder;
    } cases[] = {
        {"csv", "labelbook", "exports/csv/labels"},
        {"csv", " label ", "exports/csv/labels"},
        {"csv", "graphs", "exports/csv/graphs"},
        {"csv", "Graph", "exports/csv/transactions"},
        {"csv", std::nullopt, "exports/csv/transactions"},
        {"png", "labelbook", "exports/png"},
    };
    for (const auto& c : cases) {
        Fixture f;
        TempDir inv;
        TempDir target;
        f.roots.authorizeRoot(inv.path().string());
        f.dialogs.answerWith((target / "chosen").string());
        const auto outcome = f.exportFile(" " + inv.path().string() + " ", "  labels.csv ", c.kind, c.category, "x");
        ASSERT_TRUE(outcome.ok) << outcome.error;
        const auto dialogs = f.dialogs.shown();
        ASSERT_EQ(dialogs.size(), 1u);
        const auto& shown = dialogs[0];
        EXPECT_EQ(shown.kind, "save");
        EXPECT_EQ(shown.request.title, "Export Zarev Viewer File");
        EXPECT_EQ(shown.request.startFolder, (inv / c.folder).string()) << c.category.value_or("<none>");
        EXPECT_EQ(shown.request.fileName, "labels.csv");
        EXPECT_EQ(shown.request.filterName, c.kind == std::string("csv") ? "CSV" : "PNG");
        EXPECT_EQ(shown.request.extension, c.kind);
        // The start folder is created when the dialog opens, even though the dialog's answer
        // points elsewhere.
        EXPECT_TRUE(fs::is_directory(inv / c.folder));
    }
}

// Three paths give no start folder: one never authorized, an empty one, and an authorized root
// where exports is a file so the folder cannot be made. The export still succeeds with the
// dialog's choice, and the unauthorized folder stays empty.
TEST(FileCommands, ExportWithoutAUsableInvestigationHasNoStartFolder) {
    Fixture f;
    TempDir neverOpened;
    TempDir blocked;
    f.roots.authorizeRoot(blocked.path().string());
    test::writeFile(blocked / "exports", "a file where the folder belongs");
    TempDir target;
    f.dialogs.answerWith((target / "labels.csv").string());
    for (const std::string& path : {neverOpened.path().string(), std::string(), blocked.path().string()}) {
        const auto outcome = f.exportFile(path, "labels.csv", "csv", "labels", "x");
        ASSERT_TRUE(outcome.ok) << path << ": " << outcome.error;
        EXPECT_EQ(outcome.result.as_string(), (target / "labels.csv").string());
    }
    for (const auto& shown : f.dialogs.shown()) EXPECT_EQ(shown.request.startFolder, "");
    EXPECT_TRUE(fs::is_empty(neverOpened.path()));
}

// A cancelled dialog (nullopt answer) is a success with a null result. A dialog failure becomes an
// error prefixed with the picker message. Neither case writes into the target.
TEST(FileCommands, ExportCancelledOrWithoutADialog) {
    Fixture f;
    TempDir target;
    f.dialogs.answerWith(std::nullopt);
    const auto cancelled = f.exportFile("", "report.csv", "csv", std::nullopt, "x");
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    EXPECT_TRUE(cancelled.result.is_null());

    f.dialogs.failWith("the display went away");
    EXPECT_EQ(f.exportFile("", "report.csv", "csv", std::nullopt, "x").error,
              "Could not open export picker: the display went away");
    EXPECT_TRUE(fs::is_empty(target.path()));
}

// zip maps workspace and workspaces to exports/workspaces and an empty category to
// exports/investigations. json yields nullopt, and without a root the result is nullopt even for
// csv.
TEST(ExportFolders, ArchivesHaveTheirOwnFoldersAndOtherKindsNone) {
    TempDir inv;
    EXPECT_EQ(exportFolder(inv.path(), "zip", "workspace"), inv / "exports/workspaces");
    EXPECT_EQ(exportFolder(inv.path(), "zip", "workspaces"), inv / "exports/workspaces");
    EXPECT_EQ(exportFolder(inv.path(), "zip", ""), inv / "exports/investigations");
    EXPECT_EQ(exportFolder(inv.path(), "json", "investigation"), std::nullopt);
    EXPECT_EQ(exportFolder(std::nullopt, "csv", "labels"), std::nullopt);
}

}  // namespace
}  // namespace zarev::host
