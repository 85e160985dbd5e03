/*
 * Upgrades a stored project payload step by step to PROJECT_FILE_VERSION. The version checks are
 * cumulative, so a version 2 payload passes through the steps for 3, 4 and 5 in order. Each step
 * writes its new version number and adds the members that version expects. migrateProjectPayload
 * runs the in-place migration on a copy, so the caller's value stays untouched.
 */
#include "workbench/project/snapshot_migration.h"

#include "workbench/core/app_error.h"
#include "workbench/core/constants.h"
#include "workbench/core/project_records.h"
#include "workbench/core/settings.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/node_identity.h"
#include "workbench/project/snapshot_reads.h"

#include <cmath>

namespace zarev::wb {

namespace {

bool isObjectMember(const boost::json::object& o, std::string_view key) {
    const auto* value = o.if_contains(key);
    return value != nullptr && value->is_object();
}

// A member that exists but is not an object is also replaced by an empty object.
void ensureObject(boost::json::object& o, std::string_view key) {
    if (!isObjectMember(o, key)) o[key] = boost::json::object();
}

// Version 4 stores each transaction's chain code and network key.
void migrateTransactionChains(boost::json::object& payload) {
    auto* list = payload.if_contains("transactions");
    if (list == nullptr || !list->is_array()) return;
    // Elements that are not objects are skipped; every object element gets both chainCode and
    // networkKey written.
    for (auto& item : list->get_array()) {
        auto* tx = item.if_object();
        if (tx == nullptr) continue;
        const auto field = [tx](std::string_view key) { return reads::text(tx->if_contains(key)); };
        TransactionChainFields fields;
        fields.chainCode = field("chainCode");
        fields.networkKey = field("networkKey");
        fields.network = field("network");
        fields.chain = field("chain");
        fields.from = field("from");
        fields.to = field("to");
        fields.fromAddress = field("fromAddress");
        fields.toAddress = field("toAddress");
        fields.fromNodeId = field("fromNodeId");
        fields.toNodeId = field("toNodeId");
        std::string chainCode(getTransactionEffectiveChainCode(fields));
        // When no effective chain code can be derived, the stored chainCode is kept.
        if (chainCode.empty()) chainCode = std::string(fields.chainCode);
        // The network comes from the stored networkKey, or from chain when networkKey is empty,
        // and is normalised against the resolved chain code; an empty result falls back to the
        // stored networkKey.
        const std::string_view networkSource = fields.networkKey.empty() ? fields.chain : fields.networkKey;
        std::string networkKey(normalizeNodeNetwork(networkSource, chainCode));
        if (networkKey.empty()) networkKey = std::string(fields.networkKey);
        (*tx)["chainCode"] = chainCode;
        (*tx)["networkKey"] = networkKey;
    }
}

}  // namespace

void migrateProjectPayloadInPlace(boost::json::object& payload) {
    const boost::json::value* storedVersion = payload.if_contains("version");
    double version = reads::integerPart(reads::number(storedVersion));
    // A read that yields NaN or 0 is treated as version 1, so every step runs.
    if (std::isnan(version) || version == 0) version = 1;
    if (version > PROJECT_FILE_VERSION) {
        AppErrorOptions options;
        options.detail = "This app supports project version " + std::to_string(PROJECT_FILE_VERSION) + " or earlier.";
        throw createAppError(APP_ERROR_CODES.PROJECT_VERSION_UNSUPPORTED,
                             "Unsupported project version: " + reads::valueText(storedVersion), std::move(options));
    }
    // The version 2 step builds meta only when it is absent; totalRows counts the transactions
    // list, so three transactions give totalRows 3.
    if (version < 2) {
        payload["version"] = 2;
        if (!isObjectMember(payload, "meta")) {
            const auto* transactions = payload.if_contains("transactions");
            const std::size_t rows = transactions != nullptr && transactions->is_array() ? transactions->get_array().size() : 0;
            payload["meta"] = boost::json::object{
                {"nextDatasetId", 1}, {"nextCustomElementId", 1}, {"totalRows", rows},
                {"timeMin", nullptr}, {"timeMax", nullptr},
            };
        }
    }
    if (version < 3) {
        payload["version"] = 3;
        if (!isObjectMember(payload, "settings")) payload["settings"] = workspaceSettingsToJson(DEFAULT_WORKSPACE_SETTINGS);
        ensureObject(payload, "hiddenNodes");
        ensureObject(payload, "hiddenEdgeRules");
        ensureObject(payload, "hiddenTransactions");
    }
    if (version < 4) {
        payload["version"] = 4;
        ensureObject(payload, "nodeNetworks");
        migrateTransactionChains(payload);
    }
    if (version < 5) {
        payload["version"] = 5;
        // The attribution state is replaced outright, even if the payload already carried one.
        payload["attributionState"] =
            boost::json::object{{"schemaVersion", ATTRIBUTION_STATE_SCHEMA_VERSION}, {"subjects", boost::json::object()}};
        payload.erase("attributionEvidencePackage");
    }
    // Runs for every version, including payloads already at the current version.
    for (const std::string_view key : {"zarevLabels", "zarevEntityTypes", "zarevEntityTags", "zarevLabelStates"}) {
        payload.erase(key);
    }
}

boost::json::value migrateProjectPayload(const boost::json::value& payload) {
    if (!payload.is_object()) throw PlainError("Invalid project file.");
    boost::json::value copy = payload;
    migrateProjectPayloadInPlace(copy.get_object());
    return copy;
}

}  // namespace zarev::wb
