// The Workbench's root widget: its boot appearance, status toasts and link clicks.
#include "workbench/platform/external_links.h"
#include "workbench/ui/workbench_view.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#include <QApplication>
#include <QLabel>
#include <QLayout>

#include <algorithm>
#include <string>
#include <vector>

namespace zarev::wb {
namespace {

// Host double that records each command name and each URL it is handed. openUrl returns accepts,
// so a test can make the hand-over fail. Arguments and callbacks are dropped, so no command ever
// reports back.
class RecordingHost : public bridge::HostBridge {
public:
    void invoke(const std::string& name, boost::json::object, bridge::CommandCallback) override {
        invoked.push_back(name);
    }
    bool openUrl(const std::string& url) override {
        opened.push_back(url);
        return accepts;
    }
    // Command names in call order; tests count entries to see how often a command ran.
    std::vector<std::string> invoked;
    std::vector<std::string> opened;
    // Set to false to act as a Host that refuses to open a URL.
    bool accepts = true;
};

// Given true as the second argument, resolveBootAppearance turns the stored "system" preference
// into the dark theme here. The view must keep both the preference and the resolved theme.
TEST(WorkbenchView, BootsWithTheStoredAppearance) {
    RecordingHost host;
    bridge::WorkbenchEvents events;
    WorkbenchOptions options;
    options.appearance = resolveBootAppearance(R"({"appearance":{"theme":"system","accentColor":"teal"}})", true);
    WorkbenchView view(host, events, options);

    EXPECT_EQ(view.property("themePreference").toString(), "system");
    EXPECT_EQ(view.property("theme").toString(), "dark");
    EXPECT_EQ(view.property("--accent").toString(), "#0891b2");
    EXPECT_EQ(view.palette().color(QPalette::Window).name(), "#121821");
    EXPECT_EQ(view.findChild<QLabel*>("desktopProductName")->text(), "Zarev Viewer");
    EXPECT_NE(view.findChild<QWidget*>("workbenchStage"), nullptr);
}

// Until init the view only records a close request; init then carries it out.
TEST(WorkbenchView, ACloseRequestBeforeInitWaitsAndIsHandledByInit) {
    RecordingHost host;
    bridge::WorkbenchEvents events;
    WorkbenchView view(host, events, {});

    events.dispatch(bridge::kCloseRequestedEvent);
    EXPECT_TRUE(view.pendingCloseRequest());
    EXPECT_TRUE(host.invoked.empty());

    view.init();
    EXPECT_FALSE(view.pendingCloseRequest());
    // No investigation is open: nothing to save, the Host is asked to close once.
    EXPECT_EQ(std::count(host.invoked.begin(), host.invoked.end(), "zarev_finish_close"), 1);

    // A second request while that close runs joins it.
    events.dispatch(bridge::kCloseRequestedEvent);
    // Still one call: the recording host never runs the callback, so the first close never
    // finishes and the second request cannot start another.
    EXPECT_EQ(std::count(host.invoked.begin(), host.invoked.end(), "zarev_finish_close"), 1);
}

// The toasts on screen, newest first.
QList<QWidget*> toastsOf(const WorkbenchView& view) {
    // If there is no stack widget, the result is an empty list instead of a null dereference, so
    // tests can assert that no toasts are shown.
    QList<QWidget*> cards;
    auto* stack = view.findChild<QWidget*>("toastStack");
    for (int i = 0; stack != nullptr && i < stack->layout()->count(); ++i) {
        cards << stack->layout()->itemAt(i)->widget();
    }
    return cards;
}

TEST(WorkbenchView, AFailedLinkHandOverShowsAnErrorToast) {
    RecordingHost host;
    host.accepts = false;
    bridge::WorkbenchEvents events;
    WorkbenchView view(host, events, {});
    // Parented to the view so it is deleted along with the view.
    auto* link = new QLabel(&view);
    setSafeExternalLink(link, "https://explorer.example/address/0x1");
    view.externalLinks().watch(link);

    // The "#" target is ignored: nothing reaches the Host and no toast appears.
    emit link->linkActivated("#");
    EXPECT_TRUE(toastsOf(view).isEmpty());
    EXPECT_TRUE(host.opened.empty());

    // The Host refuses this URL because accepts is false, and the view reports the refusal as an
    // error toast.
    emit link->linkActivated("https://explorer.example/address/0x1");
    EXPECT_EQ(host.opened, std::vector<std::string>{"https://explorer.example/address/0x1"});
    const auto toasts = toastsOf(view);
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0]->findChild<QLabel*>("toastTitle")->text(), "Could not open explorer link");
    EXPECT_EQ(toasts[0]->property("tone").toString(), "error");
}

TEST(WorkbenchView, StatusToastsSitInTheStagesBottomRightCorner) {
    RecordingHost host;
    bridge::WorkbenchEvents events;
    WorkbenchView view(host, events, {});
    view.resize(1000, 700);
    view.show();
    // Not every status becomes a toast; this one gives none.
    view.setStatus("Layout refreshed.");
    EXPECT_TRUE(toastsOf(view).isEmpty()) << "not a message for a toast";

    view.setStatus("Project saved: case.json");
    // Lets pending layout and show events run before geometry is measured.
    QApplication::processEvents();
    auto* stage = view.findChild<QWidget*>("workbenchStage");
    auto* stack = view.findChild<QWidget*>("toastStack");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->parentWidget(), stage);
    EXPECT_TRUE(stack->isVisible());
    // Left and top beyond the stage's midpoint, with the bottom inside the stage, place the stack
    // in the bottom-right quarter.
    EXPECT_GT(stack->geometry().left(), stage->width() / 2);
    EXPECT_GT(stack->geometry().top(), stage->height() / 2);
    EXPECT_LE(stack->geometry().bottom(), stage->height());
    // The title is the text before the colon in "Project saved: case.json".
    EXPECT_EQ(view.statusMessages().toasts().back().title, "Project saved");
}

// openDocumentation hands the configured URL to the Host unchanged and returns true.
TEST(WorkbenchView, OpensTheDocumentationThroughTheHost) {
    RecordingHost host;
    bridge::WorkbenchEvents events;
    WorkbenchOptions options;
    options.documentationUrl = "https://docs.zarev.app/viewer/";
    WorkbenchView view(host, events, options);
    EXPECT_TRUE(view.openDocumentation());
    EXPECT_EQ(host.opened, std::vector<std::string>{"https://docs.zarev.app/viewer/"});
}

}  // namespace
}  // namespace zarev::wb
