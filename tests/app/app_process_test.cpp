// The vantle-agent program as a user starts it.
#include "agent_process_test.h"
#include "appinfo/app_paths.h"
#include "support/temp_home.h"
#include "support/test_phone.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using vantle::test::freePort;

struct AgentRun {
    int exitCode = -1;
    QString out;
    QString err;
};

AgentRun
runAgent(const QStringList& args,
         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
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
    // Status 1 has two causes, as README's table says.
    EXPECT_TRUE(help.out.contains("1 another agent runs for this user, or a folder it needs"))
        << help.out.toStdString();
    const AgentRun version = runAgent({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("vantle-agent ")) << version.out.toStdString();
    const AgentRun bad = runAgent({"--frobnicate"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("unknown option '--frobnicate'"));
}

// A HOME that cannot hold the agent's files is said as such, by the agent and
// by the pairing command, before any lock, setting or socket is looked for.
TEST_F(AgentProcessTest, AHomeThatIsNoFolderIsSaid) {
    const QString file = home.file("plain-file");
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    const struct {
        const char* name;
        std::optional<QString> home; // nothing: unset
        const char* said;
    } homes[] = {
        {"unset", std::nullopt, "vantle-agent: HOME is unset, "},
        {"a file", file, "is not a folder, "},
        {"missing", home.file("gone"), "does not exist, "},
    };
    for (const auto& h : homes) {
        SCOPED_TRACE(h.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("HOME");
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            environment.remove(name);
        if (h.home)
            environment.insert("HOME", *h.home);
        const AgentRun agent = runAgent({"--headless", "--port", "1"}, environment);
        EXPECT_EQ(agent.exitCode, 1);
        EXPECT_TRUE(agent.err.contains(h.said)) << agent.err.toStdString();
        EXPECT_TRUE(agent.err.contains("set HOME to your home folder and start again"));
        const AgentRun pairing = runAgent({"pairing", "status"}, environment);
        EXPECT_EQ(pairing.exitCode, 3);
        EXPECT_TRUE(pairing.err.contains(h.said)) << pairing.err.toStdString();
        for (const QString& err : {agent.err, pairing.err}) {
            EXPECT_FALSE(err.contains("cannot take the lock")) << err.toStdString();
            EXPECT_FALSE(err.contains("settings file")) << err.toStdString();
            EXPECT_FALSE(err.contains("//")) << err.toStdString();
        }
    }
}

TEST_F(AgentProcessTest, RefusesAPortThatIsNotOne) {
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{"--port"}, "--port needs a number from 1 to 65535; try"},
        {{"--port", "0"}, "invalid port '0': a port is a number from 1 to 65535; try"},
        {{"--port", "http"}, "invalid port 'http': a port is a number from 1 to 65535; try"},
        {{"--port=70000"}, "invalid port '70000': a port is a number from 1 to 65535; try"},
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
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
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

// Started under the usual low soft limit, in a home that is new or where an
// older version left its folders open to all users.
TEST_F(AgentProcessTest, StartsWithAllDescriptorsAndItsFoldersPrivate) {
    using vantle::test::fileMode;
    const QString events = home.file(".vantle/events");
    const QString folders[] = {home.file(".vantle"),
                               events,
                               home.file(".vantle/sessions"),
                               home.file(".vantle/bin"),
                               vantle::AppPaths::supportDirectory(),
                               vantle::AppPaths::configDirectory()};
    const auto settled = [&] {
        return fileMode(events) == 0700 &&
               std::all_of(std::begin(folders), std::end(folders), [](const QString& f) {
                   return fileMode(f) == 0700 || fileMode(f) == -1;
               });
    };
    for (const bool olderVersionWasHere : {false, true}) {
        QDir(home.file(".vantle")).removeRecursively();
        QDir(vantle::AppPaths::supportDirectory()).removeRecursively();
        QDir(vantle::AppPaths::configDirectory()).removeRecursively();
        for (const QString& folder : folders) {
            if (olderVersionWasHere) {
                QDir().mkpath(folder);
                ::chmod(QFile::encodeName(folder).constData(), 0755);
            }
        }
        QProcess process;
        process.setChildProcessModifier([] {
            ::umask(022);
            struct rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        process.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(freePort())});
        ASSERT_TRUE(process.waitForStarted(10000));
        const bool ready = QTest::qWaitFor(settled, 20000);
        QFile limits(QStringLiteral("/proc/%1/limits").arg(process.processId()));
        const QByteArray text = limits.open(QIODevice::ReadOnly) ? limits.readAll() : QByteArray();
        process.terminate();
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_TRUE(ready) << "older version: " << olderVersionWasHere;
        for (const QString& folder : folders) {
            if (olderVersionWasHere || QFileInfo::exists(folder)) {
                EXPECT_EQ(fileMode(folder), 0700) << folder.toStdString();
            }
        }
        // "Max open files  <soft>  <hard>  files"
        const QByteArray line = text.mid(text.indexOf("Max open files")).split('\n').first();
        const QList<QByteArray> words = line.simplified().split(' ');
        ASSERT_GE(words.size(), 5) << text.constData();
        EXPECT_EQ(words[3], words[4]) << "soft limit raised to the hard one";
    }
}
