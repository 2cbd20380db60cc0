// The built vantle-agent as a user starts it, each run in the test's own home.
#include "appinfo/app_paths.h"

#include "app/agent_process_test.h"
#include "support/display_input.h"
#include "support/private_bus.h"
#include "support/pty_harness.h"
#include "support/temp_home.h"
#include "support/test_phone.h"
#include "support/xvfb.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

using namespace vantle;
using namespace vantle::test;

namespace {

// Waits on a window or the tray: an X server and a panel starting beside a
// loaded build can take many seconds; the conditions themselves are exact.
constexpr int kLoadedLimit = 60000;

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

    // What a second start says of a running agent started in a terminal.
    static QString alreadyRunning(qint64 pid, quint16 port) {
        return QStringLiteral("vantle-agent: Vantle is already running (pid %1), listening for "
                              "phones on port %2\nvantle-agent: to stop it: Ctrl-C in its "
                              "terminal, or kill %1\n")
            .arg(pid)
            .arg(port);
    }

    // Shell words that mount the home ($0) read-only, for `unshare -rm`: a
    // mount namespace of the command's own.
    static constexpr const char* kMountHomeReadOnly =
        "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\"";
    // Why a read-only home cannot be made here; nothing when it can.
    std::optional<std::string> readOnlyHomeUnavailable() const {
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (unshare.isEmpty())
            return "unshare is not installed";
        QProcess probe;
        probe.start(unshare, {"-rm", "sh", "-c", kMountHomeReadOnly, home.path()});
        if (!probe.waitForFinished(kLoadedLimit) || probe.exitCode() != 0)
            return "no mount namespace here: " + probe.readAllStandardError().toStdString();
        return std::nullopt;
    }

    // Starts the agent headless on `port` with a terminal as its console.
    static bool startOnTerminal(PtyHarness& terminal, quint16 port) {
        PtySpawnOptions options;
        options.program = VANTLE_AGENT_PATH;
        options.args = {"--headless", "--port", std::to_string(port)};
        return terminal.spawn(options);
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

// Commands that never start an agent: a wrong one gets one line that points
// at the help, and none of them leaves a file or folder in the home.
TEST_F(LauncherProcessTest, CommandsThatStartNoAgentSayOneThingAndMakeNothing) {
    struct Case {
        QStringList arguments;
        int exitCode;
        QString out; // the start of standard output
        QString err; // all of standard error
    };
    const Case cases[] = {
        {{"--bogus"}, 2, {}, "vantle-agent: unknown option '--bogus'; try 'vantle-agent --help'\n"},
        {{"--port", "0"},
         2,
         {},
         "vantle-agent: invalid port '0': a port is a number from 1 to 65535; try "
         "'vantle-agent --help'\n"},
        {{"pairing", "list"},
         2,
         {},
         "vantle-agent: unknown pairing command 'list'; try 'vantle-agent pairing --help'\n"},
        {{"pairing", "--help"}, 0, "Usage: vantle-agent pairing status | approve TAG", {}},
        {{"pairing", "approve", "-h"}, 0, "Usage: vantle-agent pairing status | approve TAG", {}},
        {{"-v"}, 0, "vantle-agent ", {}},
    };
    const auto entries = [&] {
        return QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    const QStringList before = entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess process;
        process.start(VANTLE_AGENT_PATH, c.arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), c.exitCode);
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput()).startsWith(c.out));
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), c.err);
    }
    const QString pairingHelp = [] {
        QProcess process;
        process.start(VANTLE_AGENT_PATH, {"pairing", "--help"});
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }();
    for (const char* command :
         {"pairing status", "pairing approve TAG", "pairing deny TAG", "pairing revoke"})
        EXPECT_TRUE(pairingHelp.contains(command)) << command;

    // Asking with no agent running says so and makes nothing.
    for (const QStringList& words : {QStringList{"status"}, QStringList{"approve", "olgw5-bbcyq"},
                                     QStringList{"deny", "olgw5-bbcyq"}, QStringList{"revoke"}}) {
        QProcess process;
        process.start(VANTLE_AGENT_PATH, QStringList{"pairing"} + words);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 3) << words.join(' ').toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(AppPaths::supportDirectory()));
    EXPECT_EQ(entries(), before);
}

