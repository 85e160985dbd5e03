/*
 * Tests the workspace snapshot check, which validates snapshot text in a fixed order of steps and
 * reports only the first failure. The steps are size, JSON syntax, an object at the root, nesting
 * depth, protected keys, attribution evidence, list limits and metadata counts. One table of cases
 * drives three implementations: the public checkWorkspaceSnapshot, a reference check, and a
 * streaming scan. The streaming scan can be fed text in pieces and run on a second thread. All
 * three must agree on every case, and the remaining tests cover long texts, an unfinished scan and
 * the exact size limit.
 */
#include "common/text.h"
#include "host/storage/host_error.h"
#include "host/storage/snapshot_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarev::host {
namespace {

// Returns the HostError message a check throws, or nullopt when it returns; any other exception
// escapes and fails the test.
template <class Check>
std::optional<std::string> failureOf(Check&& check) {
    try {
        check();
        return std::nullopt;
    } catch (const HostError& e) {
        return std::string(e.what());
    }
}

// A value of the given depth: depth - 1 arrays around a number.
std::string nested(int depth) { return std::string(depth - 1, '[') + "0" + std::string(depth - 1, ']'); }

// A JSON list of n numbers.
std::string listOf(std::size_t n) {
    std::string text = "[";
    // No comma goes before the first element: listOf(3) is "[0,0,0]".
    for (std::size_t i = 0; i < n; ++i) text += i ? ",0" : "0";
    return text + "]";
}

// A JSON object with keys prefix0 .. prefix(n-1).
std::string mapOf(std::size_t n, const std::string& prefix = "k") {
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ",";
        // mapOf(2) is {"k0":1,"k1":1}; mapOf(250000) is used to reach the metadata limit exactly.
        text += "\"" + prefix + std::to_string(i) + "\":1";
    }
    return text + "}";
}

// Expected messages shared by several cases below.
const std::string kInvalid = "Workspace attribution evidence is invalid.";
const std::string kIdentity = "Workspace attribution evidence identity is inconsistent.";
const std::string kMissing = "Workspace attribution state references missing evidence.";
const std::string kNesting = "Imported JSON exceeds the maximum nesting depth of 64.";
const std::string kMetadata = "Workspace snapshot metadata exceeds 250000 entries.";

// The path uses dots between keys and brackets for list indexes, as in
// transactions[1].operation.user.credential.
std::string protectedField(const std::string& path) {
    return "Imported state contains a protected credential or account field: " + path + ".";
}

// A package whose ledger holds ev1 and ev2, with `subjects` as given.
std::string package(const std::string& subjects = "{}") {
    // Both ledger entries carry an evidenceId equal to their key, so identity checks pass and only
    // the subjects text decides the outcome.
    return R"({"schemaVersion":2,"versions":{"ev1":{"evidenceId":"ev1","lookupStatus":"hit"},)"
           R"("ev2":{"evidenceId":"ev2","lookupStatus":"confirmed_miss"}},"verification":{},"subjects":)" +
           subjects + R"(,"selectionHistory":{"undoOperations":[],"redoOperations":[]}})";
}

// One table row: a name printed on failure, the snapshot text and the first expected failure.
struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> failure;  // nullopt: the snapshot passes
};

