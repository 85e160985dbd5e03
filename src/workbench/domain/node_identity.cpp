/*
 * Turns addresses, composite ids and bridge texts into canonical node-id strings, and derives the
 * chain and network of graph nodes and transaction endpoints. Public functions go through
 * resolveNode, splitNode or buildNode, which sort a text into a NodeForm and build its id with
 * makeNode. A bridge text is recognised before every other form. An EVM address takes its network
 * from a hint, then from the nodeNetworks map, then from a default, which is why id building reads
 * the NodeMaps pointers. The transaction helpers pick a hint from the record's fields and send
 * endpoint texts through the same resolution, and the assign functions write to the two maps only
 * with try_emplace, so existing entries stay.
 */
#include "workbench/domain/node_identity.h"

#include "common/text.h"
#include "workbench/core/state.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/text_rules.h"

#include <algorithm>
#include <iterator>

namespace zarev::wb {

namespace {

// Whether "bridge:" occurs in any letter case. ASCII folding finds exactly the
// texts whose lower case contains it.
bool hasBridgeMarker(std::string_view value) {
    // The marker has seven characters, so the first colon that can end it is at index 6, and the
    // search starts there.
    constexpr std::string_view marker = "bridge:";
    // Each colon is tested as the end of the marker by comparing the six characters before it,
    // folded to lower case; e.g. in "My Bridge:x" the colon is at 9, so characters 3 to 8
    // ("Bridge") are compared.
    for (std::size_t at = value.find(':', marker.size() - 1); at != std::string_view::npos;
         at = value.find(':', at + 1)) {
        std::size_t k = 0;
        const std::size_t start = at + 1 - marker.size();
        // Stops at six matched letters because the colon itself is already known to match.
        while (k + 1 < marker.size()) {
            char c = value[start + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (c != marker[k]) break;
            ++k;
        }
        // A mismatch leaves k below six, and the next colon is tried.
        if (k + 1 == marker.size()) return true;
    }
    return false;
}

// Upper-case letters are not allowed here, so they count as other characters.
bool isAllowedBridgeChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// Runs of characters outside a-z 0-9 _ - become "-", runs of two or more
// "-"/"_" one "-", and outer "-" go.
std::string cleanBridgePart(std::string_view part) {
    // First pass: allowed characters are copied, and each run of other characters becomes one \x01
    // sentinel that the second pass reads as "-".
    std::string dashed;
    dashed.reserve(part.size());
    for (char c : part) {
        if (isAllowedBridgeChar(c)) {
            dashed.push_back(c);
        } else if (dashed.empty() || dashed.back() != '\x01') {
            dashed.push_back('\x01');  // one run of other characters
        }
    }
    std::string out;
    out.reserve(dashed.size());
    // Second pass: a run of two or more separators (sentinel, "-", "_") becomes one "-", while a
    // single "_" or "-" stays as it is; e.g. "a__b" gives "a-b", "a_b" stays "a_b" and "a b" gives
    // "a-b".
    for (std::size_t i = 0; i < dashed.size();) {
        const char c = dashed[i] == '\x01' ? '-' : dashed[i];
        if (c != '-' && c != '_') {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < dashed.size() && (dashed[end] == '\x01' || dashed[end] == '-' || dashed[end] == '_')) ++end;
        out.push_back(end - i >= 2 ? '-' : c);
        i = end;
    }
    // Only outer dashes are trimmed, so a lone leading or trailing "_" survives; a part made only
    // of dashes and other characters returns empty.
    const std::size_t begin = out.find_first_not_of('-');
    if (begin == std::string::npos) return {};
    const std::size_t last = out.find_last_not_of('-');
    return out.substr(begin, last - begin + 1);
}

// Lower case with every run of characters other than a-z 0-9 as one "-",
// outer "-" removed.
std::string bridgeDisplayKey(std::string_view part) {
    // Unlike cleanBridgePart, "_" is a separator here, so "new_tool" and "new-tool" give the same
    // key "new-tool"; leading separators vanish because a dash is added only after some output.
    std::string out;
    for (char c : part) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
        } else if (!out.empty() && out.back() != '-') {
            out.push_back('-');
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

template <std::size_t N>
std::string_view findLabel(const DisplayLabelEntry (&table)[N], std::string_view key) {
    // Linear scan of a fixed table; an empty result means no entry, and callers then fall back to
    // humanizeBridgeKey.
    for (const auto& entry : table) {
        if (entry.key == key) return entry.label;
    }
    return {};
}

// "some-new_tool" -> "Some New Tool"; cctp, dln and oft in capitals.
std::string humanizeBridgeKey(std::string_view key) {
    std::string out;
    std::size_t i = 0;
    // Words are split on "-", "_" and space. Each word gets an upper-case first letter and a
    // lower-case rest, except the three listed words, which are upper-cased whole; e.g. "cctp-new"
    // gives "CCTP New".
    while (i < key.size()) {
        while (i < key.size() && (key[i] == '-' || key[i] == '_' || key[i] == ' ')) ++i;
        std::size_t end = i;
        while (end < key.size() && key[end] != '-' && key[end] != '_' && key[end] != ' ') ++end;
        // end equals i only when trailing separators were skipped to the end of the key.
        if (end == i) break;
        const std::string_view word = key.substr(i, end - i);
        if (!out.empty()) out.push_back(' ');
        const bool capitals = word == "cctp" || word == "dln" || word == "oft";
        for (std::size_t k = 0; k < word.size(); ++k) {
            char c = word[k];
            if (capitals || k == 0) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            } else if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c + 32);
            }
            out.push_back(c);
        }
        i = end;
    }
    return out;
}

bool isOtherChain(std::string_view chain) {
    // For these chains the network key is the chain code itself, and a network may be stored under
    // the bare address.
    return chain == "tron" || chain == "xrp" || chain == "bitcoin" || chain == "solana";
}

std::string_view chainOfForm(std::string_view address) { return normalizeNodeChain(detectAddressChain(address)); }

std::string_view evmHintValue(std::string_view hint) {
    // The word "evm" in any case is kept as the generic marker; callers treat an empty result as
    // no network named.
    if (equalsLowerWord(trimJsWhitespace(hint), "evm")) return "evm";
    return normalizeEvmNetwork(hint);
}

// The network of an EVM address: the hint's network, else the one recorded
// under the raw id or the address, else "evm" for an "evm" hint and the
// default network otherwise.
std::string_view resolveEvmNetwork(const NodeMaps& maps, std::string_view hint, std::string_view address,
                                   std::string_view rawId) {
    // A specific network in the hint wins outright. An "evm" hint only chooses the fallback, so a
    // network stored in the map still beats it.
    const std::string_view hinted = evmHintValue(hint);
    if (!hinted.empty() && hinted != "evm") return hinted;
    if (maps.nodeNetworks != nullptr) {
        // The raw id is tried before the address, so a network stored under the exact composite
        // text wins over one stored under the bare address; stored "evm" values are passed over
        // like hints.
        for (const std::string_view key : {rawId, address}) {
            if (key.empty()) continue;
            if (const std::string* stored = maps.nodeNetworks->get(key)) {
                const std::string_view network = evmHintValue(*stored);
                if (!network.empty() && network != "evm") return network;
            }
        }
    }
    // Nothing specific found: an "evm" hint keeps the generic form, any other hint gets the
    // default network.
    return hinted == "evm" ? "evm" : getDefaultEvmNetworkKey();
}

// None: no id can be derived; Bridge: a bridge id; Composite: chain or network prefix plus
// address; Unknown: "unknown:" prefix; Bare: the address alone because no chain was found.
enum class NodeForm { None, Bridge, Composite, Unknown, Bare };

struct ResolvedNode {
    NodeForm form = NodeForm::None;
    NodeIdentityParts parts;  // id and address for every form but None
};

// An empty network gives the address alone with offset 0. Otherwise the id is "network:address"
// with the offset past the colon; e.g. "base" and "0xab" give "base:0xab" with offset 5, so
// address() returns "0xab".
ResolvedNode makeNode(NodeForm form, std::string_view chain, std::string_view network, std::string_view address) {
    ResolvedNode node;
    node.form = form;
    node.parts.chain = chain;
    node.parts.networkKey = network;
    if (network.empty()) {
        node.parts.id.assign(address);
        return node;
    }
    node.parts.id.reserve(network.size() + 1 + address.size());
    node.parts.id.append(network).append(1, ':').append(address);
    node.parts.addressOffset = network.size() + 1;
    return node;
}

// Only id is set, so chain and network stay empty and address() returns the whole id; the
// functions here check for Bridge before they use the address.
ResolvedNode bridgeNode(std::string id) {
    ResolvedNode node;
    node.form = NodeForm::Bridge;
    node.parts.id = std::move(id);
    return node;
}

// Yields a node only for a text that splitCompositeParts accepts and whose address part normalizes
// to something non-empty; for EVM the whole trimmed text is passed as the raw id.
ResolvedNode splitNode(const NodeMaps& maps, std::string_view value) {
    const auto composite = splitCompositeParts(value);
    if (!composite) return {};
    std::string buffer;
    // address is used only while buffer is alive; makeNode copies it into id.
    const std::string_view address = normalizeAddress(composite->address, buffer);
    if (address.empty()) return {};
    if (composite->unknown) return makeNode(NodeForm::Unknown, {}, "unknown", address);
    if (composite->chain != "evm") return makeNode(NodeForm::Composite, composite->chain, composite->chain, address);
    const std::string_view network = resolveEvmNetwork(maps, composite->hint, address, trimJsWhitespace(value));
    return makeNode(NodeForm::Composite, "evm", network, address);
}

ResolvedNode buildNode(const NodeMaps& maps, std::string_view value, std::string_view hint) {
    // The bridge test is repeated here because buildNodeIdentityKey and getExplicitNodeChain call
    // buildNode directly.
    if (std::string bridge = normalizeBridgeNodeIdentity(value); !bridge.empty()) return bridgeNode(std::move(bridge));
    std::string buffer;
    const std::string_view address = normalizeAddress(value, buffer);
    if (address.empty()) return {};
    // An "unknown" hint forces the unknown form whatever the address looks like.
    if (equalsLowerWord(trimJsWhitespace(hint), "unknown")) return makeNode(NodeForm::Unknown, {}, "unknown", address);
    // A chain named by the hint beats the address shape; with neither, the id is the bare address.
    std::string_view chain = normalizeNodeChain(hint);
    if (chain.empty()) chain = chainOfForm(address);
    if (chain.empty()) return makeNode(NodeForm::Bare, {}, {}, address);
    if (chain != "evm") return makeNode(NodeForm::Composite, chain, chain, address);
    // No raw id is given here, so only the address is looked up in nodeNetworks.
    return makeNode(NodeForm::Composite, "evm", resolveEvmNetwork(maps, hint, address, {}), address);
}

ResolvedNode resolveNode(const NodeMaps& maps, std::string_view value, std::string_view hint) {
    // Order matters: a bridge text beats a composite split, and a composite id keeps its own
    // prefix, so the caller's hint reaches only texts that do not split.
    if (std::string bridge = normalizeBridgeNodeIdentity(value); !bridge.empty()) return bridgeNode(std::move(bridge));
    if (ResolvedNode split = splitNode(maps, value); split.form != NodeForm::None) return split;
    return buildNode(maps, value, hint);
}

std::string_view lookupChain(const NodeMaps& maps, std::string_view key) {
    // A missing map, an empty key or a missing entry gives empty.
    if (maps.nodeChains == nullptr || key.empty()) return {};
    const std::string* stored = maps.nodeChains->get(key);
    return stored != nullptr ? normalizeNodeChain(*stored) : std::string_view();
}

}  // namespace

