// Migration of older snapshots, validation limits and messages, and the
// imported-state checks.
#include "workbench/project/imported_state.h"
#include "workbench/project/report_draft.h"
#include "workbench/project/snapshot_migration.h"
#include "workbench/project/snapshot_parse.h"
#include "workbench/project/snapshot_validation.h"

#include "workbench/project/snapshot_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace zarev::wb {
namespace {

using namespace testing;

// Each case feeds a payload whose only member is version. The number 6.5 is refused like 7, and
// the quoted "9" is refused too, with its value printed without the quotes; every case gives the
// same detail naming version 5.
TEST(SnapshotMigration, RefusesNewerVersionsWithACodedError) {
    struct Case {
        const char* version;
        const char* message;
    };
    const Case cases[] = {
        {"7", "Unsupported project version: 7"},
        {"6.5", "Unsupported project version: 6.5"},
        {"\"9\"", "Unsupported project version: 9"},
    };
    for (const Case& c : cases) {
        // The version text is spliced in unparsed, so the third case becomes the JSON string "9"
        // rather than a number.
        const auto payload = boost::json::parse(std::string(R"({"version":)") + c.version + "}");
        try {
            migrateProjectPayload(payload);
            // Reached only when migration returns instead of throwing; ADD_FAILURE, unlike FAIL,
            // lets the remaining cases still run.
            ADD_FAILURE() << c.version;
        } catch (const AppError& error) {
            EXPECT_EQ(error.code, "PROJECT_VERSION_UNSUPPORTED");
            EXPECT_EQ(error.userMessage, c.message);
            EXPECT_EQ(error.detail, "This app supports project version 5 or earlier.");
        }
    }
}

// The input has no version member and is migrated as version 1 up to version 5. meta is rebuilt
// with totalRows 2, which counts both entries of the transactions array even though the second is
// the bare number 5. The string settings value is replaced by a full settings object.
TEST(SnapshotMigration, VersionOneIsBroughtUpToFive) {
    const auto migrated = migrateProjectPayload(boost::json::parse(R"({
        "transactions": [{"fromAddress": "TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE",
                          "toAddress": "TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf", "chain": "TRX"}, 5],
        "settings": "dark",
        "hiddenNodes": [],
        "attributionEvidencePackage": {"versions": {}},
        "attributionState": {"schemaVersion": 1, "subjects": {"x": {}}},
        "zarevLabels": {}, "zarevEntityTypes": {}, "zarevEntityTags": {}, "zarevLabelStates": {}})"));
    const auto& o = migrated.as_object();
    EXPECT_EQ(o.at("version"), 5);
    EXPECT_EQ(o.at("meta"), boost::json::parse(
                                R"({"nextDatasetId":1,"nextCustomElementId":1,"totalRows":2,"timeMin":null,"timeMax":null})"));
    EXPECT_EQ(o.at("settings").as_object().at("tracePathLimit"), 5);
    // Pins the number of default settings keys, so adding or removing a default setting means
    // updating this count.
    EXPECT_EQ(o.at("settings").as_object().size(), 14u);
    // hiddenNodes arrives as an empty array and the other three are absent; all four must end up
    // as empty objects.
    for (const char* key : {"hiddenNodes", "hiddenEdgeRules", "hiddenTransactions", "nodeNetworks"}) {
        EXPECT_EQ(o.at(key), boost::json::object()) << key;
    }
    const auto& tx = o.at("transactions").as_array().at(0).as_object();
    // The TRX chain of the first transaction gives both the chain code and the network key "tron".
    EXPECT_EQ(tx.at("chainCode"), "tron");
    EXPECT_EQ(tx.at("networkKey"), "tron");
    // At this version the subjects of the attribution state are emptied, whereas the version-5
    // test below keeps them unchanged.
    EXPECT_EQ(o.at("attributionState"), boost::json::parse(R"({"schemaVersion":1,"subjects":{}})"));
    // Every legacy label key is dropped, and so is the evidence package, which a version-5 payload
    // keeps.
    for (const char* key : {"attributionEvidencePackage", "zarevLabels", "zarevEntityTypes", "zarevEntityTags",
                            "zarevLabelStates"}) {
        EXPECT_FALSE(o.contains(key)) << key;
    }
}

TEST(SnapshotMigration, CurrentVersionKeepsItsPackageAndLosesOnlyLegacyKeys) {
    const auto payload = boost::json::parse(R"({"version":5,"attributionEvidencePackage":{"versions":{}},
        "attributionState":{"schemaVersion":1,"subjects":{"k":{}}},"zarevLabels":{"a":"b"}})");
    const auto migrated = migrateProjectPayload(payload);
    EXPECT_TRUE(migrated.as_object().contains("attributionEvidencePackage"));
    // At version 5 the attribution state passes through untouched, subjects included.
    EXPECT_EQ(migrated.as_object().at("attributionState"), payload.as_object().at("attributionState"));
    EXPECT_FALSE(migrated.as_object().contains("zarevLabels"));
    EXPECT_TRUE(payload.as_object().contains("zarevLabels"));  // the caller's value is left alone
    // A root that is not an object is refused with the plain message, which failureOf catches like
    // any std::exception.
    EXPECT_EQ(failureOf([] { migrateProjectPayload(boost::json::parse("[1]")); }), "Invalid project file.");
}

