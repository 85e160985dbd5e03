/*
 * Turns loosely typed settings into a WorkspaceSettings whose numbers are inside their ranges and
 * whose texts are inside their value sets. The JSON overload starts from the defaults and reads
 * only the keys that are present. The in-memory overload applies the same clamps and choices to a
 * record already held. getGeneralSettingsSnapshot normalises and then copies out the seven general
 * fields, and workspaceSettingsToJson writes the fields back out without normalising.
 */
#include "workbench/core/settings.h"

#include "workbench/core/loose_values.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

namespace zarev::wb {

namespace {

// A number clamped into [lo, hi]; a value that is not a number, or 0, gives
// `fallback`.
double clampedOr(double value, double lo, double hi, double fallback) {
    // Zero counts as unset here. timeStartPct(150) clamps to 100, while timeEndPct(0) returns its
    // fallback 100 rather than 0.
    if (std::isnan(value) || value == 0) return fallback;
    return std::clamp(value, lo, hi);
}

double timeStartPct(double value) { return clampedOr(value, 0, 100, 0); }
double timeEndPct(double value) { return clampedOr(value, 0, 100, 100); }

// Zero or NaN gives 5. Any other value is floored and kept within 1 to 20, so 7.9 gives 7, -3
// gives 1 and 50 gives 20.
int tracePathLimit(double value) {
    if (std::isnan(value) || value == 0) return 5;
    return static_cast<int>(std::clamp(std::floor(value), 1.0, 20.0));
}

// The lower-cased text when it is one of `allowed`, else `fallback`.
std::string choice(std::string_view text, std::initializer_list<std::string_view> allowed, std::string_view fallback) {
    // Matching ignores case and the stored value is lower-cased. defaultGraphLayout("FIT") gives
    // "fit", while "Auto" is not among the listed options and reaches the fallback "auto".
    const std::string lower = asciiLower(text);
    for (std::string_view option : allowed) {
        if (lower == option) return lower;
    }
    return std::string(fallback);
}

// A missing or non-string value yields an empty view, which matches no option and so gives the
// choice's fallback.
std::string_view textOf(const boost::json::value* value) {
    return value != nullptr && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
}

std::string defaultWorkspaceOnLaunch(std::string_view text) { return choice(text, {"first", "new"}, "last-opened"); }
std::string defaultGraphLayout(std::string_view text) { return choice(text, {"preserve", "fit"}, "auto"); }
std::string autoLayoutMode(std::string_view text) { return choice(text, {"flow"}, "investigation"); }

}  // namespace

// A non-object input returns the defaults untouched. Otherwise only the keys present overwrite a
// default.
WorkspaceSettings normalizeWorkspaceSettings(const boost::json::value& settings) {
    WorkspaceSettings out;
    const boost::json::object* object = settings.if_object();
    if (object == nullptr) return out;
    const auto field = [object](std::string_view key) { return object->if_contains(key); };
    // Truthiness, "true unless exactly false", numbers and choices; a missing
    // key keeps its default.
    const auto truthy = [&](std::string_view key, bool fallback) {
        const auto* value = field(key);
        return value == nullptr ? fallback : isTruthy(*value);
    };
    // Only a JSON boolean false turns these off. A missing key, null, 0 or the string "false" all
    // leave them true.
    const auto notFalse = [&](std::string_view key) {
        const auto* value = field(key);
        return !(value != nullptr && value->is_bool() && !value->get_bool());
    };
    // A missing key becomes NaN, so the range helpers pick their fallback. Present values pass
    // through toNumber first.
    const auto number = [&](std::string_view key) {
        const auto* value = field(key);
        return value == nullptr ? std::nan("") : toNumber(*value);
    };

    out.collapseLeaves = truthy("collapseLeaves", false);
    out.showGrid = truthy("showGrid", false);
    out.layoutLocked = truthy("layoutLocked", false);
    out.timeFilterEnabled = truthy("timeFilterEnabled", false);
    out.timeStartPct = timeStartPct(number("timeStartPct"));
    out.timeEndPct = timeEndPct(number("timeEndPct"));
    out.tracePathLimit = tracePathLimit(number("tracePathLimit"));
    out.confirmBeforeDeleteNodes = notFalse("confirmBeforeDeleteNodes");
    out.autoHideGraphTextOnZoomOut = truthy("autoHideGraphTextOnZoomOut", false);
    out.autoSaveWorkspace = notFalse("autoSaveWorkspace");
    out.restorePreviousWorkspace = notFalse("restorePreviousWorkspace");
    // A present key of any type goes through the choice, so a non-string value sets the field to
    // the choice's fallback.
    if (const auto* value = field("defaultWorkspaceOnLaunch")) {
        out.defaultWorkspaceOnLaunch = defaultWorkspaceOnLaunch(textOf(value));
    }
    if (const auto* value = field("defaultGraphLayout")) out.defaultGraphLayout = defaultGraphLayout(textOf(value));
    if (const auto* value = field("autoLayoutMode")) out.autoLayoutMode = autoLayoutMode(textOf(value));
    return out;
}

// Keeps the booleans as they are and brings only the numbers and texts back into range.
// tracePathLimit goes through the double helper, so 0 still becomes 5.
WorkspaceSettings normalizeWorkspaceSettings(const WorkspaceSettings& settings) {
    WorkspaceSettings out = settings;
    out.timeStartPct = timeStartPct(settings.timeStartPct);
    out.timeEndPct = timeEndPct(settings.timeEndPct);
    out.tracePathLimit = tracePathLimit(settings.tracePathLimit);
    out.defaultWorkspaceOnLaunch = defaultWorkspaceOnLaunch(settings.defaultWorkspaceOnLaunch);
    out.defaultGraphLayout = defaultGraphLayout(settings.defaultGraphLayout);
    out.autoLayoutMode = autoLayoutMode(settings.autoLayoutMode);
    return out;
}

GeneralSettings getGeneralSettingsSnapshot(const boost::json::value& settings) {
    // The JSON is normalised here and again by the in-memory overload before the seven general
    // fields are copied out.
    return getGeneralSettingsSnapshot(normalizeWorkspaceSettings(settings));
}

GeneralSettings getGeneralSettingsSnapshot(const WorkspaceSettings& settings) {
    const WorkspaceSettings n = normalizeWorkspaceSettings(settings);
    return GeneralSettings{n.confirmBeforeDeleteNodes, n.defaultWorkspaceOnLaunch, n.defaultGraphLayout,
                           n.autoLayoutMode, n.autoHideGraphTextOnZoomOut, n.autoSaveWorkspace,
                           n.restorePreviousWorkspace};
}

boost::json::object workspaceSettingsToJson(const WorkspaceSettings& s) {
    // Writes the fields exactly as held, without normalising, with keys in the struct's field
    // order.
    return boost::json::object{
        {"collapseLeaves", s.collapseLeaves},
        {"showGrid", s.showGrid},
        {"layoutLocked", s.layoutLocked},
        {"timeFilterEnabled", s.timeFilterEnabled},
        {"timeStartPct", s.timeStartPct},
        {"timeEndPct", s.timeEndPct},
        {"tracePathLimit", s.tracePathLimit},
        {"confirmBeforeDeleteNodes", s.confirmBeforeDeleteNodes},
        {"defaultWorkspaceOnLaunch", s.defaultWorkspaceOnLaunch},
        {"defaultGraphLayout", s.defaultGraphLayout},
        {"autoLayoutMode", s.autoLayoutMode},
        {"autoHideGraphTextOnZoomOut", s.autoHideGraphTextOnZoomOut},
        {"autoSaveWorkspace", s.autoSaveWorkspace},
        {"restorePreviousWorkspace", s.restorePreviousWorkspace},
    };
}

}  // namespace zarev::wb
