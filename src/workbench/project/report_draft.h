#pragma once
// The report draft a workspace carries: normalised on load, checked when a
// snapshot is validated, written back field by field.

#include "workbench/core/project_records.h"

#include <boost/json.hpp>

#include <array>
#include <cstddef>
#include <string_view>

namespace zarev::wb {

struct ReportDraftTextLimit {
    std::string_view field;
    std::size_t maxLength;  // UTF-16 code units
    bool multiLine;
};

// The text fields in their stored order.
inline constexpr std::array<ReportDraftTextLimit, 7> REPORT_DRAFT_TEXT_LIMITS = {{
    {"title", 160, false},
    {"preparedBy", 120, false},
    {"reference", 120, false},
    {"executiveSummary", 8000, true},
    {"findings", 12000, true},
    {"conclusion", 8000, true},
    {"limitations", 8000, true},
}};

inline constexpr std::array<std::string_view, 4> REPORT_DRAFT_OPTION_FIELDS = {
    "includeGraph", "includeEntities", "includeSources", "includeTransactions"};

ReportDraft createDefaultReportDraft();

// A complete draft from any stored value; never fails. Single-line fields have
// every run of white space turned into one space; multi-line fields have CR LF
// and lone CR turned into LF and NUL removed; both are trimmed and cut to their
// limit. A switch is false only when stored exactly false.
ReportDraft normalizeReportDraft(const boost::json::value* raw);
ReportDraft normalizeReportDraft(const ReportDraft& draft);

// Null or absent passes. Fails (PlainError) with "Report draft must be an
// object.", "Report field <field> must be text.", "Report field <field> is too
// long." or "Report option <field> must be true or false.".
void validateReportDraftPayload(const boost::json::value* raw);

// True when any text other than the title is left after normalisation.
bool reportDraftHasContent(const ReportDraft& draft);

}  // namespace zarev::wb
