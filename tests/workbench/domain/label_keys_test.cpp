/*
 * Tests the label-key rules: how a value (bare address, prefixed address or free text) plus an
 * optional network becomes a store key, which scope a key carries, and how lookups fall back from
 * a scoped key to generic and legacy bare keys. It also covers how storing, deleting, importing
 * and reloading keep legacy entries consistent. Each test builds a LabelStore from an ordered list
 * with storeOf and reads it back with entriesOf, so every expected vector fixes entry order as
 * well as content. Every call gets the fixture's two NodeKeyMap members through maps(); only one
 * test puts anything in them.
 */
#include "workbench/domain/label_keys.h"

#include "workbench/core/state.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarev::wb {
namespace {

// Mixed-case EVM-form address; every expected key holds it as kEvmLower, the same characters in
// lower case.
const std::string kEvm = "0x52908400098527886E0F7030069857D2E4169EE7";
const std::string kEvmLower = "0x52908400098527886e0f7030069857d2e4169ee7";
// A second EVM-form address, already lower case, used where a label for one address must not match
// another.
const std::string kEvm2 = "0xde0b295669a9fd93d5f28d9ec85e40f4cb697bae";
// Two Tron-form addresses; unlike EVM and bech32 forms, their keys keep the original case.
const std::string kTron = "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t";
const std::string kTron2 = "TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7";
// One address per further form that import keys detect (bitcoin, solana, xrp); bare, they keep
// their case.
const std::string kBitcoin = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa";
// Bech32 form in upper case; its keys hold it lower-cased (kBech32Lower), including the "bitcoin:"
// import key.
const std::string kBech32 = "BC1QAR0SRRR7XFKVY5L643LYDNW9RE59GTZZWF5MDQ";
const std::string kBech32Lower = "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq";
const std::string kSolana = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
const std::string kXrp = "rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh";

using Entries = std::vector<std::pair<std::string, std::string>>;

// insert_or_assign keeps one entry per key, so a repeated key would keep only its last text; the
// expectations list entries in insertion order.
LabelStore storeOf(const Entries& entries) {
    LabelStore store;
    for (const auto& [key, text] : entries) store.insert_or_assign(key, text);
    return store;
}

// Copies entries in the store's iteration order, so comparing the vectors also checks where an
// entry sits.
Entries entriesOf(const LabelStore& store) {
    Entries entries;
    for (const auto& [key, text] : store) entries.emplace_back(key, text);
    return entries;
}

// gtest makes a new fixture for each TEST_F, so both maps start empty in every test.
struct LabelKeysTest : ::testing::Test {
    NodeKeyMap nodeChains;
    NodeKeyMap nodeNetworks;
    // Hands out pointers rather than copies, so entries a test adds to nodeNetworks after setup
    // are still seen by each later call.
    NodeMaps maps() const { return NodeMaps{&nodeChains, &nodeNetworks}; }
};

// Table of value and network to the lookup key and the import key. Traced examples: " EVM " is
// trimmed and means generic EVM; "Base" becomes "base:"; "xrpl" becomes the "xrp:" scope; a prefix
// written into the value ("base:", "TRX:") outranks the network argument; free text such as
// "BRIDGE:LiFi:Across" with a network is lower-cased and the network is ignored; a tab inside the
// value or after "evm:" yields no key.
TEST_F(LabelKeysTest, LabelKeyAndImportKeyOfEveryForm) {
    struct Case {
        std::string value;
        std::string_view network;
        std::string key;
        std::string importKey;  // differs only for a bare non-EVM address given no network
    };
    const Case cases[] = {
        // Generic EVM.
        {"EVM:" + kEvm, "", "evm:" + kEvmLower, "evm:" + kEvmLower},
        {"evm:" + kEvm, "base", "evm:" + kEvmLower, "evm:" + kEvmLower},
        {kEvm, " EVM ", "evm:" + kEvmLower, "evm:" + kEvmLower},
        // Network-scoped EVM; a composite id keeps its own network.
        {kEvm, "Base", "base:" + kEvmLower, "base:" + kEvmLower},
        {kEvm, "ethereum", "ethereum:" + kEvmLower, "ethereum:" + kEvmLower},
        {"base:" + kEvm, "evm", "base:" + kEvmLower, "base:" + kEvmLower},
        {"ethereum:base:" + kEvm, "", "base:" + kEvmLower, "base:" + kEvmLower},
        {kEvm, "tron", "tron:" + kEvmLower, "tron:" + kEvmLower},  // the network beats the address form
        // Legacy bare EVM stays bare, also on import.
        {kEvm, "", kEvmLower, kEvmLower},
        // Non-EVM chains.
        {" TRX:" + kTron, "", "tron:" + kTron, "tron:" + kTron},
        {kTron, "tron", "tron:" + kTron, "tron:" + kTron},
        {kTron, "", kTron, "tron:" + kTron},
        {kTron, "   ", kTron, "tron:" + kTron},  // a blank network is no network
        {kTron, "unknown", "unknown:" + kTron, "unknown:" + kTron},
        {kBech32, "", kBech32Lower, "bitcoin:" + kBech32Lower},
        {kSolana, "", kSolana, "solana:" + kSolana},
        {kXrp, "", kXrp, "xrp:" + kXrp},
        {"UNKNOWN:" + kEvm, "", "unknown:" + kEvmLower, "unknown:" + kEvmLower},
        // No recognised form.
        {"Hot Wallet 7", "", "Hot Wallet 7", "Hot Wallet 7"},
        {"Hot Wallet 7", "xrpl", "xrp:Hot Wallet 7", "xrp:Hot Wallet 7"},
        {"BRIDGE:LiFi:Across", "tron", "bridge:lifi:across", "bridge:lifi:across"},
        // No key.
        {"", "", "", ""},
        {"   ", "evm", "", ""},
        {"a\tb", "tron", "", ""},
        {"evm:a\tb", "", "", ""},  // no usable address after the generic prefix
    };
    // Both functions run on each row; streaming value and network names the failing row in the
    // test output.
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeLabelIdentity(maps(), c.value, c.network), c.key) << c.value << " / " << c.network;
        EXPECT_EQ(normalizeLabelImportIdentity(maps(), c.value, c.network), c.importKey)
            << c.value << " / " << c.network;
    }
}

