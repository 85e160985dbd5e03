/*
 * Exercises the functions that turn endpoint text into normalized node keys: bare addresses,
 * chain- or network-prefixed ids, bridge markers and free labels, each with an optional hint and
 * two shared maps of recorded chains and networks. The fixture owns the two NodeKeyMap members,
 * and maps() hands out a NodeMaps view of them, so an entry inserted partway through a test
 * changes every later lookup in that test. Further cases cover lookup aliases, explicit chain and
 * network queries, and write-once assignment into the maps. They also cover how a transaction's
 * fields pick its effective chain and endpoint ids, and the last test runs the same calls through
 * a State and a TransactionRecord.
 */
#include "workbench/domain/node_identity.h"

#include "workbench/core/state.h"
#include "workbench/core/transaction_record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {
namespace {

// The same address in mixed case and in lower case; expectations show EVM ids always hold the
// lowercase form, while tron, bitcoin and solana addresses keep their case.
const std::string kEvm = "0x52908400098527886E0F7030069857D2E4169EE7";
const std::string kEvmLower = "0x52908400098527886e0f7030069857d2e4169ee7";
// Two distinct tron-form addresses, used where both endpoints of a transaction must share one
// form.
const std::string kTron = "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t";
const std::string kTron2 = "TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7";
const std::string kBitcoin = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa";
const std::string kSolana = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";

// maps() returns pointers into this fixture, so a NodeMaps must not outlive the test, and inserts
// made after a view is built are still seen through it.
struct NodeMapsFixture : ::testing::Test {
    NodeKeyMap nodeChains;
    NodeKeyMap nodeNetworks;
    // NodeMaps is built from pointers to the two members, chains first and networks second.
    NodeMaps maps() const { return NodeMaps{&nodeChains, &nodeNetworks}; }
};

using NodeIdentityTest = NodeMapsFixture;

// Each row checks that the three bridge functions agree: isBridgeNodeIdentity is true exactly when
// the normalized id is non-empty. The marker is found anywhere and in any case, and the text
// around it is trimmed. An empty provider becomes "lifi" and a missing tool becomes "unknown". A
// provider with no usable character ("***") rejects the whole id, while "--relay--" under an empty
// provider still yields "lifi:relay". Tool text is lowercased, with spaces, runs of separators and
// extra colon parts collapsed to single hyphens. Underscores are kept, except a doubled one.
TEST(BridgeNodeTest, AnyTextContainingBridgeMarkerIsABridge) {
    struct Case {
        std::string_view input;
        std::string_view id;
        std::string_view label;
    };
    // Labels: known tools get a fixed label, an unknown tool under a known provider gets the
    // provider's label, and otherwise the tool is title-cased with known acronyms upper-cased,
    // e.g. "my oft adapter" -> "My OFT Adapter".
    const Case cases[] = {
        {"BRIDGE:LiFi:Stargate V2", "bridge:lifi:stargate-v2", "Stargate"},
        {"bridge:", "bridge:lifi:unknown", "LI.FI"},
        {"  via bridge:across  ", "bridge:across:unknown", "Across"},
        {"bridge:layerzero:some-new-tool", "bridge:layerzero:some-new-tool", "LayerZero"},
        {"bridge:lifi:some_new-tool", "bridge:lifi:some_new-tool", "Some New Tool"},
        {"bridge:lifi:circle cctp", "bridge:lifi:circle-cctp", "Circle CCTP"},
        {"bridge:lifi:mayan__swift", "bridge:lifi:mayan-swift", "Mayan Swift"},
        {"bridge:lifi:my oft adapter", "bridge:lifi:my-oft-adapter", "My OFT Adapter"},
        {"bridge:acme-bridge:x:y", "bridge:acme-bridge:x-y", "Acme Bridge"},
        {"bridge::--relay--", "bridge:lifi:relay", "Relay"},
        {"bridge:wanchain", "bridge:wanchain:unknown", "Wanchain"},
        {"bridge:De Bridge!:dln", "bridge:de-bridge:dln", "deBridge DLN"},
        {"bridge:***:x", "", ""},  // no usable provider
        {"bridges", "", ""},
        {"", "", ""},
    };
    // Streaming the input into each expectation names the failing row in the test output.
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeBridgeNodeIdentity(c.input), c.id) << c.input;
        EXPECT_EQ(isBridgeNodeIdentity(c.input), !c.id.empty()) << c.input;
        EXPECT_EQ(formatBridgeNodeDisplayLabel(c.input), c.label) << c.input;
    }
}

