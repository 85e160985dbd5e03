/*
 * Turns each stored collection of a snapshot into its clean form: every function reads one JSON
 * value that may be absent or of the wrong type and returns a new collection, skipping bad entries
 * instead of failing. Keys that name nodes go through normalizeNodeIdentityKey with the node maps
 * the caller has loaded, so the same node gets the same id in every collection; keys of clusters,
 * edges, hidden transactions and tokens are only trimmed. normalizeNodeNetworks needs the chain
 * map that normalizeNodeChains produces. Entries are stored with insert_or_assign, so when two
 * stored keys give the same id, the later value is kept.
 */
#include "workbench/project/project_collections.h"

#include "common/text.h"
#include "workbench/core/constants.h"
#include "workbench/core/loose_values.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/text_rules.h"
#include "workbench/project/domain_links.h"
#include "workbench/project/investigation_paths.h"
#include "workbench/project/snapshot_reads.h"
#include "workbench/project/style_values.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace zarev::wb {

namespace {

// A missing value and a non-object both give nullptr, so callers treat a wrong type as an absent
// collection.
const boost::json::object* objectOf(const boost::json::value* raw) {
    return raw == nullptr ? nullptr : raw->if_object();
}

std::string trimmedText(const boost::json::value* value) {
    return value == nullptr ? std::string() : cleanLabel(*value);
}

std::string trimmedKey(std::string_view key) { return std::string(trimJsWhitespace(key)); }


// NaN, zero and negatives give 0; anything at or above 9e18 is capped there, below the int64
// maximum of about 9.22e18, so the cast cannot overflow: a stored 3e19 gives 9000000000000000000.
std::int64_t nonNegativeCount(const boost::json::value* value) {
    const double n = reads::integerPart(reads::number(value));
    if (std::isnan(n) || n <= 0) return 0;
    return n >= 9.0e18 ? static_cast<std::int64_t>(9.0e18) : static_cast<std::int64_t>(n);
}

// Only supplies the default chain for a dataset's network key; it is matched against the already
// lower-cased provider, and any provider not listed gives "evm".
std::string_view chainOfProvider(std::string_view provider) {
    if (provider == "tronscan") return "tron";
    if (provider == "xrpscan") return "xrp";
    if (provider == "alchemy") return "solana";
    if (provider == "walletexplorer" || provider == "btcscan") return "bitcoin";
    return "evm";
}

}  // namespace

std::vector<DatasetRecord> normalizeDatasetRecords(const boost::json::value* raw, const Clock* clock) {
    std::vector<DatasetRecord> out;
    if (raw == nullptr || !raw->is_array()) return out;
    // Every id handed out goes into taken. The counter only moves forward, so a repeated id takes
    // the next free one: stored ids 2, none, 2, 1 give 2, 1, 3, 4.
    std::unordered_set<std::int64_t> taken;
    std::int64_t counter = 1;
    for (const auto& item : raw->get_array()) {
        const auto* stored = item.if_object();
        // Non-object elements are skipped before they take an id or a colour position.
        if (stored == nullptr) continue;
        const auto field = [stored](std::string_view key) { return stored->if_contains(key); };
        DatasetRecord d;
        const double id = reads::integerPart(reads::number(field("id")));
        // The bound 9e15 is below 2^53 (about 9.007e15), so any accepted id converts exactly
        // between double and int64.
        if (std::isfinite(id) && id > 0 && id < 9.0e15 && !taken.contains(static_cast<std::int64_t>(id))) {
            d.id = static_cast<std::int64_t>(id);
        } else {
            while (taken.contains(counter)) ++counter;
            d.id = counter++;
        }
        taken.insert(d.id);
        d.name = trimmedText(field("name"));
        if (d.name.empty()) d.name = "dataset-" + std::to_string(d.id) + ".csv";
        d.color = normalizeHexColor(field("color"));
        // The fallback colour goes by position among the kept datasets: the third one with no
        // valid colour takes DATASET_COLORS[2 % size], so the palette repeats.
        if (d.color.empty()) d.color = std::string(DATASET_COLORS[out.size() % DATASET_COLORS.size()]);
        d.importedAt = reads::text(field("importedAt")).empty() ? reads::nowIsoTimestamp(clock)
                                                                : std::string(reads::text(field("importedAt")));
        d.rowsTotal = nonNegativeCount(field("rowsTotal"));
        d.rowsValid = nonNegativeCount(field("rowsValid"));
        d.rowsSkipped = nonNegativeCount(field("rowsSkipped"));
        d.uniqueAddresses = nonNegativeCount(field("uniqueAddresses"));
        d.uniquePairs = nonNegativeCount(field("uniquePairs"));
        if (const auto* counts = objectOf(field("tokenCounts"))) {
            for (const auto& member : *counts) {
                std::string token = trimmedKey(member.key());
                // A key that trims to nothing is counted as "UNKNOWN". When two keys trim to the
                // same token, the later non-zero count replaces the earlier one rather than adding
                // to it.
                if (token.empty()) token = "UNKNOWN";
                const std::int64_t count = nonNegativeCount(&member.value());
                // Zero counts are dropped; negative and non-numeric counts also become 0 and are
                // dropped.
                if (count == 0) continue;
                d.tokenCounts.insert_or_assign(token, count);
            }
        }
        // Lower-cased before chainOfProvider sees it, so a stored "TronScan" still implies the
        // "tron" chain.
        d.sourceType = asciiLower(trimmedText(field("sourceType")));
        d.sourceProvider = asciiLower(trimmedText(field("sourceProvider")));
        // A path that normalizeInvestigationRelativePath refuses is kept as empty text; the
        // dataset itself is kept.
        d.sourcePath = normalizeInvestigationRelativePath(reads::text(field("sourcePath")));
        d.networkKey = std::string(normalizeNodeNetwork(reads::text(field("networkKey")), chainOfProvider(d.sourceProvider)));
        out.push_back(std::move(d));
    }
    return out;
}

