#include "runtime/pool_hop.h"

#include "runtime/work_under_way.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <memory>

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
    // Counted until the caller resumes: the job's end comes from outside.
    auto mark = std::make_shared<WorkUnderWay::Mark>();
    pool->start([run = std::move(*job), context, handle, mark = std::move(mark)]() mutable {
        run();
        QMetaObject::invokeMethod(
            context,
            [handle, mark = std::move(mark)]() mutable {
                mark.reset();
                handle.resume();
            },
            Qt::QueuedConnection);
    });
}

} // namespace vantle::PoolHopDetail