std::string normalizeBridgeNodeIdentity(std::string_view value) {
    // The marker test is a cheap filter before the lowered copy is built.
    if (!hasBridgeMarker(value)) return {};
    const MatchText lowered(trimJsWhitespace(value));
    const std::string_view text = lowered.view();
    constexpr std::string_view marker = "bridge:";
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos) return {};
    // Text before the marker is ignored. The provider runs up to the next colon and the tool is
    // everything after it, so further colons end up in the tool as "-"; e.g. "x Bridge::a:b" gives
    // provider "lifi" (empty piece) and tool "a-b".
    const std::string_view rest = text.substr(at + marker.size());
    const std::size_t colon = rest.find(':');
    std::string_view providerPiece = rest.substr(0, colon);
    const std::string_view toolPiece = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (providerPiece.empty()) providerPiece = "lifi";
    const std::string provider = cleanBridgePart(providerPiece);
    // A provider that cleans to empty rejects the whole text, but an empty tool becomes "unknown";
    // e.g. "bridge:abc" gives "bridge:abc:unknown".
    if (provider.empty()) return {};
    std::string tool = cleanBridgePart(toolPiece);
    if (tool.empty()) tool = "unknown";
    std::string id;
    id.reserve(marker.size() + provider.size() + 1 + tool.size());
    id.append(marker).append(provider).append(1, ':').append(tool);
    return id;
}