// Every flagged case names the dotted path of the offending key, with [i] for array positions. The
// key is flagged whatever its value is: null, a number, an empty object or an empty array. When
// two keys are protected, only the one met first is reported. The last case shows that keys which
// merely contain such words are not flagged, and neither are plural forms or a member whose own
// name holds a dot.
TEST(ImportedState, ProtectedKeysAreNamedByTheirPath) {
    struct Case {
        const char* json;
        const char* path;  // nullptr: passes
    };
    const Case cases[] = {
        {R"({"settings":{"a":{"b":{"Etherscan_API_Key":"x"}}}})", "settings.a.b.Etherscan_API_Key"},
        {R"({"api_key":1})", "api_key"},
        {R"({"datasets":[{"name":"a"},{"db":{"password":"x"}}]})", "datasets[1].db.password"},
        {R"({"x":[[{"Tronscan-API-Key":""}]]})", "x[0][0].Tronscan-API-Key"},
        {R"({"meta":{"zarev_api_token":null}})", "meta.zarev_api_token"},
        {R"({"a":{"Authorization":"Bearer"}})", "a.Authorization"},
        {R"({"walletKeyring":{}})", "walletKeyring"},
        {R"({"userCredentials":[]})", "userCredentials"},
        {R"({"buyer-email":"a@b"})", "buyer-email"},
        {R"({"first":{"password":1},"second":{"apiKey":2}})", "first.password"},
        {R"({"tokenKey":"ETH","apikeys":[],"passwords":1,"authorizationHeaders":1,"db.password":1})", nullptr},
    };
    for (const Case& c : cases) {
        ImportedStateCheckOptions options;
        options.label = "Project file";
        // An empty message means the check returned without throwing; otherwise the message starts
        // with the label given in options.
        const std::string message =
            failureOf([&] { validateImportedPersistedState(boost::json::parse(c.json), options); });
        if (c.path == nullptr) {
            EXPECT_EQ(message, "") << c.json;
        } else {
            EXPECT_EQ(message, std::string("Project file contains a protected credential or account field: ") + c.path +
                                   ".")
                << c.json;
        }
    }
}

// nested(n) wraps the number 0 in n - 1 arrays, so nested(2) is [0] and its 0 sits at depth 2.
// nested(64) reaches exactly the default limit and passes; nested(65) goes one beyond it.
TEST(ImportedState, DepthIsLimitedWithTheRootAtDepthOne) {
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 1; i < depth; ++i) text += "[";
        text += "0";
        for (int i = 1; i < depth; ++i) text += "]";
        // The raised max_depth lets boost::json accept these texts, which are deeper than its
        // default limit of 32, so only the checker's own limit is tested.
        return boost::json::parse(text, {}, boost::json::parse_options{.max_depth = 1000});
    };
    EXPECT_EQ(failureOf([&] { validateImportedPersistedState(nested(64)); }), "");
    EXPECT_EQ(failureOf([&] { validateImportedPersistedState(nested(65)); }),
              "Imported state exceeds the maximum JSON nesting depth of 64.");
    // The options give a label and a depth limit of 2. In {"a":{"b":1}} the root is depth 1, the
    // inner object is depth 2 and the scalar 1 is depth 3, so even a scalar leaf counts as a
    // level.
    ImportedStateCheckOptions shallow{"Backup", 2};
    EXPECT_EQ(failureOf([&] { validateImportedPersistedState(boost::json::parse(R"({"a":{"b":1}})"), shallow); }),
              "Backup exceeds the maximum JSON nesting depth of 2.");
    // Depth is met in the first branch before a protected key in a later one.
    EXPECT_EQ(failureOf([&] {
                  // The empty object under b is itself at depth 3 and is enough to fail, though it
                  // has no members.
                  validateImportedPersistedState(boost::json::parse(R"({"a":{"b":{}},"password":1})"), shallow);
              }),
              "Backup exceeds the maximum JSON nesting depth of 2.");
    // The same value in two branches is no cycle.
    boost::json::object shared{{"x", 1}};
    EXPECT_EQ(failureOf([&] { validateImportedPersistedState(boost::json::object{{"a", shared}, {"b", shared}}); }), "");
}

