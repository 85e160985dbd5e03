/*
 * Shows the Qt file and folder dialogs for callers on any thread. onGuiThread runs the dialog
 * directly on the GUI thread, or blocks the calling thread until the GUI thread has run it. It
 * turns an empty choice into a cancel and returns the chosen path with native separators. filterOf
 * and startPath turn a FileDialogRequest into the filter text and the starting path.
 */
#include "host/app/qt_dialog_provider.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

namespace zarev::host {

namespace {

// Runs `show` on the GUI thread and waits for its answer.
template <typename Show>
std::optional<std::string> onGuiThread(Show show) {
    auto* app = QCoreApplication::instance();
    // Without an application object there is no GUI thread to show a dialog on, so this is
    // reported as a dialog failure.
    if (app == nullptr) throw DialogFailure("no application is running");
    QString chosen;
    if (QThread::currentThread() == app->thread()) {
        // Called directly on the GUI thread, since a blocking queued call to its own thread would
        // deadlock.
        chosen = show();
    } else if (!QMetaObject::invokeMethod(app, [&] { chosen = show(); }, Qt::BlockingQueuedConnection)) {
        throw DialogFailure("the dialog could not be scheduled");
    }
    // The Qt dialogs return an empty string when cancelled.
    if (chosen.isEmpty()) return std::nullopt;
    return QFile::encodeName(QDir::toNativeSeparators(chosen)).toStdString();
}

QString filterOf(const FileDialogRequest& request) {
    // Both parts are needed: "Text files" with "txt" gives "Text files (*.txt)", and otherwise
    // there is no filter.
    if (request.filterName.empty() || request.extension.empty()) return {};
    return QString::fromStdString(request.filterName) + " (*." + QString::fromStdString(request.extension) + ")";
}

QString startPath(const FileDialogRequest& request) {
    const QString folder = QFile::decodeName(request.startFolder.c_str());
    const QString name = QString::fromStdString(request.fileName);
    // Folder "/data" with name "a.txt" gives "/data/a.txt"; either part alone is used as it is.
    if (folder.isEmpty()) return name;
    return name.isEmpty() ? folder : QDir(folder).filePath(name);
}

}  // namespace

std::optional<std::string> QtDialogProvider::chooseFolder(const std::string& title) {
    return onGuiThread([&] {
        return QFileDialog::getExistingDirectory(parent_, QString::fromStdString(title), QString(),
                                                 QFileDialog::ShowDirsOnly);
    });
}

std::optional<std::string> QtDialogProvider::saveFile(const FileDialogRequest& request) {
    return onGuiThread([&] {
        return QFileDialog::getSaveFileName(parent_, QString::fromStdString(request.title), startPath(request),
                                            filterOf(request));
    });
}

std::optional<std::string> QtDialogProvider::openFile(const FileDialogRequest& request) {
    return onGuiThread([&] {
        // Unlike saveFile, only the start folder is used and the request's file name is ignored.
        return QFileDialog::getOpenFileName(parent_, QString::fromStdString(request.title),
                                            QFile::decodeName(request.startFolder.c_str()), filterOf(request));
    });
}

}  // namespace zarev::host
