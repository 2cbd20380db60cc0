#include "app/agent_view.h"
#include "appinfo/app_paths.h"
#include "launcher/command_line.h"
#include "launcher/display_choice.h"
#include "launcher/running_agent.h"
#include "launcher/show_requests.h"
#include "launcher/vantle_agent_app.h"
#include "platform/atomic_file.h"
#include "platform/descriptor_limit.h"
#include "platform/instance_lock.h"
#include "platform/process_memory.h"
#include "platform/quit_signals.h"
#include "runtime/detached_tasks.h"
#include "ui/accessibility.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

bool displayAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen";
}

QStringList rawArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Whether HOME cannot hold the agent's files, said with what to do `then`.
bool saidHomeProblem(const char* then) {
    const auto problem = vantle::AppPaths::homeProblem();
    if (problem)
        std::fprintf(stderr,
                     "vantle-agent: %s, and the agent keeps its pairing, settings and lock there; "
                     "set HOME to your home folder and %s.\n",
                     qPrintable(*problem), then);
    return problem.has_value();
}

// Tells the agent running for this user, over its own socket, and says what
// it answered. The socket is the one the running agent names beside its lock
// (the lock's folder follows the data folder, however HOME is spelled): this
// shell's XDG_RUNTIME_DIR may differ from the agent's or be unset. Asking
// only looks: with no agent running it leaves no folder behind.
int askAboutPairing(const vantle::PairingCommand& command) {
    // The agent's note and socket are found under HOME only.
    if (saidHomeProblem("run the command again"))
        return 3;
    const QString lockPath =
        vantle::AppPaths::supportDirectory() + QStringLiteral("/app.vantle.agent.lock");
    const vantle::InstanceLock::Result lock = vantle::InstanceLock::inspect(lockPath);
    const bool running = lock.outcome == vantle::InstanceLock::Outcome::heldByOther;
    const vantle::RunningAgent::Facts facts = vantle::RunningAgent::parse(lock.holderNote);
    const QString path =
        running && !facts.socket.isEmpty()
            ? facts.socket
            : vantle::ShowRequests::pathIn(
                  vantle::InstanceLock::socketFolder(vantle::AppPaths::supportDirectory()),
                  QDir::homePath());
    vantle::PairingReply reply = vantle::askRunningAgent(path, command, std::chrono::seconds(10));
    if (reply.exitCode == 3 && reply.text.startsWith(QLatin1String("nothing answers"))) {
        const QString pid = lock.holder ? QStringLiteral(" (pid %1)").arg(*lock.holder) : QString();
        if (running)
            reply.text = QStringLiteral("the Vantle agent of this user%1 holds %2 but %3")
                             .arg(pid, lockPath, reply.text);
        else if (lock.outcome == vantle::InstanceLock::Outcome::acquired ||
                 lock.outcome == vantle::InstanceLock::Outcome::failed)
            reply.text = QStringLiteral("no Vantle agent of this user is running (none holds %1; "
                                        "%2)\n")
                             .arg(lockPath, reply.text.trimmed());
        else
            reply.text = QStringLiteral("cannot tell whether a Vantle agent runs: %1 is not "
                                        "usable (%2); %3")
                             .arg(lockPath, lock.error, reply.text);
    }
    if (reply.exitCode == 0)
        std::fputs(qPrintable(reply.text), stdout);
    else
        std::fprintf(stderr, "vantle-agent: %s", qPrintable(reply.text));
    return reply.exitCode;
}

} // namespace

