#include "workbench/domain/label_keys.h"

#include "common/text.h"
#include "workbench/core/state.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/text_rules.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace zarev::wb {

namespace {

// A derived label key. Scoped and generic keys are "scope:address"; a bare
// key is the address itself (addressOffset 0).
struct LabelKey {
    std::string key;  // empty: the value gives no key
    std::size_t addressOffset = 0;

    bool empty() const { return key.empty(); }
    bool scoped() const { return addressOffset > 0; }
    std::string_view scope() const { return std::string_view(key).substr(0, scoped() ? addressOffset - 1 : 0); }
    std::string_view address() const { return std::string_view(key).substr(addressOffset); }
};

LabelKey makeScoped(std::string_view scope, std::string_view address) {
    LabelKey out;
    out.key.reserve(scope.size() + 1 + address.size());
    out.key.append(scope).append(1, ':').append(address);
    out.addressOffset = scope.size() + 1;
    return out;
}

bool isNetworkGiven(std::string_view network) { return !trimJsWhitespace(network).empty(); }

// Chains whose address form alone decides the scope of a label.
bool isNonEvmChain(std::string_view chain) {
    return chain == "tron" || chain == "xrp" || chain == "bitcoin" || chain == "solana";
}

// "evm:" in any case followed by a non-empty text without ":".
bool isGenericEvmText(std::string_view text) {
    if (text.size() <= 4 || text[3] != ':' || !equalsLowerWord(text.substr(0, 3), "evm")) return false;
    return text.find(':', 4) == std::string_view::npos;
}

LabelKey deriveLabelKey(const NodeMaps& maps, std::string_view value, std::string_view network) {
    const std::string_view text = trimJsWhitespace(value);
    std::string buffer;
    if (isGenericEvmText(text)) {
        // Kept generic even where the node maps place the address on one network.
        const std::string_view address = normalizeAddress(text.substr(4), buffer);
        return address.empty() ? LabelKey{} : makeScoped("evm", address);
    }
    std::optional<NodeIdentityParts> composite = splitNodeIdentity(maps, text);
    if (!composite && equalsLowerWord(trimJsWhitespace(network), "evm")) {
        const std::string_view address = normalizeAddress(text, buffer);
        return address.empty() ? LabelKey{} : makeScoped("evm", address);
    }
    if (composite) return LabelKey{std::move(composite->id), composite->addressOffset};
    const std::string_view address = normalizeAddress(text, buffer);
    if (address.empty()) return {};
    if (!isNetworkGiven(network)) return LabelKey{std::string(address), 0};
    // The node id is the address itself (no chain found, or a bridge) or a
    // prefix, ":" and the address.
    std::string id = buildNodeIdentityKey(maps, address, network);
    const std::size_t offset = id.size() > address.size() ? id.size() - address.size() : 0;
    return LabelKey{std::move(id), offset};
}

// A bare key of a Tron, XRP, Bitcoin or Solana address form, derived without
// a network, taken as scoped to that chain.
void scopeBareToAddressChain(LabelKey& key, std::string_view network) {
    if (key.empty() || key.scoped() || isNetworkGiven(network)) return;
    const std::string_view chain = detectAddressChain(key.key);
    if (isNonEvmChain(chain)) key = makeScoped(chain, key.key);
}

const std::string* findText(const LabelStore& store, std::string_view key) {
    const std::string* text = store.get(key);
    return text != nullptr && !text->empty() ? text : nullptr;
}

}  // namespace

std::string normalizeLabelIdentity(const NodeMaps& maps, std::string_view value, std::string_view network) {
    return std::move(deriveLabelKey(maps, value, network).key);
}

std::string getLabelIdentityScope(const NodeMaps& maps, std::string_view value) {
    return std::string(deriveLabelKey(maps, value, {}).scope());
}

std::string normalizeLabelImportIdentity(const NodeMaps& maps, std::string_view value, std::string_view network) {
    LabelKey key = deriveLabelKey(maps, value, network);
    scopeBareToAddressChain(key, network);
    return std::move(key.key);
}

std::string resolveLocalLabel(const NodeMaps& maps, const LabelStore& store, std::string_view value,
                              std::string_view network) {
    LabelKey key = deriveLabelKey(maps, value, network);
    if (key.empty()) return {};
    scopeBareToAddressChain(key, network);
    const std::string* text = findText(store, key.key);
    const std::string_view address = key.address();
    if (text == nullptr && detectAddressChain(address) == "evm") {
        std::string generic;
        generic.reserve(4 + address.size());
        generic.append("evm:").append(address);
        text = findText(store, generic);
    }
    if (text == nullptr && key.scoped()) text = findText(store, address);
    return text == nullptr ? std::string() : std::string(trimJsWhitespace(*text));
}

void setLocalLabel(const NodeMaps& maps, LabelStore& store, std::string_view value, std::string_view label,
                   std::string_view network) {
    const LabelKey key = deriveLabelKey(maps, value, network);
    if (key.empty()) return;
    const std::string_view text = trimJsWhitespace(label);
    if (key.scoped()) {
        const std::string_view address = key.address();
        const std::string_view chain = detectAddressChain(address);
        if (isNonEvmChain(chain) && key.scope() == chain) {
            // The scoped entry replaces the legacy one, unless the legacy entry
            // holds a different text beside a scoped entry of its own.
            const std::string* legacy = store.get(address);
            if (legacy != nullptr && (*legacy == text || !store.contains(key.key))) store.erase(address);
        }
    }
    if (text.empty()) {
        store.erase(key.key);
    } else {
        store.insert_or_assign(key.key, std::string(text));
    }
}

bool deleteLocalLabel(const NodeMaps& maps, LabelStore& store, std::string_view value) {
    const LabelKey key = deriveLabelKey(maps, value, {});
    return !key.empty() && store.erase(key.key);
}

std::string resolveImportedLabelForAddress(const State& state, std::string_view address) {
    return resolveLocalLabel(nodeMapsOf(state), state.csvLabels, address);
}

LabelStore normalizeLabelMap(const NodeMaps& maps, const LabelStore& raw) {
    LabelStore keyed;
    keyed.reserve(raw.size());
    for (const auto& [rawKey, rawText] : raw) {
        const std::string_view text = cleanLabel(std::string_view(rawText));
        if (text.empty()) continue;
        std::string key = normalizeLabelIdentity(maps, rawKey, {});
        if (key.empty()) continue;
        keyed.insert_or_assign(key, std::string(text));
    }

    // A bare entry's only possible twin is the key scoped to the chain of its
    // address form; scoped keys contain ":" and so have no address form. Each
    // entry's fate therefore depends on itself and its twin alone, and all
    // fates are decided before the store changes. A store saved by this
    // version has nothing left to reconcile.
    std::vector<std::string> dropped;
    std::vector<std::pair<std::string, std::string>> moved;  // bare key, text
    std::string twin;
    for (const auto& [key, text] : keyed) {
        const std::string_view chain = detectAddressChain(key);
        if (chain != "evm" && !isNonEvmChain(chain)) continue;
        twin.assign(chain).append(1, ':').append(key);
        const std::string* twinText = keyed.get(twin);
        if (twinText != nullptr && *twinText == text) dropped.push_back(key);
        else if (twinText == nullptr && chain != "evm") moved.emplace_back(key, text);
    }
    for (const std::string& key : dropped) keyed.erase(key);
    for (auto& [key, text] : moved) {
        keyed.erase(key);
        twin.assign(detectAddressChain(key)).append(1, ':').append(key);
        keyed.try_emplace(twin, std::move(text));
    }
    return keyed;
}

}  // namespace zarev::wb