TEST_F(LauncherProcessTest, ASecondStartSaysSoAndTheFirstKeepsServingPhones) {
    const quint16 port = freePort();
    ASSERT_TRUE(startListening(port));

    // --port makes no second agent either: the two would share pairing and hook events.
    const QStringList secondStarts[] = {{"--headless"},
                                        {"--headless", "--port", QString::number(freePort())}};
    for (const QStringList& args : secondStarts) {
        QProcess second;
        second.start(VANTLE_AGENT_PATH, args);
        // A limit for a loaded machine: the second start only reads the lock.
        const bool ended = second.waitForFinished(30000);
        if (!ended)
            second.kill();
        ASSERT_TRUE(ended) << args.join(' ').toStdString();
        EXPECT_NE(second.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()),
                  alreadyRunning(agent.processId(), port));
    }

    TestPhone phone;
    ASSERT_TRUE(phone.connectTo(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port))));
    EXPECT_TRUE(phone.pair(storedCode()));
}

// The lock goes with HOME, not with the runtime folder: after su the runtime
// folder is unset or another user's, and the agent must still be alone.
// The agent runs on Qt's own event dispatcher; the Secret Service library
// the keychain uses (libsecret) answers through GLib's main context. With a
// real Secret Service on its bus the agent still starts, and its keys go
// into the keyring, not into the file store.
TEST_F(LauncherProcessTest, WithASecretServiceItStartsAndKeepsItsKeysInTheKeyring) {
    if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty() ||
        !QLibrary(QStringLiteral("secret-1"), 0).load())
        GTEST_SKIP() << "no gnome-keyring-daemon or libsecret here";
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    environment.insert("XDG_RUNTIME_DIR", home.file("run"));
    environment.remove("QT_NO_GLIB");
    ASSERT_TRUE(QDir().mkpath(home.file("run")));
    QFile::setPermissions(home.file("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess keyring;
    keyring.setProcessEnvironment(environment);
    keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    ASSERT_TRUE(keyring.waitForStarted(10000));
    keyring.write("password");
    keyring.closeWriteChannel();
    const QDBusConnection probe = bus.connect("probe");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return probe.interface()->isServiceRegistered("org.freedesktop.secrets").value(); },
        kLoadedLimit));

    agent.setProcessEnvironment(environment);
    ASSERT_TRUE(startListening(freePort())) << agent.readAllStandardError().toStdString();
    const QDir files(AppPaths::supportDirectory() + "/secrets");
    EXPECT_TRUE(files.entryList(QDir::Files).isEmpty())
        << files.entryList().join(' ').toStdString();
}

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
        const quint16 port = freePort();
        ASSERT_TRUE(startListening(port));
        QProcess second;
        second.setProcessEnvironment(withRuntime(c.second));
        second.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(freePort())});
        const bool ended = second.waitForFinished(10000);
        if (!ended)
            second.kill();
        ASSERT_TRUE(ended) << c.first.toStdString() << " / " << c.second.toStdString();
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()),
                  alreadyRunning(agent.processId(), port));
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