// Builds the full normalized id only to test it for emptiness.
bool isBridgeNodeIdentity(std::string_view value) { return !normalizeBridgeNodeIdentity(value).empty(); }

std::string formatBridgeNodeDisplayLabel(std::string_view value) {
    const std::string id = normalizeBridgeNodeIdentity(value);
    if (id.empty()) return {};
    // 7 skips "bridge:". The id always has a colon after the provider, so colon is found here.
    const std::string_view body = std::string_view(id).substr(7);
    const std::size_t colon = body.find(':');
    const std::string providerKey = bridgeDisplayKey(body.substr(0, colon));
    const std::string toolKey = bridgeDisplayKey(body.substr(colon + 1));
    std::string providerLabel(findLabel(BRIDGE_NODE_PROVIDER_DISPLAY_LABELS, providerKey));
    if (providerLabel.empty()) providerLabel = humanizeBridgeKey(providerKey);
    // Label order: no tool or "unknown" gives the provider label; a tool in the tool table gives
    // its label; an unlisted tool under a provider other than "lifi" gives the provider label;
    // only under "lifi" is it humanized. E.g. "bridge:lifi:new_tool" gives "New Tool",
    // "bridge:abc:new_tool" gives "Abc".
    if (toolKey.empty() || toolKey == "unknown") return providerLabel.empty() ? std::string("Bridge") : providerLabel;
    if (const auto toolLabel = findLabel(BRIDGE_NODE_TOOL_DISPLAY_LABELS, toolKey); !toolLabel.empty()) {
        return std::string(toolLabel);
    }
    if (providerKey != "lifi") return providerLabel;
    if (std::string humanized = humanizeBridgeKey(toolKey); !humanized.empty()) return humanized;
    return providerLabel.empty() ? std::string("Bridge") : providerLabel;
}

