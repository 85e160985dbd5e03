/*
 * Turns free-form status text into toasts. inferStatusTone scans the trimmed, lower-cased message
 * against keyword lists, and isToastWorthyStatus decides whether it is shown.
 * describeStatusMessage splits the message into a title and detail lines through a chain of fixed
 * patterns, and the first match wins. StatusMessages holds the visible toasts in arrival order,
 * each with a lifetime timer and, once leaving, a leave timer on the Scheduler. A toast runs
 * through setStatus, then the lifetime timer or dismiss calls startLeaving, then the leave timer
 * calls remove, and listeners are notified after the visible changes.
 */
#include "workbench/core/status_messages.h"

#include "common/text.h"
#include "workbench/core/loose_values.h"

#include <algorithm>
#include <array>

namespace zarev::wb {

namespace {

// Checked first, so any message holding one of these words is an error whatever else it says.
// "Saving failed" is an Error, not Progress.
constexpr std::string_view kErrorWords[] = {
    "error", "failed", "failure", "invalid", "exception", "could not", "unable to"};

// Checked before progress and success. "select " keeps its trailing space, so "Selected 3 nodes"
// does not match it while "Select a node first" does.
constexpr std::string_view kWarnWords[] = {
    "canceled", "cancelled", "nothing to", "no address", "no node", "no directed path", "no visible graph",
    "no manual labels", "no imported labels", "no labels", "no selected labels", "no selected imported labels",
    "no transactions", "no visible transactions", "no relation", "no relations", "cannot", "select ", "enter ",
    "enable ", "unavailable", "unsupported", "not found", "warning", "missing", "at least one", "already present"};

// Reached only when no error or warning word matched, so "Loading canceled" stays a warning.
constexpr std::string_view kProgressWords[] = {"parsing", "loading", "opening", "saving", "rendering"};

// These give Success only when no earlier list matched; a message matching no list is Info.
constexpr std::string_view kSuccessWords[] = {
    "saved", "loaded", "imported", "appended", "added", "exported", "selected", "restored",
    "refreshed", "cleared", "removed", "created", "opened", "closed", "copied"};

// Messages of the quieter tones that still deserve a toast.
constexpr std::string_view kToastWords[] = {
    "saving project", "saving investigation", "loaded project", "opened investigation", "saved investigation",
    "created investigation", "project saved", "project downloaded", "opened new project", "opened new workspace",
    "closed project", "closed investigation", "closed workspace", "cleared", "imported", "appended", "exported",
    "downloaded", "label saved", "label removed", "labels removed", "label database refreshed", "removed",
    "autosave warning", "copied", "copy", "parsing", "loading", "opening"};

template <std::size_t N>
bool containsAny(std::string_view text, const std::string_view (&words)[N]) {
    return std::any_of(std::begin(words), std::end(words), [text](std::string_view word) { return containsText(text, word); });
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The position after the run of white space at `pos`.
std::size_t skipSpaces(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t cp = decodeUtf8(text, next);
        if (cp == 0xFFFD || !isUnicodeWhitespace(cp)) break;
        pos = next;
    }
    return pos;
}

// Length in UTF-16 code units, as the analyst's text is counted elsewhere.
std::size_t utf16Length(std::string_view text) {
    std::size_t length = 0;
    for (std::size_t pos = 0; pos < text.size();) length += decodeUtf8(text, pos) > 0xFFFF ? 2 : 1;
    return length;
}

// Trimmed, without one final period.
std::string strip(std::string_view text) {
    std::string out = trimmed(text);
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// When `lower` starts with `prefix` and then white space and more text: the
// offset of that text.
std::optional<std::size_t> afterWords(std::string_view lower, std::string_view prefix) {
    if (!startsWith(lower, prefix)) return std::nullopt;
    const std::size_t pos = skipSpaces(lower, prefix.size());
    if (pos == prefix.size() || pos >= lower.size()) return std::nullopt;
    return pos;
}

// When `lower` continues at `pos` with a colon, optional white space and more
// text: the offset of that text.
std::optional<std::size_t> afterColon(std::string_view lower, std::size_t pos) {
    if (pos >= lower.size() || lower[pos] != ':') return std::nullopt;
    const std::size_t rest = skipSpaces(lower, pos + 1);
    if (rest >= lower.size()) return std::nullopt;
    return rest;
}

// Only an ASCII lower-case first byte is changed.
std::string capitalized(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// An empty detail adds no line, so the toast then has a title only.
ToastText titled(std::string title, std::string detail = {}) {
    ToastText text{std::move(title), {}};
    if (!detail.empty()) text.detail.push_back(std::move(detail));
    return text;
}

// "<h>: <x>" with at least one space after the colon; h is everything before
// the first colon.
struct Headed {
    std::string_view head;
    std::string_view rest;
};
// For "Import failed: bad header" the head is "Import failed" and the rest is "bad header". "a:b",
// with no space after the colon, gives nothing.
std::optional<Headed> headed(std::string_view m) {
    const std::size_t colon = m.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::size_t rest = skipSpaces(m, colon + 1);
    if (rest == colon + 1 || rest >= m.size()) return std::nullopt;
    return Headed{m.substr(0, colon), m.substr(rest)};
}

// Tries each subject as a prefix and moves on to the next when the tail fits none of the three
// forms. The title keeps the message's own casing, so "CSV exported to out.csv." gives title "CSV
// exported" and detail "out.csv".
std::optional<ToastText> describeExport(std::string_view m, std::string_view lower) {
    static constexpr std::array<std::string_view, 8> kSubjects = {
        "imported labelbook", "grouped transaction", "my labelbook", "investigation",
        "labelbook", "workspace", "graph", "csv"};
    for (std::string_view subject : kSubjects) {
        if (!startsWith(lower, subject)) continue;
        const std::string_view tail = lower.substr(subject.size());
        const std::string title = capitalized(m.substr(0, subject.size()));
        if (tail == " exported" || tail == " exported.") return titled(title + " exported");
        if (tail == " export canceled" || tail == " export canceled.") return titled(title + " export canceled");
        constexpr std::string_view kTo = " exported to ";
        if (startsWith(tail, kTo) && tail.size() > kTo.size()) {
            return titled(title + " exported", strip(m.substr(subject.size() + kTo.size())));
        }
    }
    return std::nullopt;
}

}  // namespace

// The final return covers values outside the six named tones.
std::string_view statusToneName(StatusTone tone) {
    switch (tone) {
        case StatusTone::Ready: return "ready";
        case StatusTone::Info: return "info";
        case StatusTone::Success: return "success";
        case StatusTone::Warn: return "warn";
        case StatusTone::Error: return "error";
        case StatusTone::Progress: return "progress";
    }
    return "info";
}

// Matches statusToneName exactly, with case. Any other name, such as "Warn", gives Info.
StatusTone parseStatusTone(std::string_view name) {
    for (StatusTone tone : {StatusTone::Ready, StatusTone::Info, StatusTone::Success, StatusTone::Warn,
                            StatusTone::Error, StatusTone::Progress}) {
        if (statusToneName(tone) == name) return tone;
    }
    return StatusTone::Info;
}

// Trims and lower-cases first, so "  READY " is Ready. The lists are then tried in the order
// error, warning, progress, success, and the first hit decides.
StatusTone inferStatusTone(std::string_view message) {
    const std::string lower = asciiLower(trimWhitespace(message));
    if (lower.empty() || lower == "ready") return StatusTone::Ready;
    if (containsAny(lower, kErrorWords)) return StatusTone::Error;
    if (containsAny(lower, kWarnWords)) return StatusTone::Warn;
    if (containsAny(lower, kProgressWords)) return StatusTone::Progress;
    if (containsAny(lower, kSuccessWords)) return StatusTone::Success;
    return StatusTone::Info;
}

// Errors, warnings and progress always toast; other tones need a toast word. "Selected 3 nodes" is
// Success yet shows no toast, while "Labels cleared" does.
bool isToastWorthyStatus(std::string_view message, StatusTone tone) {
    const std::string lower = asciiLower(trimWhitespace(message));
    if (lower.empty() || lower == "ready") return false;
    if (tone == StatusTone::Error || tone == StatusTone::Warn || tone == StatusTone::Progress) return true;
    return containsAny(lower, kToastWords);
}

// Tries fixed patterns in order and returns at the first that fits. Detail text is cut from the
// original `m` at offsets found in `lower`, so it keeps its casing.
ToastText describeStatusMessage(std::string_view message, StatusTone tone) {
    const std::string_view m = trimWhitespace(message);
    const std::string lowerText = asciiLower(m);
    const std::string_view lower = lowerText;  // same offsets as m

    static constexpr struct {
        std::string_view verb;
        std::string_view title;
    } kInvestigation[] = {{"created investigation", "Investigation created"},
                          {"opened investigation", "Investigation opened"},
                          {"saved investigation", "Investigation saved"}};
    for (const auto& rule : kInvestigation) {
        // "Saved investigation Case 7." gives title "Investigation saved" and detail "Case 7".
        if (auto at = afterWords(lower, rule.verb)) return titled(std::string(rule.title), strip(m.substr(*at)));
    }
    if (lower == "closed investigation" || lower == "closed investigation.") return titled("Investigation closed");

    if (startsWith(lower, "project saved")) {
        // 13 is the length of "project saved", so the colon must follow it directly. "Project
        // saved: a.wbproj" gives detail "a.wbproj", while "Project saved" alone falls through to
        // later rules.
        if (auto at = afterColon(lower, 13)) return titled("Project saved", strip(m.substr(*at)));
    }
    if (startsWith(lower, "project downloaded")) {
        if (auto at = afterColon(lower, 18)) return titled("Project downloaded", strip(m.substr(*at)));
    }

    // The offsets step over "loaded " (7), "empty " (6), "project" (7) and " in new workspace"
    // (17). "Loaded empty project in new workspace: case.json" gives title "Empty project loaded
    // in new workspace" and detail "case.json".
    if (startsWith(lower, "loaded ")) {
        std::size_t pos = 7;
        const bool empty = startsWith(lower.substr(pos), "empty ");
        if (empty) pos += 6;
        if (startsWith(lower.substr(pos), "project")) {
            pos += 7;
            const bool inNewWorkspace = startsWith(lower.substr(pos), " in new workspace");
            if (inNewWorkspace) pos += 17;
            if (auto at = afterColon(lower, pos)) {
                std::string title = empty ? "Empty project loaded" : "Project loaded";
                if (inNewWorkspace) title += " in new workspace";
                return titled(std::move(title), strip(m.substr(*at)));
            }
        }
    }

    if (auto at = afterWords(lower, "opened new workspace")) return titled("Workspace opened", strip(m.substr(*at)));

    // 19 is the length of "imported workspace:". With the colon, white space after it is optional;
    // without it, white space must follow the words.
    if (startsWith(lower, "imported workspace:")) {
        const std::size_t at = skipSpaces(lower, 19);
        if (at < lower.size()) return titled("Workspace imported", strip(m.substr(at)));
    } else if (auto at = afterWords(lower, "imported workspace")) {
        return titled("Workspace imported", strip(m.substr(*at)));
    }

    if (auto at = afterWords(lower, "closed workspace tab")) {
        // "<x>. <y>": x up to the first period that white space follows.
        for (std::size_t i = *at + 1; i < m.size(); ++i) {
            if (m[i] != '.') continue;
            const std::size_t y = skipSpaces(m, i + 1);
            // Periods not followed by white space are skipped. "Closed workspace tab a.b. Reopen
            // it." gives lines "a.b" and "Reopen it.", and with no such period the later rules
            // apply.
            if (y == i + 1 || y >= m.size()) continue;
            ToastText text{"Workspace tab closed", {trimmed(m.substr(*at, i - *at)), trimmed(m.substr(y))}};
            return text;
        }
    }

    if (auto text = describeExport(m, lower)) return *text;

    // "Copied 3 addresses." gives title "Copied" and detail "3 addresses".
    if (auto at = afterWords(lower, "copied")) return titled("Copied", strip(m.substr(*at)));

    if (tone == StatusTone::Error) {
        if (auto parts = headed(m)) {
            // Applies to errors only. A head of 3 to 64 UTF-16 units becomes the title, so "Import
            // failed: bad header" gives title "Import failed".
            const std::size_t length = utf16Length(parts->head);
            if (length >= 3 && length <= 64) return titled(strip(parts->head), strip(parts->rest));
        }
    }

    // Two sentences: the first ends in ".", "!" or "?" followed by white space.
    for (std::size_t i = 1; i < m.size(); ++i) {
        if (m[i] != '.' && m[i] != '!' && m[i] != '?') continue;
        const std::size_t rest = skipSpaces(m, i + 1);
        if (rest == i + 1 || rest >= m.size()) continue;
        // The scan starts at 1 so a leading mark never splits. "Nothing to export. Add nodes
        // first." gives title "Nothing to export" and detail "Add nodes first.", which keeps its
        // period.
        return titled(strip(m.substr(0, i + 1)), std::string(m.substr(rest)));
    }

    // A headed message that is not an error splits only when its head starts with one of these
    // words, compared in lower case. "Graph: nothing visible" gives title "Graph" and detail
    // "nothing visible".
    if (auto parts = headed(m)) {
        static constexpr std::array<std::string_view, 10> kHeads = {
            "project", "workspace", "investigation", "csv", "png", "graph", "label", "labelbook", "import", "export"};
        const std::string head = asciiLower(parts->head);
        if (std::any_of(kHeads.begin(), kHeads.end(), [&](std::string_view h) { return startsWith(head, h); })) {
            return titled(strip(parts->head), strip(parts->rest));
        }
    }

    // Anything else becomes a title alone, trimmed and without one final period.
    return titled(strip(m));
}

// With a null `toastCounter`, ids come from the object's own counter. Otherwise each toast
// advances the given counter, which must outlive this object.
StatusMessages::StatusMessages(Scheduler& scheduler, std::int64_t* toastCounter)
    : scheduler_(scheduler), counter_(toastCounter != nullptr ? toastCounter : &ownCounter_) {}

// Pending timers are cancelled because their tasks capture `this`.
StatusMessages::~StatusMessages() {
    for (const Timers& timers : timers_) {
        if (timers.lifetime != 0) scheduler_.cancel(timers.lifetime);
        if (timers.leave != 0) scheduler_.cancel(timers.leave);
    }
}

// The returned pointer stays valid only until timers_ next changes.
StatusMessages::Timers* StatusMessages::timersOf(std::int64_t toastId) {
    auto it = std::find_if(timers_.begin(), timers_.end(), [toastId](const Timers& t) { return t.toastId == toastId; });
    return it == timers_.end() ? nullptr : &*it;
}

std::int64_t StatusMessages::setStatus(std::string_view message, const StatusOptions& options) {
    const StatusTone tone = options.tone.value_or(inferStatusTone(message));
    // Returns 0 and makes no toast unless `force` is set or the message is toast-worthy.
    if (!options.force && !isToastWorthyStatus(message, tone)) return 0;

    // Any other toast ends the progress toasts.
    if (tone != StatusTone::Progress) {
        for (const Toast& toast : toasts_) {
            // startLeaving only flags the toast and schedules its removal, so iterating toasts_
            // here stays valid.
            if (toast.tone == StatusTone::Progress && !toast.leaving) startLeaving(toast.id);
        }
    }

    Toast toast;
    toast.id = ++*counter_;
    toast.tone = tone;
    toast.code = options.code;
    const std::string explicitTitle = trimmed(options.title);
    // An explicit title skips describeStatusMessage entirely, so the detail then comes only from
    // options.detail.
    if (explicitTitle.empty()) {
        ToastText text = describeStatusMessage(message, tone);
        toast.title = std::move(text.title);
        toast.detail = std::move(text.detail);
    } else {
        toast.title = explicitTitle;
    }
    std::vector<std::string> extra;
    for (const std::string& line : options.detail) {
        std::string kept = trimmed(line);
        if (!kept.empty()) extra.push_back(std::move(kept));
    }
    const auto joined = [](const std::vector<std::string>& lines) {
        std::string out;
        for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
        return out;
    };
    const std::string extraText = joined(extra);
    // Extra lines are added unless, joined, they repeat the derived detail or the title. A derived
    // detail "out.csv" plus an option detail "out.csv" keeps one line.
    if (!extraText.empty() && extraText != joined(toast.detail) && extraText != toast.title) {
        toast.detail.insert(toast.detail.end(), extra.begin(), extra.end());
    }

    // An explicit duration wins but is raised to at least TOAST_MIN_DURATION_MS. Next come persist
    // or busy, then the error duration, then the default.
    if (options.durationMs) {
        toast.durationMs = std::max(*options.durationMs, TOAST_MIN_DURATION_MS);
    } else if (options.persist || options.busy) {
        toast.durationMs = TOAST_PERSIST_DURATION_MS;
    } else if (tone == StatusTone::Error) {
        toast.durationMs = TOAST_ERROR_DURATION_MS;
    } else {
        toast.durationMs = TOAST_DEFAULT_DURATION_MS;
    }

    const std::int64_t id = toast.id;
    toasts_.push_back(std::move(toast));
    Timers timers{id};
    timers.lifetime = scheduler_.schedule(toasts_.back().durationMs, [this, id] {
        // The fired timer clears its own id first, so startLeaving, reached through dismiss, does
        // not cancel it.
        if (Timers* t = timersOf(id)) t->lifetime = 0;
        dismiss(id);
    });
    // The timers are recorded before the trim below, because remove cancels through timers_. The
    // trim drops the oldest toasts, from the front, until at most TOAST_MAX_VISIBLE remain.
    timers_.push_back(timers);

    while (toasts_.size() > static_cast<std::size_t>(TOAST_MAX_VISIBLE)) remove(toasts_.front().id);
    notify();
    return id;
}

bool StatusMessages::startLeaving(std::int64_t toastId) {
    // A leaving toast stays listed for TOAST_LEAVE_MS. A second call finds it leaving and returns
    // false, so no second leave timer is set.
    auto it = std::find_if(toasts_.begin(), toasts_.end(), [toastId](const Toast& t) { return t.id == toastId; });
    if (it == toasts_.end() || it->leaving) return false;
    it->leaving = true;
    Timers* timers = timersOf(toastId);
    if (timers->lifetime != 0) {
        scheduler_.cancel(timers->lifetime);
        timers->lifetime = 0;
    }
    timers->leave = scheduler_.schedule(TOAST_LEAVE_MS, [this, toastId] {
        // The timer clears its id before remove, so remove does not cancel the timer that is
        // running.
        if (Timers* t = timersOf(toastId)) t->leave = 0;
        remove(toastId);
        notify();
    });
    return true;
}

void StatusMessages::dismiss(std::int64_t toastId) {
    // Listeners hear only of a toast that actually began leaving.
    if (startLeaving(toastId)) notify();
}

void StatusMessages::remove(std::int64_t toastId) {
    toasts_.erase(std::remove_if(toasts_.begin(), toasts_.end(), [toastId](const Toast& t) { return t.id == toastId; }),
                  toasts_.end());
    if (Timers* timers = timersOf(toastId)) {
        if (timers->lifetime != 0) scheduler_.cancel(timers->lifetime);
        if (timers->leave != 0) scheduler_.cancel(timers->leave);
        // The index comes from the pointer's distance into timers_. The entry is erased only after
        // both its timers are cancelled.
        timers_.erase(timers_.begin() + (timers - timers_.data()));
    }
}

std::size_t StatusMessages::addListener(Listener listener) {
    // Handles rise by one each time, so removing one listener never removes another.
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void StatusMessages::removeListener(std::size_t handle) {
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                    [handle](const auto& entry) { return entry.first == handle; }),
                     listeners_.end());
}

void StatusMessages::notify() {
    const auto listeners = listeners_;  // a listener may add or remove listeners
    for (const auto& entry : listeners) entry.second();
}

}  // namespace zarev::wb
