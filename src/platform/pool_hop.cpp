#include "platform/pool_hop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace vantle::PoolHopDetail {

QObject* returnContext() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread())
        return app;
    thread_local QObject context;
    return &context;
}

void Awaiter::await_suspend(std::coroutine_handle<> handle) {
    QObject* context = returnContext();
    pool->start([run = std::move(*job), context, handle] {
        run();
        QMetaObject::invokeMethod(
            context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    });
}

} // namespace vantle::PoolHopDetail
