// Zarev Viewer: the desktop application, or with --host-console the headless
// host command console.
#include "host/app/app_config.h"
#include "host/app/host_console.h"

#include <QCoreApplication>

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    const zarev::host::AppConfig config = zarev::host::buildAppConfigOnLargeStack();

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

    // The desktop application (window "main" with the Workbench) starts here.
    std::cerr << "error while running Zarev Viewer\n";
    return 1;
}
