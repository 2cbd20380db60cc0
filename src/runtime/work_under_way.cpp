#include "runtime/work_under_way.h"

#include "runtime/wait_list.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

namespace vantle::WorkUnderWay {

namespace {

std::atomic<int> marks{0};

// Runs what the event loop has queued (a job's result on its way back)
// until a few rounds find nothing.
void deliverQueued(const QDeadlineTimer& deadline) {
    for (int quiet = 0; quiet < 3 && !deadline.hasExpired();)
        quiet = QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents)
                    ? 0
                    : quiet + 1;
}

} // namespace

Mark::Mark() {
    marks.fetch_add(1, std::memory_order_relaxed);
}

Mark::~Mark() {
    marks.fetch_sub(1, std::memory_order_relaxed);
}

int count() {
    return marks.load(std::memory_order_relaxed) +
           QThreadPool::globalInstance()->activeThreadCount();
}

QCoro::Task<bool> settled(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    // Through a wait list: QCoro's wait for a signal cannot take QTimer's
    // private argument.
    WaitList ticked;
    QTimer tick;
    tick.callOnTimeout([&ticked] { ticked.wakeAll(); });
    tick.start(10);
    // Twice quiet in a row: a result delivered on the first tick may start
    // the next step of its coroutine.
    for (int quiet = 0; quiet < 2 && !deadline.hasExpired();) {
        quiet = count() == 0 ? quiet + 1 : 0;
        co_await ticked;
    }
    co_return count() == 0;
}

bool drain(std::chrono::milliseconds limit) {
    if (!QCoreApplication::instance())
        return count() == 0;
    const QDeadlineTimer deadline(limit);
    QTimer tick; // wakes the wait below to look at the deadline
    tick.start(10);
    do {
        while (count() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        deliverQueued(deadline);
    } while (count() > 0 && !deadline.hasExpired());
    return count() == 0;
}

} // namespace vantle::WorkUnderWay
