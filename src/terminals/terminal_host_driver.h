#pragma once

#include "discovery/agent_session.h"
#include "discovery/session_types.h"
#include "terminals/host_clients.h"
#include "terminals/output_source.h"
#include "terminals/screen_target.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class PTYSession;

// What one kind of terminal host does for a session: takes text, keys and
// bytes from the phone, reads its screen, and gives a PTY session's output
// source.
// One implementation per host, each in its folder; the table of hosts picks
// the one that serves a session. Main thread; the implementations hold no
// state, so one object serves every session of its host.
class TerminalHostDriver {
public:
    using Session = QPointer<AgentSession>;
    // What the hosts' input needs of its owner: the hosts' program clients,
    // and the last resort, the session's own PTY session.
    struct InputTools {
        HostClients clients;
        std::function<QCoro::Task<bool>(Session, QByteArray)> throughPTYSession;
    };
    // What the hosts' screen reads need of the reader: the hosts' program
    // clients, and where a process's screen was found, kept while the
    // process lives (the reader forgets the gone). Held by value across a read.
    struct ScreenTools {
        HostClients clients;
        std::shared_ptr<QHash<qint32, QString>> placeByPid;
    };
    using ScreenTarget = vantle::ScreenTarget;

    virtual ~TerminalHostDriver() = default;

    // Each gives whether the host took the input. `tools` outlives the call.
    virtual QCoro::Task<bool> sendText(const InputTools& tools, Session session, QString text,
                                       bool submit) const = 0;
    virtual QCoro::Task<bool> sendKey(const InputTools& tools, Session session,
                                      QString key) const = 0;
    virtual QCoro::Task<bool> sendNavigationKey(const InputTools& tools, Session session,
                                                QString key) const = 0;
    virtual QCoro::Task<bool> sendRaw(const InputTools& tools, Session session,
                                      QByteArray bytes) const = 0;

    // The session is gone: whatever the host kept to type into it ends.
    virtual void forgetInput(const AgentSession&) const {}

    // Whether a screen read can reach the terminal at all: where it cannot,
    // nothing is counted or cached for it.
    virtual bool screenReadable(const ScreenTarget& target) const = 0;
    // One uncached read of the terminal's screen with the reader's tools.
    virtual QCoro::Task<std::optional<QStringList>> readScreen(ScreenTools tools,
                                                               ScreenTarget target) const = 0;

    // The PTY session's output source, not yet started; none when none is
    // found. Unless the host carries the output itself, the session's kind
    // chooses among the hosts' sources (an agent's surface or pane is looked
    // for). The caller keeps the session alive meanwhile.
    virtual QCoro::Task<std::unique_ptr<OutputSource>> findSource(PTYSession& pty) const;
    // Matches the PTY session's headless screen to the host's terminal size.
    virtual void matchScreenSize(PTYSession& pty) const;

protected:
    // The driver of a terminal application's tab, the table's row for it: a
    // host whose sessions such a tab may show types into them through it.
    static const TerminalHostDriver& applicationTab();
    // A key typed into the terminal application that shows the session, else
    // through its PTY session.
    static QCoro::Task<bool> typeKeyIntoApplication(const InputTools& tools, Session session,
                                                    QString key);
};

// A host whose keys go as those of the application tab that may show its
// sessions: the table's row for such tabs takes them.
class KeysThroughApplicationTab : public TerminalHostDriver {
public:
    QCoro::Task<bool> sendKey(const InputTools& tools, Session session, QString key) const override;
    QCoro::Task<bool> sendNavigationKey(const InputTools& tools, Session session,
                                        QString key) const override;
};

// The operations every host implements, declared in its class.
#define VANTLE_TERMINAL_HOST_DRIVER                                                                \
    QCoro::Task<bool> sendText(const InputTools& tools, Session session, QString text,             \
                               bool submit) const override;                                        \
    QCoro::Task<bool> sendKey(const InputTools& tools, Session session, QString key)               \
        const override;                                                                            \
    QCoro::Task<bool> sendNavigationKey(const InputTools& tools, Session session, QString key)     \
        const override;                                                                            \
    QCoro::Task<bool> sendRaw(const InputTools& tools, Session session, QByteArray bytes)          \
        const override;                                                                            \
    bool screenReadable(const ScreenTarget& target) const override;                                \
    QCoro::Task<std::optional<QStringList>> readScreen(ScreenTools tools, ScreenTarget target)     \
        const override;

} // namespace vantle
