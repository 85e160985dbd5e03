// Status messages: tone, which messages become toasts, titles and details,
// the stack and the lifetimes in virtual time.
#include "workbench/core/status_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

using Lines = std::vector<std::string>;

StatusOptions withTone(StatusTone tone) {
    StatusOptions options;
    options.tone = tone;
    return options;
}

// A forced status becomes a toast whatever its tone or text.
StatusOptions forced() {
    StatusOptions options;
    options.force = true;
    return options;
}

// Titles in stack order, oldest first.
std::vector<std::string> titlesOf(const StatusMessages& status) {
    std::vector<std::string> titles;
    for (const Toast& toast : status.toasts()) titles.push_back(toast.title);
    return titles;
}

// The rules are tried in the order error, warning, progress, success, and anything else is info. A
// blank text, or exactly "Ready" once trimmed, is Ready, so "Ready to import." is only Info. A
// text that matches both an error and a warning word is an error. parseStatusTone maps an unknown
// name to Info.
TEST(StatusTone, IsInferredByTheFirstMatchingRule) {
    const struct {
        const char* message;
        StatusTone tone;
    } cases[] = {
        {"", StatusTone::Ready},
        {" Ready ", StatusTone::Ready},
        {"Ready to import.", StatusTone::Info},
        {"CSV parse failed.", StatusTone::Error},
        {"Could not save the investigation.", StatusTone::Error},
        {"Invalid project file.", StatusTone::Error},
        {"Failed to cancel the export.", StatusTone::Error},  // error before warning
        {"Export canceled.", StatusTone::Warn},
        {"No node selected.", StatusTone::Warn},             // warning before success
        {"Select two addresses to trace.", StatusTone::Warn},
        {"Loading canceled.", StatusTone::Warn},             // warning before progress
        {"Rows already present: 12.", StatusTone::Warn},
        {"Saving project...", StatusTone::Progress},
        {"Rendering PNG", StatusTone::Progress},
        {"Project saved: case.json", StatusTone::Success},
        {"Layout refreshed.", StatusTone::Success},
        {"Copied address.", StatusTone::Success},
        {"View fitted.", StatusTone::Info},
    };
    for (const auto& c : cases) EXPECT_EQ(inferStatusTone(c.message), c.tone) << c.message;
    EXPECT_EQ(parseStatusTone("warn"), StatusTone::Warn);
    EXPECT_EQ(parseStatusTone("danger"), StatusTone::Info);
}

// Ready messages, some routine success messages and plain info messages give no toast unless
// forced. An explicit tone does not override a ready text: "ready" with the Error tone still gives
// no toast. Warnings, progress, errors and an explicit Warn or Info tone do give toasts.
TEST(StatusMessages, OnlySomeMessagesBecomeToasts) {
    const struct {
        const char* message;
        StatusOptions options;
        bool toast;
    } cases[] = {
        {"Layout refreshed.", {}, false},
        {"View fitted.", {}, false},
        {"Selected 3 nodes.", {}, false},
        {"Removed selected transaction flow.", {}, true},
        {"View fitted.", forced(), true},
        {"", {}, false},
        {"ready", withTone(StatusTone::Error), false},
        {"Ready", forced(), true},
        {"Nothing to undo.", {}, true},             // warning
        {"Rendering PNG...", {}, true},             // progress
        {"Could not open explorer link.", {}, true},  // error
        {"Hello there", withTone(StatusTone::Warn), true},
        {"Copy the address from the panel.", {}, true},
        {"Label database refreshed.", {}, true},
        {"Imported 40 rows.", withTone(StatusTone::Info), true},
    };
    for (const auto& c : cases) {
        ManualScheduler scheduler;
        StatusMessages status(scheduler);
        const std::int64_t id = status.setStatus(c.message, c.options);
        // setStatus returns the new toast's id, or 0 when the message gives no toast.
        EXPECT_EQ(id != 0, c.toast) << '"' << c.message << '"';
        EXPECT_EQ(status.toasts().size(), c.toast ? 1u : 0u) << '"' << c.message << '"';
    }
}