// A folder of the program's that another user owns or may write to could hold
// their pairing or see our secrets: the agent says which and why, and stops.
TEST_F(LauncherProcessTest, AFolderThatIsNotTheUsersAloneIsRefusedWithItsLine) {
    struct Case {
        const char* name;
        std::function<QString()> prepare; // gives the folder refused
        const char* problem;
        bool needsRoot = false;
    };
    const auto planted = [](const QString& folder, QFile::Permissions mode) {
        // Its parents the user's alone: only the folder itself is wrong.
        AppPaths::ensureDirectory(folder);
        QFile::setPermissions(folder, mode);
        // Someone else's pairing, which must not be trusted.
        QFile pairing(folder + "/pairing.json");
        if (pairing.open(QIODevice::WriteOnly))
            pairing.write(R"({"code":"AAAAAA","pairedDevices":[]})");
        return folder;
    };
    constexpr QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                       QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                       QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    constexpr QFile::Permissions groupWritable = QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::WriteGroup | QFile::ExeGroup;
    const auto givenAway = [&](const QString& folder) {
        planted(folder, all & ~QFile::WriteOther & ~QFile::WriteGroup);
        ::chown(QFile::encodeName(folder).constData(), 65534, 65534);
        return folder;
    };
    const Case cases[] = {
        {"support open to all", [&] { return planted(AppPaths::supportDirectory(), all); },
         "other users may write to it"},
        {"settings writable by the group",
         [&] { return planted(AppPaths::configDirectory(), groupWritable); },
         "other users may write to it"},
        {"support linked to a folder open to all",
         [&] {
             planted(home.file("shared/vantle"), all);
             QDir().mkpath(QFileInfo(AppPaths::supportDirectory()).path());
             QFile::link(home.file("shared/vantle"), AppPaths::supportDirectory());
             return AppPaths::supportDirectory();
         },
         "other users may write to it"},
        {"support of another user", [&] { return givenAway(AppPaths::supportDirectory()); },
         "it belongs to another user", true},
        // Where wrappers announce their sockets and hooks drop their events.
        {"sessions of another user", [&] { return givenAway(AppPaths::vantleSessionsDirectory()); },
         "it belongs to another user", true},
        {"events writable by the group",
         [&] { return planted(AppPaths::vantleEventsDirectory(), groupWritable); },
         "other users may write to it"},
        {"the wrapper's folder open to all",
         [&] { return planted(AppPaths::vantleBinDirectory(), all); },
         "other users may write to it"},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped \"" << c.name
                      << "\": giving a folder to another user needs root\n";
            continue;
        }
        for (const QString& folder : {AppPaths::supportDirectory(), AppPaths::configDirectory(),
                                      AppPaths::vantleDirectory(), home.file("shared")}) {
            QFile::remove(folder); // a link
            QDir(folder).removeRecursively();
        }
        const QString folder = c.prepare();
        agent.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(freePort())});
        ASSERT_TRUE(agent.waitForFinished(10000)) << c.name;
        EXPECT_EQ(agent.exitCode(), 1) << c.name;
        EXPECT_EQ(QString::fromUtf8(agent.readAllStandardError()),
                  QStringLiteral("vantle-agent: not using %1: %2. Make it a folder of your own "
                                 "that only you can write to, and start again.\n")
                      .arg(folder, QString::fromLatin1(c.problem)))
            << c.name;
        EXPECT_FALSE(QFile::exists(folder + "/app.vantle.agent.lock")) << c.name;
    }
}