bool isBitcoinCoinbaseIdentity(std::string_view value, std::string_view chainHint) {
    // Blank text is never the coinbase. The quick path accepts the bare coinbase address under a
    // bitcoin hint; otherwise the text must resolve to a bitcoin composite id with that address.
    if (trimJsWhitespace(value).empty()) return false;
    std::string buffer;
    if (normalizeNodeChain(chainHint) == "bitcoin" && normalizeAddress(value, buffer) == BITCOIN_COINBASE_ADDRESS) {
        return true;
    }
    // Bitcoin ids never depend on the node maps.
    const ResolvedNode node = resolveNode(NodeMaps{}, value, chainHint);
    return node.form == NodeForm::Composite && node.parts.chain == "bitcoin" &&
           node.parts.address() == BITCOIN_COINBASE_ADDRESS;
}

std::optional<NodeIdentityParts> splitNodeIdentity(const NodeMaps& maps, std::string_view value) {
    // Only the split path is used, so bridge texts and bare addresses give none even though
    // normalizeNodeIdentityKey gives them ids.
    ResolvedNode node = splitNode(maps, value);
    if (node.form == NodeForm::None) return std::nullopt;
    return std::move(node.parts);
}

std::string buildNodeIdentityKey(const NodeMaps& maps, std::string_view address, std::string_view chainHint) {
    // A text that yields no node gives an empty string.
    return std::move(buildNode(maps, address, chainHint).parts.id);
}

std::string normalizeNodeIdentityKey(const NodeMaps& maps, std::string_view value, std::string_view chainHint) {
    return std::move(resolveNode(maps, value, chainHint).parts.id);
}