std::vector<Case> snapshotCases() {
    // Names only ev1 and ev2, both in package(), so the "package" case passes.
    const std::string subject =
        R"({"s":{"currentEvidenceId":"ev1","historyEvidenceIds":["ev1","ev2"],"candidateEvidenceIds":["ev2"],)"
        R"("acknowledgedEvidenceIds":[],"selectionUndoEvidenceIds":[],"selectionRedoEvidenceIds":[]}})";
    // Depth counts the scalar too: nested(63) is 62 arrays around 0, so inside {"a":...} the
    // arrays occupy depths 2 to 63 and the 0 sits at 64, which passes; nested(64) puts the 0 at 65
    // and fails. With nested(600) the parser's own limit is reached first, so the text counts as
    // invalid JSON instead.
    return {
        {"minimal", R"({"version":5,"transactions":[]})", std::nullopt},
        {"empty object", "{}", std::nullopt},
        // 2. JSON and object
        {"truncated", R"({"version":5,)", "Workspace snapshot is invalid JSON."},
        {"two values", "{} {}", "Workspace snapshot is invalid JSON."},
        {"comment", "{} // note", "Workspace snapshot is invalid JSON."},
        {"bad UTF-8", "{\"a\":\"\xff\"}", "Workspace snapshot is invalid JSON."},
        {"nothing", "", "Workspace snapshot is invalid JSON."},
        {"invalid beats protected", R"({"password":1,)", "Workspace snapshot is invalid JSON."},
        {"array", "[]", "Workspace snapshot must contain a JSON object."},
        {"null", "null", "Workspace snapshot must contain a JSON object."},
        // 3. depth: the root object is depth 1
        {"depth 64", R"({"a":)" + nested(63) + "}", std::nullopt},
        {"depth 65", R"({"a":)" + nested(64) + "}", kNesting},
        {"empty array at depth 65", R"({"a":)" + std::string(64, '[') + std::string(64, ']') + "}", kNesting},
        {"deeper than the parser goes", R"({"a":)" + nested(600) + "}", "Workspace snapshot is invalid JSON."},
        {"depth beats protected key", R"({"apiKey":1,"z":)" + nested(64) + "}", kNesting},
        // 4. protected keys, sorted by UTF-8 bytes, depth first
        {"protected", R"({"settings":{"Etherscan_Api_Key":"x"}})", protectedField("settings.Etherscan_Api_Key")},
        {"protected in a list", R"({"transactions":[{},{"operation":{"user.credential":1}}]})",
         protectedField("transactions[1].operation.user.credential")},
        {"sorted before written order", R"({"transactions":[{"apiKey":1}],"labels":{"x-keyring":1}})",
         protectedField("labels.x-keyring")},
        {"upper case sorts first", R"({"b":{"password":1},"B":{"passphrase":1}})", protectedField("B.passphrase")},
        {"escaped key", R"({"\u0070assword":1})", protectedField("password")},
        {"protected beats evidence", R"({"attributionEvidencePackage":5,"zarevApiToken":1})",
         protectedField("zarevApiToken")},
        // 5. attribution evidence
        {"package", R"({"attributionEvidencePackage":)" + package(subject) + "}", std::nullopt},
        {"no package: state unchecked", R"({"attributionState":{"subjects":{"s":{"selectedEvidenceId":"ghost"}}}})",
         std::nullopt},
        {"null package", R"({"attributionEvidencePackage":null,"attributionState":{"selectedEvidenceId":"x"}})",
         std::nullopt},
        {"package not an object", R"({"attributionEvidencePackage":[]})", kInvalid},
        {"versions missing", R"({"attributionEvidencePackage":{"subjects":{}}})", kInvalid},
        {"versions a list", R"({"attributionEvidencePackage":{"versions":[]}})", kInvalid},
        {"id differs from key", R"({"attributionEvidencePackage":{"versions":{"ev1":{"evidenceId":"ev2"}}}})",
         kIdentity},
        {"id not text", R"({"attributionEvidencePackage":{"versions":{"1":{"evidenceId":1}}}})", kIdentity},
        {"version not an object", R"({"attributionEvidencePackage":{"versions":{"ev1":"ev1"}}})", kIdentity},
        {"identity beats missing",
         R"({"attributionEvidencePackage":{"versions":{"a":{}},"subjects":{"s":{"currentEvidenceId":"b"}}}})",
         kIdentity},
        {"package subject names missing evidence",
         R"({"attributionEvidencePackage":)" + package(R"({"s":{"historyEvidenceIds":["ev1","ev3"]}})") + "}",
         kMissing},
        {"state names missing evidence",
         R"({"attributionEvidencePackage":)" + package() +
             R"(,"attributionState":{"schemaVersion":1,"subjects":{"s":{"selectedEvidenceId":"ev9"}}}})",
         kMissing},
        {"selection history names missing evidence",
         R"({"attributionEvidencePackage":{"versions":{},"selectionHistory":{"undoOperations":[{"changes":)"
         R"([{"before":{"previousEvidenceId":""},"after":{"resultingEvidenceId":"gone"}}]}]}}})",
         kMissing},
        {"null and empty ids name nothing",
         R"({"attributionEvidencePackage":)" +
             package(R"({"s":{"currentEvidenceId":"","historyEvidenceIds":null,"candidateEvidenceIds":[null,""]}})") +
             R"(,"attributionState":{"subjects":{"s":{"selectedEvidenceId":null}}}})",
         std::nullopt},
        {"a single id as a list", R"({"attributionEvidencePackage":)" + package(R"({"s":{"historyEvidenceIds":"ev1"}})") + "}",
         kMissing},
        {"a number as an id", R"({"attributionEvidencePackage":)" + package(R"({"s":{"currentEvidenceId":1}})") + "}",
         kMissing},
        {"missing evidence beats list limits",
         R"({"datasets":)" + listOf(501) + R"(,"attributionEvidencePackage":{"versions":{},"currentEvidenceId":"x"}})",
         kMissing},
        // 6. list limits
        {"500 datasets", R"({"datasets":)" + listOf(500) + "}", std::nullopt},
        {"501 datasets", R"({"datasets":)" + listOf(501) + "}",
         "Workspace snapshot contains too many datasets. Maximum is 500."},
        {"500000 transactions", R"({"transactions":)" + listOf(500000) + "}", std::nullopt},
        {"500001 transactions", R"({"transactions":)" + listOf(500001) + "}",
         "Workspace snapshot contains too many transactions. Maximum is 500000."},
        {"5000 custom elements", R"({"customElements":)" + listOf(5000) + "}", std::nullopt},
        {"5001 custom elements", R"({"customElements":)" + listOf(5001) + "}",
         "Workspace snapshot contains too many customElements. Maximum is 5000."},
        {"datasets reported before custom elements",
         R"({"customElements":)" + listOf(5001) + R"(,"datasets":)" + listOf(501) + "}",
         "Workspace snapshot contains too many datasets. Maximum is 500."},
        {"lists beat metadata", R"({"labels":)" + mapOf(250001) + R"(,"customElements":)" + listOf(5001) + "}",
         "Workspace snapshot contains too many customElements. Maximum is 5000."},
        {"a map is not a list", R"({"datasets":)" + mapOf(501) + "}", std::nullopt},
        // 7. metadata entries, counted together
        {"250000 metadata entries",
         R"({"labels":)" + mapOf(100000) + R"(,"nodePositions":)" + mapOf(100000) + R"(,"hiddenEdgeRules":)" +
             mapOf(50000) + "}",
         std::nullopt},
        {"250001 metadata entries",
         R"({"labels":)" + mapOf(100000) + R"(,"nodePositions":)" + mapOf(100000) + R"(,"hiddenEdgeRules":)" +
             mapOf(50000) + R"(,"tokenPalette":{"USDT":"#26a17b"}})",
         kMetadata},
        {"lists and other maps are not metadata",
         R"({"labels":)" + mapOf(250000) + R"(,"manualNodes":["a","b"],"clusterLabels":{"c":"d"}})", std::nullopt},
        // Repeated keys: the last member wins, as in the parsed tree.
        {"repeated map key counts once", R"({"labels":)" + mapOf(250000).substr(0, mapOf(250000).size() - 1) +
                                             R"(,"k0":2},"csvLabels":{}})",
         std::nullopt},
        {"later list replaces a long one", R"({"datasets":)" + listOf(501) + R"(,"datasets":[]})", std::nullopt},
        {"later member replaces a protected key", R"({"settings":{"password":1},"settings":{}})", std::nullopt},
        {"later member keeps a protected key", R"({"settings":{},"settings":{"password":1}})",
         protectedField("settings.password")},
        {"protected key written twice", R"({"password":1,"password":2})", protectedField("password")},
        {"later member replaces a deep value", R"({"a":)" + nested(64) + R"(,"a":1})", std::nullopt},
        {"later package replaces an invalid one", R"({"attributionEvidencePackage":[],"attributionEvidencePackage":null})",
         std::nullopt},
        {"later version replaces an inconsistent one",
         R"({"attributionEvidencePackage":{"versions":{"a":{"evidenceId":"b"},"a":{"evidenceId":"a"}}}})",
         std::nullopt},
    };
}

