/*
 * Tests the checks that decide whether an investigation file's text is acceptable, and which
 * refusal message comes first when it is not. Helper functions build envelope texts from workspace
 * entries. A shared table of cases pairs each text with its expected first message, or with none
 * when it passes. The public checker, the reference checker, the streaming pass and the quick
 * reader are each run over that table and must agree with it and with each other. Further tests
 * cover the quick reader's escapes and encodings, large snapshots, the protected-key rule,
 * protected-field paths and the nesting-depth count.
 */
#include "common/json_writer.h"
#include "host/storage/host_error.h"
#include "host/storage/investigation_content.h"
#include "host/storage/json_checks.h"
#include "host/storage/snapshot_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarev::host {
namespace {

namespace json = boost::json;

// Returns nullopt when the callable returns normally and the HostError message when it throws one.
// Any other exception is not caught, so it escapes and fails the test.
template <class Check>
std::optional<std::string> failureOf(Check&& check) {
    try {
        check();
        return std::nullopt;
    } catch (const HostError& e) {
        return std::string(e.what());
    }
}

// The smallest snapshot the cases use; workspace() stores it as a JSON string inside each entry,
// not as a nested object.
const std::string kSnapshot = R"({"version":5,"transactions":[]})";

// One workspace entry; `id` and `snapshot` are JSON text, the snapshot member
// is left out when `snapshot` is empty.
std::string entry(const std::string& id, const std::string& snapshot) {
    std::string text = "{\"id\":" + id + ",\"title\":\"Case\"";
    // The snapshot text is inserted raw, so callers can pass an object, null or a quoted string to
    // reach the missing-snapshot and not-a-string cases.
    if (!snapshot.empty()) text += ",\"snapshot\":" + snapshot;
    return text + "}";
}
// An entry whose snapshot string holds `snapshotJson`.
std::string workspace(const std::string& id, const std::string& snapshotJson = kSnapshot) {
    // appendJsonString quotes the snapshot text, so workspace("2", "{") stores the string "{" and
    // reaches the snapshot parser rather than breaking the envelope.
    std::string quoted;
    appendJsonString(quoted, snapshotJson);
    return entry(id, quoted);
}

// Both active and extra are spliced in raw, so tests can pass "-0", "null" or "\"1\"" as the id,
// or append members after the list, including repeated keys. For example, file({workspace("1")})
// gives
// {"appVersion":4,"activeWorkspaceId":1,"workspaces":[{"id":1,"title":"Case","snapshot":"…"}]}.
std::string file(const std::vector<std::string>& entries, const std::string& active = "1",
                 const std::string& extra = "") {
    std::string text = "{\"appVersion\":4,\"activeWorkspaceId\":" + active + ",\"workspaces\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    return text + "]" + extra + "}";
}

// The scalar counts as one level: nested(1) is "0" and nested(3) is "[[0]]", which is three
// levels. So in an envelope, ,"shared":nested(63) reaches 1 + 63 = 64 levels.
std::string nested(int depth) { return std::string(depth - 1, '[') + "0" + std::string(depth - 1, ']'); }

// The path joins member names with dots and array indexes in brackets. It is relative to whichever
// document held the key, so a snapshot's keys carry no workspace prefix.
std::string protectedField(const std::string& path) {
    return "Imported state contains a protected credential or account field: " + path + ".";
}

// The messages are compared with ==, so any change of wording in the checker must be made here
// too.
const std::string kInvalidJson = "Investigation file contains invalid JSON.";
const std::string kNesting = "Imported JSON exceeds the maximum nesting depth of 64.";
const std::string kNoList = "Investigation file does not contain a Workspace list.";
const std::string kCount = "Investigation file must contain between 1 and 100 Workspaces.";
const std::string kInvalidId = "Investigation file contains an invalid Workspace identity.";
const std::string kDuplicateId = "Investigation file contains duplicate Workspace identities.";
const std::string kMissingSnapshot = "Investigation file contains a missing Workspace snapshot.";
const std::string kInvalidActive = "Investigation file contains an invalid active Workspace.";
const std::string kUnknownActive = "Investigation file references an unknown active Workspace.";

struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> failure;  // nullopt: the file passes
};

