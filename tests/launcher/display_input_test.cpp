// The look at who holds a test display's input, against a real X server and
// a real program's window (trayer's panel).
#include "support/display_input.h"
#include "support/xvfb.h"

#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

using namespace vantle::test;

namespace {

TEST(DisplayInputTest, AnotherProgramsWindowIsNamedAndTheTestsOwnAreNot) {
    for (const char* tool : {"Xvfb", "trayer"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    QProcess xvfb;
    const QString display = startXvfb(xvfb, "640x480");
    ASSERT_FALSE(display.isEmpty());
    const auto stop = [](QProcess& process) {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    };
    EXPECT_TRUE(inputIsFree(display, {}));

    QProcess panel;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    panel.setProcessEnvironment(environment);
    panel.start("trayer", {"--edge", "top", "--widthtype", "request", "--height", "32"});
    ASSERT_TRUE(panel.waitForStarted(10000));
    std::string held;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !(held = foreignInputHolder(display.toStdString(), {})).empty(); }, 60000))
        << panel.state() << " " << panel.readAllStandardError().toStdString();
    EXPECT_NE(held.find("of class \"panel\""), std::string::npos) << held;
    EXPECT_NE(held.find("(process " + std::to_string(panel.processId()) + " trayer)"),
              std::string::npos)
        << held;
    // The same window is the test's own when its program is.
    EXPECT_TRUE(inputIsFree(display, {&panel}));
    EXPECT_EQ(foreignInputHolder(":" + std::to_string(0x7fff), {}),
              "the display :32767 cannot be reached");
    stop(panel);
    stop(xvfb);
}

} // namespace
