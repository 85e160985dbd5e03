/*
 * Starts the windowed application: registers bundled fonts, builds the host services around a main
 * window, loads the workbench view into it and runs the Qt event loop. The services are stack
 * objects built in dependency order, so they are destroyed in reverse. The workbench view is
 * detached and deleted before the dispatcher it calls into is destroyed.
 */
#include "host/app/desktop_app.h"

#include "host/app/app_config_folder.h"
#include "host/app/main_window.h"
#include "host/app/qt_dialog_provider.h"
#include "host/app/qt_executor.h"
#include "host/commands/command_dispatcher.h"
#include "host/storage/authorized_roots.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QPointer>
#include <QUrl>

#include <iostream>

namespace zarev::host {

namespace {

constexpr const char* kEventLoopFailed = "error while running Zarev Viewer";

}  // namespace

void installApplicationFonts() {
    const QDir fonts(QStringLiteral(":/fonts"));
    // Every .ttf file in the :/fonts resource is registered, in name order.
    for (const QString& name : fonts.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name)) {
        QFontDatabase::addApplicationFont(fonts.filePath(name));
    }
    QFont font = QApplication::font();
    // Lato becomes the default family, which is why the fonts are registered first.
    font.setFamilies({QStringLiteral("Lato")});
    QApplication::setFont(font);
}

bool openHttpsUrlInBrowser(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    // Only strictly parsed https URLs with a non-empty host are handed to the desktop; anything
    // else returns false.
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty()) return false;
    return QDesktopServices::openUrl(parsed);
}

int runDesktopApp(const AppConfig& config, WorkbenchLoader& loader) {
    installApplicationFonts();

    AuthorizedInvestigationRoots roots;
    QtExecutor executor;
    bridge::WorkbenchEvents events;
    MainWindow window(config);
    QtDialogProvider dialogs(&window);
    CommandDispatcher dispatcher(buildHostCommandTable(),
                                 HostServices{roots, dialogs, window, &resolveAppConfigFolder}, executor,
                                 &openHttpsUrlInBrowser);

    // Set-up: the Workbench starts at its natural scale.
    window.resetZoom();

    // Held as a QPointer, the view reads as null if Qt deletes it elsewhere, and the delete below
    // then does nothing.
    const QPointer<QWidget> view = loader.load(dispatcher, events, &window);
    window.setWorkbenchView(view, &events);
    window.center();
    window.show();
    window.activateWindow();

    const int code = QApplication::exec();

    // The Workbench goes before the dispatcher it calls into.
    window.setWorkbenchView(nullptr, nullptr);
    delete view.data();

    // A non-zero exit code from the event loop is reported on stderr and returned unchanged.
    if (code != 0) std::cerr << kEventLoopFailed << '\n';
    return code;
}

}  // namespace zarev::host
