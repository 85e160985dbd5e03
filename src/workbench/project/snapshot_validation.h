#pragma once
// Validating an incoming project snapshot (after migration) against the fixed
// limits. Every failure is an error whose message is the text shown.

#include "workbench/core/project_records.h"

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

class AttributionEvidenceSeam;

struct ValidateProjectOptions {
    std::string importLabel = "Project file";
    // The shared ledger the attribution state is checked against when the
    // snapshot carries no package; none counts as an empty ledger.
    const AttributionEvidenceLedger* attributionEvidenceLedger = nullptr;
    // The evidence rules; the pass-through stand-in when null.
    const AttributionEvidenceSeam* attribution = nullptr;
    // Set by a caller whose parser has already found that the tree passes the
    // imported-state checks (step 2), to spare walking it again.
    bool importedStatePassed = false;
};

// In this order (PlainError unless the evidence rules throw their own):
//  1. not an object: "Project file must contain a JSON object."
//  2. the imported-state checks with the import label and depth limit 64;
//  3. with raw text longer than 50 MiB: "Project file is too large. Max
//     supported size is 50 MB." (callers pass the text of project files; a
//     workspace snapshot from an investigation or package has passed the Host's
//     own size check and is validated without it);
//  4. "Project name is too long." beyond 240 characters;
//  5. "Project has too many datasets (N).", "... transactions (N).",
//     "... custom elements (N)." with N in English digit grouping;
//  6. the report draft check;
//  7. the attribution evidence package and state;
//  8. "Project metadata is too large (N entries)." when the keyed collections
//     hold more than PROJECT_MAX_LABEL_ENTRIES entries together.
void validateProjectPayload(const boost::json::value& payload, std::optional<std::string_view> rawText = std::nullopt,
                            const ValidateProjectOptions& options = {});

}  // namespace zarev::wb