// Puts "polygon" in nodeNetworks for the address. Generic and bare keys must ignore it, and an
// explicit network ("base") must outrank it.
TEST_F(LabelKeysTest, RecordedNetworkNeverTurnsAGenericOrBareKeyIntoAScopedOne) {
    // Recorded under the lower-cased address, the form the keys use.
    nodeNetworks.insert_or_assign(kEvmLower, "polygon");
    EXPECT_EQ(normalizeLabelIdentity(maps(), "evm:" + kEvm), "evm:" + kEvmLower);
    EXPECT_EQ(normalizeLabelIdentity(maps(), kEvm, "evm"), "evm:" + kEvmLower);
    EXPECT_EQ(normalizeLabelIdentity(maps(), kEvm), kEvmLower);
    EXPECT_EQ(getLabelIdentityScope(maps(), "evm:" + kEvm), "evm");
    // A composite id whose network part names no network is placed like a node id.
    EXPECT_EQ(normalizeLabelIdentity(maps(), "evm:evm:" + kEvm), "polygon:" + kEvmLower);
    EXPECT_EQ(normalizeLabelIdentity(maps(), kEvm, "base"), "base:" + kEvmLower);
}

// A key's scope is its network part, lower-cased. "btc" reads as "bitcoin", and a composite
// "ethereum:base:" takes its last part. Bare addresses, free-text keys and the empty string have
// no scope.
TEST_F(LabelKeysTest, ScopeOfAKey) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"evm:" + kEvm, "evm"},
        {"EVM:" + kEvm, "evm"},
        {"base:" + kEvm, "base"},
        {"ethereum:base:" + kEvm, "base"},
        {"tron:" + kTron, "tron"},
        {"btc:" + kBitcoin, "bitcoin"},
        {"unknown:" + kTron, "unknown"},
        {kEvm, ""},
        {kTron, ""},  // a legacy bare key has no scope, whatever its form
        {"bridge:lifi:across", ""},
        {"", ""},
    };
    for (const auto& [value, scope] : cases) EXPECT_EQ(getLabelIdentityScope(maps(), value), scope) << value;
}