// Runs the reference check in detail and returns its first failure message, if any.
std::optional<std::string> referenceFailure(const std::string& text) {
    return failureOf([&] { detail::referenceCheckWorkspaceSnapshot(text); });
}

// Attribution checks run only when a package is present and not null. Null and empty ids reference
// nothing, but a bare string in place of a list, or a number as an id, counts as a missing
// reference. The list limits are 500 datasets, 500000 transactions and 5000 customElements, and
// datasets are reported first. Labels, nodePositions, hiddenEdgeRules and tokenPalette share one
// count: 100000 + 100000 + 50000 entries pass, and one more tokenPalette entry reaches 250001 and
// fails.
TEST(WorkspaceSnapshotCheck, FirstFailureOfEachStep) {
    for (const auto& c : snapshotCases()) {
        EXPECT_EQ(failureOf([&] { checkWorkspaceSnapshot(c.text); }), c.failure) << c.name;
    }
}

// The reference check must give the same message, and workspaceSnapshotPasses, which only returns
// a bool, must be true exactly when no failure is expected.
TEST(WorkspaceSnapshotCheck, StreamingScanAcceptsExactlyWhatTheReferenceAccepts) {
    for (const auto& c : snapshotCases()) {
        EXPECT_EQ(referenceFailure(c.text), c.failure) << c.name;
        EXPECT_EQ(detail::workspaceSnapshotPasses(c.text), !c.failure.has_value()) << c.name;
    }
}

