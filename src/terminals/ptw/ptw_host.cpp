#include "terminals/ptw/ptw_host.h"

#include "discovery/agent_session.h"
#include "runtime/clock.h"
#include "terminals/key_texts.h"
#include "terminals/ptw/ptw_mirror_output.h"
#include "terminals/ptw/ptw_socket_writer.h"
#include "terminals/pty_session.h"
#include "terminals/terminal_tools.h"

namespace vantle {

namespace {

// Between the line-kill plus text and the carriage return of a ptw submit, so
// the agent sees the text before the Enter.
constexpr Duration kPtwSubmitPause{60};

} // namespace

QCoro::Task<bool> PtwHost::sendText(const InputTools&, Session session, QString text,
                                    bool submit) const {
    const QString path = session->host()->socketPath();
    if (!submit)
        co_return co_await writeToPtwSession(path, text.toUtf8());
    // A text that did not arrive is not followed by an Enter.
    if (!co_await writeToPtwSession(path, (KeyTexts::ctrlU + text).toUtf8()))
        co_return false;
    co_await Clock::current().sleep(kPtwSubmitPause);
    co_return co_await writeToPtwSession(path, KeyTexts::enter.toUtf8());
}

QCoro::Task<bool> PtwHost::sendKey(const InputTools&, Session session, QString key) const {
    // Mode switches and other keys of a wrapped session go to its socket: no
    // terminal application shows the wrapper's own terminal, and the PTY
    // session has no way into it, so they would be lost.
    co_return co_await writeToPtwSession(session->host()->socketPath(), key.toUtf8());
}

QCoro::Task<bool> PtwHost::sendNavigationKey(const InputTools&, Session session,
                                             QString key) const {
    co_return co_await writeToPtwSession(session->host()->socketPath(), key.toUtf8());
}

QCoro::Task<bool> PtwHost::sendRaw(const InputTools&, Session session, QByteArray bytes) const {
    // The socket takes the bytes as they are: the phone sends bytes precisely
    // when they are no valid text.
    co_return co_await writeToPtwSession(session->host()->socketPath(), bytes);
}

void PtwHost::forgetInput(const AgentSession& session) const {
    if (session.host())
        closePtwConnection(session.host()->socketPath());
}

bool PtwHost::screenReadable(const ScreenTarget&) const {
    return false; // the PTY session's headless screen shows it
}

QCoro::Task<std::optional<QStringList>> PtwHost::readScreen(ScreenTools, ScreenTarget) const {
    co_return std::nullopt;
}

QCoro::Task<std::unique_ptr<OutputSource>> PtwHost::findSource(PTYSession& pty) const {
    const auto* pacing = pty.tools().clients.find<PtwMirrorOutput::Pacing>();
    co_return std::make_unique<PtwMirrorOutput>(pty, pty.host()->socketPath(),
                                                pacing ? pacing->pace : PtwMirrorOutput::Pace());
}

void PtwHost::matchScreenSize(PTYSession& pty) const {
    const QString tty = pty.host()->tty();
    if (tty.isEmpty())
        return;
    if (const auto size = PTYSession::windowSize(tty))
        pty.screen().resize(size->cols, size->rows);
}

const TerminalHostDriver& ptwHost() {
    static const PtwHost host;
    return host;
}

} // namespace vantle
