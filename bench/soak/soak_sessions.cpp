#include "soak_sessions.h"

#include "soak_ledger.h"

#include "support/pty_harness.h"

#include <QDir>
#include <QProcess>

#include <chrono>
#include <cstdio>

namespace vantle::soak {

SessionPool::SessionPool(QString home, QString ptw, QString fakeAgent, int target)
    : home_(std::move(home)), ptw_(std::move(ptw)), fakeAgent_(std::move(fakeAgent)),
      target_(target) {
    // A session that stays keeps the tmux server up between agents.
    tmux({"new-session", "-d", "-s", "keeper", "-x", "120", "-y", "40", "-c", home_ + "/work",
          "sleep 1000000"});
    drainer_ = std::thread([this] { drainLoop(); });
}

SessionPool::~SessionPool() {
    stopping_ = true;
    drainer_.join();
    tmux({"kill-server"});
}

void SessionPool::drainLoop() {
    while (!stopping_) {
        {
            std::lock_guard lock(terminalsLock_);
            for (auto& terminal : terminals_)
                terminal->drain(64 * 1024);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void SessionPool::tmuxInBackground(const QStringList& args) const {
    // The soak's loop must not wait on a loaded machine's tmux: what it judges
    // would wait with it.
    QProcess process;
    process.setProgram(QStringLiteral("/usr/bin/tmux"));
    process.setArguments(args);
    // A session that ended by itself is gone already: no word of it.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        std::fprintf(stderr, "vantle_soak: tmux %s did not start\n", qPrintable(args.join(' ')));
}

QString SessionPool::tmux(const QStringList& args) const {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/tmux"), args);
    if (!process.waitForFinished(10000))
        process.kill();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool SessionPool::start(double now) {
    auto session = std::make_unique<SoakSession>();
    const int number = ++started_;
    session->name = QStringLiteral("s%1").arg(number);
    const QString folder = home_ + "/work/" + session->name;
    QDir().mkpath(folder);
    session->folder = QDir(folder).canonicalPath();
    session->log = home_ + "/logs/" + session->name + ".log";
    session->inTmux = number % 2 == 0;
    session->startedAt = now;
    session->lifetime = std::uniform_real_distribution<double>(20, 60)(random_);
    const QString lifetime = QString::number(session->lifetime, 'f', 1);
    if (session->inTmux) {
        const QString command = QStringLiteral("exec %1 %2 %3 %4 %5")
                                    .arg(ptw_, fakeAgent_, session->name, lifetime, session->log);
        tmuxInBackground({"new-session", "-d", "-s", session->name, "-x", "120", "-y", "40", "-c",
                          session->folder, command});
    } else {
        auto terminal = std::make_shared<test::PtyHarness>();
        test::PtySpawnOptions spawn;
        spawn.program = ptw_.toStdString();
        spawn.args = {fakeAgent_.toStdString(), session->name.toStdString(), lifetime.toStdString(),
                      session->log.toStdString()};
        spawn.cwd = session->folder.toStdString();
        spawn.cols = 120;
        if (!terminal->spawn(spawn))
            return false;
        session->terminal = terminal;
        std::lock_guard lock(terminalsLock_);
        terminals_.push_back(std::move(terminal));
    }
    byFolder_.insert(session->folder, session.get());
    sessions_.push_back(std::move(session));
    return true;
}

void SessionPool::end(SoakSession& session, double now) {
    session.ended = true;
    session.endedAt = now;
    if (session.inTmux)
        // Gone already when it ended by itself.
        tmuxInBackground({"kill-session", "-t", session.name});
    if (session.terminal) {
        std::lock_guard lock(terminalsLock_);
        std::erase(terminals_, session.terminal);
        session.terminal.reset(); // ptw is killed if it still runs
    }
}

void SessionPool::maintain(double now) {
    int alive = 0;
    for (auto& session : sessions_) {
        if (session->ended)
            continue;
        if (now >= session->startedAt + session->lifetime) {
            const QList<AgentNote> notes = readNotes(session->log);
            if (!notes.isEmpty() && notes.last().kind == QLatin1String("exit")) {
                ++endedByThemselves_;
                end(*session, notes.last().at);
                continue;
            }
            if (now > session->startedAt + session->lifetime + 20) {
                end(*session, now); // stuck: counted as not ending by itself
                continue;
            }
        }
        ++alive;
    }
    for (; alive < target_; ++alive)
        if (!start(now))
            ++failedStarts_;
}

void SessionPool::stopAll(double now) {
    for (auto& session : sessions_)
        if (!session->ended)
            end(*session, now);
}

bool SessionPool::owns(const QString& folder) const {
    return folder == home_ + "/work" || folder.startsWith(home_ + "/work/");
}

const SoakSession* SessionPool::byFolder(const QString& folder) const {
    return byFolder_.value(folder);
}

const SoakSession* SessionPool::pickRunning(double now, double forAtLeast,
                                            std::mt19937& random) const {
    std::vector<const SoakSession*> candidates;
    for (const auto& session : sessions_)
        if (!session->ended && session->startedAt + session->lifetime - now >= forAtLeast &&
            now - session->startedAt >= 2)
            candidates.push_back(session.get());
    if (candidates.empty())
        return nullptr;
    return candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(random)];
}

int SessionPool::running() const {
    int count = 0;
    for (const auto& session : sessions_)
        count += session->ended ? 0 : 1;
    return count;
}

} // namespace vantle::soak
