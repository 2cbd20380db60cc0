// The user's tmux servers as the pane scan finds them and the host types
// into them, against what can skew them: another user's folder where tmux
// looks, a locale that is not UTF-8, a tmux server the agent runs inside, a
// server that does not answer. Real tmux, on the test's own TMUX_TMPDIR.
#include "discovery/process_scanner.h"
#include "discovery/tmux_panes.h"
#include "support/coro_test.h"
#include "support/temp_home.h"
#include "support/tmux_server.h"
#include "support/wait_limit.h"
#include "terminals/tmux/tmux.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantle;

namespace {

const QString kTmux = QStringLiteral("/usr/bin/tmux");

// One program as the test's user, or as `uid` through setpriv.
struct Run {
    bool ok = false;
    QString output;
};
Run runAs(std::optional<uint> uid, const QString& program, const QStringList& args) {
    QProcess process;
    if (uid)
        process.start(QStringLiteral("/usr/bin/setpriv"),
                      QStringList{QStringLiteral("--reuid=%1").arg(*uid),
                                  QStringLiteral("--regid=%1").arg(*uid), "--clear-groups",
                                  program} +
                          args);
    else
        process.start(program, args);
    if (!process.waitForFinished(int(test::kWaitLimit.count())))
        process.kill();
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}
Run tmuxAs(std::optional<uint> uid, const QStringList& args) {
    return runAs(uid, kTmux, QStringList{"-u", "-f", "/dev/null"} + args);
}

// The scan's reports, once it has them all.
QList<ProcessInfo> scanned(TmuxPaneScanner& scanner) {
    const auto scan = test::runTask(scanner.scan());
    return scan ? scan->reports : QList<ProcessInfo>{};
}

const ProcessInfo* withKey(const QList<ProcessInfo>& reports, const QString& key) {
    for (const ProcessInfo& report : reports)
        if (report.stableKey == key)
            return &report;
    return nullptr;
}

class TmuxServersRoadTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        folder_ = home.file("work");
        ASSERT_TRUE(QDir().mkpath(folder_));
        // As tmux makes it for its default server.
        ASSERT_TRUE(QDir().mkpath(userFolder()));
        ASSERT_EQ(::chmod(QFile::encodeName(userFolder()).constData(), 0700), 0);
    }
    void TearDown() override {
        for (const QString& socket : std::as_const(sockets_))
            tmuxAs(std::nullopt, {"-S", socket, "kill-server"});
    }
    // A server on `socket` (created by who runs it) with one session.
    bool startServer(std::optional<uint> uid, const QString& socket, const QString& session,
                     const QString& command) {
        sockets_.append(socket);
        return tmuxAs(uid, {"-S", socket, "new-session", "-d", "-s", session, "-c", folder_, "-x",
                            "80", "-y", "24", command})
            .ok;
    }
    QString paneText(std::optional<uint> uid, const QString& socket, const QString& pane) {
        return tmuxAs(uid, {"-S", socket, "capture-pane", "-p", "-t", pane}).output;
    }
    static QString userFolder() {
        return qEnvironmentVariable("TMUX_TMPDIR") + QStringLiteral("/tmux-%1").arg(::getuid());
    }

    QString folder_;
    QStringList sockets_;
};

// Another local user made the folder where tmux looks for the user's servers
// before the user did (tmux itself then refuses it), and swaps a server of
// its own in under a socket name of the user's: nothing there is listed, and
// nothing is typed into it.
TEST_F(TmuxServersRoadTest, AnotherUsersSocketFolderIsNeverListedNorTypedInto) {
    constexpr uint kAttacker = 1001;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    // A shared folder as /tmp is, which the other user can reach.
    const QString shared = home.file("tmp");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder_).constData(), 0777), 0);
    qputenv("TMUX_TMPDIR", shared.toUtf8());
    const QString planted = userFolder();
    if (!runAs(kAttacker, "/bin/mkdir", {"-m", "1777", planted}).ok)
        GTEST_SKIP() << "cannot act as uid " << kAttacker << " here";

    // The user's own server there, through -S, which skips tmux's check.
    const QString socket = planted + "/work";
    ASSERT_TRUE(startServer(std::nullopt, socket, "work", "cat"));
    TmuxPaneScanner scanner;
    const QList<ProcessInfo> reports = scanned(scanner);
    EXPECT_FALSE(withKey(reports, "tmux:work:0:0@" + socket)) << "a server in another's folder";
    EXPECT_TRUE(reports.isEmpty());

    // The other user's server takes the socket's name.
    const QString own = planted + "/evil";
    ASSERT_TRUE(startServer(kAttacker, own, "evil", "cat"));
    sockets_.append(socket); // its server now answers there
    ASSERT_TRUE(runAs(kAttacker, "/bin/mv", {"-f", own, socket}).ok);
    const QString pane =
        tmuxAs(kAttacker, {"-S", socket, "display-message", "-p", "#{pane_id}"}).output;
    ASSERT_FALSE(pane.isEmpty());
    const Tmux onIt = Tmux().onSocket(socket);
    EXPECT_EQ(test::runTask(onIt.sendText(pane, "typed-by-the-phone")), false);
    EXPECT_EQ(test::runTask(onIt.sendKey(pane, "Enter")), false);
    EXPECT_FALSE(paneText(kAttacker, socket, pane).contains("typed-by-the-phone"));
    tmuxAs(kAttacker, {"-S", socket, "kill-server"});
}

