#pragma once

#include "terminals/input_chain.h"
#include "terminals/pty_session.h"
#include "terminals/terminal_host_driver.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace vantle {

class TerminalManager;

// Carries what the phone sends (text, a line to submit, keys, navigation keys,
// raw bytes) into one session's terminal, through the host the table of hosts
// picks for it, and last the session's own PTY session. Everything typed into
// a session goes through its queue, one input at a time, so it reaches the
// terminal in the order it was sent. Every operation tells whether a route
// took the input, so a caller can fall back or report. Main thread.
class InputDelivery {
public:
    using Session = TerminalHostDriver::Session;

    // The routes themselves, unqueued: only for the inside of a queued input,
    // which holds its session's turn while it types.
    class Typist {
    public:
        QCoro::Task<bool> sendText(Session session, QString text, bool submit) const;
        QCoro::Task<bool> sendKey(Session session, QString key) const;
        QCoro::Task<bool> sendNavigationKey(Session session, QString key) const;
        QCoro::Task<bool> sendRaw(Session session, QByteArray bytes) const;
        // The last resort: the session's PTY session, made if needed.
        QCoro::Task<bool> sendThroughPTYSession(Session session, QByteArray bytes) const;

    private:
        friend class InputDelivery;
        explicit Typist(InputDelivery& delivery) : delivery_(delivery) {}
        InputDelivery& delivery_;
    };
    // One input: whatever it types, with its own waits, while no other input
    // of the session runs. Gets the session, alive at its start.
    using Typing = std::function<QCoro::Task<bool>(const Typist& typist, Session session)>;

    // `clients`: the hosts' program clients; a host finds its default for
    // one not handed in.
    InputDelivery(TerminalManager& manager, InputChain& chain,
                  std::function<PTYSession::OutputCallback()> outputForwarder,
                  HostClients clients = {});

    // Queues `typing` behind every input queued before for the session; false
    // when the session is gone or removed before its turn.
    QCoro::Task<bool> enqueue(AgentSession* session, Typing typing);

    // `typing`, and in the same turn, when it was not delivered and
    // `mayFallBack` says so (the session was not removed meanwhile), the last
    // resort: `fallback` through the PTY session.
    QCoro::Task<bool> enqueueWithFallback(AgentSession* session, Typing typing, QByteArray fallback,
                                          std::function<bool()> mayFallBack);

    // Each queued as one input.
    QCoro::Task<bool> enqueueInput(AgentSession* session, QString text, bool submit);
    // The text as a submitted line; when no route took it, written with a
    // carriage return through the PTY session, in the same turn.
    QCoro::Task<bool> submitLine(QString text, AgentSession* session);
    QCoro::Task<bool> sendKey(QString key, AgentSession* session);
    QCoro::Task<bool> sendNavigationKey(QString key, AgentSession* session);
    QCoro::Task<bool> sendRaw(QByteArray bytes, AgentSession* session);

    // The session is gone: its host lets go of what it kept to type into it.
    void forgetSession(const AgentSession& session);

    // For callbacks that run inside a queued input (the option selection).
    const Typist& typist() const { return typist_; }

private:
    QCoro::Task<bool> sendThroughPTYSession(Session session, QByteArray bytes);

    TerminalManager& manager_;
    InputChain& chain_;
    std::function<PTYSession::OutputCallback()> outputForwarder_;
    TerminalHostDriver::InputTools tools_;
    Typist typist_{*this};
};

} // namespace vantle
