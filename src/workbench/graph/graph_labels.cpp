/*
 * Builds the display texts of the graph: shortened addresses, comma-grouped counts, cluster
 * captions and node labels. Node labels are chosen by a fixed priority.
 * `resolveAddressDisplayLabel` first maps an address to a non-virtual graph node and reuses
 * `resolveNodeDisplayLabel`. Failing that, it tries local and then imported labels, and ends with
 * a full or shortened address.
 */
#include "workbench/graph/graph_labels.h"

#include "common/text.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/label_keys.h"
#include "workbench/domain/node_identity.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zarev::wb {

namespace {

// Byte offsets of the code points of `text`.
std::vector<std::size_t> codePointStarts(std::string_view text) {
    std::vector<std::size_t> starts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The loop relies on `decodeUtf8` moving `pos` past each sequence it reads.
        starts.push_back(pos);
        decodeUtf8(text, pos);
    }
    return starts;
}

}  // namespace

std::string shortAddress(std::string_view address) {
    std::string normalized = normalizeAddress(address);
    // A code point takes at least one byte, so 14 bytes or fewer also means 14 code points or
    // fewer. This skips the decoding pass for short texts.
    if (normalized.size() <= 14) return normalized;
    const std::vector<std::size_t> starts = codePointStarts(normalized);
    if (starts.size() <= 14) return normalized;
    // The cut is made on code-point boundaries, so no multi-byte character is split. The result
    // keeps the first 6 and last 4 code points: a 42-character hex address gives "0x1234...abcd".
    std::string out = normalized.substr(0, starts[6]);
    out += "...";
    out += normalized.substr(starts[starts.size() - 4]);
    return out;
}

std::string formatGroupedCount(std::int64_t value) {
    // Negative values are shown as 0.
    const std::string digits = std::to_string(std::max<std::int64_t>(0, value));
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose remaining digit count is a multiple of 3. For
        // 1234567 (7 digits), commas fall before i = 1 and i = 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string resolveClusterDisplayLabel(const State& state, const GraphNode& node) {
    const std::string& key = node.leafClusterKey.empty() ? node.id : node.leafClusterKey;
    std::string caption;
    // A custom label that is only whitespace trims to empty and falls through to the virtual
    // label, then to the fallback.
    if (const std::string* custom = state.clusterLabels.get(key)) caption = std::string(trimJsWhitespace(*custom));
    if (caption.empty()) caption = node.virtualLabel;
    if (caption.empty()) caption = CLUSTER_FALLBACK_LABEL;
    // The caption always ends with the member count, as in "caption x1,204".
    caption += " x";
    caption += formatGroupedCount(node.virtualMembers);
    return caption;
}

std::string formatSavedAttributionLabelForAddress(std::string_view label, std::string_view address) {
    std::string out(label);
    out += " (";
    out += shortAddress(address);
    out += ")";
    return out;
}

std::string resolveNodeDisplayLabel(const State& state, const GraphNode& node) {
    // The priority order is cluster caption, coinbase label, user label, CSV label, API label with
    // the short address, bridge label, and finally the short address, or the short id when the
    // address is empty.
    if (node.isVirtual) return resolveClusterDisplayLabel(state, node);
    if (isBitcoinCoinbaseIdentity(node.id, node.chainCode) || isBitcoinCoinbaseIdentity(node.address, node.chainCode)) {
        return std::string(BITCOIN_COINBASE_DISPLAY_LABEL);
    }
    if (!node.userLabel.empty()) return node.userLabel;
    if (!node.csvLabel.empty()) return node.csvLabel;
    if (!node.apiLabel.empty()) return formatSavedAttributionLabelForAddress(node.apiLabel, node.address);
    if (isBridgeNodeIdentity(node.id)) {
        std::string bridge = formatBridgeNodeDisplayLabel(node.id);
        if (!bridge.empty()) return bridge;
    }
    return shortAddress(node.address.empty() ? std::string_view(node.id) : std::string_view(node.address));
}

std::string resolveAddressDisplayLabel(const State& state, std::string_view address,
                                       const AddressDisplayLabelOptions& options) {
    const std::string_view trimmed = trimJsWhitespace(address);
    // An empty `emptyText` option still yields "-", so callers always get visible text.
    if (trimmed.empty()) return options.emptyText.empty() ? std::string("-") : options.emptyText;
    // `networkKey` takes precedence over `chain` for every identity and label lookup below.
    const std::string_view network = options.networkKey.empty() ? std::string_view(options.chain)
                                                                : std::string_view(options.networkKey);
    if (isBitcoinCoinbaseIdentity(trimmed, network)) return std::string(BITCOIN_COINBASE_DISPLAY_LABEL);

    const NodeMaps maps = nodeMapsOf(state);
    const auto nodeFor = [&](const std::string& key) -> const GraphNode* {
        if (key.empty()) return nullptr;
        const GraphNode* node = state.graph.nodes.get(key);
        return node != nullptr && !node->isVirtual ? node : nullptr;
    };
    // The normalized label identity is tried first, then the plain normalized address. Virtual
    // nodes are skipped, so a cluster never lends its caption to a single address.
    const GraphNode* node = nodeFor(normalizeLabelIdentity(maps, trimmed, network));
    if (node == nullptr) node = nodeFor(normalizeAddress(trimmed));
    if (node != nullptr) return resolveNodeDisplayLabel(state, *node);

    std::string label = resolveLocalLabel(maps, state.labels, trimmed, network);
    if (!label.empty()) return label;
    label = resolveImportedLabelForAddress(state, trimmed);
    if (!label.empty()) return label;
    // Saved attribution labels join here once the evidence ledger resolves them.
    if (options.useFullAddress) {
        std::string full = normalizeAddress(trimmed);
        // When normalization yields nothing, the trimmed input is returned as it is.
        return full.empty() ? std::string(trimmed) : full;
    }
    return shortAddress(trimmed);
}

}  // namespace zarev::wb