// Every line for a person has the one prefix, the port's first; a phone's
// pairing, connecting and leaving are lines with its name.
TEST_F(LauncherProcessTest, OnATerminalTheConsoleShowsThePortFirstTheCodeAndEachPhone) {
    const quint16 port = freePort();
    PtyHarness terminal;
    ASSERT_TRUE(startOnTerminal(terminal, port)) << terminal.error();
    const std::string listening =
        "vantle-agent: listening for phones on port " + std::to_string(port);
    EXPECT_TRUE(terminal.waitForText(listening, 0, std::chrono::seconds(3))) << terminal.output();
    const QString code = storedCode();
    ASSERT_FALSE(code.isEmpty());
    EXPECT_TRUE(terminal.waitForText("vantle-agent: pairing code " + code.toStdString(), 0,
                                     std::chrono::seconds(3)))
        << terminal.output();

    const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(port));
    const QUuid device = QUuid::createUuid();
    const std::string lines[] = {"vantle-agent: phone \"Test Phone\" paired and connected\r\n",
                                 "vantle-agent: phone \"Test Phone\" left\r\n",
                                 "vantle-agent: phone \"Test Phone\" connected\r\n"};
    {
        TestPhone phone(device);
        ASSERT_TRUE(phone.connectTo(url));
        ASSERT_TRUE(phone.pair(code));
        EXPECT_TRUE(terminal.waitForText(lines[0])) << terminal.output();
        phone.close();
        EXPECT_TRUE(terminal.waitForText(lines[1])) << terminal.output();
    }
    {
        TestPhone again(device);
        ASSERT_TRUE(again.connectTo(url));
        ASSERT_TRUE(again.pair(code));
        EXPECT_TRUE(terminal.waitForText(lines[2])) << terminal.output();
    }
    const std::size_t second = terminal.output().find(lines[2]);
    ASSERT_NE(second, std::string::npos);
    EXPECT_TRUE(terminal.waitForText(lines[1], second)) << terminal.output();

    terminal.signal(SIGTERM);
    EXPECT_EQ(terminal.waitExit(), 0);
    // Each fact is said once, and the quit is one line.
    const QString said = QString::fromStdString(terminal.output());
    for (const char* fact : {"vantle-agent: this machine is", "vantle-agent: pairing code",
                             listening.c_str(), "vantle-agent: stopped"})
        EXPECT_EQ(said.count(QString::fromUtf8(fact)), 1) << fact << "\n" << terminal.output();
    EXPECT_FALSE(said.contains("not listening")) << terminal.output();
    // Lines for a person have the prefix; only the log lines the scan and the
    // pushes write have their bracketed tags. The port's line is the first.
    QStringList console;
    for (const QString& line : said.split('\n', Qt::SkipEmptyParts)) {
        const QString text = line.trimmed();
        if (text.startsWith("[scan] ") || text.startsWith("[push] "))
            continue;
        EXPECT_TRUE(text.startsWith("vantle-agent: ")) << text.toStdString();
        console << text;
    }
    EXPECT_EQ(console.value(0).toStdString(), listening) << terminal.output();
    // The console's last line; a scan under way at the stop may still log
    // what it found.
    EXPECT_EQ(console.value(console.size() - 1), "vantle-agent: stopped") << terminal.output();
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
        quint16 port; // 0: a free one, picked just before the start
        QString said;
    };
    // A port picked while the first case runs could be taken by then: other
    // tests' programs connect and listen meanwhile.
    const Case cases[] = {
        {holder.serverPort(),
         QStringLiteral("vantle-agent: cannot listen on port %1: Address already in use; trying "
                        "again every 5 s. Stop the program that holds it, or stop this agent "
                        "and start vantle-agent with --port N to use another port\n")
             .arg(holder.serverPort())},
        {0, QStringLiteral("vantle-agent: not advertised on the local network (avahi-daemon "
                           "is not running or cannot be reached); phones can still "
                           "connect to ")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.said.toStdString());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Whatever runs on this machine, the advertisement finds no daemon.
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.file("no-bus"));
        agent.setProcessEnvironment(environment);
        const quint16 port = test.port != 0 ? test.port : freePort();
        agent.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(port)});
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

// A port another program holds is tried again: once it is free the agent
// listens with its line, and meanwhile a second start says it waits for it.
TEST_F(LauncherProcessTest, ATakenPortFreedAfterStartIsListenedOnWithItsLine) {
    auto holder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holder->listen(QHostAddress::Any, 0));
    const quint16 port = holder->serverPort();
    agent.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(port)});
    ASSERT_TRUE(agent.waitForStarted(10000));
    QString printed;
    const auto says = [&](const QString& text) {
        return QTest::qWaitFor(
            [&] {
                printed += QString::fromUtf8(agent.readAllStandardOutput());
                return printed.contains(text);
            },
            kLoadedLimit);
    };
    ASSERT_TRUE(says(QStringLiteral("vantle-agent: cannot listen on port %1").arg(port)))
        << printed.toStdString();

    QProcess second;
    second.start(VANTLE_AGENT_PATH, {"--headless"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()),
              QStringLiteral("vantle-agent: Vantle is already running (pid %1), waiting for port "
                             "%2, which another program holds\nvantle-agent: to stop it: Ctrl-C "
                             "in its terminal, or kill %1\n")
                  .arg(agent.processId())
                  .arg(port));

    holder.reset();
    // Within the retry period and a loaded machine's slack; the line is what is waited on.
    EXPECT_TRUE(says(QStringLiteral("vantle-agent: listening for phones on port %1\n").arg(port)))
        << printed.toStdString();
    TestPhone phone;
    ASSERT_TRUE(phone.connectTo(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port))));
    EXPECT_TRUE(phone.pair(storedCode()));
}

