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

QCoro::Task<bool> InputDelivery::enqueue(AgentSession* session, Typing typing) {
    if (!session)
        co_return false;
    Session weak(session);
    InputChain::Input input = [this, weak, typing = std::move(typing)]() -> QCoro::Task<bool> {
        if (!weak)
            co_return false; // gone while the input waited
        auto typed = typing(typist_, weak);
        co_return co_await typed;
    };
    auto queued = chain_.enqueue(session->id(), std::move(input));
    co_return co_await queued;
}

QCoro::Task<bool> InputDelivery::enqueueWithFallback(AgentSession* session, Typing typing,
                                                     QByteArray fallback,
                                                     std::function<bool()> mayFallBack) {
    return enqueue(session,
                   [typing = std::move(typing), fallback = std::move(fallback),
                    mayFallBack = std::move(mayFallBack)](const Typist& typist,
                                                          Session s) -> QCoro::Task<bool> {
                       auto typed = typing(typist, s);
                       if (co_await typed)
                           co_return true;
                       if (!mayFallBack())
                           co_return false;
                       auto writing = typist.sendThroughPTYSession(s, fallback);
                       co_return co_await writing;
                   });
}

QCoro::Task<bool> InputDelivery::enqueueInput(AgentSession* session, QString text, bool submit) {
    return enqueue(session, [text, submit](const Typist& typist, Session s) {
        return typist.sendText(s, text, submit);
    });
}

QCoro::Task<bool> InputDelivery::submitLine(QString text, AgentSession* session) {
    return enqueueWithFallback(
        session, [text](const Typist& typist, Session s) { return typist.sendText(s, text, true); },
        text.toUtf8() + '\r', [] { return true; });
}

QCoro::Task<bool> InputDelivery::sendKey(QString key, AgentSession* session) {
    return enqueue(session,
                   [key](const Typist& typist, Session s) { return typist.sendKey(s, key); });
}

QCoro::Task<bool> InputDelivery::sendNavigationKey(QString key, AgentSession* session) {
    return enqueue(session, [key](const Typist& typist, Session s) {
        return typist.sendNavigationKey(s, key);
    });
}

QCoro::Task<bool> InputDelivery::sendRaw(QByteArray bytes, AgentSession* session) {
    return enqueue(session,
                   [bytes](const Typist& typist, Session s) { return typist.sendRaw(s, bytes); });
}

void InputDelivery::forgetSession(const AgentSession& session) {
    hostOf(session).forgetInput(session);
}

QCoro::Task<bool> InputDelivery::Typist::sendText(Session session, QString text,
                                                  bool submit) const {
    if (!session)
        co_return false;
    auto sending = hostOf(*session).sendText(delivery_.tools_, session, std::move(text), submit);
    co_return co_await sending;
}

QCoro::Task<bool> InputDelivery::Typist::sendKey(Session session, QString key) const {
    if (!session)
        co_return false;
    auto sending = terminalKeyHost(session->host(), session->kind())
                       .sendKey(delivery_.tools_, session, std::move(key));
    co_return co_await sending;
}

QCoro::Task<bool> InputDelivery::Typist::sendNavigationKey(Session session, QString key) const {
    if (!session)
        co_return false;
    auto sending = hostOf(*session).sendNavigationKey(delivery_.tools_, session, std::move(key));
    co_return co_await sending;
}

QCoro::Task<bool> InputDelivery::Typist::sendRaw(Session session, QByteArray bytes) const {
    if (!session)
        co_return false;
    auto sending = hostOf(*session).sendRaw(delivery_.tools_, session, std::move(bytes));
    co_return co_await sending;
}

QCoro::Task<bool> InputDelivery::Typist::sendThroughPTYSession(Session session,
                                                               QByteArray bytes) const {
    return delivery_.sendThroughPTYSession(std::move(session), std::move(bytes));
}

QCoro::Task<bool> InputDelivery::sendThroughPTYSession(Session session, QByteArray bytes) {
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
