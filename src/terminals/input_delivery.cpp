#include "terminals/input_delivery.h"

#include "runtime/clock.h"
#include "terminals/key_texts.h"
#include "terminals/ptw_socket_writer.h"
#include "terminals/terminal_manager.h"

namespace vantle {

namespace {

// Between the line-kill plus text and the carriage return of a ptw submit, so
// the agent sees the text before the Enter.
constexpr Duration kPtwSubmitPause{60};

bool hasControlCharacters(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

bool isPtw(const std::optional<TerminalHost>& host) {
    return host && host->kind() == TerminalHost::Case::ptw;
}

bool hostIs(const std::optional<TerminalHost>& host, TerminalHost::Case c) {
    return host && host->kind() == c;
}

// Escape and Ctrl-C alone are pressed by name where the host names keys.
std::optional<KeyTexts::Key> interruptKey(const QByteArray& bytes) {
    const auto key = KeyTexts::keyOfText(QString::fromUtf8(bytes));
    if (key == KeyTexts::Key::escape || key == KeyTexts::Key::ctrlC)
        return key;
    return std::nullopt;
}

} // namespace

InputDelivery::InputDelivery(TerminalManager& manager, InputChain& chain,
                             std::function<PTYSession::OutputCallback()> outputForwarder, Tmux tmux,
                             InputRoutes routes)
    : manager_(manager), chain_(chain), outputForwarder_(std::move(outputForwarder)),
      tmux_(std::move(tmux)), cmux_(routes.cmux ? routes.cmux : &defaultCmux_),
      injector_(routes.injector ? routes.injector : &defaultInjector_) {}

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
    const auto host = session->host();
    const ProcessKind kind = session->kind();