// The chain comes from a prefix, then the address form, then the hint. Aliases are folded: "btc"
// -> bitcoin, numeric "1" -> ethereum, "xrpl" -> xrp. A nested "ethereum:base:" keeps the inner
// network. A bare EVM address defaults to ethereum. Hints are trimmed and case-folded and beat the
// address form, but a composite or bridge id ignores them. Text with no chain and no hint stays as
// written. Blank text, or text containing a tab, gives "".
TEST_F(NodeIdentityTest, NormalizedIdsForEveryForm) {
    struct Case {
        std::string input;
        std::string_view hint;
        std::string expected;
    };
    const Case cases[] = {
        {kTron, "", "tron:" + kTron},
        {"btc:" + kBitcoin, "", "bitcoin:" + kBitcoin},
        {"base:" + kEvm, "", "base:" + kEvmLower},
        {"ethereum:base:" + kEvm, "", "base:" + kEvmLower},
        {"1:" + kEvm, "", "ethereum:" + kEvmLower},
        {"evm:" + kEvm, "", "evm:" + kEvmLower},
        {kEvm, "", "ethereum:" + kEvmLower},
        {kEvm, "evm", "evm:" + kEvmLower},
        {kEvm, "Polygon", "polygon:" + kEvmLower},
        {kEvm, "tron", "tron:" + kEvmLower},  // the hint beats the address form
        {kSolana, "", "solana:" + kSolana},
        {"Hot Wallet 7", "", "Hot Wallet 7"},  // no chain: the bare address
        {"Hot Wallet 7", "xrpl", "xrp:Hot Wallet 7"},
        {"Hot Wallet 7", " Unknown ", "unknown:Hot Wallet 7"},
        {"UNKNOWN:" + kEvm, "", "unknown:" + kEvmLower},
        {"tron:" + kTron, "evm", "tron:" + kTron},  // a composite id ignores the hint
        {"BRIDGE:LiFi:Across", "tron", "bridge:lifi:across"},
        {"   ", "", ""},
        {"a\tb", "", ""},
    };
    // The hint is a string_view and the input a std::string, so each row builds its key from the
    // constants above.
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeNodeIdentityKey(maps(), c.input, c.hint), c.expected) << c.input << " / " << c.hint;
    }
}

// A network recorded under the lowercase bare address places a bare EVM address and a generic
// "evm:" id; the generic "evm" hint does not count as naming a network, so the recorded entry
// still applies.
TEST_F(NodeIdentityTest, RecordedNetworkPlacesAnUnscopedEvmAddress) {
    nodeNetworks.insert_or_assign(kEvmLower, "base");
    EXPECT_EQ(normalizeNodeIdentityKey(maps(), kEvm), "base:" + kEvmLower);
    EXPECT_EQ(normalizeNodeIdentityKey(maps(), kEvm, "evm"), "base:" + kEvmLower);
    EXPECT_EQ(normalizeNodeIdentityKey(maps(), "evm:" + kEvm), "base:" + kEvmLower);
    // A network named by the hint or the id wins.
    EXPECT_EQ(normalizeNodeIdentityKey(maps(), kEvm, "arbitrum"), "arbitrum:" + kEvmLower);
    // An explicit network prefix is never replaced by the recorded one.
    EXPECT_EQ(normalizeNodeIdentityKey(maps(), "optimism:" + kEvm), "optimism:" + kEvmLower);
}

// buildNodeIdentityKey keeps only the address and places it by its form, so "base:" is lost and
// the default ethereum network applies; the endpoint helper keeps the stated network.
TEST_F(NodeIdentityTest, BuildFromAnAddressReScopesACompositeInput) {
    // The address of a composite id is taken out and placed by its own form.
    EXPECT_EQ(buildNodeIdentityKey(maps(), "base:" + kEvm), "ethereum:" + kEvmLower);
    EXPECT_EQ(getTransactionEndpointNodeId(maps(), "base:" + kEvm), "base:" + kEvmLower);
}