// Builds a version-5 payload whose key holds count empty objects, so a count limit can be hit at
// exactly its value or one past it.
boost::json::object withList(std::string_view key, std::size_t count) {
    boost::json::object o{{"version", 5}};
    o[key] = boost::json::array(count, boost::json::object());
    return o;
}

// Each case either names the limit it breaks or expects an empty message. Counts of a thousand or
// more are printed with comma separators. The limits tested in pairs are inclusive: 500 datasets
// and a 240-character name pass, while 501 and 241 fail.
TEST(SnapshotValidation, LimitsAreReportedWithGroupedCounts) {
    struct Case {
        boost::json::object payload;
        const char* message;
    };
    boost::json::object metadata{{"labels", boost::json::object()}, {"nodePositions", boost::json::object()}};
    // labels and nodePositions are counted together: 125000 + 125001 = 250001 entries, one past
    // the limit. Removing p0 leaves exactly 250000, which passes.
    for (int i = 0; i < 125000; ++i) metadata["labels"].as_object()["l" + std::to_string(i)] = "x";
    for (int i = 0; i < 125001; ++i) metadata["nodePositions"].as_object()["p" + std::to_string(i)] = 1;
    boost::json::object metadataAtLimit = metadata;
    metadataAtLimit["nodePositions"].as_object().erase("p0");
    boost::json::object hiddenNotCounted = metadataAtLimit;
    // Two hidden transactions on top of the at-limit metadata still pass, so that map is outside
    // the metadata count.
    hiddenNotCounted["hiddenTransactions"] = boost::json::object{{"a", 1}, {"b", 2}};
    // A null reportDraft passes as if absent. An array, an over-long title, a non-text field and
    // the string "false" for a boolean option are each refused with their own message.
    const Case cases[] = {
        {withList("datasets", 501), "Project has too many datasets (501)."},
        {withList("datasets", 500), ""},
        {withList("transactions", 500001), "Project has too many transactions (500,001)."},
        {withList("customElements", 5001), "Project has too many custom elements (5,001)."},
        {metadata, "Project metadata is too large (250,001 entries)."},
        {metadataAtLimit, ""},
        {hiddenNotCounted, ""},
        {boost::json::object{{"projectName", std::string(241, 'n')}}, "Project name is too long."},
        {boost::json::object{{"projectName", std::string(240, 'n')}}, ""},
        {boost::json::object{{"reportDraft", boost::json::array()}}, "Report draft must be an object."},
        {boost::json::object{{"reportDraft", {{"title", std::string(161, 't')}}}}, "Report field title is too long."},
        {boost::json::object{{"reportDraft", {{"findings", 3}}}}, "Report field findings must be text."},
        {boost::json::object{{"reportDraft", {{"includeGraph", "false"}}}},
         "Report option includeGraph must be true or false."},
        {boost::json::object{{"reportDraft", nullptr}}, ""},
    };
    for (const Case& c : cases) {
        // The expected message is streamed so a failing case can be told apart; passing cases
        // stream nothing.
        EXPECT_EQ(failureOf([&] { validateProjectPayload(c.payload); }), c.message) << c.message;
    }
    // A JSON array as the root gets its own message.
    EXPECT_EQ(failureOf([] { validateProjectPayload(boost::json::array()); }),
              "Project file must contain a JSON object.");
}