    if (isPtw(host)) {
        const QString path = host->socketPath();
        if (!submit)
            co_return co_await sendToUnixSocketAsync(path, text);
        // A text that did not arrive is not followed by an Enter.
        if (!co_await sendToUnixSocketAsync(path, KeyTexts::ctrlU + text))
            co_return false;
        co_await Clock::current().sleep(kPtwSubmitPause);
        co_return co_await sendToUnixSocketAsync(path, KeyTexts::enter);
    }
    if (kind.kind() == ProcessKind::Case::cmux)
        co_return co_await sendTextToCmux(kind.surfaceID(), text, submit);
    if (!host)
        co_return co_await injector_->sendText(text, *session, submit);
    switch (host->kind()) {
    case TerminalHost::Case::cmux:
        co_return co_await sendTextToCmux(host->surfaceUUID(), text, submit);
    case TerminalHost::Case::tmuxPane: {
        const QString pane = host->paneID();
        const Tmux tmux = tmux_.onSocket(host->tmuxSocket());
        if (!co_await tmux.sendText(pane, text))
            co_return false;
        if (!submit)
            co_return true;
        co_return co_await tmux.sendKey(pane, KeyTexts::tmuxName(KeyTexts::Key::enter));
    }
    case TerminalHost::Case::appTerminal:
        co_return co_await injector_->sendText(text, *session, submit);
    case TerminalHost::Case::ttyOnly:
    case TerminalHost::Case::ptw: break;
    }
    co_return false;
}

QCoro::Task<bool> InputDelivery::submitLine(QString text, AgentSession* session) {
    if (!session)
        co_return false;
    QPointer<AgentSession> weak(session);
    if (co_await enqueueInput(session, text, true))
        co_return true;
    co_return co_await sendThroughPTYSession(weak, text.toUtf8() + '\r');
}

QCoro::Task<bool> InputDelivery::sendKey(QString key, AgentSession* session) {
    if (!session)
        co_return false;
    QPointer<AgentSession> weak(session);
    const auto host = session->host();
    const ProcessKind kind = session->kind();

    // Tab and Shift-Tab are pressed by name; other key texts are typed.
    using KeyTexts::Key;
    const std::optional<Key> named = KeyTexts::keyOfText(key);
    const bool switchesMode = named == Key::tab || named == Key::shiftTab;
    if (kind.kind() == ProcessKind::Case::cmux) {
        const QString surface = kind.surfaceID();
        if (switchesMode)
            co_return co_await cmux_->sendKey(surface, KeyTexts::cmuxName(*named));
        co_return co_await cmux_->sendText(surface, key);
    }
    // Mode switches and other keys of a wrapped session go to its socket: no
    // terminal application shows the wrapper's own terminal, and the PTY
    // session has no way into it, so they would be lost.
    if (isPtw(host))
        co_return co_await sendToUnixSocketAsync(host->socketPath(), key);
    if (hostIs(host, TerminalHost::Case::tmuxPane)) {
        const QString pane = host->paneID();
        const Tmux tmux = tmux_.onSocket(host->tmuxSocket());
        if (switchesMode)
            co_return co_await tmux.sendKey(pane, KeyTexts::tmuxName(*named));
        co_return co_await sendToTmuxAsKeys(tmux, pane, key);
    }
    if (co_await injector_->sendText(key, *session, false))
        co_return true;
    co_return co_await sendThroughPTYSession(weak, key.toUtf8());
}

QCoro::Task<bool> InputDelivery::sendNavigationKey(QString key, AgentSession* session) {
    if (!session)
        co_return false;
    QPointer<AgentSession> weak(session);
    const auto host = session->host();
    const ProcessKind kind = session->kind();

    if (isPtw(host))
        co_return co_await sendToUnixSocketAsync(host->socketPath(), key);
    // cmux presses the arrows and Enter by name.
    using KeyTexts::Key;
    const std::optional<Key> named = KeyTexts::keyOfText(key);
    const bool navigates = named == Key::up || named == Key::down || named == Key::enter;
    if (navigates && kind.kind() == ProcessKind::Case::cmux)
        co_return co_await cmux_->sendKey(kind.surfaceID(), KeyTexts::cmuxName(*named));
    if (navigates && hostIs(host, TerminalHost::Case::cmux))
        co_return co_await cmux_->sendKey(host->surfaceUUID(), KeyTexts::cmuxName(*named));
    // The key alone, exactly, as keys: the PTY session would type it as text
    // followed by an Enter (picking what an arrow moved to) and drop a lone
    // carriage return.
    if (hostIs(host, TerminalHost::Case::tmuxPane))
        co_return co_await tmux_.onSocket(host->tmuxSocket()).sendBytes(host->paneID(),
                                                                        key.toUtf8());
    co_return co_await sendThroughPTYSession(weak, key.toUtf8());
}

QCoro::Task<bool> InputDelivery::sendRaw(QByteArray bytes, AgentSession* session) {
    if (!session)
        co_return false;
    const auto host = session->host();
    const ProcessKind kind = session->kind();
    // The ptw socket takes the bytes as they are (the phone sends bytes here
    // precisely when they are no valid text); the routes that take text get
    // ill-formed UTF-8 as U+FFFD.
    const QString text = QString::fromUtf8(bytes);

    if (isPtw(host))
        co_return co_await sendBytesToUnixSocketAsync(host->socketPath(), bytes);
    if (kind.kind() == ProcessKind::Case::cmux)
        co_return co_await sendRawToCmux(bytes, kind.surfaceID());
    if (!host)
        co_return co_await injector_->sendText(text, *session, false);
    switch (host->kind()) {
    case TerminalHost::Case::cmux: co_return co_await sendRawToCmux(bytes, host->surfaceUUID());
    case TerminalHost::Case::tmuxPane: {
        const QString pane = host->paneID();
        const Tmux tmux = tmux_.onSocket(host->tmuxSocket());
        if (const auto key = interruptKey(bytes))
            co_return co_await tmux.sendKey(pane, KeyTexts::tmuxName(*key));
        // Any other bytes as they are: refused here, they would reach the
        // pane through the PTY session as text with an Enter after them, and
        // a lone carriage return not at all.
        co_return co_await tmux.sendBytes(pane, bytes);
    }
    case TerminalHost::Case::appTerminal:
        co_return co_await injector_->sendText(text, *session, false);
    case TerminalHost::Case::ttyOnly:
    case TerminalHost::Case::ptw: break;
    }
    co_return false;
}

QCoro::Task<bool> InputDelivery::sendTextToCmux(QString surface, QString text, bool submit) {
    // Text not meant to be submitted is typed without Enter.
    if (submit)
        co_return co_await cmux_->submit(surface, text);
    co_return co_await cmux_->sendText(surface, text);
}

QCoro::Task<bool> InputDelivery::sendRawToCmux(QByteArray bytes, QString surface) {
    if (const auto key = interruptKey(bytes))
        co_return co_await cmux_->sendKey(surface, KeyTexts::cmuxName(*key));
    co_return co_await cmux_->sendText(surface, QString::fromUtf8(bytes));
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

QCoro::Task<bool> InputDelivery::sendToTmuxAsKeys(Tmux tmux, QString pane, QString keyText) {
    if (hasControlCharacters(keyText))
        co_return co_await tmux.sendBytes(pane, keyText.toUtf8());
    co_return co_await tmux.sendText(pane, keyText);
}

} // namespace vantle
