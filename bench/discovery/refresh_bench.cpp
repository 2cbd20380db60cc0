// One registry refresh pass on a machine with 2,000 extra processes, 20 of
// them agents on their own pseudo-terminals (half of those wrapped, with a
// manifest and a live socket), 20 panes of a real tmux server and a stand-in
// cmux with 10 surfaces. Reports the pass's wall time, the CPU time it costs
// the main thread and the tmux runs it makes.
#include "discovery/process_scanner.h"
#include "discovery/process_snapshot.h"
#include "discovery/session_registry.h"
#include "discovery/tmux_panes.h"
#include "platform/process_table.h"
#include "support/fake_cmux.h"
#include "support/pty_harness.h"
#include "terminals/cmux/cmux_socket.h"

#include "support/bench_support.h"
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace vantle;
namespace test = vantle::test;

namespace {

constexpr int kProcesses = 2000;
constexpr int kAgents = 20;
constexpr int kPanes = 20;
constexpr int kSurfaces = 10;

void runTmux(const QStringList& args) {
    QProcess tmux;
    tmux.start(QStringLiteral("/usr/bin/tmux"), args);
    tmux.waitForFinished(10000);
}

// A private tmux server with kPanes panes and a stand-in cmux with kSurfaces
// surfaces, one per workspace.
struct Multiplexers {
    std::unique_ptr<test::FakeCmux> cmux;
    std::shared_ptr<CmuxClient> client;

    explicit Multiplexers(const QString& home) {
        qputenv("TMUX_TMPDIR", home.toUtf8());
        qunsetenv("TMUX");
        runTmux({"new-session", "-d", "-s", "bench", "-c", home, "sleep 600"});
        for (int i = 1; i < kPanes; ++i)
            runTmux({"new-window", "-t", "bench", "-c", home, "sleep 600"});
        const QString socket = home + "/cmux.sock";
        cmux = std::make_unique<test::FakeCmux>(socket.toStdString());
        std::vector<test::FakeCmux::Workspace> workspaces;
        for (int i = 0; i < kSurfaces; ++i) {
            const std::string n = std::to_string(100000000000LL + i);
            workspaces.push_back({"6F1A2B3C-0000-4000-8000-" + n,
                                  "~/proj" + std::to_string(i),
                                  {"A0000000-0000-4000-8000-" + n}});
        }
        cmux->setWorkspaces(workspaces);
        client = std::make_shared<CmuxClient>(socket);
    }
    ~Multiplexers() { runTmux({"kill-server"}); }
};

struct Machine {
    QTemporaryDir home;
    std::vector<pid_t> pids;
    std::vector<int> fds;

    Machine() {
        qputenv("HOME", home.path().toUtf8());
        const QString sessions = home.path() + "/.vantle/sessions";
        QDir().mkpath(sessions);
        for (int i = 0; i < kAgents; ++i)
            startAgent(i, sessions);
        char arg0[] = "sleep";
        char arg1[] = "600";
        char* argv[] = {arg0, arg1, nullptr};
        for (int i = kAgents; i < kProcesses; ++i) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) == 0)
                pids.push_back(pid);
        }
    }

    ~Machine() {
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : pids)
            ::waitpid(pid, nullptr, 0);
        for (int fd : fds)
            ::close(fd);
    }

    void startAgent(int index, const QString& sessions) {
        const std::optional<test::PtyPair> pty = test::openPty();
        if (!pty)
            return;
        const std::string slave = pty->slavePath;
        fds.push_back(pty->master);
        const QString cwd = home.path() + QString("/proj%1").arg(index);
        QDir().mkpath(cwd);
        const std::string dir = cwd.toStdString();
        const char* name = index % 2 ? "codex" : "claude";
        const pid_t pid = ::fork();
        if (pid == 0) {
            test::takeTerminalInChild(::open(slave.c_str(), O_RDWR));
            if (::chdir(dir.c_str()) != 0)
                ::_exit(126);
            ::execl("/bin/sleep", name, "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        pids.push_back(pid);
        if (index % 2)
            return;
        const QString id = QString("%1-%2").arg(index).arg(pid);
        const QString socketPath = sessions + "/" + id + ".sock";
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.toUtf8().constData(), sizeof addr.sun_path - 1);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 4);
        fds.push_back(fd);
        QFile manifest(sessions + "/" + id + ".json");
        manifest.open(QIODevice::WriteOnly);
        manifest.write(
            QString(R"({"id":"%1","pty_tty":"%2","cwd":"%3","command":"%4","agent_kind":"%4",)"
                    R"("socket_path":"%5","pid":%6,"ts":1})")
                .arg(id, QString::fromStdString(slave), cwd, name, socketPath)
                .arg(pid)
                .toUtf8());
    }
};

// Lets the sessions' one-time git lookups finish before measuring.
void settle() {
    QEventLoop loop;
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    loop.exec();
}

// The tmux runs of one pass, counted by a wrapper that logs each run.
int tmuxRunsPerPass(const QString& home, std::shared_ptr<CmuxClient> client) {
    const QString log = home + "/tmux-runs";
    const QString wrapper = home + "/tmux-counting";
    QFile script(wrapper);
    script.open(QIODevice::WriteOnly);
    script.write(
        QString("#!/bin/sh\necho run >> '%1'\nexec /usr/bin/tmux \"$@\"\n").arg(log).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    DiscoverySources sources = DiscoverySources::standard(std::move(client));
    sources.tmux = std::make_shared<TmuxPaneScanner>([wrapper] { return wrapper; });
    SessionRegistry registry(sources);
    runToEnd(registry.refresh());
    QFile runs(log);
    runs.open(QIODevice::ReadOnly);
    return runs.readAll().count('\n');
}

void BM_RefreshPass(benchmark::State& state) {
    Machine machine;
    Multiplexers multiplexers(machine.home.path());
    const int tmuxRuns = tmuxRunsPerPass(machine.home.path(), multiplexers.client);
    SessionRegistry registry(DiscoverySources::standard(multiplexers.client));
    runToEnd(registry.refresh());
    settle();
    if (registry.sessions().size() < kAgents + kPanes + kSurfaces) {
        state.SkipWithError("the sessions were not all found");
        return;
    }
    double mainThreadMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        runToEnd(registry.refresh());
        mainThreadMs += threadCpuMs() - cpuStart;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["main_thread_ms"] = benchmark::Counter(mainThreadMs / state.iterations());
    state.counters["processes"] = static_cast<double>(ProcessTable::current().allPids().size());
    state.counters["sessions"] = static_cast<double>(registry.sessions().size());
    state.counters["tmux_runs"] = tmuxRuns;
}
BENCHMARK(BM_RefreshPass)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The process-table walk alone, on the calling thread, as one pass makes it.
void BM_AgentScan(benchmark::State& state) {
    Machine machine;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ProcessScanner::scanAgentProcessesNow(ProcessSnapshot(ProcessTable::current())));
}
BENCHMARK(BM_AgentScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