int main(int argc, char** argv) {
    vantle::QuitSignals::catchEarly();
    // Warnings of every library read as the agent's own lines; debug lines
    // keep their category.
    qSetMessagePattern(QStringLiteral(
        "vantle-agent: %{if-debug}%{category}: %{endif}%{if-info}%{category}: %{endif}%{message}"));
    using vantle::CommandLine;
    const CommandLine line = CommandLine::parse(rawArguments(argc, argv));
    switch (line.action) {
    case CommandLine::Action::help: std::fputs(qPrintable(CommandLine::usage()), stdout); return 0;
    case CommandLine::Action::version:
        std::fputs(qPrintable(CommandLine::versionText()), stdout);
        return 0;
    case CommandLine::Action::pairingHelp:
        std::fputs(qPrintable(CommandLine::pairingUsage()), stdout);
        return 0;
    case CommandLine::Action::error: std::fputs(qPrintable(line.errorLine()), stderr); return 2;
    case CommandLine::Action::pairing: return askAboutPairing(line.pairing);
    case CommandLine::Action::run: break;
    }

    if (saidHomeProblem("start again"))
        return 1;
    // Pairing, secrets and settings are read from these: in a folder another
    // user owns or may write to, they could be planted or read.
    const auto foreign = vantle::AppPaths::foreignFolders();
    for (const auto& [folder, problem] : foreign)
        std::fprintf(stderr,
                     "vantle-agent: not using %s: %s. Make it a folder of your own that only "
                     "you can write to, and start again.\n",
                     qPrintable(folder), qPrintable(problem));
    if (!foreign.isEmpty())
        return 1;

    // One agent per user: two would share the pairing, the hook events and
    // the relay room. The lock is held until the process ends.
    const QString lockFolder = vantle::AppPaths::lockDirectory();
    const QString lockPath = lockFolder + QStringLiteral("/app.vantle.agent.lock");
    const QString showRequestsPath = vantle::ShowRequests::pathIn(
        vantle::InstanceLock::socketFolder(lockFolder), QDir::homePath());
    if (QFile::encodeName(showRequestsPath).size() > vantle::RunningAgent::kMaxSocketPath)
        std::fprintf(stderr,
                     "vantle-agent: %s is too long for a socket (at most %d bytes): "
                     "`vantle-agent pairing` and a second start cannot reach this agent. Start it "
                     "with a shorter XDG_RUNTIME_DIR\n",
                     qPrintable(showRequestsPath), int(vantle::RunningAgent::kMaxSocketPath));
    vantle::InstanceLock lock;
    const auto taken = lock.acquire(lockPath);
    if (taken.outcome == vantle::InstanceLock::Outcome::unsafe) {
        std::fprintf(stderr,
                     "vantle-agent: not using %s as the lock: %s. Remove it and start again.\n",
                     qPrintable(lockPath), qPrintable(taken.error));
        return 1;
    }
    if (taken.outcome == vantle::InstanceLock::Outcome::heldByOther) {
        const auto facts = vantle::RunningAgent::parse(taken.holderNote);
        for (const QString& said : vantle::RunningAgent::alreadyRunningLines(taken.holder, facts))
            std::fprintf(stderr, "vantle-agent: %s\n", qPrintable(said));
        if (!line.headless && displayAvailable()) {
            QCoreApplication asking(argc, argv);
            vantle::ShowRequests::ask(showRequestsPath, std::chrono::seconds(1));
        }
        return 1;
    }
    if (taken.outcome == vantle::InstanceLock::Outcome::failed) {
        // A folder that could not be made gives "No such file or directory"
        // for the lock: the folder's own reason is the one to say.
        const QString cause = vantle::AppPaths::writeProblem(lockFolder).value_or(taken.error);
        std::fprintf(
            stderr,
            "vantle-agent: cannot take the lock in %s (%s); not checking for a second agent\n",
            qPrintable(lockFolder), qPrintable(cause));
    }

    vantle::tuneProcessHeap();
    vantle::raiseDescriptorLimit();

    qputenv("AVAHI_COMPAT_NOWARN", "1");
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // log lines reach pipes at once

    bool headless = line.headless || !displayAvailable();
    if (!headless) {
        // Before any thread starts: the X check runs in a child process.
        const vantle::DisplayChoice display =
            vantle::chooseDisplay(*vantle::DisplayProbe::createDefault());
        if (!display.usable) {
            headless = true;
            std::fprintf(stderr, "vantle-agent: cannot reach %s; running headless\n",
                         qPrintable(display.unreachable));
        } else if (!display.platform.isEmpty()) {
            qputenv("QT_QPA_PLATFORM", display.platform.toLatin1());
        }
    }
    // Qt's own event dispatcher, unless the user chose: GLib's writes its
    // wake-up descriptor for every posted event and every change of a watched
    // socket, paid on each chunk of output. What would need GLib's loop (the
    // Secret Service library) has its context turned by the secret store.
    // Children get the environment as it came.
    const bool ownDispatcher = !qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (ownDispatcher)
        qputenv("QT_NO_GLIB", "1");
    std::unique_ptr<QCoreApplication> application;
    if (headless)
        application = std::make_unique<QCoreApplication>(argc, argv);
    else
        application = std::make_unique<QApplication>(argc, argv);
    if (ownDispatcher)
        qunsetenv("QT_NO_GLIB");
    QCoreApplication::setApplicationName("vantle-agent");
    QCoreApplication::setOrganizationDomain("vantle.app");
    QCoreApplication::setApplicationVersion(vantle::agentVersion());

    // Closing the window leaves the agent running.
    if (!headless)
        QApplication::setQuitOnLastWindowClosed(false);
    // Before a screen reader first asks about the application.
    if (!headless)
        vantle::installAccessibleRoles();

    // Blocks freed between live ones leave whole pages that the heap keeps:
    // with sessions coming and going all day the program would creep up
    // by a few MiB an hour. Once a minute those pages go back to the system.
    QTimer trim;
    trim.callOnTimeout(&vantle::releaseFreeMemory);
    trim.start(std::chrono::minutes(1));

    int code = 0;
    {
        vantle::VantleAgentApp::Options options;
        options.headless = headless;
        options.port = line.port;
        options.showRequestsPath = showRequestsPath;
        options.describe = [&lock](const QByteArray& note) { lock.describe(note); };
        options.serviceUnit = vantle::RunningAgent::serviceUnit(
            vantle::readWholeFile(QStringLiteral("/proc/self/cgroup"), 64 * 1024).data,
            !qEnvironmentVariableIsEmpty("INVOCATION_ID"));
        vantle::VantleAgentApp app(std::move(options));
        code = application->exec();
        // Work left running on its own (a tmux or git command, a screen read)
        // ends while the parts it resumes into are all still there; each
        // program such work runs has a time limit of its own.
        vantle::DetachedTasks::drain(std::chrono::seconds(10));
    }
    // What taking the parts down started (a tmux command closing a pipe)
    // holds what it needs itself.
    vantle::DetachedTasks::drain(std::chrono::seconds(10));
    return code;
}