// One byte over 50 × 1024 × 1024 fails, though the message says 50 MB. Dropping that byte with
// substr(1) leaves exactly the limit, which passes.
TEST(SnapshotValidation, RawTextLimitAndLabelApply) {
    const boost::json::value payload = boost::json::object{{"version", 5}};
    const std::string large(50 * 1024 * 1024 + 1, ' ');
    EXPECT_EQ(failureOf([&] { validateProjectPayload(payload, large); }),
              "Project file is too large. Max supported size is 50 MB.");
    EXPECT_EQ(failureOf([&] { validateProjectPayload(payload, std::string_view(large).substr(1)); }), "");
    ValidateProjectOptions options;
    // The import label replaces the default "Project file" in the message. This also shows that
    // validating a payload runs the protected-key check of the imported state, here with an empty
    // raw text that is under any size limit.
    options.importLabel = "Workspace package";
    EXPECT_EQ(failureOf([&] { validateProjectPayload(boost::json::parse(R"({"x":{"apiToken":1}})"), {}, options); }),
              "Workspace package contains a protected credential or account field: x.apiToken.");
}

}  // namespace
}  // namespace zarev::wb

namespace zarev::wb {
namespace {

// A text given in parts is read as the whole text is, wherever it is cut.
TEST(SnapshotParse, PartsGiveWhatTheWholeTextGives) {
    // Seventy nested arrays, deeper than boost::json's default limit of 32, so the parser must
    // allow more depth whether it reads in parts or whole.
    const std::string deep = std::string(70, '[') + std::string(70, ']');
    // Besides valid texts with escapes, a signed zero and long numbers, several texts must be
    // refused by both readings: trailing text, a second root, a cut-off value, a bad escape, a bad
    // byte in a string, and empty or blank input.
    const std::string texts[] = {
        R"({"version":5,"projectName":"a\"b\u00e9.json","view":{"scale":1.0,"panX":-0.0,"panY":12345.678901234567}})",
        R"({"password":"x","list":[1,2.5e-3,-7,18446744073709551615,true,false,null,"\ud83d\ude00"]})",
        R"(  {"a":1}  )",
        deep,
        R"({"a":1} x)",
        R"({"a":1}{})",
        R"({"a":)",
        R"({"a":"\q"})",
        "\"\xff\"",
        "",
        "   ",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::optional<ParsedSnapshot> whole = parseSnapshotText(text);
        // A size equal to the text length writes nothing and hands the whole text to finish.
        for (const std::size_t size : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), text.size()}) {
            SnapshotTextParser parser;
            std::size_t at = 0;
            // The loop always leaves the last 1 to size bytes for finish, and leaves nothing only
            // when the text is empty. For example, a 10-byte text in parts of 3 writes bytes 0-2,
            // 3-5 and 6-8, then finishes with byte 9.
            while (text.size() - at > size) {
                parser.write(std::string_view(text).substr(at, size));
                at += size;
            }
            const std::optional<ParsedSnapshot> parts = parser.finish(std::string_view(text).substr(at));
            // ASSERT rather than EXPECT, since the fields below are read only when a value exists.
            ASSERT_EQ(parts.has_value(), whole.has_value()) << size;
            if (!whole) continue;
            EXPECT_EQ(parts->root, whole->root) << size;
            // The serialized text is compared too, because value equality of doubles treats -0.0
            // and 0.0 as equal; only the text shows whether the sign survived.
            EXPECT_EQ(boost::json::serialize(parts->root), boost::json::serialize(whole->root)) << size;
            // Whether the imported-state check is needed, and which doubles were integral, must
            // also match across readings.
            EXPECT_EQ(parts->needsImportedStateCheck, whole->needsImportedStateCheck) << size;
            EXPECT_EQ(parts->integralDoubles, whole->integralDoubles) << size;
        }
    }
}