// Lookup order the table pins down: for a given network, a network-scoped key beats a generic
// "evm:" key, which beats a legacy bare key. A scoped Tron key also beats a bare one when the
// query has no network. A network-scoped label is never found from another network, from a generic
// query or from a bare query.
TEST_F(LabelKeysTest, LookupAcrossScopedGenericAndLegacyKeys) {
    struct Case {
        Entries store;
        std::string value;
        std::string_view network;
        std::string_view expected;
    };
    const Case cases[] = {
        // A Tron label stored scoped is found scoped and bare.
        {{{"tron:" + kTron, "Exchange"}}, kTron, "", "Exchange"},
        {{{"tron:" + kTron, "Exchange"}}, kTron, "tron", "Exchange"},
        {{{"tron:" + kTron, "Exchange"}}, "TRON:" + kTron, "", "Exchange"},
        // A legacy bare Tron label is found scoped and bare.
        {{{kTron, "Legacy"}}, kTron, "tron", "Legacy"},
        {{{kTron, "Legacy"}}, kTron, "", "Legacy"},
        {{{kTron, "Legacy"}, {"tron:" + kTron, "Scoped"}}, kTron, "", "Scoped"},
        // A legacy bare EVM label applies to every network.
        {{{kEvmLower, "Legacy"}}, "base:" + kEvm, "", "Legacy"},
        {{{kEvmLower, "Legacy"}}, "ethereum:" + kEvm, "", "Legacy"},
        {{{kEvmLower, "Legacy"}}, kEvm, "polygon", "Legacy"},
        {{{kEvmLower, "Legacy"}}, "evm:" + kEvm, "", "Legacy"},
        // A generic EVM label applies to every network and to the bare address.
        {{{"evm:" + kEvmLower, "Generic"}}, kEvm, "arbitrum", "Generic"},
        {{{"evm:" + kEvmLower, "Generic"}}, "bsc:" + kEvm, "", "Generic"},
        {{{"evm:" + kEvmLower, "Generic"}}, kEvm, "", "Generic"},
        {{{"evm:" + kEvmLower, "Generic"}, {kEvmLower, "Legacy"}}, kEvm, "base", "Generic"},
        // A network-scoped label applies to that network only.
        {{{"base:" + kEvmLower, "On Base"}}, kEvm, "base", "On Base"},
        {{{"base:" + kEvmLower, "On Base"}}, kEvm, "ethereum", ""},
        {{{"base:" + kEvmLower, "On Base"}}, "evm:" + kEvm, "", ""},
        {{{"base:" + kEvmLower, "On Base"}}, kEvm, "", ""},
        {{{"base:" + kEvmLower, "On Base"}, {"evm:" + kEvmLower, "Generic"}}, kEvm, "base", "On Base"},
        // No EVM fallback for another address form; texts come back trimmed.
        {{{"evm:" + kTron, "Odd"}}, kTron, "", ""},
        {{{"tron:" + kTron, "  Padded  "}}, kTron, "", "Padded"},
        {{{kEvmLower, "Legacy"}}, "", "", ""},
        {{{kEvm2, "Other"}}, kEvm, "", ""},
    };
    // storeOf builds a fresh store per case, so no case sees another's entries.
    for (const auto& c : cases) {
        EXPECT_EQ(resolveLocalLabel(maps(), storeOf(c.store), c.value, c.network), c.expected)
            << c.value << " / " << c.network << " in store of " << c.store.size();
    }
}

