// The built vantle-agent as a user starts it, each run in the test's own home.
#include "platform/app_paths.h"

#include "app/agent_process_test.h"
#include "support/pty_harness.h"
#include "support/temp_home.h"
#include "support/test_phone.h"
#include "support/xvfb.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

using namespace vantle;
using namespace vantle::test;

namespace {

class LauncherProcessTest : public TempHomeTest {
protected:
    void TearDown() override {
        for (QProcess* process : {&agent, &trayer, &xvfb, &weston})
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(10000))
                    process->kill();
                process->waitForFinished(5000);
            }
    }

    // Starts the agent headless on `port` and waits until it says it listens.
    bool startListening(quint16 port) {
        agent.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(port)});
        if (!agent.waitForStarted(10000))
            return false;
        QByteArray printed;
        return QTest::qWaitFor(
            [&] {
                printed += agent.readAllStandardOutput();
                return printed.contains("listening for phones on port");
            },
            30000);
    }

    QString storedCode() {
        QFile file(AppPaths::supportDirectory() + "/pairing.json");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value("code").toString();
    }

    QProcess agent;
    QProcess trayer;
    QProcess xvfb;
    QProcess weston;
};

} // namespace

TEST_F(LauncherProcessTest, ASecondStartSaysSoAndTheFirstKeepsServingPhones) {
    const quint16 port = freePort();
    ASSERT_TRUE(startListening(port));

    // --port makes no second agent either: the two would share pairing and hook events.
    const QStringList secondStarts[] = {{"--headless"},
                                        {"--headless", "--port", QString::number(freePort())}};
    for (const QStringList& args : secondStarts) {
        QProcess second;
        second.start(VANTLE_AGENT_PATH, args);
        ASSERT_TRUE(second.waitForFinished(3000)) << args.join(' ').toStdString();
        EXPECT_NE(second.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()),
                  QStringLiteral("vantle-agent: Vantle is already running (pid %1)\n")
                      .arg(agent.processId()));
    }

    TestPhone phone;
    ASSERT_TRUE(phone.connectTo(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port))));
    EXPECT_TRUE(phone.pair(storedCode()));
}

// The lock goes with HOME, not with the runtime folder: after su the runtime
// folder is unset or another user's, and the agent must still be alone.
TEST_F(LauncherProcessTest, OneAgentPerHomeWhateverTheRuntimeFolder) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString other = home.path() + "/other-run";
    ASSERT_TRUE(QDir().mkpath(other));
    QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct Case {
        QString first, second;
    };
    const Case cases[] = {{runtime, other}, {runtime, QString()}, {QString(), runtime}};
    for (const Case& c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto withRuntime = [&](const QString& folder) {
            QProcessEnvironment e = environment;
            if (folder.isEmpty())
                e.remove("XDG_RUNTIME_DIR");
            else
                e.insert("XDG_RUNTIME_DIR", folder);
            return e;
        };
        agent.setProcessEnvironment(withRuntime(c.first));
        ASSERT_TRUE(startListening(freePort()));
        QProcess second;
        second.setProcessEnvironment(withRuntime(c.second));
        second.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(freePort())});
        const bool ended = second.waitForFinished(10000);
        if (!ended)
            second.kill();
        ASSERT_TRUE(ended) << c.first.toStdString() << " / " << c.second.toStdString();
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()),
                  QStringLiteral("vantle-agent: Vantle is already running (pid %1)\n")
                      .arg(agent.processId()));
        agent.terminate();
        ASSERT_TRUE(agent.waitForFinished(10000));
    }
}

TEST_F(LauncherProcessTest, ALinkWhereTheLockShouldBeIsRefusedAndItsTargetKept) {
    const QString support = AppPaths::supportDirectory();
    ASSERT_TRUE(AppPaths::ensureDirectory(support));
    const QString target = home.path() + "/notes.txt";
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine\n");
    }
    const QString lock = support + "/app.vantle.agent.lock";
    ASSERT_TRUE(QFile::link(target, lock));
    agent.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(freePort())});
    ASSERT_TRUE(agent.waitForFinished(10000));
    EXPECT_EQ(agent.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(agent.readAllStandardError()),
              QStringLiteral("vantle-agent: not using %1 as the lock: it is a symbolic link. "
                             "Remove it and start again.\n")
                  .arg(lock));
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "mine\n");
}

