// The screen reader's gate at rest: 20 idle agents in tmux panes (a private
// tmux server, one session each), read the way the screen pass reads them
// (every 0.5 s: prune, then each screen in turn) for a minute. Reports the
// CPU seconds of this process, of the tmux commands it ran, of the tmux
// clients it keeps and of the tmux server, over the run.
//
//   bench_screen_gate_idle [panes] [seconds]
//
// Defaults: 20 panes, 60 seconds.

#include "discovery/agent_session.h"
#include "terminals/terminal_screen_reader.h"

#include "support/bench_support.h"
#include "support/process_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace vantle;

namespace {

QString tmux(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/tmux"), args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

double seconds(const timeval& time) {
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

double usage(int who) {
    rusage used{};
    ::getrusage(who, &used);
    return seconds(used.ru_utime) + seconds(used.ru_stime);
}

// The CPU of this process's children that still run.
double liveChildrenCpu() {
    double total = 0;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1) == self.toLatin1())
            total += processCpuSeconds(pid);
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int panes = argc > 1 ? std::atoi(argv[1]) : 20;
    const int runSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    QTemporaryDir dir;
    qputenv("TMUX_TMPDIR", dir.path().toUtf8());
    qunsetenv("TMUX");

    std::vector<std::unique_ptr<AgentSession>> sessions;
    QSet<qint32> pids;
    for (int i = 0; i < panes; ++i) {
        const QString name = QStringLiteral("agent%1").arg(i);
        tmux({"new-session", "-d", "-s", name, "-x", "120", "-y", "40",
              "printf 'Fixed the parser.\\n\\n> '; exec sleep 100000"});
        const QString pane = tmux({"display-message", "-p", "-t", name, "#{pane_id}"});
        ProcessInfo info;
        info.pid = tmux({"display-message", "-p", "-t", pane, "#{pane_pid}"}).toInt();
        info.name = QStringLiteral("claude");
        info.kind = ProcessKind::claudeCode(QStringLiteral("/"));
        info.stableKey = name;
        info.tty = tmux({"display-message", "-p", "-t", pane, "#{pane_tty}"});
        info.host = TerminalHost::tmuxPane(pane, info.tty);
        sessions.push_back(std::make_unique<AgentSession>(info, false));
        pids.insert(info.pid);
    }
    const qint64 server = tmux({"display-message", "-p", "#{pid}"}).toLongLong();
    if (server <= 0) {
        std::fprintf(stderr, "bench_screen_gate_idle: no tmux server\n");
        return 1;
    }

    TerminalScreenReader reader;
    const double selfBefore = usage(RUSAGE_SELF);
    const double commandsBefore = usage(RUSAGE_CHILDREN);
    const double serverBefore = processCpuSeconds(server);
    int reads = 0;
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < qint64(runSeconds) * 1000) {
        const qint64 passStart = run.elapsed();
        reader.prune(pids);
        for (const auto& session : sessions) {
            finish(reader.readScreen(*session));
            ++reads;
        }
        const qint64 rest = passStart + 500 - run.elapsed();
        if (rest > 0) {
            QEventLoop wait;
            QTimer::singleShot(int(rest), &wait, &QEventLoop::quit);
            wait.exec();
        }
    }
    const double self = usage(RUSAGE_SELF) - selfBefore;
    const double commands = usage(RUSAGE_CHILDREN) - commandsBefore;
    const double clients = liveChildrenCpu();
    const double serverCpu = processCpuSeconds(server) - serverBefore;
    std::printf("screen gate, %d idle tmux panes, %d s, %d reads: CPU %.2f s "
                "(this process %.2f, tmux commands %.2f, tmux clients %.2f, tmux server %.2f)\n",
                panes, runSeconds, reads, self + commands + clients + serverCpu, self, commands,
                clients, serverCpu);
    tmux({"kill-server"});
    return 0;
}