// setLocalLabel writes under the key for value and network. It removes the bare twin of a new
// non-EVM scoped key when no scoped entry existed before, or when the bare text equals the new
// text. A bare entry with its own text beside an existing scoped entry stays. Bare EVM entries
// always stay, since they still serve other networks. Blank text deletes, and a value with no key
// changes nothing.
TEST_F(LabelKeysTest, StoringUnderAScopedKeyRetiresTheLegacyEntry) {
    struct Case {
        std::string_view what;
        Entries before;
        std::string value;
        std::string_view label;
        std::string_view network;
        Entries after;
    };
    const Case cases[] = {
        {"new scoped", {}, kTron, "Exchange", "tron", {{"tron:" + kTron, "Exchange"}}},
        {"legacy with the same text", {{kTron, "Exchange"}}, kTron, "Exchange", "tron", {{"tron:" + kTron, "Exchange"}}},
        {"legacy replaced by a new scoped key", {{kTron, "Old"}}, kTron, "New", "tron", {{"tron:" + kTron, "New"}}},
        {"legacy with its own text beside a scoped key",
         {{kTron, "Old"}, {"tron:" + kTron, "Scoped"}}, kTron, "New", "tron",
         {{kTron, "Old"}, {"tron:" + kTron, "New"}}},
        {"legacy matching the new text beside a scoped key",
         {{kTron, "New"}, {"tron:" + kTron, "Scoped"}}, kTron, "New", "tron", {{"tron:" + kTron, "New"}}},
        {"without a network the key stays bare", {}, kTron, "Exchange", "", {{kTron, "Exchange"}}},
        {"another address is untouched", {{kTron2, "Other"}}, kTron, "Exchange", "tron",
         {{kTron2, "Other"}, {"tron:" + kTron, "Exchange"}}},
        {"legacy EVM entries stay for the other networks", {{kEvmLower, "Legacy"}}, kEvm, "Legacy", "base",
         {{kEvmLower, "Legacy"}, {"base:" + kEvmLower, "Legacy"}}},
        {"generic EVM key", {{kEvmLower, "Legacy"}}, kEvm, "Mixer", "evm",
         {{kEvmLower, "Legacy"}, {"evm:" + kEvmLower, "Mixer"}}},
        {"an EVM address scoped to Tron keeps its bare entry", {{kEvmLower, "Legacy"}}, kEvm, "X", "tron",
         {{kEvmLower, "Legacy"}, {"tron:" + kEvmLower, "X"}}},
        {"text trimmed, place kept", {{"tron:" + kTron, "Old"}, {kTron2, "Other"}}, kTron, "  New  ", "tron",
         {{"tron:" + kTron, "New"}, {kTron2, "Other"}}},
        {"empty text deletes", {{"tron:" + kTron, "Old"}}, kTron, "   ", "tron", {}},
        {"empty text through a new scoped key clears the legacy entry", {{kTron, "Old"}}, kTron, "", "tron", {}},
        {"no key, no change", {{kTron, "Old"}}, "   ", "New", "tron", {{kTron, "Old"}}},
    };
    // Each case starts from its own store so deletions and rewrites don't carry over.
    for (const auto& c : cases) {
        LabelStore store = storeOf(c.before);
        setLocalLabel(maps(), store, c.value, c.label, c.network);
        EXPECT_EQ(entriesOf(store), c.after) << c.what;
    }
}

// Round trip: after the legacy entry is retired, the scoped key is still found by both a bare
// query and a prefixed one.
TEST_F(LabelKeysTest, SavedTronLabelIsFoundBareAndScoped) {
    LabelStore store = storeOf({{kTron, "Old name"}});
    setLocalLabel(maps(), store, kTron, "Exchange hot wallet", "tron");
    EXPECT_EQ(entriesOf(store), (Entries{{"tron:" + kTron, "Exchange hot wallet"}}));
    EXPECT_EQ(resolveLocalLabel(maps(), store, kTron), "Exchange hot wallet");
    EXPECT_EQ(resolveLocalLabel(maps(), store, "tron:" + kTron), "Exchange hot wallet");
}