// Each failure case is built to break more than one rule, so the expected message shows which
// check runs first.
std::vector<Case> contentCases() {
    // Ids 1 to 100 form the largest list that passes; hundredAndOne adds id 101 to reach the count
    // refusal.
    std::vector<std::string> hundred;
    for (int id = 1; id <= 100; ++id) hundred.push_back(workspace(std::to_string(id)));
    std::vector<std::string> hundredAndOne = hundred;
    hundredAndOne.push_back(workspace("101"));

    // Ids run up to 18446744073709551615 (2^64−1), and one more is refused. The id must be a
    // positive integer written without a fraction or an exponent. An active id of 0 or -0 parses
    // as an integer but names no workspace, so it gets kUnknownActive rather than kInvalidActive.
    // The protected-key case with zeta written first reports alpha.inner.keyringPath, so members
    // are visited in key order.
    return {
        {"one workspace", file({workspace("1")}), std::nullopt},
        {"two workspaces, second active", file({workspace("1"), workspace("2")}, "2"), std::nullopt},
        {"100 workspaces", file(hundred, "100"), std::nullopt},
        {"largest integer id", file({workspace("18446744073709551615")}, "18446744073709551615"), std::nullopt},
        // 1-2
        {"truncated", file({workspace("1")}).substr(0, 40), kInvalidJson},
        {"trailing text", file({workspace("1")}) + "x", kInvalidJson},
        {"invalid beats everything else", R"([{"password":1}, )", kInvalidJson},
        {"array", "[]", "Investigation file must contain a JSON object."},
        {"string", R"("workspaces")", "Investigation file must contain a JSON object."},
        // 3-4
        {"depth 64", file({workspace("1")}, "1", R"(,"shared":)" + nested(63)), std::nullopt},
        {"depth 65", file({workspace("1")}, "1", R"(,"shared":)" + nested(64)), kNesting},
        {"depth beats protected key and a bad list", R"({"password":1,"shared":)" + nested(64) + "}", kNesting},
        {"protected key in shared settings",
         file({workspace("1")}, "1", R"(,"shared":{"settings":{"theme":"dark","Etherscan_Api_Key":"k"}})"),
         protectedField("shared.settings.Etherscan_Api_Key")},
        {"protected key in a workspace entry",
         file({workspace("1"), R"({"id":2,"buyer-email":"a@b","snapshot":"{}"})"}),
         protectedField("workspaces[1].buyer-email")},
        {"protected keys in sorted order, depth first",
         R"({"zeta":{"password":1},"alpha":{"inner":{"keyringPath":1}},"beta":{"apiToken":1}})",
         protectedField("alpha.inner.keyringPath")},
        {"protected beats a missing list", R"({"shared":{"credentials":[]}})", protectedField("shared.credentials")},
        // 5-6
        {"no workspace list", R"({"activeWorkspaceId":1})", kNoList},
        {"workspace list not a list", R"({"activeWorkspaceId":1,"workspaces":{"1":{}}})", kNoList},
        {"no workspaces", file({}), kCount},
        {"101 workspaces", file(hundredAndOne), kCount},
        // 7
        {"ids 1 and 1", file({workspace("1"), workspace("1")}), kDuplicateId},
        {"ids 1 and 0", file({workspace("1"), workspace("0")}), kInvalidId},
        {"id 2.0", file({workspace("2.0")}, "2"), kInvalidId},
        {"id 1e0", file({workspace("1e0")}), kInvalidId},
        {"id -1", file({workspace("-1")}), kInvalidId},
        {"id text", file({workspace("\"1\"")}), kInvalidId},
        {"id beyond 64 bits", file({workspace("18446744073709551616")}), kInvalidId},
        {"no id", file({R"({"snapshot":"{}"})"}), kInvalidId},
        {"entry not an object", file({"1"}), kInvalidId},
        {"invalid id beats missing snapshot", file({entry("0", "")}), kInvalidId},
        {"duplicate beats missing snapshot", file({workspace("1"), entry("1", "")}), kDuplicateId},
        {"missing snapshot", file({entry("1", "")}), kMissingSnapshot},
        {"snapshot not a string", file({entry("1", R"({"version":5})")}), kMissingSnapshot},
        {"snapshot null", file({entry("1", "null")}), kMissingSnapshot},
        {"snapshot message unchanged", file({workspace("1", R"({"transactions":[],"password":"x"})")}),
         protectedField("password")},
        {"snapshot invalid JSON", file({workspace("1"), workspace("2", "{")}), "Workspace snapshot is invalid JSON."},
        {"snapshot not an object", file({workspace("1", "[]")}), "Workspace snapshot must contain a JSON object."},
        {"snapshot too deep", file({workspace("1", R"({"a":)" + nested(64) + "}")}), kNesting},
        {"first workspace's snapshot beats second's id", file({workspace("1", "{"), workspace("0")}),
         "Workspace snapshot is invalid JSON."},
        {"workspaces beat the active id", file({workspace("1"), workspace("1")}, "7"), kDuplicateId},
        // 8
        {"active 3 with ids 1 and 2", file({workspace("1"), workspace("2")}, "3"), kUnknownActive},
        {"active 0", file({workspace("1")}, "0"), kUnknownActive},
        {"active -0", file({workspace("1")}, "-0"), kUnknownActive},
        {"active missing", R"({"workspaces":[)" + workspace("1") + "]}", kInvalidActive},
        {"active -1", file({workspace("1")}, "-1"), kInvalidActive},
        {"active 1.5", file({workspace("1")}, "1.5"), kInvalidActive},
        {"active 1.0", file({workspace("1")}, "1.0"), kInvalidActive},
        {"active text", file({workspace("1")}, "\"1\""), kInvalidActive},
        {"active null", file({workspace("1")}, "null"), kInvalidActive},
        // Repeated keys: the last member wins, as in the parsed tree.
        {"later workspace list wins",
         R"({"workspaces":[{"id":0},5],"activeWorkspaceId":1,"workspaces":[)" + workspace("1") + "]}",
         std::nullopt},
        {"later workspace list is not a list", file({workspace("1")}, "1", R"(,"workspaces":5)"), kNoList},
        {"later active wins", file({workspace("1")}, "9", R"(,"activeWorkspaceId":1)"), std::nullopt},
        {"later id wins", file({R"({"id":0,"snapshot":"{}","id":1})"}), std::nullopt},
        {"later snapshot wins", file({R"({"id":1,"snapshot":"{","snapshot":"{}"})"}), std::nullopt},
        {"later snapshot fails", file({R"({"id":1,"snapshot":"{}","snapshot":"[]"})"}),
         "Workspace snapshot must contain a JSON object."},
        {"later member hides a protected key", file({workspace("1")}, "1", R"(,"shared":{"password":1},"shared":{})"),
         std::nullopt},
        {"later member hides a deep value", file({workspace("1")}, "1", R"(,"shared":)" + nested(70) + R"(,"shared":0)"),
         std::nullopt},
    };
}

// Runs the reference checker with the reference snapshot checker and returns its message.
std::optional<std::string> referenceFailure(const std::string& text) {
    return failureOf([&] { detail::referenceCheckInvestigationContent(text, &detail::referenceCheckWorkspaceSnapshot); });
}

// Goes through the public entry point, which must report the table's first failure exactly.
TEST(InvestigationContent, FirstFailureInOrder) {
    for (const auto& c : contentCases()) {
        EXPECT_EQ(failureOf([&] { checkInvestigationContent(c.text); }), c.failure) << c.name;
    }
}

// The streaming pass gives only a verdict, so only pass or fail is compared. The quick reader
// returns nullopt for texts it leaves unread, and those skip its comparison.
TEST(InvestigationContent, StreamingPassAcceptsExactlyWhatTheReferenceAccepts) {
    for (const auto& c : contentCases()) {
        EXPECT_EQ(referenceFailure(c.text), c.failure) << c.name;
        EXPECT_EQ(detail::investigationContentPasses(c.text), !c.failure.has_value()) << c.name;
        // The quick reader, where it reads the text at all, agrees.
        if (const auto quick = detail::quickInvestigationContentPasses(c.text)) {
            EXPECT_EQ(*quick, !c.failure.has_value()) << c.name << " (quick)";
        }
    }
    // Guards against the quick reader declining every text, which would make the quick comparison
    // above pass vacuously.
    EXPECT_TRUE(detail::quickInvestigationContentPasses(file({workspace("1")})).has_value());
}

// Texts aimed at the quick reader: what it reads it must judge as the parser
// does, and what it leaves to the parser must still be judged.
TEST(InvestigationContent, TheQuickReaderJudgesAsTheParserOrLeavesTheText) {
    const std::string escapes = R"({"version":5,"k\u00e9y\/\"":"a\b\f\n\r\t\\\/\u0041\u00e9\u20ac\u0000"})";
    const struct {
        const char* name;
        std::string text;
        bool quick;  // the quick reader reads it
    } cases[] = {
        {"every escape in keys and snapshot", file({workspace("1", escapes)}), true},
        {"escaped keys in the envelope", file({workspace("1")}, "1", R"(,"sh\u0061red":{"\u0070assword":1})"), true},
        {"white space everywhere",
         " \n{ \"activeWorkspaceId\" : 1 ,\t\"workspaces\" : [ " + workspace("1") + " ] }\r\n", true},
        {"doubles and literals beside",
         file({workspace("1")}, "1", R"(,"shared":{"zoom":1.5,"e":-2e-3,"t":true,"f":false,"n":null})"), true},
        {"utf-8 text", file({workspace("1")}, "1", ",\"title\":\"caf\xc3\xa9 \xe2\x82\xac\""), true},
        {"surrogate pair", file({workspace("1")}, "1", R"(,"x":"\ud83d\ude00")"), false},
        {"lone surrogate", file({workspace("1")}, "1", R"(,"x":"\ud83d")"), false},
        {"invalid utf-8", file({workspace("1")}, "1", ",\"x\":\"\xc3\x28\""), false},
        {"invalid utf-8 after an escape", file({workspace("1")}, "1", ",\"x\":\"\\n\xff\""), false},
        {"control character", file({workspace("1")}, "1", ",\"x\":\"a\x01z\""), false},
        {"bad escape", file({workspace("1")}, "1", R"(,"x":"\q")"), false},
        {"short unicode escape", file({workspace("1")}, "1", R"(,"x":"\u12")"), false},
        {"twenty digits", file({workspace("1")}, "1", R"(,"x":12345678901234567890)"), false},
        {"leading zero", file({workspace("1")}, "1", R"(,"x":01)"), false},
        {"bare fraction", file({workspace("1")}, "1", R"(,"x":1.)"), false},
        {"double out of range, as the parser reads it", file({workspace("1")}, "1", R"(,"x":1e999)"), true},
        {"trailing comma", file({workspace("1")}, "1", R"(,"x":[1,])"), false},
        {"literal run on", file({workspace("1")}, "1", R"(,"x":truex)"), false},
        {"nothing", "", false},
    };
    // Whether the quick reader reads each text must match the table exactly. When it does read
    // one, its verdict must equal the reference; the streaming pass must equal the reference in
    // every case.
    for (const auto& c : cases) {
        const auto quick = detail::quickInvestigationContentPasses(c.text);
        EXPECT_EQ(quick.has_value(), c.quick) << c.name;
        const bool reference = !referenceFailure(c.text).has_value();
        if (quick) {
            EXPECT_EQ(*quick, reference) << c.name;
        }
        EXPECT_EQ(detail::investigationContentPasses(c.text), reference) << c.name;
    }
}