TEST_F(LauncherProcessTest, OnATerminalTheConsoleShowsTheCodeAndThePortItListensOn) {
    const quint16 port = freePort();
    PtyHarness terminal;
    PtySpawnOptions options;
    options.program = VANTLE_AGENT_PATH;
    options.args = {"--headless", "--port", std::to_string(port)};
    ASSERT_TRUE(terminal.spawn(options)) << terminal.error();
    const std::string listening = "Vantle: listening for phones on port " + std::to_string(port);
    EXPECT_TRUE(terminal.waitForText(listening, 0, std::chrono::seconds(3))) << terminal.output();
    const QString code = storedCode();
    ASSERT_FALSE(code.isEmpty());
    EXPECT_NE(terminal.output().find("Vantle: pairing code " + code.toStdString()),
              std::string::npos)
        << terminal.output();
    terminal.signal(SIGTERM);
    EXPECT_EQ(terminal.waitExit(), 0);
    // Each fact is said once, and the quit is one line.
    const QString said = QString::fromStdString(terminal.output());
    for (const char* fact :
         {"Vantle: this machine is", "Vantle: pairing code", listening.c_str(), "Vantle: stopped"})
        EXPECT_EQ(said.count(QString::fromUtf8(fact)), 1) << fact << "\n" << terminal.output();
    // The console's last line; a scan under way at the stop may still log
    // what it found.
    QStringList console;
    for (const QString& line : said.split('\n'))
        if (line.trimmed().startsWith("Vantle: "))
            console << line.trimmed();
    EXPECT_EQ(console.value(console.size() - 1), "Vantle: stopped") << terminal.output();
}

// A display variable left in an SSH or tmux session whose server is gone:
// the agent runs headless, says which display it could not reach, and serves phones.
TEST_F(LauncherProcessTest, ADisplayThatIsGoneLeavesItServingPhonesHeadless) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* said;
    };
    const Case cases[] = {
        {":77", nullptr, "vantle-agent: cannot reach the X display \":77\"; running headless\n"},
        {nullptr, "vantle-gone",
         "vantle-agent: cannot reach the Wayland display \"vantle-gone\"; "
         "running headless\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.said);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        if (test.display)
            environment.insert("DISPLAY", test.display);
        if (test.wayland)
            environment.insert("WAYLAND_DISPLAY", test.wayland);
        const quint16 port = freePort();
        agent.setProcessEnvironment(environment);
        agent.start(VANTLE_AGENT_PATH, {"--port", QString::number(port)});
        ASSERT_TRUE(agent.waitForStarted(10000));
        QByteArray printed;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                printed += agent.readAllStandardOutput();
                return printed.contains("listening for phones on port") ||
                       agent.state() == QProcess::NotRunning;
            },
            30000))
            << printed.toStdString();
        EXPECT_EQ(agent.state(), QProcess::Running) << agent.readAllStandardError().toStdString();
        EXPECT_TRUE(agent.readAllStandardError().startsWith(test.said));
        TestPhone phone;
        ASSERT_TRUE(phone.connectTo(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port))));
        EXPECT_TRUE(phone.pair(storedCode()));
        agent.terminate();
        ASSERT_TRUE(agent.waitForFinished(10000));
        EXPECT_EQ(agent.exitCode(), 0);
    }
}