OrderedMap<std::string, std::string> normalizeNodeNotes(const boost::json::value* raw, const NodeMaps& maps) {
    OrderedMap<std::string, std::string> out;
    const auto* stored = objectOf(raw);
    if (stored == nullptr) return out;
    for (const auto& member : *stored) {
        std::string id = normalizeNodeIdentityKey(maps, member.key());
        if (id.empty()) continue;
        // The stored value is read as text and trimmed; a note left empty is dropped, so blank
        // notes are not carried over.
        std::string note(trimJsWhitespace(reads::valueText(&member.value())));
        if (note.empty()) continue;
        out.insert_or_assign(id, std::move(note));
    }
    return out;
}

// Cluster keys are not node ids and are only trimmed. The 512 limit counts UTF-16 code units, so a
// character outside the Basic Multilingual Plane counts as two.
OrderedMap<std::string, std::string> normalizeClusterLabels(const boost::json::value* raw) {
    OrderedMap<std::string, std::string> out;
    const auto* stored = objectOf(raw);
    if (stored == nullptr) return out;
    for (const auto& member : *stored) {
        std::string key = trimmedKey(member.key());
        std::string caption = cleanLabel(member.value());
        if (key.empty() || caption.empty() || utf16Length(key) > 512) continue;
        out.insert_or_assign(key, std::move(caption));
    }
    return out;
}

OrderedMap<std::string, ManualNode> normalizeManualNodes(const boost::json::value* raw, const NodeMaps& maps,
                                                         const Clock* clock) {
    OrderedMap<std::string, ManualNode> out;
    if (raw == nullptr) return out;
    // In the list form each element becomes a node stamped with the current time and an empty
    // source; elements that give no id are skipped.
    if (const auto* list = raw->if_array()) {
        for (const auto& item : *list) {
            std::string id = normalizeNodeIdentityKey(maps, reads::valueText(&item));
            if (id.empty()) continue;
            out.insert_or_assign(id, ManualNode{reads::nowIsoTimestamp(clock), {}});
        }
        return out;
    }
    const auto* stored = raw->if_object();
    if (stored == nullptr) return out;
    for (const auto& member : *stored) {
        const auto* value = member.value().if_object();
        if (value == nullptr) continue;
        std::string id = normalizeNodeIdentityKey(maps, member.key());
        if (id.empty()) continue;
        // A missing or empty addedAt takes the current time; the source is kept as stored text,
        // possibly empty.
        const std::string_view addedAt = reads::text(value->if_contains("addedAt"));
        out.insert_or_assign(id, ManualNode{addedAt.empty() ? reads::nowIsoTimestamp(clock) : std::string(addedAt),
                                            std::string(reads::text(value->if_contains("source")))});
    }
    return out;
}

NodeKeyMap normalizeNodeChains(const boost::json::value* raw, const NodeMaps& maps) {
    NodeKeyMap out;
    const auto* stored = objectOf(raw);
    if (stored == nullptr) return out;
    for (const auto& member : *stored) {
        std::string id = normalizeNodeIdentityKey(maps, member.key());
        if (id.empty()) continue;
        // The stored value is read as text and normalised as a chain code; an empty result drops
        // the entry.
        const std::string_view chain = normalizeNodeChain(reads::valueText(&member.value()));
        if (chain.empty()) continue;
        out.insert_or_assign(id, std::string(chain));
    }
    return out;
}

