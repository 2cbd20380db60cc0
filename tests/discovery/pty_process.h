#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace vantle::test {

// One process a test starts. argv[0] is the name the process shows; the
// program run is the fake agent unless `executable` names another.
struct ProcessLaunch {
    ProcessLaunch(QStringList argv, QString cwd = {}, QMap<QString, QString> environment = {})
        : argv(std::move(argv)), cwd(std::move(cwd)), environment(std::move(environment)) {}

    QStringList argv;
    QString cwd;
    QMap<QString, QString> environment; // added to the inherited one
    QString executable;
    bool ownGroup = false;   // children only: a process group of its own
    bool foreground = false; // children only: that group becomes the terminal's foreground
};

// A new session on a new pseudo-terminal: the leader owns the terminal and
// forks the children before it runs its own program. Without a terminal the
// session has no controlling terminal at all. Everything started is killed and
// reaped when the object goes.
class PtySession {
public:
    explicit PtySession(const ProcessLaunch& leader, const QList<ProcessLaunch>& children = {},
                        bool withTerminal = true);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t leader() const { return leader_; }
    const QList<pid_t>& children() const { return children_; }
    // "/dev/pts/N"; empty without a terminal.
    const QString& tty() const { return tty_; }
    // True once every process shows the argument vector it was given.
    bool waitUntilRunning() const;
    // Kills and reaps every process of the session.
    void stop();

    static QString fakeAgentPath();

private:
    pid_t leader_ = -1;
    QList<pid_t> children_;
    QList<QStringList> expectedArgv_;
    QString tty_;
    int master_ = -1;
};

// Starts a process and reaps it, leaving a pid that names no process.
pid_t pidOfEndedProcess();

} // namespace vantle::test