// A text read in halves on two threads gives what one reading gives, wherever
// its middle falls: between elements, in a string that looks like a boundary,
// or where the halves cannot be used at all.
TEST(SnapshotParse, HalvesGiveWhatOneReadingGives) {
    // Its memo string contains },{ and a quoted member: bytes that look like an element boundary
    // to anything scanning without tracking strings.
    const std::string element = R"({"id":"1:0","memo":"},{\"x\":1}","value":5.5,"tags":[1,{"a":null}]})";
    std::string many;
    for (int i = 0; i < 12; ++i) many += (i == 0 ? "" : ",") + element;
    const std::string deep = std::string(70, '[') + std::string(70, ']');
    const std::string tooDeep = std::string(520, '[') + std::string(520, ']');
    struct Case {
        std::string tail;  // the list's last elements
        std::string after;  // the root's members after the list
    };
    // The tails add a protected key, an integral double, deep and far deeper nesting, a syntax
    // error and spaces around a comma. The afters add a second transactions list at the root, a
    // transactions key inside another object, and trailing text after the root.
    const Case cases[] = {
        {R"({"id":"1:9"})", R"("nodes":[])"},
        {R"({"id":"1:9","password":"x"})", R"("nodes":[])"},
        {R"({"id":"1:9","value":1.0})", R"("nodes":[])"},
        {R"({"id":"1:9","deep":)" + deep + "}", R"("nodes":[])"},
        {R"({"id":"1:9","deep":)" + tooDeep + "}", R"("nodes":[])"},
        {R"({"id":"1:9","bad":})", R"("nodes":[])"},
        {R"({"id":"1:9"} , {"id":"1:10"})", R"("nodes":[])"},
        {R"({"id":"1:9"})", R"("transactions":[{"id":"2:0"},{"id":"2:1"}])"},
        {R"({"id":"1:9"})", R"("nested":{"transactions":[{"a":1},{"b":2},{"c":3}]})"},
        {R"({"id":"1:9"})", R"("nodes":[]} x)"},
        {R"({"id":"1:9"})", R"("nodes":[])"},
    };
    for (const Case& c : cases) {
        // Padding grows in steps of 3 until it passes one element's length. This shifts where the
        // middle of the text falls against the elements, so every kind of cut position is met.
        for (std::size_t pad = 0; pad < element.size() + 8; pad += 3) {
            std::string text = R"({"version":5,"pad":")" + std::string(pad, 'p') + R"(","transactions":[)" + many + "," +
                               c.tail + "]," + c.after;
            // An after ending in x has already closed the root, so no brace is added.
            if (c.after.back() != 'x') text += "}";
            SCOPED_TRACE(text);
            const std::string original = text;
            SnapshotArena wholeArena;
            const std::optional<ParsedSnapshot> whole = parseSnapshotText(text, &wholeArena);
            SnapshotArena arena;
            const std::optional<ParsedSnapshot> halves = parseSnapshotTextInHalves(text, arena, 1);
            // The halved reading must leave the caller's text byte for byte as it was.
            EXPECT_EQ(text, original);
            ASSERT_EQ(halves.has_value(), whole.has_value());
            if (!whole) continue;
            EXPECT_EQ(halves->root, whole->root);
            EXPECT_EQ(boost::json::serialize(halves->root), boost::json::serialize(whole->root));
            EXPECT_EQ(halves->needsImportedStateCheck, whole->needsImportedStateCheck);
            EXPECT_EQ(halves->integralDoubles, whole->integralDoubles);
        }
    }
}