// The title is taken from a known phrase, or else from the text before ": " or before the first
// sentence break. The detail is the rest, with quotes kept and trailing periods dropped. The first
// letter is capitalised. A "." inside "1.5" is not a sentence break.
TEST(StatusMessages, TitlesAndDetailsFollowTheMessage) {
    const struct {
        const char* message;
        StatusTone tone;
        const char* title;
        Lines detail;
    } cases[] = {
        {"Created investigation \"Case 7\".", StatusTone::Success, "Investigation created", {"\"Case 7\""}},
        {"opened investigation Case 7", StatusTone::Success, "Investigation opened", {"Case 7"}},
        {"Saved investigation Case 7.", StatusTone::Success, "Investigation saved", {"Case 7"}},
        {"Closed investigation.", StatusTone::Success, "Investigation closed", {}},
        {"Project saved: case.json.", StatusTone::Success, "Project saved", {"case.json"}},
        {"Project downloaded: case.json", StatusTone::Success, "Project downloaded", {"case.json"}},
        {"Loaded project: case.json", StatusTone::Success, "Project loaded", {"case.json"}},
        {"Loaded empty project in new workspace: blank.json", StatusTone::Success,
         "Empty project loaded in new workspace", {"blank.json"}},
        {"Opened new workspace \"Workspace 2\".", StatusTone::Success, "Workspace opened", {"\"Workspace 2\""}},
        {"Imported workspace: Flows.", StatusTone::Success, "Workspace imported", {"Flows"}},
        {"Imported workspace Flows", StatusTone::Success, "Workspace imported", {"Flows"}},
        {"Closed workspace tab \"Tab 2\". Its data stays in the investigation.", StatusTone::Success,
         "Workspace tab closed", {"\"Tab 2\"", "Its data stays in the investigation."}},
        {"CSV exported to exports/csv/flows.csv.", StatusTone::Success, "CSV exported", {"exports/csv/flows.csv"}},
        {"Graph export canceled.", StatusTone::Warn, "Graph export canceled", {}},
        {"my labelbook exported", StatusTone::Success, "My labelbook exported", {}},
        {"Imported labelbook exported to labels.json", StatusTone::Success, "Imported labelbook exported",
         {"labels.json"}},
        {"Copied 0xabc.", StatusTone::Success, "Copied", {"0xabc"}},
        {"Could not close Zarev Viewer safely: Could not close Zarev Viewer: the window is busy", StatusTone::Error,
         "Could not close Zarev Viewer safely", {"Could not close Zarev Viewer: the window is busy"}},
        {"IO: failed", StatusTone::Error, "IO: failed", {}},  // heading too short
        {"Note: nothing changed", StatusTone::Info, "Note: nothing changed", {}},
        {"Label saved. It shows on 3 nodes.", StatusTone::Success, "Label saved", {"It shows on 3 nodes."}},
        {"Nothing to undo!  Make a change first.", StatusTone::Warn, "Nothing to undo!", {"Make a change first."}},
        {"Moved 1.5 ETH.", StatusTone::Info, "Moved 1.5 ETH", {}},
        {"Workspace title: too long.", StatusTone::Warn, "Workspace title", {"too long"}},
        {"PNG export: rendering", StatusTone::Progress, "PNG export", {"rendering"}},
        {"  Layout refreshed.  ", StatusTone::Success, "Layout refreshed", {}},
    };
    for (const auto& c : cases) {
        // ToastText equality compares both the title and the detail lines.
        EXPECT_EQ(describeStatusMessage(c.message, c.tone), (ToastText{c.title, c.detail})) << c.message;
    }
}

// A heading is cut off only when it is at most 64 characters long: 64 'h' characters become the
// title, but with 65 the whole message is the title and there is no detail.
TEST(StatusMessages, AnErrorHeadingLongerThan64CharactersIsNotATitle) {
    const std::string head(65, 'h');
    const ToastText text = describeStatusMessage(head + ": went wrong", StatusTone::Error);
    EXPECT_EQ(text.title, head + ": went wrong");
    EXPECT_TRUE(text.detail.empty());
    EXPECT_EQ(describeStatusMessage(std::string(64, 'h') + ": went wrong", StatusTone::Error).title,
              std::string(64, 'h'));
}