// Snapshot strings long enough that the parser hands them over in many pieces,
// with escapes, keys and numbers cut at every possible place.
TEST(InvestigationContent, LargeSnapshotsAreCheckedAcrossPieces) {
    // The header holds escaped keys and values, and 3000 transactions repeat escapes and decimals
    // throughout, so the text spans many parser pieces.
    std::string snapshot = R"({"version":5,"labels":{"0xab\u00e9":"caf\u00e9 \"quoted\""},"transactions":[)";
    for (int i = 0; i < 3000; ++i) {
        if (i) snapshot += ",";
        snapshot += R"({"id":"tx)" + std::to_string(i) + R"(","value":12345.678,"memo":"line\nbreak \\ slash",)"
                    R"("operation":{"kind":"transfer","amountRaw":"1000000000000000000"}})";
    }
    const std::string clean = snapshot + "]}";
    const std::string withKey = snapshot + R"(,{"operation":{"\u0041piKey":"k"}}]})";
    // nested(64) is 64 levels; inside the transactions array, which sits inside the snapshot
    // object, it reaches 66, which is beyond the limit of 64.
    const std::string tooDeep = snapshot + "," + nested(64) + "]}";

    EXPECT_EQ(failureOf([&] { checkInvestigationContent(file({workspace("1", clean), workspace("2", clean)})); }),
              std::nullopt);
    // The first workspace is clean, so the reported key comes from the second, and the message
    // carries the path inside the snapshot only.
    EXPECT_EQ(failureOf([&] { checkInvestigationContent(file({workspace("1", clean), workspace("2", withKey)})); }),
              protectedField("transactions[3000].operation.ApiKey"));
    // The depth limit applies inside a snapshot string just as it does in the envelope.
    EXPECT_EQ(failureOf([&] { checkInvestigationContent(file({workspace("1", tooDeep)})); }), kNesting);
    // The quick reader hands them over in its own parts.
    EXPECT_EQ(detail::quickInvestigationContentPasses(file({workspace("1", clean), workspace("2", clean)})), true);
    // The quick reader must reach the same verdict on the escaped key when the text is cut at its
    // own boundaries.
    EXPECT_EQ(detail::quickInvestigationContentPasses(file({workspace("1", clean), workspace("2", withKey)})), false);
}