// splitNodeIdentity yields something testable as a boolean, with chain, networkKey, address() and
// the normalized id; a nested prefix reports chain "evm" with the inner network.
TEST_F(NodeIdentityTest, SplitGivesTheParts) {
    const auto scoped = splitNodeIdentity(maps(), "ethereum:base:" + kEvm);
    ASSERT_TRUE(scoped);
    EXPECT_EQ(scoped->chain, "evm");
    EXPECT_EQ(scoped->networkKey, "base");
    EXPECT_EQ(scoped->address(), kEvmLower);
    EXPECT_EQ(scoped->id, "base:" + kEvmLower);

    // A generic EVM id reports networkKey "evm" while nothing is recorded for it.
    const auto generic = splitNodeIdentity(maps(), "evm:" + kEvm);
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->networkKey, "evm");

    // The first lookup uses the raw id exactly as written, mixed case included. Erasing it makes
    // the next call fall through to the lowercase bare-address entry, which also rewrites the id.
    nodeNetworks.insert_or_assign("evm:" + kEvm, "bsc");  // under the raw id as written
    EXPECT_EQ(splitNodeIdentity(maps(), "evm:" + kEvm)->networkKey, "bsc");
    nodeNetworks.erase("evm:" + kEvm);
    nodeNetworks.insert_or_assign(kEvmLower, "polygon");
    EXPECT_EQ(splitNodeIdentity(maps(), "evm:" + kEvm)->id, "polygon:" + kEvmLower);

    // Leading spaces are trimmed and the "trx" alias resolves to tron for both chain and network.
    const auto tron = splitNodeIdentity(maps(), " trx:" + kTron);
    ASSERT_TRUE(tron);
    EXPECT_EQ(tron->chain, "tron");
    EXPECT_EQ(tron->networkKey, "tron");
    EXPECT_EQ(tron->id, "tron:" + kTron);

    // An "unknown:" prefix splits with an empty chain and keeps the address text as is.
    const auto unknown = splitNodeIdentity(maps(), "unknown:abc");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->chain, "");
    EXPECT_EQ(unknown->networkKey, "unknown");
    EXPECT_EQ(unknown->address(), "abc");

    // No split for a bare address, a prefix with an empty address, a bridge id, or a network
    // prefix the code does not recognise ("avalanche").
    EXPECT_FALSE(splitNodeIdentity(maps(), kTron));
    EXPECT_FALSE(splitNodeIdentity(maps(), "tron:"));
    EXPECT_FALSE(splitNodeIdentity(maps(), "bridge:lifi:across"));
    EXPECT_FALSE(splitNodeIdentity(maps(), "avalanche:" + kEvm));
}

// True only for the exact lowercase word "coinbase", after trimming. It needs either a bitcoin
// hint, matched case-insensitively ("BTC"), or a bitcoin or btc prefix, which beats any hint.
// Capitalised text, empty text, a missing hint, another chain's hint and a tron prefix all give
// false.
TEST(CoinbaseTest, CoinbaseIsTheBitcoinPseudoAddress) {
    struct Case {
        std::string_view value;
        std::string_view hint;
        bool expected;
    };
    const Case cases[] = {
        {"coinbase", "bitcoin", true}, {" coinbase ", "BTC", true}, {"bitcoin:coinbase", "", true},
        {"btc:coinbase", "evm", true}, {"coinbase", "", false},     {"tron:coinbase", "", false},
        {"Coinbase", "bitcoin", false}, {"", "bitcoin", false},     {"coinbase", "ethereum", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isBitcoinCoinbaseIdentity(c.value, c.hint), c.expected) << c.value << " / " << c.hint;
    }
}

// The order is the normalized id, then the generic "evm:" id for a network-scoped EVM id, then the
// caller's trimmed text when it differs. Repeats are left out, so an already normalized id yields
// one entry and blank text yields none.
TEST_F(NodeIdentityTest, AliasesLeadFromTheIdToTheGenericEvmIdAndTheCallersText) {
    using List = std::vector<std::string>;
    EXPECT_EQ(getNodeIdentityAliases(maps(), " base:" + kEvm),
              (List{"base:" + kEvmLower, "evm:" + kEvmLower, "base:" + kEvm}));
    EXPECT_EQ(getNodeIdentityAliases(maps(), "evm:" + kEvmLower), (List{"evm:" + kEvmLower}));
    EXPECT_EQ(getNodeIdentityAliases(maps(), kTron), (List{"tron:" + kTron, kTron}));
    EXPECT_EQ(getNodeIdentityAliases(maps(), "tron:" + kTron), (List{"tron:" + kTron}));
    EXPECT_EQ(getNodeIdentityAliases(maps(), "Hot Wallet"), (List{"Hot Wallet"}));
    EXPECT_EQ(getNodeIdentityAliases(maps(), "  "), List{});
}

