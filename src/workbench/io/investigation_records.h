#pragma once
// The Host's investigation and recovery records as the session reads them,
// and what the recovery decision dialog shows about them.

#include "workbench/core/scheduler.h"

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

// What the recovery journal of an investigation holds.
struct InvestigationRecoveryRecord {
    std::string investigationName;
    std::string canonicalSavedAt;  // empty when the Host sent null
    std::string recoverySavedAt;
    double dirtyRevision = 0;
    std::string snapshot;  // the envelope as compact JSON text
};

// The answer to open, create, save and the folder picker.
struct InvestigationRecord {
    std::string path;
    std::string name;
    std::optional<std::string> snapshot;
    std::string savedAt;  // empty when the Host sent null
    std::optional<InvestigationRecoveryRecord> recovery;
};

// Nothing when the value is not an object with a text `path`.
// Without `withSnapshot` the record's snapshot is left out: a caller that reads
// it in place from `value` (investigationRecordSnapshotText) saves a copy of
// the whole investigation.
std::optional<InvestigationRecord> parseInvestigationRecord(const boost::json::value& value, bool withSnapshot = true);
std::optional<std::string_view> investigationRecordSnapshotText(const boost::json::value& value);
std::optional<InvestigationRecoveryRecord> parseInvestigationRecoveryRecord(const boost::json::value& value);
// Only the revision of such a record (the same value as its `dirtyRevision`),
// without copying the snapshot it carries.
std::optional<double> parseInvestigationRecoveryRevision(const boost::json::value& value);

// A recovery found on open, awaiting the analyst's decision.
struct PendingInvestigationRecovery {
    InvestigationRecord record;
    InvestigationRecoveryRecord recovery;
};

// The name the decision speaks of: the record's name, else the journal's,
// else "Investigation".
std::string recoveryInvestigationName(const PendingInvestigationRecovery& pending);

// The integer part of a revision, at least 0; anything that is not a finite
// number below 2^53 reads 0.
std::int64_t revisionNumber(double value);

// A time of the Host or the Workbench as the dialog shows it: empty gives
// "Unknown"; all digits are seconds since 1970; other text is read as an ISO
// 8601 time; what cannot be read is shown unchanged. `formatDate` renders
// milliseconds since 1970 in the analyst's locale.
using RecoveryDateFormatter = std::function<std::string(std::int64_t ms)>;
std::string describeRecoveryTime(std::string_view text, const RecoveryDateFormatter& formatDate);

// Milliseconds since 1970 of an ISO 8601 date or date-time text ("Z" or an
// offset; no zone: UTC); nothing when it cannot be read.
std::optional<std::int64_t> parseIsoTime(std::string_view text);

// The recovery decision dialog.
struct RecoveryDialogModel {
    bool protectedMode = false;
    std::string title;
    std::string summary;
    std::string name;
    std::string canonicalTime;  // as stored; see describeRecoveryTime
    std::string journalTime;
    std::string context;
    bool showOpenSaved = true;
    std::string recoverCaption;
};

RecoveryDialogModel buildRecoveryDialogModel(const PendingInvestigationRecovery& pending, bool protectedMode);

// The number of workspaces in an envelope text, 0 when it cannot be read.
std::size_t envelopeWorkspaceCount(std::string_view envelope);

}  // namespace zarev::wb