// deleteLocalLabel normalizes the value the same way as lookup (trim, lower-case EVM, generic
// prefix) but removes only that exact key, with no fallback. The return value reports whether
// anything was removed. "base:" + kEvm therefore deletes nothing, even though a lookup with it
// would resolve the bare entry.
TEST_F(LabelKeysTest, DeleteRemovesTheExactKeyOnly) {
    const LabelStore initial = storeOf({
        {"tron:" + kTron, "Scoped"},
        {kEvmLower, "Legacy"},
        {"evm:" + kEvm2, "Generic"},
    });
    struct Case {
        std::string value;
        bool deleted;
        Entries after;
    };
    const Case cases[] = {
        {"tron:" + kTron, true, {{kEvmLower, "Legacy"}, {"evm:" + kEvm2, "Generic"}}},
        {" " + kEvm + " ", true, {{"tron:" + kTron, "Scoped"}, {"evm:" + kEvm2, "Generic"}}},
        {"EVM:" + kEvm2, true, {{"tron:" + kTron, "Scoped"}, {kEvmLower, "Legacy"}}},
        // A bare Tron address names the bare key, which is absent.
        {kTron, false, entriesOf(initial)},
        {"base:" + kEvm, false, entriesOf(initial)},
        {"", false, entriesOf(initial)},
    };
    for (const auto& c : cases) {
        // Copies initial so every case deletes from the same three entries.
        LabelStore store = initial;
        EXPECT_EQ(deleteLocalLabel(maps(), store, c.value), c.deleted) << c.value;
        EXPECT_EQ(entriesOf(store), c.after) << c.value;
    }
}

// Import path: each row is keyed with normalizeLabelImportIdentity and then stored with no
// network, so the key's own prefix decides its scope. The bare Tron row gains "tron:", while the
// bare EVM row stays bare and so serves every network.
TEST_F(LabelKeysTest, LabelBookRowsLandUnderTheirImportKeys) {
    State state;
    struct Row {
        std::string address;
        std::string_view network;
        std::string_view label;
    };
    const Row rows[] = {
        {kEvm, "ethereum", "Treasury"},
        {kEvm2, "evm", "Router"},
        {kTron, "", "Exchange"},
        {kEvm, "", "Legacy"},
    };
    for (const auto& row : rows) {
        const std::string key = normalizeLabelImportIdentity(nodeMapsOf(state), row.address, row.network);
        // Stored in state.csvLabels, which the analyst's state.labels never sees (checked at the
        // end).
        setLocalLabel(nodeMapsOf(state), state.csvLabels, key, row.label);
    }
    EXPECT_EQ(entriesOf(state.csvLabels), (Entries{
                                               {"ethereum:" + kEvmLower, "Treasury"},
                                               {"evm:" + kEvm2, "Router"},
                                               {"tron:" + kTron, "Exchange"},
                                               {kEvmLower, "Legacy"},
                                           }));
    EXPECT_EQ(resolveImportedLabelForAddress(state, "ethereum:" + kEvm), "Treasury");
    // "base:" has no scoped entry, so the bare EVM row answers. "optimism:" + kEvm2 falls back to
    // the generic "evm:" row.
    EXPECT_EQ(resolveImportedLabelForAddress(state, "base:" + kEvm), "Legacy");
    EXPECT_EQ(resolveImportedLabelForAddress(state, "optimism:" + kEvm2), "Router");
    EXPECT_EQ(resolveImportedLabelForAddress(state, kTron), "Exchange");
    // The analyst's store is a separate store.
    EXPECT_EQ(resolveLocalLabel(nodeMapsOf(state), state.labels, kTron), "");
}

