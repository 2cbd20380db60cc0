#pragma once

#include "discovery/host_traits.h"
#include "discovery/session_types.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <optional>

namespace vantle {

// One agent session: created by the registry from a scanner's report, refreshed
// by later reports, written by the state engine and the phone's commands.
// Main thread only. Every setter notifies `changed` once, and only when the
// value differs.
class AgentSession : public QObject {
    Q_OBJECT
public:
    enum class Field {
        pid,
        name,
        kind,
        state,
        hadWorkInFlight,
        stateEnteredAt,
        workingDirectory,
        tty,
        host,
        cmuxSurfaceID,
        isNativeAdapter,
        gitBranch,
        gitRepo,
        startedAt,
        lastActivityAt,
        completedAt,
        endedAbnormally,
        resolvedTitle,
        titleResolved,
        lastTitleResolveAt,
        detectedAgentKind,
        resolvedModel,
        lastModelTry,
        resolvedPreview,
        currentMode
    };
    Q_ENUM(Field)

    // Builds the session from a report and starts the one-time git lookup
    // (pass startGit = false where no lookup is wanted, as in benchmarks).
    explicit AgentSession(const ProcessInfo& info, bool startGit = true);

    // A fixed time earlier than every real time.
    static QDateTime distantPast();

    const QUuid& id() const { return id_; }
    const QString& stableKey() const { return stableKey_; }

    void update(const ProcessInfo& info);

    // The phone can type into the session.
    bool controllable() const;

    // The title shown everywhere: a resolved title where the name says little.
    QString displayTitle() const;

#define VANTLE_SESSION_FIELD(Type, name, setter)                                                   \
public:                                                                                            \
    const Type& name() const {                                                                     \
        return name##_;                                                                            \
    }                                                                                              \
    void setter(const Type& value) {                                                               \
        if (name##_ == value)                                                                      \
            return;                                                                                \
        name##_ = value;                                                                           \
        emit changed(Field::name);                                                                 \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    Type name##_{};

    VANTLE_SESSION_FIELD(qint32, pid, setPid)
    VANTLE_SESSION_FIELD(QString, name, setName)
    VANTLE_SESSION_FIELD(ProcessKind, kind, setKind)
    VANTLE_SESSION_FIELD(bool, hadWorkInFlight, setHadWorkInFlight)
    VANTLE_SESSION_FIELD(std::optional<QDateTime>, stateEnteredAt, setStateEnteredAt)
    VANTLE_SESSION_FIELD(QString, workingDirectory, setWorkingDirectory)
    VANTLE_SESSION_FIELD(QString, tty, setTty)
    VANTLE_SESSION_FIELD(std::optional<TerminalHost>, host, setHost)
    VANTLE_SESSION_FIELD(std::optional<QString>, cmuxSurfaceID, setCmuxSurfaceID)
    VANTLE_SESSION_FIELD(bool, isNativeAdapter, setIsNativeAdapter)
    VANTLE_SESSION_FIELD(std::optional<QString>, gitBranch, setGitBranch)
    VANTLE_SESSION_FIELD(std::optional<QString>, gitRepo, setGitRepo)
    VANTLE_SESSION_FIELD(QDateTime, startedAt, setStartedAt)
    VANTLE_SESSION_FIELD(QDateTime, lastActivityAt, setLastActivityAt)
    VANTLE_SESSION_FIELD(bool, endedAbnormally, setEndedAbnormally)
    VANTLE_SESSION_FIELD(std::optional<QString>, resolvedTitle, setResolvedTitle)
    VANTLE_SESSION_FIELD(bool, titleResolved, setTitleResolved)
    VANTLE_SESSION_FIELD(QDateTime, lastTitleResolveAt, setLastTitleResolveAt)
    VANTLE_SESSION_FIELD(std::optional<QString>, detectedAgentKind, setDetectedAgentKind)
    VANTLE_SESSION_FIELD(std::optional<QString>, resolvedModel, setResolvedModel)
    VANTLE_SESSION_FIELD(QDateTime, lastModelTry, setLastModelTry)
    VANTLE_SESSION_FIELD(std::optional<QString>, resolvedPreview, setResolvedPreview)
    VANTLE_SESSION_FIELD(std::optional<QString>, currentMode, setCurrentMode)
#undef VANTLE_SESSION_FIELD

public:
    SessionState state() const {
        return state_;
    }
    // Stamps the activity and entry times on a real change and marks work in
    // flight on entering a work state.
    void setState(SessionState state);

    const std::optional<QDateTime>& completedAt() const {
        return completedAt_;
    }
    // Setting a time clears hadWorkInFlight.
    void setCompletedAt(const std::optional<QDateTime>& completedAt);

    // When its process was first seen ended; unset while it runs. Shown
    // nowhere, so it notifies no one.
    const std::optional<QDateTime>& processEndSeenAt() const {
        return processEndSeenAt_;
    }
    void setProcessEndSeenAt(const std::optional<QDateTime>& at) {
        processEndSeenAt_ = at;
    }

    // For a tmux pane: the agent the last pass found among its process's
    // descendants. Sent to the phone only, so it notifies no one.
    std::optional<QString> paneAgentHint() const {
        return paneAgentHint_.isEmpty() ? std::nullopt : std::optional<QString>(paneAgentHint_);
    }
    void setPaneAgentHint(const QString& hint) {
        paneAgentHint_ = hint;
    }

signals:
    void changed(vantle::AgentSession::Field field);

private:
    void refreshGit();

    QUuid id_;
    QString stableKey_;
    SessionState state_ = SessionState::idle;
    std::optional<QDateTime> completedAt_;
    std::optional<QDateTime> processEndSeenAt_;
    QString paneAgentHint_;
};

// The row of the host whose surface shows the session's screen: a session
// in a surface of a host's own (wrapped there or not); null for any other.
const HostTraits* surfaceHostTraits(const AgentSession& session);

} // namespace vantle
