// The vantle-agent program as a user starts it.
#include "platform/app_paths.h"
#include "support/temp_home.h"
#include "support/test_phone.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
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

// VANTLE_AGENT_UNDER_TEST may name another build of the program: one built
// with AddressSanitizer shows that nothing leaks at the end.
TEST_F(AgentProcessTest, PairedAgentEndsOnSigtermWithExitZero) {
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QProcess process;
    const QString program =
        qEnvironmentVariable("VANTLE_AGENT_UNDER_TEST", QStringLiteral(VANTLE_AGENT_PATH));
    process.start(program, {"--headless", "--port", QString::number(port)});
    ASSERT_TRUE(process.waitForStarted(10000));
    QString code;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(vantle::AppPaths::supportDirectory() + "/pairing.json");
            if (file.open(QIODevice::ReadOnly))
                code = QJsonDocument::fromJson(file.readAll()).object().value("code").toString();
            return !code.isEmpty() && QFile::exists(home.file(".vantle/events"));
        },
        30000));
    vantle::test::TestPhone phone(QUuid::createUuid());
    ASSERT_TRUE(phone.connectTo(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port))));
    ASSERT_TRUE(phone.pair(code));
    ASSERT_TRUE(phone.waitFor("ardenta_state").has_value());

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains("LeakSanitizer")) << err.toStdString();
}
