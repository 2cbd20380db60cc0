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
// picks for it, and last the session's own PTY session. Every operation tells
// whether a route took the input, so a caller can fall back or report. Main
// thread.
class InputDelivery {
public:
    // `clients`: the hosts' program clients; a host finds its default for
    // one not handed in.
    InputDelivery(TerminalManager& manager, InputChain& chain,
                  std::function<PTYSession::OutputCallback()> outputForwarder,
                  HostClients clients = {});

    // Types `text` after every input queued before for the session.
    QCoro::Task<bool> enqueueInput(AgentSession* session, QString text, bool submit);
    // Only for the chain: types the text through the first route that applies.
    QCoro::Task<bool> sendText(QString text, QPointer<AgentSession> session, bool submit);
    // Queues the text as a submitted line; when no route took it, writes it
    // with a carriage return through the PTY session.
    QCoro::Task<bool> submitLine(QString text, AgentSession* session);
    QCoro::Task<bool> sendKey(QString key, AgentSession* session);
    QCoro::Task<bool> sendNavigationKey(QString key, AgentSession* session);
    QCoro::Task<bool> sendRaw(QByteArray bytes, AgentSession* session);

    // The last resort: the session's PTY session, made if needed.
    QCoro::Task<bool> sendThroughPTYSession(QPointer<AgentSession> session, QByteArray bytes);

private:
    using Session = TerminalHostDriver::Session;
    // One driver call for the session's host, made while the session lives.
    using HostSend = std::function<QCoro::Task<bool>(Session session)>;
    QCoro::Task<bool> sendThroughHost(AgentSession* session, HostSend send);

    TerminalManager& manager_;
    InputChain& chain_;
    std::function<PTYSession::OutputCallback()> outputForwarder_;
    TerminalHostDriver::InputTools tools_;
};

} // namespace vantle
