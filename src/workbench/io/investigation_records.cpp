/*
 * Reads the Host's investigation and recovery records from JSON values leniently: a missing or
 * mistyped field becomes empty text or 0, and only a non-object or a record without a text path is
 * rejected. Alongside this, timestamps are converted to milliseconds since 1970 (parseIsoTime,
 * describeRecoveryTime), stored revisions to safe integers (revisionNumber), and an envelope text
 * to its workspace count. buildRecoveryDialogModel combines these with fixed captions into the
 * texts of the recovery decision dialog.
 */
#include "workbench/io/investigation_records.h"

#include "common/text.h"
#include "workbench/domain/text_rules.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace zarev::wb {

namespace {

// Absent keys, null and non-string values all give the empty string.
std::string textOrEmpty(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// Both integer kinds are widened to double; booleans, strings and null give the fallback.
double numberOr(const boost::json::object& object, std::string_view key, double fallback) {
    const boost::json::value* value = object.if_contains(key);
    if (value == nullptr) return fallback;
    if (value->is_int64()) return static_cast<double>(value->as_int64());
    if (value->is_uint64()) return static_cast<double>(value->as_uint64());
    if (value->is_double()) return value->as_double();
    return fallback;
}

// The empty text is rejected here, so describeRecoveryTime never hands it to std::stoll.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// Any object yields a record, since every field defaults; only a non-object gives nothing.
std::optional<InvestigationRecoveryRecord> parseInvestigationRecoveryRecord(const boost::json::value& value) {
    if (!value.is_object()) return std::nullopt;
    const auto& object = value.as_object();
    InvestigationRecoveryRecord record;
    record.investigationName = textOrEmpty(object, "investigationName");
    record.canonicalSavedAt = textOrEmpty(object, "canonicalSavedAt");
    record.recoverySavedAt = textOrEmpty(object, "recoverySavedAt");
    record.dirtyRevision = numberOr(object, "dirtyRevision", 0);
    record.snapshot = textOrEmpty(object, "snapshot");
    return record;
}

// Reads only the number, without copying the snapshot text the object may carry.
std::optional<double> parseInvestigationRecoveryRevision(const boost::json::value& value) {
    if (!value.is_object()) return std::nullopt;
    return numberOr(value.as_object(), "dirtyRevision", 0);
}

// The view points into `value`'s own string and stays valid only while `value` lives unchanged.
std::optional<std::string_view> investigationRecordSnapshotText(const boost::json::value& value) {
    const auto* object = value.if_object();
    const boost::json::value* snapshot = object != nullptr ? object->if_contains("snapshot") : nullptr;
    if (snapshot == nullptr || !snapshot->is_string()) return std::nullopt;
    return std::string_view(snapshot->get_string().data(), snapshot->get_string().size());
}

std::optional<InvestigationRecord> parseInvestigationRecord(const boost::json::value& value, bool withSnapshot) {
    if (!value.is_object()) return std::nullopt;
    const auto& object = value.as_object();
    const boost::json::value* path = object.if_contains("path");
    // The path is the only required field; without it the whole record is rejected.
    if (path == nullptr || !path->is_string()) return std::nullopt;
    InvestigationRecord record;
    record.path = std::string(path->as_string());
    record.name = textOrEmpty(object, "name");
    // The snapshot stays unset when withSnapshot is false or the value is not a string.
    if (const auto* snapshot = object.if_contains("snapshot");
        withSnapshot && snapshot != nullptr && snapshot->is_string()) {
        record.snapshot = std::string(snapshot->as_string());
    }
    record.savedAt = textOrEmpty(object, "savedAt");
    if (const auto* recovery = object.if_contains("recovery"); recovery != nullptr) {
        // A `recovery` that is present but not an object gives an empty optional here.
        record.recovery = parseInvestigationRecoveryRecord(*recovery);
    }
    return record;
}

std::string recoveryInvestigationName(const PendingInvestigationRecovery& pending) {
    // A name that cleans to empty falls through to the journal's name, then to the fixed word.
    std::string name(cleanLabel(pending.record.name));
    if (name.empty()) name = std::string(cleanLabel(pending.recovery.investigationName));
    return name.empty() ? std::string("Investigation") : name;
}

std::int64_t revisionNumber(double value) {
    // NaN, infinities, zero and negatives all read 0, so callers can treat 0 as "no revision".
    if (!std::isfinite(value) || value <= 0) return 0;
    const double whole = std::trunc(value);
    // The bound is 2^53 - 1; 9007199254740992.0 reads 0, while 3.9 reads 3.
    if (whole > 9007199254740991.0) return 0;
    return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> parseIsoTime(std::string_view input) {
    // Surrounding whitespace is trimmed first, so a padded timestamp still parses.
    const std::string_view text = trimJsWhitespace(input);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    std::size_t pos = 0;
    // Reads exactly `digits` decimal digits; on a short or non-digit stretch it fails without
    // moving pos.
    auto number = [&](std::size_t digits, int& out) {
        if (pos + digits > text.size()) return false;
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = text[pos + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        out = value;
        pos += digits;
        return true;
    };
    auto expect = [&](char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };
    // A date part of exactly YYYY-MM-DD is required; a text that ends here is a midnight UTC time.
    if (!number(4, year) || !expect('-') || !number(2, month) || !expect('-') || !number(2, day)) return std::nullopt;
    std::int64_t offsetMinutes = 0;
    if (pos < text.size()) {
        // Date and time may be split by "T" or by one space.
        if (!expect('T') && !expect(' ')) return std::nullopt;
        if (!number(2, hour) || !expect(':') || !number(2, minute)) return std::nullopt;
        // Seconds are optional, and fractions are only read after seconds.
        if (expect(':')) {
            if (!number(2, second)) return std::nullopt;
            if (expect('.')) {
                std::size_t digits = 0;
                int fraction = 0;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    // Only the first three fraction digits count and later ones are skipped, so
                    // ".5" gives 500 ms and ".12345" gives 123 ms.
                    if (digits < 3) fraction = fraction * 10 + (text[pos] - '0');
                    ++digits;
                    ++pos;
                }
                if (digits == 0) return std::nullopt;
                for (std::size_t i = digits; i < 3; ++i) fraction *= 10;
                millis = fraction;
            }
        }
        if (expect('Z')) {
        } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            const int sign = text[pos++] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!number(2, oh) || !expect(':') || !number(2, om)) return std::nullopt;
            offsetMinutes = sign * (oh * 60 + om);
        }
        // Any text left over after the time or zone rejects the whole input.
        if (pos != text.size()) return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                             std::chrono::day(static_cast<unsigned>(day))};
    // Catches days that pass the rough 1–31 check but do not exist in their month or year.
    if (!ymd.ok()) return std::nullopt;
    const std::int64_t days = sys_days(ymd).time_since_epoch().count();
    // Days since the Unix epoch are turned into minutes, shifted by the offset, then into
    // milliseconds; for day 0 at 01:30:00 this gives (0*24+1)*60+30 = 90 minutes, i.e. 5,400,000
    // ms.
    return ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60000 + second * 1000LL + millis;
}

std::string describeRecoveryTime(std::string_view input, const RecoveryDateFormatter& formatDate) {
    const std::string_view text = trimJsWhitespace(input);
    if (text.empty()) return "Unknown";
    std::optional<std::int64_t> ms;
    if (allDigits(text)) {
        // At most 12 digits are read as seconds, which keeps std::stoll and the *1000 within
        // range; longer digit runs leave ms empty and are shown as typed.
        if (text.size() <= 12) ms = std::stoll(std::string(text)) * 1000;
    } else {
        ms = parseIsoTime(text);
    }
    // The untrimmed input is returned when the time cannot be read or there is no formatter.
    if (!ms || !formatDate) return std::string(input);
    return formatDate(*ms);
}

std::size_t envelopeWorkspaceCount(std::string_view envelope) {
    boost::json::error_code ec;
    // Parse errors are reported through ec instead of an exception, so unreadable text gives 0.
    const boost::json::value parsed = boost::json::parse(envelope, ec);
    if (ec || !parsed.is_object()) return 0;
    const boost::json::value* workspaces = parsed.as_object().if_contains("workspaces");
    return workspaces != nullptr && workspaces->is_array() ? workspaces->as_array().size() : 0;
}

RecoveryDialogModel buildRecoveryDialogModel(const PendingInvestigationRecovery& pending, bool protectedMode) {
    RecoveryDialogModel model;
    model.protectedMode = protectedMode;
    model.name = recoveryInvestigationName(pending);
    model.canonicalTime = pending.record.savedAt;
    model.journalTime = pending.recovery.recoverySavedAt;
    // Protected mode has its own fixed texts, hides "open saved", and never counts workspaces.
    if (protectedMode) {
        model.title = "Saved version open in protected mode";
        model.summary = "Resolve the preserved recovery data before editing or saving this investigation.";
        model.context = "The saved investigation is loaded. The original recovery data remains unchanged and available.";
        model.showOpenSaved = false;
        model.recoverCaption = "Recover preserved changes";
        return model;
    }
    model.title = "Recovery data found";
    model.summary = "Zarev Viewer found unsaved investigation changes from an earlier session.";
    model.showOpenSaved = true;
    model.recoverCaption = "Recover";
    const std::size_t count = envelopeWorkspaceCount(pending.recovery.snapshot);
    // A count of 0, which is also what an unreadable envelope gives, is shown as "Multiple
    // workspaces".
    const std::string workspaces = count == 1   ? std::string("1 workspace")
                                   : count == 0 ? std::string("Multiple workspaces")
                                                : std::to_string(count) + " workspaces";
    const std::string& canonical = pending.recovery.canonicalSavedAt;
    const std::string& saved = pending.record.savedAt;
    // The "changed after" context is chosen only when both times are known and differ; if either
    // is empty, the plain context is used.
    if (!canonical.empty() && !saved.empty() && canonical != saved) {
        model.context = workspaces + " recovered. The saved investigation changed after this recovery data was captured.";
    } else {
        model.context = workspaces + " with unsaved changes captured after the saved version.";
    }
    return model;
}

}  // namespace zarev::wb
