/*
 * Normalises, validates and tests for content the report draft a workspace carries. The two
 * normalizeReportDraft overloads share the per-field cleaning helpers: a stored JSON value is read
 * field by field using REPORT_DRAFT_TEXT_LIMITS and REPORT_DRAFT_OPTION_FIELDS, while an in-memory
 * draft is cleaned on a copy. validateReportDraftPayload checks the raw value against the same
 * limits before any cleaning. reportDraftHasContent normalises first, so white space alone never
 * counts as content.
 */
#include "workbench/project/report_draft.h"

#include "common/text.h"
#include "workbench/core/app_error.h"
#include "workbench/domain/text_rules.h"
#include "workbench/project/snapshot_reads.h"

#include <string>

namespace zarev::wb {

namespace {

// Runs of white space collapse to one space, which is written only before the next visible code
// point and only once something is already written, so leading and trailing runs vanish: "  a \t b
// " becomes "a b". The cut to the limit comes after collapsing and counts UTF-16 code units.
std::string singleLine(std::string_view value, std::size_t limit) {
    std::string out;
    out.reserve(value.size());
    bool inSpace = false;
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t start = pos;
        const char32_t cp = decodeUtf8(value, pos);
        if (isJsWhitespace(cp)) {
            inSpace = true;
            continue;
        }
        if (inSpace && !out.empty()) out.push_back(' ');
        inSpace = false;
        out.append(value.substr(start, pos - start));
    }
    return std::string(reads::cutToUtf16Units(out, limit));
}

// Works byte by byte: NUL bytes are dropped, and CR LF and a lone CR both become LF, so
// "a\r\nb\rc" becomes "a\nb\nc". The result is trimmed before the cut, so the limit counts only
// the kept text.
std::string multiLine(std::string_view value, std::size_t limit) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\0') continue;
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
            continue;
        }
        out.push_back(c);
    }
    return std::string(reads::cutToUtf16Units(trimJsWhitespace(out), limit));
}

std::string* textField(ReportDraft& draft, std::string_view field) {
    if (field == "title") return &draft.title;
    if (field == "preparedBy") return &draft.preparedBy;
    if (field == "reference") return &draft.reference;
    if (field == "executiveSummary") return &draft.executiveSummary;
    if (field == "findings") return &draft.findings;
    if (field == "conclusion") return &draft.conclusion;
    // Any name not matched above maps to limitations, the last entry of REPORT_DRAFT_TEXT_LIMITS.
    return &draft.limitations;
}

bool* optionField(ReportDraft& draft, std::string_view field) {
    if (field == "includeGraph") return &draft.includeGraph;
    if (field == "includeEntities") return &draft.includeEntities;
    if (field == "includeSources") return &draft.includeSources;
    // Likewise, any other name maps to includeTransactions.
    return &draft.includeTransactions;
}

}  // namespace

ReportDraft createDefaultReportDraft() { return ReportDraft{}; }

ReportDraft normalizeReportDraft(const boost::json::value* raw) {
    ReportDraft draft;
    const bool isRecord = raw != nullptr && raw->is_object();
    for (const auto& limit : REPORT_DRAFT_TEXT_LIMITS) {
        // A non-object raw value leaves every text field empty.
        const std::string text = isRecord ? reads::valueText(reads::member(raw, limit.field)) : std::string();
        *textField(draft, limit.field) =
            limit.multiLine ? multiLine(text, limit.maxLength) : singleLine(text, limit.maxLength);
    }
    for (const std::string_view field : REPORT_DRAFT_OPTION_FIELDS) {
        const boost::json::value* value = isRecord ? reads::member(raw, field) : nullptr;
        *optionField(draft, field) = !(value != nullptr && value->is_bool() && !value->get_bool());
    }
    draft.updatedAt = std::string(reads::cutToUtf16Units(reads::text(isRecord ? reads::member(raw, "updatedAt") : nullptr), 64));
    draft.version = REPORT_DRAFT_VERSION;
    return draft;
}

// The switches are kept as they are; only the texts, updatedAt and version are rewritten.
ReportDraft normalizeReportDraft(const ReportDraft& source) {
    ReportDraft draft = source;
    for (const auto& limit : REPORT_DRAFT_TEXT_LIMITS) {
        std::string* text = textField(draft, limit.field);
        *text = limit.multiLine ? multiLine(*text, limit.maxLength) : singleLine(*text, limit.maxLength);
    }
    draft.updatedAt = std::string(reads::cutToUtf16Units(draft.updatedAt, 64));
    draft.version = REPORT_DRAFT_VERSION;
    return draft;
}

void validateReportDraftPayload(const boost::json::value* raw) {
    if (raw == nullptr || raw->is_null()) return;
    if (!raw->is_object()) throw PlainError("Report draft must be an object.");
    for (const auto& limit : REPORT_DRAFT_TEXT_LIMITS) {
        const boost::json::value* value = reads::member(raw, limit.field);
        if (value == nullptr) continue;
        if (!value->is_string()) throw PlainError("Report field " + std::string(limit.field) + " must be text.");
        // Length is measured on the raw text, before any trimming or collapsing, so a value that
        // would fit after normalisation can still be refused.
        if (utf16Length(value->get_string()) > limit.maxLength) {
            throw PlainError("Report field " + std::string(limit.field) + " is too long.");
        }
    }
    for (const std::string_view field : REPORT_DRAFT_OPTION_FIELDS) {
        const boost::json::value* value = reads::member(raw, field);
        if (value != nullptr && !value->is_bool()) {
            throw PlainError("Report option " + std::string(field) + " must be true or false.");
        }
    }
}

bool reportDraftHasContent(const ReportDraft& source) {
    // Normalising first means a field holding only white space counts as empty.
    const ReportDraft draft = normalizeReportDraft(source);
    return !draft.preparedBy.empty() || !draft.reference.empty() || !draft.executiveSummary.empty() ||
           !draft.findings.empty() || !draft.conclusion.empty() || !draft.limitations.empty();
}

}  // namespace zarev::wb