// The returned pointer refers into the searched map, or is nullptr. A generic "evm:" entry is
// reached from any network-scoped id through its alias, but a "base:" entry is never reached from
// the generic id or from another network.
TEST_F(NodeIdentityTest, GenericEvmEntryAppliesToEveryNetworkButNotTheOtherWay) {
    NodeKeyMap labels;
    labels.insert_or_assign("evm:" + kEvmLower, "Treasury");
    const std::string* onBase = findByNodeIdentityAliases(labels, maps(), "base:" + kEvm);
    ASSERT_NE(onBase, nullptr);
    EXPECT_EQ(*onBase, "Treasury");

    NodeKeyMap scoped;
    scoped.insert_or_assign("base:" + kEvmLower, "Router");
    EXPECT_EQ(findByNodeIdentityAliases(scoped, maps(), "evm:" + kEvmLower), nullptr);
    EXPECT_EQ(findByNodeIdentityAliases(scoped, maps(), "polygon:" + kEvmLower), nullptr);
}

// The chain comes from a prefix or from the address form. "unknown:" and bridge ids give "". A
// free label gives "" until nodeChains holds an entry for it, and the lookup trims the input
// before matching.
TEST_F(NodeIdentityTest, ExplicitChainOfEachForm) {
    EXPECT_EQ(getExplicitNodeChain(maps(), "base:" + kEvm), "evm");
    EXPECT_EQ(getExplicitNodeChain(maps(), kTron), "tron");
    EXPECT_EQ(getExplicitNodeChain(maps(), "unknown:" + kTron), "");
    EXPECT_EQ(getExplicitNodeChain(maps(), "bridge:lifi:across"), "");
    EXPECT_EQ(getExplicitNodeChain(maps(), "Hot Wallet"), "");
    nodeChains.insert_or_assign("Hot Wallet", "xrp");
    EXPECT_EQ(getExplicitNodeChain(maps(), " Hot Wallet "), "xrp");
}

// The network comes from a prefix, the address form or a hint: generic EVM defaults to ethereum,
// "sol" becomes solana, and a label with no hint, a bridge id or empty text gives "".
TEST_F(NodeIdentityTest, ExplicitNetworkPrefersTheRecordedEntry) {
    EXPECT_EQ(getExplicitNodeNetwork(maps(), "base:" + kEvm), "base");
    EXPECT_EQ(getExplicitNodeNetwork(maps(), "evm:" + kEvm), "ethereum");
    EXPECT_EQ(getExplicitNodeNetwork(maps(), kTron), "tron");
    EXPECT_EQ(getExplicitNodeNetwork(maps(), "Hot Wallet"), "");
    EXPECT_EQ(getExplicitNodeNetwork(maps(), "Hot Wallet", "sol"), "solana");
    EXPECT_EQ(getExplicitNodeNetwork(maps(), "bridge:lifi:across"), "");
    EXPECT_EQ(getExplicitNodeNetwork(maps(), ""), "");

    // A generic entry applies to the network-scoped id ...
    nodeNetworks.insert_or_assign("evm:" + kEvmLower, "polygon");
    EXPECT_EQ(getExplicitNodeNetwork(maps(), "evm:" + kEvm), "polygon");
    EXPECT_EQ(getExplicitNodeNetwork(maps(), "base:" + kEvm), "polygon");
    // A recorded chain gives its network.
    nodeChains.insert_or_assign("Hot Wallet", "bitcoin");
    EXPECT_EQ(getExplicitNodeNetwork(maps(), "Hot Wallet"), "bitcoin");
}