// Whatever the agent's locale, its panes are listed (tmux would print the
// listing's separator and every byte past ASCII as "_" to a client it thinks
// cannot show them) and typed into as the phone typed.
TEST_F(TmuxServersRoadTest, AnyLocaleListsAndTypesIntoAPane) {
    const QString socket = userFolder() + "/default";
    ASSERT_TRUE(startServer(std::nullopt, socket, QString::fromUtf8("n\u00e4me"), "cat"));
    const QString pane =
        tmuxAs(std::nullopt, {"-S", socket, "display-message", "-p", "#{pane_id}"}).output;
    struct Case {
        const char* name;
        QList<QPair<const char*, const char*>> variables; // a null value unsets
    };
    const Case cases[] = {
        {"no locale", {{"LANG", nullptr}, {"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}}},
        {"C", {{"LANG", "C"}, {"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}}},
        {"POSIX over all", {{"LANG", "C.UTF-8"}, {"LC_ALL", "POSIX"}, {"LC_CTYPE", nullptr}}},
        {"Latin-1", {{"LANG", "de_DE.ISO-8859-1"}, {"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}}},
    };
    for (const Case& c : cases) {
        QList<QPair<const char*, QByteArray>> saved;
        for (const auto& [name, value] : c.variables) {
            saved.append({name, qgetenv(name)});
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
        TmuxPaneScanner scanner;
        const QList<ProcessInfo> reports = scanned(scanner);
        ASSERT_EQ(reports.size(), 1) << c.name;
        EXPECT_EQ(reports[0].stableKey, QString::fromUtf8("tmux:n\u00e4me:0:0")) << c.name;
        const QString typed = QString::fromUtf8("caf\u00e9 %1").arg(c.name);
        EXPECT_TRUE(test::runTask(Tmux().sendText(pane, typed)).value_or(false)) << c.name;
        EXPECT_TRUE(test::waitUntil([&] {
            return paneText(std::nullopt, socket, pane).contains(typed);
        })) << c.name;
        for (const auto& [name, value] : saved)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
}

// Started inside a tmux server on a socket of its own (TMUX and TMUX_PANE
// inherited), the agent still lists the user's default server and types
// into its panes, not into the server it runs in.
TEST_F(TmuxServersRoadTest, StartedInsideAnotherServerTheDefaultOneIsListedAndTypedInto) {
    const QString console = home.file("console.sock");
    ASSERT_TRUE(startServer(std::nullopt, console, "console", "cat"));
    const QString consolePane =
        tmuxAs(std::nullopt, {"-S", console, "display-message", "-p", "#{pane_id}"}).output;
    const QString consoleServer =
        tmuxAs(std::nullopt, {"-S", console, "display-message", "-p", "#{pid}"}).output;
    const QString socket = userFolder() + "/default";
    ASSERT_TRUE(startServer(std::nullopt, socket, "main", "cat"));
    const QString pane =
        tmuxAs(std::nullopt, {"-S", socket, "display-message", "-p", "#{pane_id}"}).output;
    ASSERT_EQ(pane, consolePane) << "both first panes: an id reaching the wrong server works";

    const QByteArray savedTmux = qgetenv("TMUX");
    qputenv("TMUX", (console + "," + consoleServer + ",0").toUtf8());
    qputenv("TMUX_PANE", consolePane.toUtf8());
    TmuxPaneScanner scanner;
    const QList<ProcessInfo> reports = scanned(scanner);
    const ProcessInfo* main = withKey(reports, "tmux:main:0:0");
    EXPECT_TRUE(main) << "the default server's pane";
    EXPECT_FALSE(withKey(reports, "tmux:console:0:0"));
    if (main)
        EXPECT_FALSE(main->host && !main->host->tmuxSocket().isEmpty())
            << "reached as the default server's";
    EXPECT_TRUE(test::runTask(Tmux().sendText(pane, "to-the-default")).value_or(false));
    EXPECT_TRUE(test::waitUntil(
        [&] { return paneText(std::nullopt, socket, pane).contains("to-the-default"); }));
    EXPECT_FALSE(paneText(std::nullopt, console, consolePane).contains("to-the-default"));
    qunsetenv("TMUX_PANE");
    savedTmux.isNull() ? qunsetenv("TMUX") : qputenv("TMUX", savedTmux);
}

// A server that does not answer (stopped) holds no other: a pane opened on
// another server is listed, and the stopped server's pane is kept as last
// seen until it answers again or ends.
TEST_F(TmuxServersRoadTest, AStoppedServerKeepsItsPanesAndHoldsNoOther) {
    const QString socket = userFolder() + "/default";
    ASSERT_TRUE(startServer(std::nullopt, socket, "main", "cat"));
    const QString stoppedSocket = userFolder() + "/stopped";
    ASSERT_TRUE(startServer(std::nullopt, stoppedSocket, "held", "cat"));
    const qint32 stopped =
        tmuxAs(std::nullopt, {"-S", stoppedSocket, "display-message", "-p", "#{pid}"})
            .output.toInt();
    ASSERT_GT(stopped, 0);
    const QString heldKey = "tmux:held:0:0@" + stoppedSocket;
    TmuxPaneScanner scanner;
    ASSERT_TRUE(test::waitUntil([&] { return withKey(scanned(scanner), heldKey); }));

    ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
    ASSERT_TRUE(tmuxAs(std::nullopt,
                       {"-S", socket, "new-window", "-d", "-t", "main:1", "-c", folder_, "cat"})
                    .ok);
    const QList<ProcessInfo> reports = scanned(scanner);
    EXPECT_TRUE(withKey(reports, "tmux:main:1:0")) << "the other server's new pane";
    EXPECT_TRUE(withKey(reports, heldKey)) << "the stopped server's pane, as last seen";

    ASSERT_EQ(::kill(stopped, SIGCONT), 0);
    ASSERT_TRUE(tmuxAs(std::nullopt, {"-S", stoppedSocket, "kill-server"}).ok);
    EXPECT_TRUE(test::waitUntil([&] { return !withKey(scanned(scanner), heldKey); }))
        << "gone with its server";
}

} // namespace
