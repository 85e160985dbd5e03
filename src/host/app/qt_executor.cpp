/*
 * Runs tasks either queued on the application object's thread or on Qt's global thread pool.
 */
#include "host/app/qt_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace zarev::host {

void QtExecutor::postToMain(std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

void QtExecutor::runOnWorker(std::function<void()> task) {
    QThreadPool::globalInstance()->start(std::move(task));
}

}  // namespace zarev::host
