#pragma once
// Where project snapshots meet the attribution evidence rules. A full snapshot
// carries an `attributionEvidencePackage` (an evidence ledger holding what the
// workspace's nodes refer to) and every snapshot an `attributionState`; the
// snapshot code hands both over as parsed JSON and takes back typed records.
// The evidence rules implement this interface; PassThroughAttributionEvidence
// stands in until they do.

#include "workbench/core/project_records.h"

#include <boost/json.hpp>

namespace zarev::wb {

struct State;

class AttributionEvidenceSeam {
public:
    virtual ~AttributionEvidenceSeam() = default;

    // Writing a full snapshot: the package for the workspace held in `state`,
    // built from its graph nodes and the shared ledger.
    virtual boost::json::value buildWorkspacePackage(const State& state) const = 0;

    // Validating a snapshot: the package (nullptr when absent) must normalise as
    // a ledger, and the attribution state (nullptr when absent) against that
    // ledger, else against `sharedLedger`. Throws with the evidence rules'
    // message.
    virtual void validate(const boost::json::value* package, const boost::json::value* attributionState,
                          const AttributionEvidenceLedger& sharedLedger) const = 0;

    struct Merged {
        AttributionEvidenceLedger ledger;
        AttributionState attributionState;
    };

    // Loading a snapshot: the shared ledger with the package merged into it (a
    // null package merges nothing) and the snapshot's attribution state with its
    // ids mapped onto the merged ledger. Throws when the merge is refused; the
    // shared ledger is not touched either way.
    virtual Merged merge(const AttributionEvidenceLedger& sharedLedger, const boost::json::value* package,
                         const boost::json::value* attributionState) const = 0;
};

// Until the evidence rules are wired in: writes an empty ledger as the package,
// validates nothing, keeps the shared ledger as it is and gives an empty
// attribution state.
class PassThroughAttributionEvidence final : public AttributionEvidenceSeam {
public:
    boost::json::value buildWorkspacePackage(const State& state) const override;
    void validate(const boost::json::value* package, const boost::json::value* attributionState,
                  const AttributionEvidenceLedger& sharedLedger) const override;
    Merged merge(const AttributionEvidenceLedger& sharedLedger, const boost::json::value* package,
                 const boost::json::value* attributionState) const override;
};

const AttributionEvidenceSeam& passThroughAttributionEvidence();

}  // namespace zarev::wb
