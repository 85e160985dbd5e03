#pragma once
// Where the app-state envelope meets the attribution evidence rules: the
// investigation's evidence ledger is stored once, in the envelope's shared
// part, and must normalise whenever an envelope is read; the workspace
// selections older files kept per workspace move into it. The evidence rules
// implement this interface; PassThroughSharedEvidence stands in until they do.

#include "workbench/core/project_records.h"

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace zarev::wb {

class SharedEvidenceRules {
public:
    virtual ~SharedEvidenceRules() = default;

    // The JSON text of a ledger held in memory.
    virtual std::string writeLedger(const AttributionEvidenceLedger& ledger) const = 0;

    // A stored ledger, validated and normalised; nullptr (absent) is the empty
    // ledger. Throws with the rules' message when it does not normalise.
    virtual AttributionEvidenceLedger normalizeLedger(const boost::json::value* raw) const = 0;

    // `ledger` with the attribution selections stored in the workspaces'
    // snapshots (their `attributionState` values, nullptr where absent) moved
    // into it.
    virtual AttributionEvidenceLedger migrateWorkspaceSelections(
        AttributionEvidenceLedger ledger, const std::vector<const boost::json::value*>& attributionStates) const = 0;

    // The stored form of a workspace attribution state.
    virtual boost::json::value writeAttributionState(const AttributionState& attributionState) const = 0;
};

// Until the evidence rules are wired in: every ledger reads and writes as the
// empty ledger, selections stay where they are, and attribution states write
// as empty ones. This matches the pass-through package rules of the project
// snapshots, which never put evidence into the ledger.
class PassThroughSharedEvidence final : public SharedEvidenceRules {
public:
    std::string writeLedger(const AttributionEvidenceLedger& ledger) const override;
    AttributionEvidenceLedger normalizeLedger(const boost::json::value* raw) const override;
    AttributionEvidenceLedger migrateWorkspaceSelections(
        AttributionEvidenceLedger ledger, const std::vector<const boost::json::value*>& attributionStates) const override;
    boost::json::value writeAttributionState(const AttributionState& attributionState) const override;
};

const SharedEvidenceRules& passThroughSharedEvidence();

}  // namespace zarev::wb