NodeKeyMap normalizeNodeNetworks(const boost::json::value* raw, const NodeKeyMap& nodeChains, const NodeMaps& maps) {
    NodeKeyMap out;
    const auto* stored = objectOf(raw);
    if (stored == nullptr) return out;
    for (const auto& member : *stored) {
        std::string id = normalizeNodeIdentityKey(maps, member.key());
        if (id.empty()) continue;
        const std::string* chain = nodeChains.get(id);
        // The chain may be recorded under the full node id or only under its bare address; with
        // neither, an empty chain is passed to normalizeNodeNetwork.
        if (chain == nullptr) chain = nodeChains.get(normalizeAddress(id));
        const std::string_view network =
            normalizeNodeNetwork(reads::valueText(&member.value()), chain != nullptr ? *chain : std::string_view());
        if (network.empty()) continue;
        out.insert_or_assign(id, std::string(network));
    }
    return out;
}

OrderedMap<std::string, NodePosition> normalizeNodePositions(const boost::json::value* raw, const NodeMaps& maps) {
    OrderedMap<std::string, NodePosition> out;
    const auto* stored = objectOf(raw);
    if (stored == nullptr) return out;
    out.reserve(stored->size());
    for (const auto& member : *stored) {
        const auto* value = member.value().if_object();
        if (value == nullptr) continue;
        const double x = reads::number(value->if_contains("x"));
        const double y = reads::number(value->if_contains("y"));
        // Both coordinates must be finite; a NaN or infinite coordinate drops the entry before its
        // key is derived.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        std::string id = normalizeNodeIdentityKey(maps, member.key());
        if (id.empty()) continue;
        out.insert_or_assign(id, NodePosition{x, y});
    }
    return out;
}

OrderedMap<std::string, NodeStyleOverride> normalizeNodeStyleOverrides(const boost::json::value* raw,
                                                                       const NodeMaps& maps) {
    OrderedMap<std::string, NodeStyleOverride> out;
    const auto* stored = objectOf(raw);
    if (stored == nullptr) return out;
    for (const auto& member : *stored) {
        const auto* value = member.value().if_object();
        if (value == nullptr) continue;
        std::string id = normalizeNodeIdentityKey(maps, member.key());
        if (id.empty()) continue;
        NodeStyleOverride style;
        const auto* size = value->if_contains("size");
        // Only a number or a non-blank string counts as a size; other types and blank strings
        // leave size unset. A size of 45 is clamped to 30, and 2 is raised to 4.
        const bool numeric = size != nullptr && (size->is_number() || (size->is_string() && !trimJsWhitespace(size->get_string()).empty()));
        if (numeric && std::isfinite(reads::number(size))) style.size = std::clamp(reads::number(size), 4.0, 30.0);
        style.shape = std::string(normalizeNodeShape(reads::text(value->if_contains("shape"))));
        style.color = normalizeHexColor(value->if_contains("color"));
        // An unset size stays non-finite, so an entry is dropped only when none of size, shape and
        // colour survives.
        if (!std::isfinite(style.size) && style.shape.empty() && style.color.empty()) continue;
        out.insert_or_assign(id, std::move(style));
    }
    return out;
}

OrderedMap<std::string, EdgeStyleOverride> normalizeEdgeStyleOverrides(const boost::json::value* raw) {
    OrderedMap<std::string, EdgeStyleOverride> out;
    const auto* stored = objectOf(raw);
    if (stored == nullptr) return out;
    for (const auto& member : *stored) {
        std::string key = trimmedKey(member.key());
        // Edge keys are trimmed and must hold "->"; their ends are not re-derived as node ids.
        if (key.find("->") == std::string::npos) continue;
        std::string color = normalizeHexColor(reads::member(member.value(), "color"));
        if (color.empty()) continue;
        out.insert_or_assign(key, EdgeStyleOverride{std::move(color)});
    }
    return out;
}

OrderedMap<std::string, HiddenNode> normalizeHiddenNodes(const boost::json::value* raw, const NodeMaps& maps) {
    OrderedMap<std::string, HiddenNode> out;
    const auto* stored = objectOf(raw);
    if (stored == nullptr) return out;
    for (const auto& member : *stored) {
        const auto* value = member.value().if_object();
        if (value == nullptr) continue;
        std::string id = normalizeNodeIdentityKey(maps, member.key());
        if (id.empty()) continue;
        // deletedAt is kept as stored text; reason is trimmed with cleanLabel.
        out.insert_or_assign(id, HiddenNode{std::string(reads::text(value->if_contains("deletedAt"))),
                                            trimmedText(value->if_contains("reason"))});
    }
    return out;
}