// A real X server without a tray host, as on GNOME: the window is there at
// once, and the icon docks when a tray host starts afterwards; its popover
// closes from the keyboard.
TEST_F(LauncherProcessTest, WithoutATrayHostTheWindowShowsAndTheIconDocksWhenOneStarts) {
#if defined(__SANITIZE_ADDRESS__)
    // libxkbcommon-x11 hands strndup buffers without a terminating NUL, which
    // the sanitizer's strict string checks report inside Qt's X connection.
    GTEST_SKIP() << "the X client libraries are not clean under the sanitizers";
#endif
    for (const char* tool : {"Xvfb", "trayer", "xdotool", "xprop"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    const QString display = startXvfb(xvfb, "1024x600");
    ASSERT_FALSE(display.isEmpty());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("QT_QPA_PLATFORMTHEME");
    const auto runTool = [&](const QString& program, const QStringList& args) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(program, args);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    };
    const auto run = [&](const QStringList& args) { return runTool("xdotool", args); };

    agent.setProcessEnvironment(environment);
    agent.start(VANTLE_AGENT_PATH, {"--port", QString::number(freePort())});
    ASSERT_TRUE(agent.waitForStarted(10000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !run({"search", "--onlyvisible", "--name", "^Vantle$"}).isEmpty();
        },
        kLoadedLimit))
        << agent.readAllStandardError().toStdString();

    // The desktop knows the window: its class is the one the desktop entry
    // names, and it carries the app's icon.
    QFile entry(VANTLE_DESKTOP_ENTRY);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const auto startupClass =
        QRegularExpression("^StartupWMClass=(.+)$", QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(entry.readAll()));
    ASSERT_TRUE(startupClass.hasMatch());
    const QString window =
        run({"search", "--onlyvisible", "--name", "^Vantle$"}).section('\n', 0, 0);
    const QString properties = runTool("xprop", {"-id", window, "WM_CLASS", "_NET_WM_ICON"});
    const auto windowClass =
        QRegularExpression("WM_CLASS\\(STRING\\) = \"[^\"]*\", \"([^\"]*)\"").match(properties);
    ASSERT_TRUE(windowClass.hasMatch()) << properties.toStdString();
    EXPECT_EQ(windowClass.captured(1), startupClass.captured(1));
    EXPECT_TRUE(properties.contains("_NET_WM_ICON(CARDINAL) = "))
        << properties.left(300).toStdString();

    trayer.setProcessEnvironment(environment);
    trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                            "--height", "32", "--SetDockType", "true", "--transparent", "false"});
    ASSERT_TRUE(trayer.waitForStarted(10000));
    QString panel;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !(panel = run({"search", "--name", "^panel$"}).section('\n', 0, 0)).isEmpty();
        },
        kLoadedLimit));
    // trayer's panel grows from nothing to the width of the icons it holds.
    const QRegularExpression width(QStringLiteral("Geometry: (\\d+)x"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto match = width.match(run({"getwindowgeometry", panel}));
            return match.hasMatch() && match.captured(1).toInt() >= 16;
        },
        kLoadedLimit));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return run({"search", "--onlyvisible", "--name", "^Vantle$"}).isEmpty();
        },
        kLoadedLimit));

    // The icon opens the popover, a popup holding the keyboard; Escape and
    // Ctrl+W close it as they close the desktop's windows.
    const QRegularExpression place(
        QStringLiteral("X=(\\d+)\\s+Y=(\\d+)\\s+WIDTH=(\\d+)\\s+HEIGHT=(\\d+)"));
    const auto match = place.match(run({"getwindowgeometry", "--shell", panel}));
    ASSERT_TRUE(match.hasMatch());
    const int x = match.captured(1).toInt() + match.captured(3).toInt() / 2;
    const int y = match.captured(2).toInt() + match.captured(4).toInt() / 2;
    const auto popoverShown = [&] {
        return !run({"search", "--onlyvisible", "--name", "^Vantle$"}).isEmpty();
    };
    // A click the icon takes late (a loaded machine, or one right after the
    // popup hid) is clicked again once it has had time to show. A window of
    // another program that holds the input ends the test with its name.
    ::testing::AssertionResult free = ::testing::AssertionSuccess();
    const auto openPopover = [&] {
        return QTest::qWaitFor(
            [&] {
                if (popoverShown())
                    return true;
                if (!(free = inputIsFree(display, {&agent, &trayer})))
                    return true;
                run({"mousemove", QString::number(x), QString::number(y), "click", "1"});
                return QTest::qWaitFor(popoverShown, 3000);
            },
            kLoadedLimit);
    };
    for (const char* keys : {"Escape", "ctrl+w"}) {
        SCOPED_TRACE(keys);
        const bool opened = openPopover();
        ASSERT_TRUE(free);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(inputIsFree(display, {&agent, &trayer}));
        run({"key", keys});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !popoverShown(); }, kLoadedLimit));
    }

    // On a display and without a bus of its own the agent reached no
    // session bus: none was started through the display for it (dbus-launch
    // notes the address in the home), and its keys are in its files.
    EXPECT_FALSE(QFileInfo::exists(home.file(".dbus/session-bus")));
    EXPECT_FALSE(QDir(AppPaths::supportDirectory() + "/secrets").entryList(QDir::Files).isEmpty());

    // The windows' style sheets hold only what Qt understands.
    const QString printed = QString::fromUtf8(agent.readAllStandardError());
    EXPECT_FALSE(printed.contains("Unknown property")) << printed.toStdString();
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

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Headless the saved key is the only switch: written true, the start puts the
// blocks and hooks in and names the files it changed; written false after
// that, the next start takes them out again and says so.
TEST_F(LauncherProcessTest, AHeadlessStartWithTheKeyFalseUndoesSwitchingOn) {
    const QString settings = home.path() + "/.claude/settings.json";
    const QMap<QString, QByteArray> before{
        {home.path() + "/.bashrc", "export EDITOR=vi\n"},
        {home.path() + "/.zshrc", "alias ll='ls -l'\n"},
        {settings, R"({"model":"opus","hooks":{"Stop":[{"hooks":[{"type":"command",)"
                   R"("command":"echo mine"}]}]}})"}};
    for (auto file = before.begin(); file != before.end(); ++file)
        writeFile(file.key(), file.value());
    const QString defaults = AppPaths::userDefaultsFile();
    writeFile(defaults, R"({"vantle.terminalControlEnabled": true})");

    agent.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(freePort())});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return readFile(home.path() + "/.bashrc").contains("# vantle-shell-integration") &&
                   readFile(settings).contains("vantle-event");
        },
        kLoadedLimit));
    agent.terminate();
    ASSERT_TRUE(agent.waitForFinished(kLoadedLimit));
    EXPECT_EQ(agent.readAllStandardOutput().count(
                  "vantle-agent: terminal control is on; changed ~/.zshrc, ~/.bashrc, "
                  "~/.claude/commands/ptw.md, ~/.claude/settings.json\n"),
              1);

    writeFile(defaults, R"({"vantle.terminalControlEnabled": false})");
    agent.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(freePort())});
    QByteArray printed;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            printed += agent.readAllStandardOutput();
            return printed.contains("terminal control is off (\"vantle.terminalControlEnabled\": "
                                    "false): removing its blocks from the shell start-up files "
                                    "and its Claude Code hooks\n");
        },
        kLoadedLimit))
        << printed.toStdString();
    const auto settled = [&] {
        return readFile(home.path() + "/.bashrc") == before[home.path() + "/.bashrc"] &&
               readFile(home.path() + "/.zshrc") == before[home.path() + "/.zshrc"] &&
               QJsonDocument::fromJson(readFile(settings)) ==
                   QJsonDocument::fromJson(before[settings]);
    };
    EXPECT_TRUE(QTest::qWaitFor(settled, kLoadedLimit)) << readFile(settings).toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(readFile(defaults)).object(),
              QJsonObject({{"vantle.terminalControlEnabled", false}}));
    agent.terminate();
    ASSERT_TRUE(agent.waitForFinished(kLoadedLimit));
    printed += agent.readAllStandardOutput();
    EXPECT_EQ(printed.count("terminal control is off"), 1);
}

