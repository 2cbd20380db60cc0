// Test main shared by every test binary: isolates HOME, then runs GoogleTest
// inside a Qt application so that event loops, sockets and timers work.
#include "support/temp_home.h"

#include <QApplication>
#include <csignal>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vantle::test::isolateProcessHome();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("AVAHI_COMPAT_NOWARN", "1");
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