OrderedMap<std::string, HiddenEdgeRule> normalizeHiddenEdgeRules(const boost::json::value* raw, const NodeMaps& maps) {
    OrderedMap<std::string, HiddenEdgeRule> out;
    const auto* stored = objectOf(raw);
    if (stored == nullptr) return out;
    for (const auto& member : *stored) {
        const auto* value = member.value().if_object();
        if (value == nullptr) continue;
        const std::string key = trimmedKey(member.key());
        const std::size_t arrow = key.find("->");
        if (arrow == std::string::npos) continue;
        // The key is read as from->to, optionally followed by ::token: "a->b::USDT" gives pair
        // "a->b" and token part "USDT".
        const std::size_t tokenSep = key.find("::");
        const std::string_view pair = std::string_view(key).substr(0, tokenSep);
        const std::string_view tokenPart =
            tokenSep == std::string::npos ? std::string_view() : std::string_view(key).substr(tokenSep + 2);
        const std::size_t pairArrow = pair.find("->");
        const std::string_view keyFrom = pairArrow == std::string_view::npos ? pair : pair.substr(0, pairArrow);
        const std::string_view keyTo =
            pairArrow == std::string_view::npos ? std::string_view() : pair.substr(pairArrow + 2);
        HiddenEdgeRule rule;
        // The ends stored in the value win; each half of the key is used only when its field gives
        // no node id, and a rule with either end missing is dropped.
        rule.from = normalizeNodeIdentityKey(maps, reads::valueText(value->if_contains("from")));
        if (rule.from.empty()) rule.from = normalizeNodeIdentityKey(maps, keyFrom);
        rule.to = normalizeNodeIdentityKey(maps, reads::valueText(value->if_contains("to")));
        if (rule.to.empty()) rule.to = normalizeNodeIdentityKey(maps, keyTo);
        if (rule.from.empty() || rule.to.empty()) continue;
        const auto* scoped = value->if_contains("tokenScoped");
        // Both conditions are needed: a truthy tokenScoped flag with the key "a->b" still gives an
        // unscoped rule.
        rule.tokenScoped = scoped != nullptr && isTruthy(*scoped) && !trimJsWhitespace(tokenPart).empty();
        if (rule.tokenScoped) {
            rule.tokenKey = trimmedText(value->if_contains("tokenKey"));
            if (rule.tokenKey.empty()) rule.tokenKey = std::string(trimJsWhitespace(tokenPart));
        }
        rule.deletedAt = std::string(reads::text(value->if_contains("deletedAt")));
        // The rule is re-keyed from its normalised ends, so stored keys that differ only in how
        // the nodes are written merge into one entry.
        std::string rebuilt = rule.from + "->" + rule.to;
        if (rule.tokenScoped) rebuilt += "::" + (rule.tokenKey.empty() ? std::string("UNKNOWN") : rule.tokenKey);
        out.insert_or_assign(rebuilt, std::move(rule));
    }
    return out;
}

OrderedMap<std::string, HiddenTransaction> normalizeHiddenTransactions(const boost::json::value* raw) {
    OrderedMap<std::string, HiddenTransaction> out;
    const auto* stored = objectOf(raw);
    if (stored == nullptr) return out;
    for (const auto& member : *stored) {
        const auto* value = member.value().if_object();
        if (value == nullptr) continue;
        // Hidden-transaction keys are trimmed and must be non-empty; they are not re-derived.
        std::string key = trimmedKey(member.key());
        if (key.empty()) continue;
        HiddenTransaction hidden;
        hidden.primaryKey = trimmedText(value->if_contains("primaryKey"));
        hidden.transactionId = trimmedText(value->if_contains("transactionId"));
        // The hash is put in identity form with no chain known.
        hidden.txHash = links::transactionHashIdentity(reads::valueText(value->if_contains("txHash")));
        hidden.deletedAt = std::string(reads::text(value->if_contains("deletedAt")));
        hidden.reason = trimmedText(value->if_contains("reason"));
        out.insert_or_assign(key, std::move(hidden));
    }
    return out;
}

OrderedMap<std::string, std::string> normalizeTokenPalette(const boost::json::value* raw) {
    OrderedMap<std::string, std::string> out;
    const auto* stored = objectOf(raw);
    if (stored == nullptr) return out;
    for (const auto& member : *stored) {
        std::string key = trimmedKey(member.key());
        // A key that trims to nothing becomes "UNKNOWN"; an entry whose value is not a valid hex
        // colour is dropped.
        if (key.empty()) key = "UNKNOWN";
        std::string color = normalizeHexColor(&member.value());
        if (color.empty()) continue;
        out.insert_or_assign(key, std::move(color));
    }
    return out;
}

}  // namespace zarev::wb