// A HOME on a read-only file system (a bind mount in a mount namespace of its
// own): the agent still pairs phones, says once that the pairing cannot be
// kept and why, and after a restart the phone is refused until it has the new
// code.
TEST_F(LauncherProcessTest, AReadOnlyHomeSaysWhatCannotBeKept) {
    if (const auto why = readOnlyHomeUnavailable())
        GTEST_SKIP() << *why;
    const QString unshare = QStandardPaths::findExecutable("unshare");
    const QString mountReadOnly = kMountHomeReadOnly;

    const QRegularExpression codeLine(QStringLiteral("vantle-agent: pairing code ([A-Z0-9]{6})"));
    // Each start on a port of its own: the first one's, freed as it ended,
    // may be handed to another program on a busy machine. A port picked free
    // and taken before the agent binds it is given up for another.
    const auto start = [&](std::unique_ptr<PtyHarness>& terminal) -> quint16 {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const quint16 port = freePort();
            PtySpawnOptions options;
            options.program = unshare.toStdString();
            options.args = {
                "-rm",
                "sh",
                "-c",
                (mountReadOnly + " && exec \"$1\" --headless --port \"$2\"").toStdString(),
                home.path().toStdString(),
                VANTLE_AGENT_PATH,
                std::to_string(port)};
            terminal = std::make_unique<PtyHarness>();
            // The code's line comes after the port's, or after the line
            // saying why there is none: the test reads it.
            if (!terminal->spawn(options) ||
                !terminal->waitForText("vantle-agent: pairing code ", 0,
                                       std::chrono::milliseconds(kLoadedLimit)))
                return 0;
            if (terminal->output().find("cannot listen on port") == std::string::npos)
                return port;
            terminal->signal(SIGTERM);
            terminal->waitExit();
        }
        return 0;
    };
    const std::string said = "cannot keep the pairing and this machine's identity (read-only "
                             "file system): a paired phone will need the code again after a "
                             "restart\r\n";

    const auto address = [](quint16 port) {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port));
    };
    TestPhone phone;
    QString firstCode;
    {
        std::unique_ptr<PtyHarness> started;
        const quint16 port = start(started);
        ASSERT_NE(port, 0) << (started ? started->output() : std::string());
        PtyHarness& terminal = *started;
        const std::string output = terminal.output();
        EXPECT_NE(output.find("vantle-agent: cannot take the lock in " +
                              AppPaths::supportDirectory().toStdString() +
                              " (Read-only file system)"),
                  std::string::npos)
            << output;
        firstCode = codeLine.match(QString::fromStdString(output)).captured(1);
        ASSERT_FALSE(firstCode.isEmpty()) << output;
        ASSERT_TRUE(phone.connectTo(address(port)));
        EXPECT_TRUE(phone.pair(firstCode));
        EXPECT_TRUE(terminal.waitForText("vantle-agent: " + said, 0,
                                         std::chrono::milliseconds(kLoadedLimit)))
            << terminal.output();
        terminal.signal(SIGTERM);
        EXPECT_EQ(terminal.waitExit(), 0);
        // Said once, however many saves failed.
        const std::string all = terminal.output();
        EXPECT_EQ(all.find(said), all.rfind(said));
    }
    EXPECT_FALSE(QFile::exists(AppPaths::supportDirectory() + "/pairing.json"));

    std::unique_ptr<PtyHarness> terminal;
    const quint16 port = start(terminal);
    ASSERT_NE(port, 0) << (terminal ? terminal->output() : std::string());
    const QString secondCode =
        codeLine.match(QString::fromStdString(terminal->output())).captured(1);
    ASSERT_FALSE(secondCode.isEmpty());
    phone.close();
    ASSERT_TRUE(phone.connectTo(address(port)));
    EXPECT_FALSE(phone.pair(firstCode));
    TestPhone again;
    ASSERT_TRUE(again.connectTo(address(port)));
    EXPECT_TRUE(again.pair(secondCode));
    terminal->signal(SIGTERM);
    EXPECT_EQ(terminal->waitExit(), 0);
}

