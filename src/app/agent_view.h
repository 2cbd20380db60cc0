#pragma once

#include "link/pending_pairing.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace vantle {

// What the windows and the console read of the running agent, and the few
// things they ask of it. Plain values only: the views know nothing of the
// parts behind it. The application supplies the one over the core; tests a
// double. Main thread only.
class AgentView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // How phones reach this machine, and what keeps them from it. Each
    // problem is one line in the words the console and the windows use,
    // empty when there is none.
    struct Routes {
        bool running = false;
        quint16 port = 0; // the local server's port while it listens, else 0
        // The port it could not listen on; 0 unless its start failed.
        quint16 failedPort = 0;
        QString listenProblem;
        QString advertisementProblem;
        QString relayProblem;
        // What cannot be kept across a restart.
        QString storageProblem;
        // Phones that passed the handshake now.
        qsizetype connectedPhones = 0;
        bool operator==(const Routes&) const = default;

        // Every problem above, in that order.
        QStringList problems() const;
    };

    struct PairingRequest {
        QUuid id;
        QString name;
        QString tag;
        // Else on the local network, held while many addresses guessed the code.
        bool throughRelay = true;
        // Where it asks, as every place that shows the request says it.
        QString route() const {
            return pendingPairingAskedWhere(throughRelay ? PendingPairing::Asked::throughRelay
                                                         : PendingPairing::Asked::whileGuessed);
        }
        bool operator==(const PairingRequest&) const = default;
    };
    struct Pairing {
        QString code;
        // Where the code is kept, readable by this user only; empty when no
        // file holds it (it could not be saved).
        QString codeFile;
        QList<QUuid> pairedDevices;
        // The name each of them paired under, in the same order; empty when not known.
        QStringList pairedNames;
        QList<PairingRequest> requests; // oldest first
        // Right codes on the local network turned away since as many
        // requests as are held wait; 0 while there is room.
        int turnedAway = 0;
        bool operator==(const Pairing&) const = default;
    };

    // This machine as the user and the phone see it.
    struct Machine {
        QString name;
        QUuid deviceID;       // null before the identity is loaded
        QByteArray publicKey; // raw; empty before the identity is loaded
        QString version;      // "1.2.3 (build 45)"
        bool operator==(const Machine&) const = default;
    };

    // A session's state, as the list shows it.
    enum class SessionState {
        running,
        thinking,
        editing,
        waitingForInput,
        idle,
        exited,
        paused,
        failed
    };
    struct SessionRow {
        QUuid id;
        QString name;
        QString title;
        QString workingDirectory;
        // The agent's kind name ("claudeCode", ...), "shell" when none was detected.
        QString agentKind;
        SessionState state = SessionState::idle;
        // The state's name as the phone reads it ("waitingForInput").
        QString stateName;
        bool operator==(const SessionRow&) const = default;
    };
    struct Sessions {
        QList<SessionRow> rows; // in the registry's order
        // cmux refused the agent its socket.
        bool cmuxAccessDenied = false;
        // cmux's control socket is there: cmux runs.
        bool cmuxSocketFound = false;
        bool operator==(const Sessions&) const = default;
        // Rows whose state is not exited (idle, paused and failed count).
        qsizetype active() const;
    };

    struct Settings {
        // What the switch shows: the state last asked for while that request
        // runs, else the flag.
        bool terminalControl = false;
        bool keepAwake = false;
        // Why the machine could not be kept awake when last asked; empty
        // once it was.
        QString keepAwakeProblem;
        // What the terminal-control installers could not do, one line.
        QString installProblems;
        QString cmuxPassword;
        bool operator==(const Settings&) const = default;
    };

    virtual Routes routes() const = 0;
    virtual Pairing pairing() const = 0;
    virtual Machine machine() const = 0;
    virtual Sessions sessions() const = 0;
    virtual Settings settings() const = 0;

    // The user's answer on a request named by its id, its tag or as the only
    // one waiting: the core's one answer step.
    virtual PairingAnswer answerPairing(const PairingRequestChoice& choice,
                                        PairingVerdict verdict) = 0;
    // The card's answers; false when the request is no longer pending.
    bool approvePairing(const QUuid& request) {
        return answerPairing(PairingRequestChoice::withID(request), PairingVerdict::approve)
                   .outcome == PairingAnswer::Outcome::done;
    }
    bool denyPairing(const QUuid& request) {
        return answerPairing(PairingRequestChoice::withID(request), PairingVerdict::deny).outcome ==
               PairingAnswer::Outcome::done;
    }
    // Every phone loses its pairing and keys, connections close, and a new code is made.
    virtual void revokeAllPairings() = 0;
    virtual void setTerminalControl(bool enabled) = 0;
    virtual void setKeepAwake(bool enabled) = 0;
    virtual void setCmuxPassword(const QString& password) = 0;
    // Stops the agent and ends the program.
    virtual void quit() = 0;

signals:
    // Running, listening, the problems and the phones connected.
    void routesChanged();
    // Requests, the code and the paired phones.
    void pairingChanged();
    void sessionsChanged();
    void settingsChanged();
    // A phone paired, connected or left: the console's line, without prefix.
    void phoneNews(const QString& line);
    // Something the console says once about the routes as it happens: a port
    // that cannot be listened on, a failed advertisement, the relay's
    // problem, a taken port that came free.
    void routeNews(const QString& line);
    // Two phones asked to pair through the relay at once; both were declined.
    void pairingRequestsCrossed();
    // A request stopped waiting, and why; said before the list changes.
    void pairingRequestEnded(const vantle::AgentView::PairingRequest& request,
                             vantle::PairingRequestEnd why);
};

// How a kind of agent is drawn: the marks the windows have a logo for.
enum class AgentMark { none, claudeCode, codex, openCode };
// The mark for a kind name as a session row holds it; names compare exactly.
AgentMark agentMarkOf(const QString& kind);
// The commands of the agents the windows name as examples: those drawn with a
// logo, in the order the shell block wraps them.
QStringList exampleAgentCommands();

// A name a phone gave, as the windows and the console show it: printable and
// in double quotes with its own quotes escaped, so that it reads as the
// phone's words and never as the agent's.
QString quotedPhoneNameShown(const QString& name);

// What the console, the popover and `pairing status` say while further
// requests are turned away, and what keeps out those who fill them: the
// same words in each.
QString turnedAwayNotice();

// The build's version and number, as the command line prints them.
QString agentVersion();
QString agentBuild();

} // namespace vantle