// assignNodeChainIfMissing only adds entries. For a tron-form bare address it writes under the
// bare text only, since the "tron:" id states its chain itself.
TEST_F(NodeIdentityTest, AssigningAChainNeverOverwrites) {
    assignNodeChainIfMissing(nodeChains, nodeNetworks, kTron, "tron");
    EXPECT_EQ(*nodeChains.get(kTron), "tron");
    EXPECT_EQ(nodeChains.get("tron:" + kTron), nullptr);  // the id states its chain itself

    // An "unknown:" id writes under both the id and its bare label. The second call finds the
    // entry present, so "xrp" stays.
    assignNodeChainIfMissing(nodeChains, nodeNetworks, "unknown:Desk 4", "xrp");
    assignNodeChainIfMissing(nodeChains, nodeNetworks, "unknown:Desk 4", "solana");
    EXPECT_EQ(*nodeChains.get("unknown:Desk 4"), "xrp");
    EXPECT_EQ(*nodeChains.get("Desk 4"), "xrp");

    // An existing entry is never overwritten by a different chain.
    nodeChains.insert_or_assign("Desk 9", "bitcoin");
    assignNodeChainIfMissing(nodeChains, nodeNetworks, "Desk 9", "tron");
    EXPECT_EQ(*nodeChains.get("Desk 9"), "bitcoin");

    // Counting entries shows that none of the three calls below adds anything: the bridge id, the
    // kTron2 and "avalanche" pair, and blank text.
    const auto before = nodeChains.size();
    assignNodeChainIfMissing(nodeChains, nodeNetworks, "bridge:lifi:across", "evm");
    assignNodeChainIfMissing(nodeChains, nodeNetworks, kTron2, "avalanche");
    assignNodeChainIfMissing(nodeChains, nodeNetworks, "  ", "tron");
    EXPECT_EQ(nodeChains.size(), before);
}

// A network-scoped id writes only under the normalized id, never under the bare address, which
// could belong to several networks.
TEST_F(NodeIdentityTest, AssigningANetworkWritesTheBareAddressOnlyWhereItIsUnambiguous) {
    assignNodeNetworkIfMissing(nodeChains, nodeNetworks, "base:" + kEvm, "base");
    EXPECT_EQ(*nodeNetworks.get("base:" + kEvmLower), "base");
    EXPECT_EQ(nodeNetworks.get(kEvmLower), nullptr);

    // The "trx" alias is stored as "tron", under both the composite id and the bare address.
    assignNodeNetworkIfMissing(nodeChains, nodeNetworks, kTron, "trx");
    EXPECT_EQ(*nodeNetworks.get("tron:" + kTron), "tron");
    EXPECT_EQ(*nodeNetworks.get(kTron), "tron");

    // Given the chain hint "evm", the generic id and the lowercase bare address both receive the
    // network.
    assignNodeNetworkIfMissing(nodeChains, nodeNetworks, kEvm, "polygon", "evm");
    EXPECT_EQ(*nodeNetworks.get("evm:" + kEvmLower), "polygon");
    EXPECT_EQ(*nodeNetworks.get(kEvmLower), "polygon");

    // The existing "base" entry stays when "bsc" is offered later.
    assignNodeNetworkIfMissing(nodeChains, nodeNetworks, "base:" + kEvm, "bsc");
    EXPECT_EQ(*nodeNetworks.get("base:" + kEvmLower), "base");

    const auto before = nodeNetworks.size();
    assignNodeNetworkIfMissing(nodeChains, nodeNetworks, kTron2, "avalanche");
    assignNodeNetworkIfMissing(nodeChains, nodeNetworks, "bridge:lifi:across", "ethereum");
    EXPECT_EQ(nodeNetworks.size(), before);
}

// When both endpoint addresses share one form, that form's chain beats the stated chainCode; once
// they disagree, inferTransactionEndpointChain gives "" and the stated chain stays.
TEST_F(NodeIdentityTest, EffectiveChainFollowsTheEndpointFormsWhenTheyAgree) {
    TransactionChainFields tx;
    tx.chainCode = "evm";
    tx.fromAddress = kTron;
    tx.toAddress = kTron2;
    EXPECT_EQ(inferTransactionEndpointChain(tx), "tron");
    EXPECT_EQ(getTransactionEffectiveChainCode(tx), "tron");

    tx.toAddress = kEvm;  // the endpoints disagree
    EXPECT_EQ(inferTransactionEndpointChain(tx), "");
    EXPECT_EQ(getTransactionEffectiveChainCode(tx), "evm");

    // A free chain label is mapped to its chain code, yet a given fallback is returned in its
    // place, as the "xrp" case shows.
    TransactionChainFields labelled;
    labelled.chain = "Avalanche C-Chain";
    labelled.from = "Desk A";
    labelled.to = "Desk B";
    EXPECT_EQ(getTransactionEffectiveChainCode(labelled), "evm");
    EXPECT_EQ(getTransactionEffectiveChainCode(labelled, "xrp"), "xrp");

    // One endpoint id with a tron prefix decides the chain even against the "bitcoin" fallback,
    // and a transaction with no fields yields "".
    const std::string tronId = "tron:" + kTron;
    TransactionChainFields nodeIds;
    nodeIds.fromNodeId = tronId;
    nodeIds.toNodeId = "Desk B";
    EXPECT_EQ(getTransactionEffectiveChainCode(nodeIds, "bitcoin"), "tron");
    EXPECT_EQ(getTransactionEffectiveChainCode(TransactionChainFields{}), "");
}