// On a read-only home with its output not a terminal (a journal), the code
// that cannot be saved is in no file: the console names none, says where the
// code can be read, and the pairing command, from any shell, prints it.
TEST_F(LauncherProcessTest, OnAReadOnlyHomeTheJournalNamesNoFileForTheCode) {
    if (const auto why = readOnlyHomeUnavailable())
        GTEST_SKIP() << *why;
    const QString unshare = QStandardPaths::findExecutable("unshare");
    const QString mountReadOnly = kMountHomeReadOnly;

    // The runtime folder, where the agent's socket goes, is off the home, as
    // under a service manager.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_TRUE(QFile::setPermissions(runtime.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    agent.setProcessEnvironment(environment);
    agent.setProcessChannelMode(QProcess::MergedChannels);
    agent.start(unshare,
                {"-rm", "sh", "-c", mountReadOnly + " && exec \"$1\" --headless --port \"$2\"",
                 home.path(), VANTLE_AGENT_PATH, QString::number(freePort())});
    QByteArray said;
    const QByteArray inMemory = "vantle-agent: the pairing code is kept in memory only (it "
                                "cannot be saved); `vantle-agent pairing status` prints it\n";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            said += agent.readAll();
            return said.contains(inMemory);
        },
        kLoadedLimit))
        << said.toStdString();
    EXPECT_FALSE(said.contains("pairing.json")) << said.toStdString();
    EXPECT_FALSE(QFile::exists(AppPaths::supportDirectory() + "/pairing.json"));

    QProcess status;
    status.setProcessEnvironment(environment);
    status.start(VANTLE_AGENT_PATH, {"pairing", "status"});
    ASSERT_TRUE(status.waitForFinished(kLoadedLimit));
    EXPECT_EQ(status.exitCode(), 0) << status.readAllStandardError().toStdString();
    const QString printed = QString::fromUtf8(status.readAllStandardOutput());
    const QRegularExpression code(QStringLiteral("[A-Z2-9]{6}"));
    EXPECT_TRUE(code.match(printed).hasMatch()) << printed.toStdString();
}