std::string getTransactionEndpointNodeId(const NodeMaps& maps, std::string_view address,
                                         std::string_view chainHint) {
    return normalizeNodeIdentityKey(maps, address, chainHint);
}

std::string_view inferTransactionEndpointChain(const TransactionChainFields& tx) {
    // Empty fields, repeated texts and the chain "other" are skipped; a second, different chain
    // empties the result, e.g. a tron from-address with an EVM to-address.
    const std::string_view fields[] = {tx.fromAddress, tx.toAddress, tx.from, tx.to, tx.fromNodeId, tx.toNodeId};
    std::string_view found;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const std::string_view field = fields[i];
        if (field.empty()) continue;
        // Records repeat their ids (from and fromNodeId): a text already seen adds nothing.
        if (std::find(fields, fields + i, field) != fields + i) continue;
        const std::string_view chain = detectNormalizedAddressChain(field);
        if (chain == "other") continue;
        if (found.empty()) found = chain;
        else if (found != chain) return {};
    }
    return found;
}

// The inferred endpoint chain overrides both the stated code and the fallback; e.g. chainCode
// "evm" with two tron endpoints gives "tron". Label fields are read only when all three are empty,
// and only the first non-empty label is normalized, even if that gives empty.
std::string_view getTransactionEffectiveChainCode(const TransactionChainFields& tx, std::string_view fallback) {
    const std::string_view stated = normalizeTransactionChainCode(tx.chainCode);
    const std::string_view fallbackChain = normalizeTransactionChainCode(fallback);
    const std::string_view inferred = inferTransactionEndpointChain(tx);
    if (!stated.empty()) return !inferred.empty() ? inferred : stated;
    if (!fallbackChain.empty()) return !inferred.empty() ? inferred : fallbackChain;
    if (!inferred.empty()) return inferred;
    for (const std::string_view named : {tx.chain, tx.networkKey, tx.network}) {
        if (!named.empty()) return normalizeTransactionChainCode(named);
    }
    return {};
}

std::string_view getTransactionNodeIdentityHint(const TransactionChainFields& tx) {
    const std::string_view chain = getTransactionEffectiveChainCode(tx);
    // On EVM the network comes from the first non-empty of networkKey, network and chain,
    // normalized against "evm"; with none, normalizeNodeNetwork chooses for an empty key.
    if (chain == "evm") {
        for (const std::string_view named : {tx.networkKey, tx.network, tx.chain}) {
            if (!named.empty()) return normalizeNodeNetwork(named, "evm");
        }
        return normalizeNodeNetwork({}, "evm");
    }
    if (!chain.empty()) return chain;
    // With no chain at all, the first non-empty raw field is returned without normalizing.
    for (const std::string_view named : {tx.networkKey, tx.network, tx.chain, tx.chainCode}) {
        if (!named.empty()) return named;
    }
    return {};
}

std::string getTxFromNodeId(const NodeMaps& maps, const TransactionChainFields& tx) {
    // An explicit node id beats the plain endpoint text; the hint is derived on each call, while
    // getTxEndpointNodeIds derives it once for both ends.
    return normalizeNodeIdentityKey(maps, !tx.fromNodeId.empty() ? tx.fromNodeId : tx.from,
                                    getTransactionNodeIdentityHint(tx));
}

std::string getTxToNodeId(const NodeMaps& maps, const TransactionChainFields& tx) {
    return normalizeNodeIdentityKey(maps, !tx.toNodeId.empty() ? tx.toNodeId : tx.to,
                                    getTransactionNodeIdentityHint(tx));
}

TxEndpointNodeIds getTxEndpointNodeIds(const NodeMaps& maps, const TransactionChainFields& tx) {
    const std::string_view hint = getTransactionNodeIdentityHint(tx);
    return {normalizeNodeIdentityKey(maps, !tx.fromNodeId.empty() ? tx.fromNodeId : tx.from, hint),
            normalizeNodeIdentityKey(maps, !tx.toNodeId.empty() ? tx.toNodeId : tx.to, hint)};
}