// An explicit title drops the inferred detail. With an empty title, the inferred title and detail
// stay, and the given lines are added after them. Blank lines and lines equal to the title or to
// the inferred detail are dropped.
TEST(StatusMessages, ExplicitTitleAndDetail) {
    const struct {
        const char* message;
        const char* title;
        Lines detail;
        const char* expectedTitle;
        Lines expectedDetail;
    } cases[] = {
        {"Update available.", "Update available", {"Zarev Viewer 1.4.0 is ready."}, "Update available",
         {"Zarev Viewer 1.4.0 is ready."}},
        {"Project saved: a.json", "Saved", {}, "Saved", {}},                 // inferred detail dropped
        {"Project saved: a.json", "", {"a.json"}, "Project saved", {"a.json"}},  // not repeated
        {"Project saved: a.json", "", {"Project saved"}, "Project saved", {"a.json"}},
        {"Project saved: a.json", "", {"In folder x", " ", "Now"}, "Project saved", {"a.json", "In folder x", "Now"}},
    };
    for (const auto& c : cases) {
        ManualScheduler scheduler;
        StatusMessages status(scheduler);
        StatusOptions options = forced();
        options.title = c.title;
        options.detail = c.detail;
        status.setStatus(c.message, options);
        ASSERT_EQ(status.toasts().size(), 1u);
        EXPECT_EQ(status.toasts()[0].title, c.expectedTitle) << c.message;
        EXPECT_EQ(status.toasts()[0].detail, c.expectedDetail) << c.message;
    }
}

// At most three toasts are shown. The fourth pushes the oldest out at once, without a leave
// period. Ids come from the shared counter, and listeners hear once per toast shown.
TEST(StatusMessages, FourToastsLeaveThreeNewestOnTop) {
    ManualScheduler scheduler;
    std::int64_t counter = 0;
    StatusMessages status(scheduler, &counter);
    int changes = 0;
    status.addListener([&] { ++changes; });

    for (const char* message : {"Copied a.", "Copied b.", "Copied c.", "Copied d."}) status.setStatus(message);
    // A message that gives no toast returns 0 and raises neither the counter nor the listener
    // count.
    EXPECT_EQ(status.setStatus("Layout refreshed."), 0);
    EXPECT_EQ(titlesOf(status), (std::vector<std::string>{"Copied", "Copied", "Copied"}));
    EXPECT_EQ(status.toasts().front().detail, Lines{"b"}) << "the oldest went at once";
    EXPECT_EQ(status.toasts().back().detail, Lines{"d"}) << "the newest is last, drawn on top";
    EXPECT_EQ(counter, 4) << "raised for every toast shown, not for dropped messages";
    EXPECT_EQ(status.toasts().back().id, 4);
    EXPECT_EQ(changes, 4);
    // One lifetime timer is left for each of the three remaining toasts.
    EXPECT_EQ(scheduler.pendingTimers(), 3u) << "the removed toast's timer is gone";
}

// A non-progress toast sets every progress toast to leaving. A second progress toast does not.
TEST(StatusMessages, ANonProgressToastDismissesTheProgressToasts) {
    ManualScheduler scheduler;
    StatusMessages status(scheduler);
    status.setStatus("Saving project...");
    status.setStatus("Parsing flows.csv");
    ASSERT_EQ(status.toasts().size(), 2u);
    EXPECT_FALSE(status.toasts()[0].leaving) << "progress does not end progress";

    status.setStatus("Project saved: case.json");
    ASSERT_EQ(status.toasts().size(), 3u);
    EXPECT_TRUE(status.toasts()[0].leaving);
    EXPECT_TRUE(status.toasts()[1].leaving);
    EXPECT_FALSE(status.toasts()[2].leaving);

    // Leaving toasts stay in the list for exactly TOAST_LEAVE_MS and are removed on the last
    // millisecond.
    scheduler.advance(TOAST_LEAVE_MS - 1);
    EXPECT_EQ(status.toasts().size(), 3u);
    scheduler.advance(1);
    EXPECT_EQ(titlesOf(status), std::vector<std::string>{"Project saved"});
}

