// Test main shared by every test binary: isolates HOME, then runs GoogleTest
// inside a Qt application so that event loops, sockets and timers work.
#include "runtime/detached_tasks.h"
#include "runtime/work_under_way.h"
#include "support/temp_home.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

namespace vantle::test {

// Work a test left running on its own (a tmux or git command) ends with the
// test, not in the next one or never. Answers from other threads to parts the
// test took down still come through the event loop: they are let in too, so
// nothing the test began stays suspended.
class SettleAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        // A coroutine left waiting resumes here: one whose owner the test
        // destroyed shows in the sanitizer tree.
        if (!DetachedTasks::drain(std::chrono::seconds(30)) || WorkUnderWay::count() > 0)
            std::fprintf(stderr,
                         "%d detached tasks, %d pieces of work still running after the test\n",
                         DetachedTasks::running(), WorkUnderWay::count());
        QThreadPool::globalInstance()->waitForDone(5000);
        const QDeadlineTimer limit(2000);
        for (int quiet = 0; quiet < 3 && !limit.hasExpired();) {
            if (QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents)) {
                quiet = 0;
            } else {
                ++quiet;
                QThread::msleep(5);
            }
        }
    }
};

} // namespace vantle::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vantle::test::isolateProcessHome();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("AVAHI_COMPAT_NOWARN", "1");
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new vantle::test::SettleAfterEachTest);
    return RUN_ALL_TESTS();
}