// The pointers refer into state and are valid only while it lives.
NodeMaps nodeMapsOf(const State& state) { return NodeMaps{&state.nodeChains, &state.nodeNetworks}; }

// The record overloads convert with chainFieldsOf and delegate.
std::string_view inferTransactionEndpointChain(const TransactionRecord& tx) {
    return inferTransactionEndpointChain(chainFieldsOf(tx));
}

std::string_view getTransactionEffectiveChainCode(const TransactionRecord& tx, std::string_view fallback) {
    return getTransactionEffectiveChainCode(chainFieldsOf(tx), fallback);
}

std::string_view getTransactionNodeIdentityHint(const TransactionRecord& tx) {
    return getTransactionNodeIdentityHint(chainFieldsOf(tx));
}

std::string getTxFromNodeId(const NodeMaps& maps, const TransactionRecord& tx) {
    return getTxFromNodeId(maps, chainFieldsOf(tx));
}

std::string getTxToNodeId(const NodeMaps& maps, const TransactionRecord& tx) { return getTxToNodeId(maps, chainFieldsOf(tx)); }

TxEndpointNodeIds getTxEndpointNodeIds(const NodeMaps& maps, const TransactionRecord& tx) {
    return getTxEndpointNodeIds(maps, chainFieldsOf(tx));
}

bool visitNodeIdentityAliases(const NodeMaps& maps, std::string_view nodeId, std::string_view chainHint,
                              const std::function<bool(std::string_view)>& visit) {
    // A text that forms no node visits nothing, not even the caller's text.
    const ResolvedNode node = resolveNode(maps, nodeId, chainHint);
    if (node.form == NodeForm::None) return false;
    const std::string& id = node.parts.id;
    if (visit(id)) return true;
    std::string generic;
    // generic stays empty for every other form, including a generic "evm:" composite, whose id
    // already is the generic alias.
    if (node.form == NodeForm::Composite && node.parts.chain == "evm" && node.parts.networkKey != "evm") {
        generic.append("evm:").append(node.parts.address());
        if (visit(generic)) return true;
    }
    const std::string_view caller = trimJsWhitespace(nodeId);
    // The caller's trimmed text is visited only when it differs from both ids already visited, so
    // no key is offered twice.
    if (caller != id && caller != generic && visit(caller)) return true;
    return false;
}

std::vector<std::string> getNodeIdentityAliases(const NodeMaps& maps, std::string_view nodeId,
                                                std::string_view chainHint) {
    std::vector<std::string> aliases;
    // The visitor never stops the walk, so every alias is collected.
    visitNodeIdentityAliases(maps, nodeId, chainHint, [&](std::string_view alias) {
        aliases.emplace_back(alias);
        return false;
    });
    return aliases;
}

// Order: no chain for bridges; a chain stated by a composite id; none for the unknown form; then
// nodeChains under the trimmed text, then under the bare address, then the address shape.
std::string_view getExplicitNodeChain(const NodeMaps& maps, std::string_view nodeId) {
    if (isBridgeNodeIdentity(nodeId)) return {};
    // Only the chain is wanted, and the maps never change an id's chain.
    const NodeMaps noMaps;
    ResolvedNode node = splitNode(noMaps, nodeId);
    if (node.form == NodeForm::None) node = buildNode(noMaps, nodeId, {});
    if (node.form == NodeForm::Composite) return node.parts.chain;
    if (node.form == NodeForm::Unknown) return {};
    // This lookup runs before the None test, so a text that forms no node can still have a
    // recorded chain.
    if (const auto chain = lookupChain(maps, trimJsWhitespace(nodeId)); !chain.empty()) return chain;
    if (node.form == NodeForm::None) return {};
    if (const auto chain = lookupChain(maps, node.parts.address()); !chain.empty()) return chain;
    return chainOfForm(node.parts.address());
}

