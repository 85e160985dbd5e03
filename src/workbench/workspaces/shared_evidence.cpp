/*
 * Pass-through evidence rules: every ledger writes as the same fixed empty-ledger JSON text, and
 * any stored ledger reads as a default ledger. Selections migration hands the given ledger back
 * unchanged, and attribution states write as an object holding only the schema version and an
 * empty subjects object.
 */
#include "workbench/workspaces/shared_evidence.h"

#include <utility>

namespace zarev::wb {

std::string PassThroughSharedEvidence::writeLedger(const AttributionEvidenceLedger&) const {
    return R"({"schemaVersion":2,"versions":{},"verification":{},"subjects":{},)"
           R"("selectionHistory":{"undoOperations":[],"redoOperations":[]}})";
}

AttributionEvidenceLedger PassThroughSharedEvidence::normalizeLedger(const boost::json::value*) const {
    return AttributionEvidenceLedger{};
}

AttributionEvidenceLedger PassThroughSharedEvidence::migrateWorkspaceSelections(
    AttributionEvidenceLedger ledger, const std::vector<const boost::json::value*>&) const {
    return ledger;
}

boost::json::value PassThroughSharedEvidence::writeAttributionState(const AttributionState&) const {
    return boost::json::object{{"schemaVersion", ATTRIBUTION_STATE_SCHEMA_VERSION}, {"subjects", boost::json::object()}};
}

const SharedEvidenceRules& passThroughSharedEvidence() {
    // One shared instance, built on first use and returned by reference to every caller.
    static const PassThroughSharedEvidence instance;
    return instance;
}

}  // namespace zarev::wb