TEST(WorkspaceSnapshotCheck, ScanGivenInPiecesMatchesTheWholeText) {
    // The same scan object goes from case to case, on this thread and on its own.
    for (const bool onSecondThread : {false, true}) {
        detail::WorkspaceSnapshotScan scan(onSecondThread);
        detail::WorkspaceSnapshotScan unchecked(onSecondThread, true);  // valid UTF-8 vouched for
        for (const auto& c : snapshotCases()) {
            if (c.text.size() > 100000) continue;  // the small cases cover every step
            // Only texts that are valid UTF-8 go to the unchecked scan, so the "bad UTF-8" case is
            // skipped there.
            if (isValidUtf8(c.text)) {
                // begin() starts a new scan on the reused object.
                unchecked.begin();
                unchecked.feed(c.text);
                EXPECT_EQ(unchecked.finish(), !c.failure.has_value()) << c.name;
            }
            // One-byte pieces split every token and multibyte character; seven-byte pieces split
            // at other offsets.
            for (const std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
                scan.begin();
                for (std::size_t at = 0; at < c.text.size(); at += piece) scan.feed(std::string_view(c.text).substr(at, piece));
                EXPECT_EQ(scan.finish(), !c.failure.has_value())
                    << c.name << " in pieces of " << piece << (onSecondThread ? " on a second thread" : "");
            }
        }
    }
}

// On a second thread, texts of several megabytes are handed over in parts,
// with a finding at their very end; a scan left unfinished stops cleanly.
TEST(WorkspaceSnapshotCheck, LongTextsScannedBesideGiveTheSameAnswer) {
    // 40000 transaction objects make the text exceed the 2 MiB asserted below.
    std::string body = R"({"version":5,"transactions":[)";
    for (int i = 0; i < 40000; ++i) {
        if (i) body += ",";
        body += R"({"id":"tx)" + std::to_string(i) + R"(","value":12.5,"memo":"some text here"})";
    }
    const std::string clean = body + "]}";
    // withKey places a protected key in the last transaction, and truncated lacks the closing
    // "]}", so each failure shows only at the end.
    const std::string withKey = body + R"(,{"apiKey":"k"}]})";
    const std::string truncated = body;
    ASSERT_GT(clean.size(), std::size_t(2) << 20);  // several parts
    for (const auto& [text, passes] : {std::pair{clean, true}, std::pair{withKey, false}, std::pair{truncated, false}}) {
        detail::WorkspaceSnapshotScan scan(true);
        scan.begin();
        // Parts of 65536 bytes, so the scan is fed many times before finish().
        for (std::size_t at = 0; at < text.size(); at += 65536) scan.feed(std::string_view(text).substr(at, 65536));
        EXPECT_EQ(scan.finish(), passes) << text.size();
        EXPECT_EQ(detail::workspaceSnapshotPasses(text), passes);
    }
    detail::WorkspaceSnapshotScan unfinished(true);
    unfinished.begin();
    // 3 << 19 is 1,572,864 bytes; finish() is never called, so the scan is destroyed unfinished
    // when the test ends.
    unfinished.feed(std::string_view(clean).substr(0, std::size_t(3) << 19));
}

TEST(WorkspaceSnapshotCheck, SizeLimitIsOneHundredMebibytes) {
    // Valid JSON of exactly the limit passes; one more byte fails on its size.
    std::string text = "{\"padding\":\"";
    // The 12-byte prefix and the 2-byte closing are subtracted, so the padding brings the text to
    // exactly kWorkspaceSnapshotMaxBytes.
    text.append(kWorkspaceSnapshotMaxBytes - text.size() - 2, 'x');
    text += "\"}";
    ASSERT_EQ(text.size(), kWorkspaceSnapshotMaxBytes);
    EXPECT_EQ(failureOf([&] { checkWorkspaceSnapshot(text); }), std::nullopt);
    // A trailing space keeps the JSON valid, so the failure can only come from the size.
    text += ' ';
    const std::string tooLarge = "Workspace snapshot is too large (100.0 MB). Maximum supported size is 100.0 MB.";
    EXPECT_EQ(failureOf([&] { checkWorkspaceSnapshot(text); }), tooLarge);
    text[5] = '#';  // size is checked before the JSON
    EXPECT_EQ(failureOf([&] { checkWorkspaceSnapshot(text); }), tooLarge);
}

}  // namespace
}  // namespace zarev::host