// Lines about the settings file come before the console's others: the file is
// read first, and a wrong value in it is said then, also for a key that is
// looked up later (the relay's, looked up after the pairing code's line).
TEST_F(LauncherProcessTest, LinesAboutTheSettingsFileComeFirst) {
    const QString defaults = AppPaths::userDefaultsFile();
    writeFile(defaults, R"({"relayEnabled": "no", "relayWSURL": "ws://127.0.0.1:9/ws"})");
    const quint16 port = freePort();
    PtyHarness terminal;
    ASSERT_TRUE(startOnTerminal(terminal, port)) << terminal.error();
    ASSERT_TRUE(terminal.waitForText("vantle-agent: pairing code ", 0,
                                     std::chrono::milliseconds(kLoadedLimit)))
        << terminal.output();
    terminal.signal(SIGTERM);
    EXPECT_EQ(terminal.waitExit(), 0);
    const std::string output = terminal.output();
    const std::string wrong = "vantle-agent: the settings file " + defaults.toStdString() +
                              ": \"relayEnabled\" should be true or false, not text in double "
                              "quotes; it is ignored.\r\n";
    const std::size_t at = output.find(wrong);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.rfind(wrong), at) << "said once\n" << output;
    EXPECT_LT(at, output.find("vantle-agent: listening for phones on port")) << output;
}
