#pragma once

// The soak's agent sessions: fake agents under the real ptw, half of them in
// a pseudo-terminal of the soak's own and half in panes of a private tmux
// server, each living a random while; as they end, new ones take their place.

#include <QHash>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace vantle::test {
class PtyHarness;
}

namespace vantle::soak {

struct SoakSession {
    QString name;   // "s<n>", in every line it prints
    QString folder; // its working directory, canonical
    QString log;    // its notes
    bool inTmux = false;
    double startedAt = 0;
    double lifetime = 0;
    bool ended = false;
    double endedAt = 0;
    std::shared_ptr<test::PtyHarness> terminal; // while it runs outside tmux
};

class SessionPool {
public:
    SessionPool(QString home, QString ptw, QString fakeAgent, int target);
    ~SessionPool();

    // Notes the sessions that ended and starts new ones up to the target.
    void maintain(double now);
    // Ends every session still running.
    void stopAll(double now);

    const SoakSession* byFolder(const QString& folder) const;
    // Whether an entry in `folder` is one of the soak's (its keeper pane's too).
    bool owns(const QString& folder) const;
    // A running session that will live at least `forAtLeast` more seconds.
    const SoakSession* pickRunning(double now, double forAtLeast, std::mt19937& random) const;

    int started() const { return started_; }
    int endedByThemselves() const { return endedByThemselves_; }
    int running() const;
    int failedStarts() const { return failedStarts_; }
    const std::vector<std::unique_ptr<SoakSession>>& all() const { return sessions_; }

private:
    bool start(double now);
    void end(SoakSession& session, double now);
    QString tmux(const QStringList& args) const;
    void tmuxInBackground(const QStringList& args) const;
    void drainLoop();

    QString home_;
    QString ptw_;
    QString fakeAgent_;
    int target_;
    int started_ = 0;
    int endedByThemselves_ = 0;
    int failedStarts_ = 0;
    std::mt19937 random_{20261214};
    std::vector<std::unique_ptr<SoakSession>> sessions_;
    QHash<QString, SoakSession*> byFolder_;

    // The soak's own terminals are read on a thread of their own, so that no
    // wait of the main loop can fill them up and stall the agents.
    std::mutex terminalsLock_;
    std::vector<std::shared_ptr<test::PtyHarness>> terminals_;
    std::atomic<bool> stopping_{false};
    std::thread drainer_;
};

} // namespace vantle::soak