std::string_view getExplicitNodeNetwork(const NodeMaps& maps, std::string_view nodeId, std::string_view chainHint) {
    if (trimJsWhitespace(nodeId).empty() || isBridgeNodeIdentity(nodeId)) return {};
    const ResolvedNode node = resolveNode(maps, nodeId, chainHint);
    if (node.form == NodeForm::None || node.form == NodeForm::Bridge) return {};
    const std::string_view address = node.parts.address();
    // A caller hint beats the derived chain when choosing aliases and normalizing the stored
    // value.
    const std::string_view effectiveHint = !chainHint.empty() ? chainHint : getExplicitNodeChain(maps, nodeId);

    const std::string* stored = nullptr;
    if (maps.nodeNetworks != nullptr) {
        // Aliases are searched first; the bare address is tried only for the four non-EVM chains,
        // since an EVM address alone does not fix one network.
        stored = findByNodeIdentityAliases(*maps.nodeNetworks, maps, nodeId, effectiveHint);
        if (stored == nullptr) {
            std::string_view chain = normalizeNodeChain(effectiveHint);
            if (chain.empty()) chain = chainOfForm(address);
            if (isOtherChain(chain)) stored = maps.nodeNetworks->get(address);
        }
    }
    if (stored != nullptr) {
        // A stored value that does not normalize under the hint falls through to the id's own
        // network.
        if (const auto network = normalizeNodeNetwork(*stored, effectiveHint); !network.empty()) return network;
    }
    if (node.form == NodeForm::Composite && node.parts.chain == "evm" && node.parts.networkKey != "evm") {
        return node.parts.networkKey;
    }
    // Last resort: a non-EVM chain is its own network and EVM gets the default key; e.g. a tron
    // composite id with nothing stored gives "tron".
    std::string_view chain = normalizeNodeChain(chainHint);
    if (chain.empty()) chain = getExplicitNodeChain(maps, nodeId);
    if (chain.empty()) chain = chainOfForm(address);
    if (isOtherChain(chain)) return chain;
    if (chain == "evm") return getDefaultEvmNetworkKey();
    return {};
}

void assignNodeChainIfMissing(NodeKeyMap& nodeChains, NodeKeyMap& nodeNetworks, std::string_view nodeId,
                              std::string_view chainCode) {
    // chainCode is both the value written and the hint, so a bare address resolves to a composite
    // id rather than the bare form.
    const std::string_view chain = normalizeNodeChain(chainCode);
    if (chain.empty()) return;
    const NodeMaps maps{&nodeChains, &nodeNetworks};
    const ResolvedNode node = resolveNode(maps, nodeId, chainCode);
    if (node.form == NodeForm::None || node.form == NodeForm::Bridge) return;
    const std::string_view address = node.parts.address();
    if (node.parts.id.empty() || address.empty()) return;
    // The id gets an entry only when neither its form nor the maps give it a chain, as for an
    // "unknown:" id; the bare address is always offered, and try_emplace keeps any earlier entry.
    if (getExplicitNodeChain(maps, node.parts.id).empty()) nodeChains.try_emplace(node.parts.id, chain);
    nodeChains.try_emplace(std::string(address), chain);
}

void assignNodeNetworkIfMissing(NodeKeyMap& nodeChains, NodeKeyMap& nodeNetworks, std::string_view nodeId,
                                std::string_view networkKey, std::string_view chainHint) {
    const NodeMaps maps{&nodeChains, &nodeNetworks};
    const ResolvedNode node = resolveNode(maps, nodeId, chainHint);
    if (node.form == NodeForm::None || node.form == NodeForm::Bridge) return;
    const std::string_view address = node.parts.address();
    if (node.parts.id.empty() || address.empty()) return;
    // The network is normalized against the chain hint; one that does not normalize writes
    // nothing.
    const std::string_view network = normalizeNodeNetwork(networkKey, chainHint);
    if (network.empty()) return;
    std::string_view chain = normalizeNodeChain(chainHint);
    if (chain.empty()) chain = getExplicitNodeChain(maps, node.parts.id);
    if (chain.empty()) chain = chainOfForm(address);
    // A network-scoped EVM id writes only its own entry; a non-EVM chain or a generic "evm:" id
    // also writes the bare address, which is the key getExplicitNodeNetwork falls back to.
    const bool genericEvm = node.form == NodeForm::Composite && node.parts.networkKey == "evm";
    nodeNetworks.try_emplace(node.parts.id, network);
    if (isOtherChain(chain) || genericEvm) nodeNetworks.try_emplace(std::string(address), network);
}

}  // namespace zarev::wb
