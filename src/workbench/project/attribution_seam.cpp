#include "workbench/project/attribution_seam.h"

namespace zarev::wb {

boost::json::value PassThroughAttributionEvidence::buildWorkspacePackage(const State&) const {
    return boost::json::object{
        {"schemaVersion", ATTRIBUTION_EVIDENCE_SCHEMA_VERSION},
        {"versions", boost::json::object()},
        {"verification", boost::json::object()},
        {"subjects", boost::json::object()},
        {"selectionHistory",
         boost::json::object{{"undoOperations", boost::json::array()}, {"redoOperations", boost::json::array()}}},
    };
}

void PassThroughAttributionEvidence::validate(const boost::json::value*, const boost::json::value*,
                                              const AttributionEvidenceLedger&) const {}

AttributionEvidenceSeam::Merged PassThroughAttributionEvidence::merge(const AttributionEvidenceLedger& sharedLedger,
                                                                     const boost::json::value*,
                                                                     const boost::json::value*) const {
    // Merged holds the ledger by value, so this copies the shared ledger and leaves the caller's
    // ledger untouched. The package and state arguments are ignored.
    return Merged{sharedLedger, AttributionState{}};
}

const AttributionEvidenceSeam& passThroughAttributionEvidence() {
    // As a function-local static, it is built once on the first call, and the returned reference
    // stays valid for the rest of the program.
    static const PassThroughAttributionEvidence instance;
    return instance;
}

}  // namespace zarev::wb
