#include "terminals/input_delivery.h"

#include "terminals/terminal_hosts.h"
#include "terminals/terminal_manager.h"

namespace vantle {

namespace {

const TerminalHostDriver& hostOf(const AgentSession& session) {
    return terminalHost(session.host(), session.kind());
}

} // namespace

InputDelivery::InputDelivery(TerminalManager& manager, InputChain& chain,
                             std::function<PTYSession::OutputCallback()> outputForwarder,
                             HostClients clients)
    : manager_(manager), chain_(chain), outputForwarder_(std::move(outputForwarder)),
      tools_{std::move(clients), [this](QPointer<AgentSession> session, QByteArray bytes) {
                 return sendThroughPTYSession(std::move(session), std::move(bytes));
             }} {}

QCoro::Task<bool> InputDelivery::enqueueInput(AgentSession* session, QString text, bool submit) {
    if (!session)
        co_return false;
    QPointer<AgentSession> weak(session);
    InputChain::Input input = [this, weak, text, submit] { return sendText(text, weak, submit); };
    co_return co_await chain_.enqueue(session->id(), std::move(input));
}

QCoro::Task<bool> InputDelivery::sendText(QString text, QPointer<AgentSession> session,
                                          bool submit) {
    if (!session)
        co_return false; // removed while the input waited
    auto sending = hostOf(*session).sendText(tools_, session, std::move(text), submit);
    co_return co_await sending;
}

QCoro::Task<bool> InputDelivery::submitLine(QString text, AgentSession* session) {
    if (!session)
        co_return false;
    QPointer<AgentSession> weak(session);
    if (co_await enqueueInput(session, text, true))
        co_return true;
    co_return co_await sendThroughPTYSession(weak, text.toUtf8() + '\r');
}

QCoro::Task<bool> InputDelivery::sendThroughHost(AgentSession* session, HostSend send) {
    if (!session)
        co_return false;
    // Named: g++ 12 may destroy a temporary made inside a co_await twice.
    auto sending = send(QPointer<AgentSession>(session));
    co_return co_await sending;
}

QCoro::Task<bool> InputDelivery::sendKey(QString key, AgentSession* session) {
    return sendThroughHost(session, [this, key](Session s) {
        return terminalKeyHost(s->host(), s->kind()).sendKey(tools_, s, key);
    });
}

QCoro::Task<bool> InputDelivery::sendNavigationKey(QString key, AgentSession* session) {
    return sendThroughHost(
        session, [this, key](Session s) { return hostOf(*s).sendNavigationKey(tools_, s, key); });
}

QCoro::Task<bool> InputDelivery::sendRaw(QByteArray bytes, AgentSession* session) {
    return sendThroughHost(
        session, [this, bytes](Session s) { return hostOf(*s).sendRaw(tools_, s, bytes); });
}

QCoro::Task<bool> InputDelivery::sendThroughPTYSession(QPointer<AgentSession> session,
                                                       QByteArray bytes) {
    if (!session)
        co_return false;
    const QUuid id = session->id();
    // Named, not made inside the co_await: g++ 12 destroys a temporary made
    // by ?: there once more after the PTY session has taken it.
    PTYSession::OutputCallback onOutput = outputForwarder_ ? outputForwarder_() : nullptr;
    auto ensuring = manager_.ensureSession(*session, std::move(onOutput));
    co_await ensuring;
    PTYSession* pty = manager_.session(id);
    if (!pty)
        co_return false;
    // Keeps the PTY session alive while it delivers, even if it is removed meanwhile.
    const std::shared_ptr<PTYSession> keep = pty->shared_from_this();
    co_return co_await keep->send(std::move(bytes));
}

} // namespace vantle