// Gathered in parts while a helper parses the front, the text gives what one
// reading gives, also when it outgrows the room it was given.
TEST(SnapshotParse, GatheredPartsGiveWhatOneReadingGives) {
    // Forty small elements, each holding the double 1.5.
    std::string many;
    for (int i = 0; i < 40; ++i) many += (i == 0 ? "" : ",") + std::string(R"({"id":"1:)") + std::to_string(i) + R"(","v":1.5})";
    // The cases add a protected key with deep nesting, a repeated transactions key, a syntax
    // error, trailing text, a memo that looks like boundaries, a truncated object, a non-object
    // root and surrounding whitespace.
    const std::string texts[] = {
        R"({"version":5,"transactions":[)" + many + R"(],"nodes":[]})",
        R"({"version":5,"transactions":[)" + many + R"(,{"password":"x","deep":)" + std::string(70, '[') +
            std::string(70, ']') + R"(}],"nodes":[]})",
        R"({"version":5,"transactions":[)" + many + R"(],"transactions":[]})",
        R"({"version":5,"transactions":[)" + many + R"(,{"bad":}],"nodes":[]})",
        R"({"version":5,"transactions":[)" + many + R"(],"nodes":[]} x)",
        R"({"version":5,"memo":"},{},{},{","list":[1,2.0,3]})",
        R"({"a":)",
        "[]",
        R"(  {"a":1}  )",
        "{} ",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        SnapshotArena wholeArena;
        const std::optional<ParsedSnapshot> whole = parseSnapshotText(text, &wholeArena);
        // The room is equal to the text, larger than it, or half of it; the last makes the text
        // outgrow the room it was given.
        for (const std::size_t room : {text.size(), text.size() + 100, text.size() / 2}) {
            for (const std::size_t size : {std::size_t(1), std::size_t(7), std::size_t(64)}) {
                SnapshotArena arena;
                GatheredSnapshotParser parser(room, arena, size == 7);  // the caller checked the UTF-8
                std::size_t at = 0;
                while (text.size() - at > size) {
                    parser.write(std::string_view(text).substr(at, size));
                    at += size;
                }
                const std::optional<ParsedSnapshot> gathered = parser.finish(std::string_view(text).substr(at));
                ASSERT_EQ(gathered.has_value(), whole.has_value()) << room << " " << size;
                if (!whole) continue;
                EXPECT_EQ(gathered->root, whole->root) << room << " " << size;
                EXPECT_EQ(boost::json::serialize(gathered->root), boost::json::serialize(whole->root));
                EXPECT_EQ(gathered->needsImportedStateCheck, whole->needsImportedStateCheck);
                EXPECT_EQ(gathered->integralDoubles, whole->integralDoubles);
            }
        }
    }
    // Long enough for the helper to take parts of the front while the rest
    // is still arriving.
    std::string longText = R"({"version":5,"transactions":[)";
    // 150000 elements make a text of several megabytes, many times the 64 KiB part size.
    for (int i = 0; i < 150000; ++i) longText += (i == 0 ? "" : ",") + std::string(R"({"id":"1:)") + std::to_string(i) + R"(","v":1.5})";
    longText += R"(],"nodes":[]})";
    SnapshotArena wholeArena;
    const std::optional<ParsedSnapshot> whole = parseSnapshotText(longText, &wholeArena);
    ASSERT_TRUE(whole.has_value());
    SnapshotArena arena;
    // Here the room is exactly the text size.
    GatheredSnapshotParser parser(longText.size(), arena);
    constexpr std::size_t kPart = 65536;
    std::size_t at = 0;
    // As above, the final 1 to kPart bytes are left for finish.
    for (; longText.size() - at > kPart; at += kPart) {
        parser.write(std::string_view(longText).substr(at, kPart));
        // Time for the helper to take what has arrived.
        if (at % (16 * kPart) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::optional<ParsedSnapshot> gathered = parser.finish(std::string_view(longText).substr(at));
    ASSERT_TRUE(gathered.has_value());
    EXPECT_EQ(gathered->root, whole->root);
}

// In the title, the run of newline, tab and space collapses to one space and the ends are trimmed.
// In findings, CRLF and a lone CR become LF, the NUL character is removed and trailing spaces go.
// A number for preparedBy becomes its text, but a number for updatedAt becomes empty, and the
// string "false" is not taken as false for includeSources.
TEST(ReportDraft, TextsAreCleanedAndCutToTheirLimits) {
    const auto raw = boost::json::parse(R"({"title":"  Case\n\t 7  ","findings":"a\r\nb\rc\u0000d  ",
        "preparedBy":5,"includeGraph":false,"includeSources":"false","updatedAt":7})");
    const ReportDraft draft = normalizeReportDraft(&raw);
    EXPECT_EQ(draft.title, "Case 7");
    EXPECT_EQ(draft.findings, "a\nb\ncd");
    EXPECT_EQ(draft.preparedBy, "5");
    EXPECT_FALSE(draft.includeGraph);
    EXPECT_TRUE(draft.includeSources);
    EXPECT_EQ(draft.updatedAt, "");
    const auto longTitle = boost::json::value{{"title", std::string(200, 'x')}};
    // A 200-character title is cut to 160, the same limit the validation test refuses at 161.
    EXPECT_EQ(normalizeReportDraft(&longTitle).title.size(), 160u);
    EXPECT_FALSE(reportDraftHasContent(normalizeReportDraft(&longTitle)));  // a title alone is no content
    // The cleaned draft counts as content through its fields other than the title.
    EXPECT_TRUE(reportDraftHasContent(draft));
}

}  // namespace
}  // namespace zarev::wb
