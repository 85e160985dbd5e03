// Zarev Viewer: the desktop application; with --host-console the headless host
// command console; with --import-csv a CSV import into an investigation
// without a window.
#include "headless_import.h"
#include "host/app/app_config.h"
#include "host/app/desktop_app.h"
#include "host/app/host_console.h"
#include "host/app/workbench_loader.h"
#include "workbench/platform/boot_appearance.h"
#include "workbench/platform/preference_store.h"
#include "workbench/ui/workbench_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Puts the Workbench's root widget into window "main". The Workbench boots with
// the widget (close capture, stored appearance, window chrome) and starts
// proper on the first turn of the event loop.
class DesktopWorkbenchLoader : public zarev::host::WorkbenchLoader {
public:
    explicit DesktopWorkbenchLoader(const zarev::host::AppConfig& config) : config_(config) {}

    QWidget* load(zarev::bridge::HostBridge& host, zarev::bridge::WorkbenchEvents& events, QWidget* parent) override {
        zarev::wb::WorkbenchOptions options;
        options.productName = QString::fromStdString(config_.productName);
        options.documentationUrl = QString::fromStdString(config_.documentationUrl);
        {
            const auto store = zarev::wb::openPreferenceStore();
            options.appearance = zarev::wb::resolveBootAppearance(zarev::wb::readStoredDevicePreferences(*store),
                                                                  zarev::wb::systemPrefersDarkColorScheme());
        }
        auto* view = new zarev::wb::WorkbenchView(host, events, std::move(options), parent);
        QTimer::singleShot(0, view, [view] { view->init(); });
        return view;
    }

private:
    const zarev::host::AppConfig& config_;
};

}  // namespace

int main(int argc, char** argv) {
    const zarev::host::AppConfig config = zarev::host::buildAppConfigOnLargeStack();

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (zarev::wantsHeadlessImport(args)) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QString::fromStdString(config.identifier));
        QCoreApplication::setApplicationVersion(QString::fromStdString(config.version));
        // Every file is written and synced once the answer is printed; a large
        // investigation is not torn down piece by piece just to exit.
        return zarev::runHeadlessImport(args, std::cout, [](int code) {
            std::cout.flush();
            std::_Exit(code);
        });
    }

    bool hostConsole = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--host-console") == 0) hostConsole = true;
    }

    if (hostConsole) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QString::fromStdString(config.identifier));
        QCoreApplication::setApplicationVersion(QString::fromStdString(config.version));
        return zarev::host::runHostConsole(std::cin, std::cout);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(config.identifier));
    QApplication::setApplicationVersion(QString::fromStdString(config.version));
    QApplication::setApplicationDisplayName(QString::fromStdString(config.productName));
    DesktopWorkbenchLoader loader(config);
    return zarev::host::runDesktopApp(config, loader);
}