// Why phones cannot reach or find this machine is printed with its reason: a
// port another program holds, and no mDNS daemon to advertise through.
TEST_F(LauncherProcessTest, APortThatIsTakenAndAFailedAdvertisementArePrinted) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    struct Case {
        quint16 port;
        QString said;
    };
    const Case cases[] = {
        {holder.serverPort(),
         QStringLiteral("Vantle: cannot listen on port %1: Address already in use (start "
                        "vantle-agent with --port N to use another port)\n")
             .arg(holder.serverPort())},
        {freePort(), QStringLiteral("Vantle: not advertised on the local network (avahi-daemon "
                                    "is not running or cannot be reached); phones can still "
                                    "connect to ")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.said.toStdString());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Whatever runs on this machine, the advertisement finds no daemon.
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.file("no-bus"));
        agent.setProcessEnvironment(environment);
        agent.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(test.port)});
        ASSERT_TRUE(agent.waitForStarted(10000));
        QString printed;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                printed += QString::fromUtf8(agent.readAllStandardOutput());
                return printed.contains(test.said);
            },
            30000))
            << printed.toStdString();
        agent.terminate();
        ASSERT_TRUE(agent.waitForFinished(10000));
    }
}

// A real X server without a tray host, as on GNOME: the window is there at
// once, and the icon docks when a tray host starts afterwards.
TEST_F(LauncherProcessTest, WithoutATrayHostTheWindowShowsAndTheIconDocksWhenOneStarts) {
#if defined(__SANITIZE_ADDRESS__)
    // libxkbcommon-x11 hands strndup buffers without a terminating NUL, which
    // the sanitizer's strict string checks report inside Qt's X connection.
    GTEST_SKIP() << "the X client libraries are not clean under the sanitizers";
#endif
    for (const char* tool : {"Xvfb", "trayer", "xdotool"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    const QString display = startXvfb(xvfb, "1024x600");
    ASSERT_FALSE(display.isEmpty());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("QT_QPA_PLATFORMTHEME");
    const auto run = [&](const QStringList& args) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start("xdotool", args);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    };

    agent.setProcessEnvironment(environment);
    agent.start(VANTLE_AGENT_PATH, {"--port", QString::number(freePort())});
    ASSERT_TRUE(agent.waitForStarted(10000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !run({"search", "--onlyvisible", "--name", "^Vantle$"}).isEmpty();
        },
        5000))
        << agent.readAllStandardError().toStdString();

    trayer.setProcessEnvironment(environment);
    trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                            "--height", "32", "--SetDockType", "true", "--transparent", "false"});
    ASSERT_TRUE(trayer.waitForStarted(10000));
    QString panel;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !(panel = run({"search", "--name", "^panel$"}).section('\n', 0, 0)).isEmpty();
        },
        10000));
    // trayer's panel grows from nothing to the width of the icons it holds.
    const QRegularExpression width(QStringLiteral("Geometry: (\\d+)x"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto match = width.match(run({"getwindowgeometry", panel}));
            return match.hasMatch() && match.captured(1).toInt() >= 16;
        },
        5000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return run({"search", "--onlyvisible", "--name", "^Vantle$"}).isEmpty();
        },
        5000));
}

// Under a Wayland compositor (weston's headless backend) there is no tray host
// either: the agent runs and shows its window.
TEST_F(LauncherProcessTest, UnderWaylandWithoutATrayHostTheAgentRunsWithItsWindow) {
    const QString plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so";
    if (QStandardPaths::findExecutable("weston").isEmpty() || !QFile::exists(plugin))
        GTEST_SKIP() << "weston and qt6-wayland are needed (scripts/install-deps.sh)";
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    weston.start("weston", {"--backend=headless-backend.so", "--socket=vantle-wayland",
                            "--width=1024", "--height=600", "--idle-time=0"});
    ASSERT_TRUE(weston.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(runtime + "/vantle-wayland"); }, 30000));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WAYLAND_DISPLAY", "vantle-wayland");
    environment.insert("QT_QPA_PLATFORM", "wayland");
    environment.remove("DISPLAY");
    agent.setProcessEnvironment(environment);
    agent.start(VANTLE_AGENT_PATH, {"--port", QString::number(freePort())});
    ASSERT_TRUE(agent.waitForStarted(10000));
    QByteArray said;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            said += agent.readAllStandardError();
            return said.contains("showing the Vantle window");
        },
        10000))
        << said.toStdString();
    EXPECT_EQ(agent.state(), QProcess::Running);
}