// The hint is taken from networkKey first. The from id comes from the address, lowercased and
// scoped. The label endpoint is scoped too, giving "base:Desk B".
TEST_F(NodeIdentityTest, EndpointIdsUseTheTransactionsNetwork) {
    TransactionChainFields tx;
    tx.chainCode = "evm";
    tx.networkKey = "base";
    tx.from = kEvm;
    tx.to = "Desk B";
    EXPECT_EQ(getTransactionNodeIdentityHint(tx), "base");
    EXPECT_EQ(getTxFromNodeId(maps(), tx), "base:" + kEvmLower);
    EXPECT_EQ(getTxToNodeId(maps(), tx), "base:Desk B");

    // With no network key, a chain that maps to evm but names no known network gives the default
    // "ethereum" hint.
    tx.networkKey = "";
    tx.chain = "AVAX";  // an EVM chain outside the known networks
    EXPECT_EQ(getTransactionNodeIdentityHint(tx), "ethereum");

    // fromNodeId is preferred over the from text, and the hint taken from the tron id also places
    // the bare to address.
    const std::string tronId = "tron:" + kTron;
    TransactionChainFields tron;
    tron.fromNodeId = tronId;
    tron.from = "ignored";
    tron.to = kTron2;
    EXPECT_EQ(getTransactionNodeIdentityHint(tron), "tron");
    EXPECT_EQ(getTxFromNodeId(maps(), tron), "tron:" + kTron);
    EXPECT_EQ(getTxToNodeId(maps(), tron), "tron:" + kTron2);
    const auto both = getTxEndpointNodeIds(maps(), tron);
    EXPECT_EQ(both.from, "tron:" + kTron);
    EXPECT_EQ(both.to, "tron:" + kTron2);

    // An unrecognised network name is passed through as the hint but places nothing, so the label
    // stays bare.
    TransactionChainFields unknownChain;
    unknownChain.network = "Fantom";
    unknownChain.from = "Desk A";
    EXPECT_EQ(getTransactionNodeIdentityHint(unknownChain), "Fantom");
    EXPECT_EQ(getTxFromNodeId(maps(), unknownChain), "Desk A");
}

// nodeMapsOf(state) gives a NodeMaps over the State's own two maps, so entries written to state
// show up in lookups.
TEST(NodeIdentityStateTest, TransactionRecordEndpointsReadTheStatesNetworkMap) {
    State state;
    state.nodeNetworks.insert_or_assign(kEvmLower, "polygon");
    TransactionRecord tx;
    tx.chainCode = "evm";
    tx.fromAddress = kEvmLower;
    tx.from = tx.fromNodeId = "evm:" + kEvmLower;
    tx.toAddress = kTron;
    tx.to = tx.toNodeId = kTron;
    // The endpoint forms disagree, so the stated chain stays.
    EXPECT_EQ(getTransactionEffectiveChainCode(tx), "evm");
    // The generic from id is rescoped by the network recorded for its bare address. The tron-form
    // to address takes the transaction's ethereum network because the effective chain stayed
    // "evm".
    const auto ids = getTxEndpointNodeIds(nodeMapsOf(state), tx);
    EXPECT_EQ(ids.from, "polygon:" + kEvmLower);
    EXPECT_EQ(ids.to, "ethereum:" + kTron);  // the transaction's network places the other endpoint

    // Assigning through the scoped id writes under the bare address, yet getExplicitNodeChain
    // still reads the address form first and answers "tron".
    assignNodeChainIfMissing(state.nodeChains, state.nodeNetworks, ids.to, "evm");
    EXPECT_EQ(getExplicitNodeChain(nodeMapsOf(state), kTron), "tron");  // the form still decides
    EXPECT_EQ(*state.nodeChains.get(kTron), "evm");
}

}  // namespace
}  // namespace zarev::wb
