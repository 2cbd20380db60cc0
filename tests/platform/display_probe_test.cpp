#include "platform/display_probe.h"

#include "support/temp_home.h"
#include "support/wait_limit.h"
#include "support/xvfb.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace vantle;

// An X "server" that takes the connection and never answers: the check gives
// up at its limit instead of hanging the start.
TEST(LinuxDisplayProbe, GivesUpOnAnXServerThatNeverAnswers) {
    QTcpServer silent;
    int number = -1;
    for (int n = 50; n < 100 && number < 0; ++n)
        if (silent.listen(QHostAddress::LocalHost, quint16(6000 + n)))
            number = n;
    ASSERT_GE(number, 0);
    const auto probe = DisplayProbe::createDefault(std::chrono::milliseconds(300));
    QElapsedTimer took;
    took.start();
    EXPECT_FALSE(probe->xServerAnswers(QStringLiteral("127.0.0.1:%1").arg(number)));
    // Without its limit it would wait for ever; how soon is no question here.
    EXPECT_LT(took.elapsed(), test::kWaitLimit.count());
}

TEST(LinuxDisplayProbe, AnswersForARealXServerAndAWaylandSocketThatAccepts) {
    test::ScopedHome home;
    const auto probe = DisplayProbe::createDefault();
    QLocalServer compositor;
    ASSERT_TRUE(compositor.listen(home.file("wayland-9")));
    EXPECT_TRUE(probe->waylandAccepts(home.file("wayland-9")));
    EXPECT_FALSE(probe->waylandAccepts(home.file("wayland-gone")));

    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    QProcess xvfb;
    const QString display = test::startXvfb(xvfb, "320x200");
    ASSERT_FALSE(display.isEmpty());
    EXPECT_TRUE(probe->xServerAnswers(display));
    xvfb.terminate();
    xvfb.waitForFinished(10000);
}