// normalizeLabelMap re-derives each key, trims texts and drops entries whose key or text is empty.
// A later entry whose key collapses onto an earlier one takes its text but keeps the earlier
// place. A bare twin with the same text as its generic or Tron-scoped key is dropped. Remaining
// bare non-EVM addresses move to their detected scope and are appended after everything else, in
// their original order. An "unknown:" or network-scoped EVM key is not a twin.
TEST_F(LabelKeysTest, LoadedLabelMapIsReKeyedAndLegacyEntriesReconciled) {
    struct Case {
        std::string_view what;
        Entries raw;
        Entries expected;
    };
    const Case cases[] = {
        {"keys re-derived, texts trimmed",
         {{"TRX:" + kTron, " Exchange "}, {kEvm, "Legacy"}, {"EVM:" + kEvm2, "Router"}, {"Base:" + kEvm, "On Base"}},
         {{"tron:" + kTron, "Exchange"}, {kEvmLower, "Legacy"}, {"evm:" + kEvm2, "Router"}, {"base:" + kEvmLower, "On Base"}}},
        {"empty keys and texts dropped", {{"", "x"}, {"Hot Wallet", "   "}, {"a\tb", "y"}, {"Cold Wallet", "z"}},
         {{"Cold Wallet", "z"}}},
        {"a later entry for the same key wins in the first one's place",
         {{kEvm, "First"}, {"Hot Wallet", "h"}, {kEvmLower, "Second"}},
         {{kEvmLower, "Second"}, {"Hot Wallet", "h"}}},
        {"bare twin with the same text dropped, bare first", {{kTron, "A"}, {"tron:" + kTron, "A"}},
         {{"tron:" + kTron, "A"}}},
        {"bare twin with the same text dropped, scoped first", {{"tron:" + kTron, "A"}, {kTron, "A"}},
         {{"tron:" + kTron, "A"}}},
        {"bare twin with another text kept", {{kTron, "A"}, {"tron:" + kTron, "B"}},
         {{kTron, "A"}, {"tron:" + kTron, "B"}}},
        {"generic EVM twin", {{kEvmLower, "A"}, {"evm:" + kEvmLower, "A"}}, {{"evm:" + kEvmLower, "A"}}},
        {"a network-scoped EVM key is no twin", {{kEvmLower, "A"}, {"base:" + kEvmLower, "A"}},
         {{kEvmLower, "A"}, {"base:" + kEvmLower, "A"}}},
        {"bare non-EVM entries move to their scoped keys, after the rest",
         {{kTron, "T"}, {kBitcoin, "B"}, {kEvmLower, "E"}, {kSolana, "S"}, {kXrp, "X"}, {"Hot Wallet", "H"}},
         {{kEvmLower, "E"},
          {"Hot Wallet", "H"},
          {"tron:" + kTron, "T"},
          {"bitcoin:" + kBitcoin, "B"},
          {"solana:" + kSolana, "S"},
          {"xrp:" + kXrp, "X"}}},
        {"bare bech32 moves lower-cased", {{kBech32, "B"}}, {{"bitcoin:" + kBech32Lower, "B"}}},
        {"an unknown-scoped key is no twin", {{"unknown:" + kTron, "A"}, {kTron, "A"}},
         {{"unknown:" + kTron, "A"}, {"tron:" + kTron, "A"}}},
        {"legacy pair across two Tron addresses",
         {{kTron, "A"}, {kTron2, "B"}, {"tron:" + kTron2, "C"}},
         {{kTron2, "B"}, {"tron:" + kTron2, "C"}, {"tron:" + kTron, "A"}}},
    };
    // The second normalization checks idempotence: an already loaded store must come back entry
    // for entry, order included.
    for (const auto& c : cases) {
        const LabelStore normalized = normalizeLabelMap(maps(), storeOf(c.raw));
        EXPECT_EQ(entriesOf(normalized), c.expected) << c.what;
        // A loaded store loads again unchanged.
        EXPECT_EQ(entriesOf(normalizeLabelMap(maps(), normalized)), c.expected) << c.what;
    }
}

// Built from the cases where a bare entry moves or is dropped next to scoped, generic and
// network-scoped keys.
TEST_F(LabelKeysTest, LoadedLabelsResolveAsBeforeLoading) {
    // Reconciling the legacy entries of a canonically keyed store moves and
    // drops entries but never changes what an address resolves to.
    const LabelStore raw = storeOf({
        {kTron, "Legacy Tron"},
        {kEvmLower, "Legacy EVM"},
        {"evm:" + kEvm2, "Generic"},
        {"base:" + kEvm2, "On Base"},
        {kTron2, "Same"},
        {"tron:" + kTron2, "Same"},
    });
    const LabelStore loaded = normalizeLabelMap(maps(), raw);
    const std::pair<std::string, std::string_view> queries[] = {
        {kTron, ""}, {kTron, "tron"}, {kEvm, "base"}, {kEvm, ""}, {kEvm2, "base"},
        {kEvm2, "polygon"}, {kEvm2, ""}, {kTron2, ""}, {kTron2, "tron"},
    };
    // Compares results on the same store before and after loading, query by query, covering
    // scoped, generic, other-network and bare queries.
    for (const auto& [value, network] : queries) {
        EXPECT_EQ(resolveLocalLabel(maps(), loaded, value, network), resolveLocalLabel(maps(), raw, value, network))
            << value << " / " << network;
    }
}

}  // namespace
}  // namespace zarev::wb
