// The vantle-agent program as a user starts it.
#include "support/temp_home.h"

#include <QDir>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

struct AgentRun {
    int exitCode = -1;
    QString out;
    QString err;
};

AgentRun runAgent(const QStringList& args) {
    QProcess process;
    process.start(VANTLE_AGENT_PATH, args);
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

class AgentProcessTest : public vantle::test::TempHomeTest {};

} // namespace

TEST_F(AgentProcessTest, AnswersHelpAndVersionLikeACommandLineProgram) {
    const AgentRun help = runAgent({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: vantle-agent")) << help.out.toStdString();
    const AgentRun version = runAgent({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("vantle-agent ")) << version.out.toStdString();
    const AgentRun bad = runAgent({"--frobnicate"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("unknown option '--frobnicate'"));
}

TEST_F(AgentProcessTest, RefusesAPortThatIsNotOne) {
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{"--port"}, "--port needs a number"},
        {{"--port", "0"}, "invalid port '0'"},
        {{"--port", "http"}, "invalid port 'http'"},
        {{"--port=70000"}, "invalid port '70000'"},
    };
    for (const auto& c : cases) {
        const AgentRun run = runAgent(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.error)) << run.err.toStdString();
    }
    EXPECT_TRUE(runAgent({"--help"}).out.contains("--port N"));
}

TEST_F(AgentProcessTest, HeadlessRunsUntilSigtermThenStopsAndExitsZero) {
    for (int signal : {SIGTERM, SIGINT}) {
        QProcess process;
        process.start(VANTLE_AGENT_PATH, {"--headless"});
        ASSERT_TRUE(process.waitForStarted(10000));
        // Running means the core has started: its events folder appears.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QFile::exists(home.file(".vantle/events")); }, 20000));
        EXPECT_EQ(process.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        QDir(home.file(".vantle")).removeRecursively();
    }
}