// Per these cases, case and separators (dashes, underscores, spaces) are ignored, and a protected
// word may carry a prefix, as in customApiKey. Extra text after it, as in passwords, password2 or
// apiKeyId, makes the key allowed, and the empty key is allowed.
TEST(ProtectedKeys, NormalizedKeyRule) {
    const struct {
        const char* key;
        bool isProtected;
    } cases[] = {
        {"password", true},         {"PASS-WORD", true},         {"passphrase", true},
        {"account_email", true},    {"buyerEmail", true},        {"Etherscan_Api_Key", true},
        {"alchemySolanaApiKey", true}, {"zarevApiToken", true},  {"customApiKey", true},
        {"githubApiToken", true},   {"userCredentials", true},   {"KeyRing", true},
        {"api key", true},          {"passwords", false},        {"password2", false},
        {"apiKeyId", false},        {"token", false},            {"authorization", false},
        {"email", false},           {"\xC3\x84piKey", false},  // the non-ASCII letter is dropped: "pikey"
        {"", false},
    };
    // Runs each key through isProtectedKey and compares the verdict with the table, naming the key
    // on failure.
    for (const auto& c : cases) EXPECT_EQ(isProtectedKey(c.key), c.isProtected) << c.key;
}

// A root array gives a path that starts with "[1]", and an empty member name leaves a leading dot.
// Only keys are checked, so "password" as a value or as the whole document passes. The second
// argument becomes the message's label.
TEST(ProtectedKeys, PathsAndLabel) {
    const struct {
        const char* json;
        std::optional<std::string> failure;
    } cases[] = {
        {R"({"a":[{"b":1},{"c":{"Password":1}}]})", "Recovery data contains a protected credential or account field: a[1].c.Password."},
        {R"([{"x":1},[{"apiKey":1}]])", "Recovery data contains a protected credential or account field: [1][0].apiKey."},
        {R"({"":{"keyring":1}})", "Recovery data contains a protected credential or account field: .keyring."},
        {R"({"settings":{"theme":"dark"},"list":[1,"password"]})", std::nullopt},
        {R"("password")", std::nullopt},
    };
    for (const auto& c : cases) {
        // These documents are shallow, so the default parse options are enough here.
        const json::value value = json::parse(c.json);
        EXPECT_EQ(failureOf([&] { checkProtectedKeys(value, "Recovery data"); }), c.failure) << c.json;
    }
}

// Depth here counts the scalar as a level, just as nested() builds it.
TEST(NestingDepth, ScalarsAndContainersCount) {
    // A lone scalar is one level, far under the limit.
    EXPECT_EQ(failureOf([] { checkNestingDepth(json::value(1)); }), std::nullopt);
    // hostJsonParseOptions is needed because boost.json's default limit of 32 levels would reject
    // these texts before checkNestingDepth sees them.
    json::value deep = json::parse(nested(64), {}, hostJsonParseOptions());
    EXPECT_EQ(failureOf([&] { checkNestingDepth(deep); }), std::nullopt);
    // Wrapping the 64 levels in an object makes 65, one past the limit.
    deep = json::parse("{\"k\":" + nested(64) + "}", {}, hostJsonParseOptions());
    EXPECT_EQ(failureOf([&] { checkNestingDepth(deep); }), kNesting);
    // Sixty-five array levels with an empty innermost array also exceed the limit, so an empty
    // container counts as a level just as a scalar does.
    deep = json::parse(std::string(65, '[') + std::string(65, ']'), {}, hostJsonParseOptions());
    EXPECT_EQ(failureOf([&] { checkNestingDepth(deep); }), kNesting);
}

}  // namespace
}  // namespace zarev::host