// Default lifetimes are 4200 for success and warning and 7000 for error. Persist or busy gives
// 9000. An explicit 500 is raised to 1100, and an explicit 20000 beats persist.
TEST(StatusMessages, LifetimesEndWithTheLeave) {
    const auto options = [](StatusTone tone, bool persist, bool busy, std::optional<std::int64_t> duration) {
        StatusOptions o;
        o.tone = tone;
        o.persist = persist;
        o.busy = busy;
        o.durationMs = duration;
        return o;
    };
    const struct {
        StatusOptions options;
        std::int64_t lifetime;
    } cases[] = {
        {options(StatusTone::Success, false, false, std::nullopt), 4200},
        {options(StatusTone::Warn, false, false, std::nullopt), 4200},
        {options(StatusTone::Error, false, false, std::nullopt), 7000},
        {options(StatusTone::Error, true, false, std::nullopt), 9000},
        {options(StatusTone::Progress, false, true, std::nullopt), 9000},
        {options(StatusTone::Info, false, false, 500), 1100},
        {options(StatusTone::Error, true, false, 20000), 20000},
    };
    for (const auto& c : cases) {
        ManualScheduler scheduler;
        StatusMessages status(scheduler);
        status.setStatus("Imported 4 rows.", c.options);
        ASSERT_EQ(status.toasts().size(), 1u);
        EXPECT_EQ(status.toasts()[0].durationMs, c.lifetime);
        // The toast turns leaving exactly at its lifetime, not a millisecond before, and is
        // removed TOAST_LEAVE_MS later, leaving no timers behind.
        scheduler.advance(c.lifetime - 1);
        EXPECT_FALSE(status.toasts()[0].leaving) << c.lifetime;
        scheduler.advance(1);
        EXPECT_TRUE(status.toasts()[0].leaving) << c.lifetime;
        scheduler.advance(TOAST_LEAVE_MS - 1);
        EXPECT_EQ(status.toasts().size(), 1u) << c.lifetime;
        scheduler.advance(1);
        EXPECT_TRUE(status.toasts().empty()) << c.lifetime;
        EXPECT_EQ(scheduler.pendingTimers(), 0u);
    }
}

// The listener count reaches 3 from two toasts plus one dismissal. A second dismissal of a toast
// that is already leaving does not notify, and the later removal makes 4.
TEST(StatusMessages, ClosingLeavesAtOnceAndEndsTheLifetime) {
    ManualScheduler scheduler;
    StatusMessages status(scheduler);
    int changes = 0;
    const std::size_t listener = status.addListener([&] { ++changes; });
    const std::int64_t first = status.setStatus("Could not save.");
    status.setStatus("Copied a.");

    scheduler.advance(1000);
    status.dismiss(first);
    status.dismiss(first);
    EXPECT_TRUE(status.toasts()[0].leaving);
    EXPECT_EQ(changes, 3) << "a second close of a leaving toast changes nothing";
    scheduler.advance(TOAST_LEAVE_MS);
    EXPECT_EQ(titlesOf(status), std::vector<std::string>{"Copied"});
    EXPECT_EQ(changes, 4);

    // After removeListener, dismissing an unknown id and the second toast's own expiry both happen
    // without notification.
    status.removeListener(listener);
    status.dismiss(9999);
    scheduler.advance(10000);
    EXPECT_TRUE(status.toasts().empty());
    EXPECT_EQ(changes, 4);
}

// Ids start at 1 when no counter is given, so dismiss(1) closes the first toast. Its lifetime
// timer is replaced by a leave timer, which together with the second toast's lifetime timer makes
// 2.
TEST(StatusMessages, GoingAwayCancelsItsTimers) {
    ManualScheduler scheduler;
    {
        StatusMessages status(scheduler);
        status.setStatus("Copied a.");
        status.setStatus("Copied b.");
        status.dismiss(1);
        EXPECT_EQ(scheduler.pendingTimers(), 2u);
    }
    // Destruction cancels both timers, so the later advance cannot call back into the destroyed
    // object.
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
    scheduler.advance(10000);
}

}  // namespace
}  // namespace zarev::wb
