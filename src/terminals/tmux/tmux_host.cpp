#include "terminals/tmux/tmux_host.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "terminals/key_texts.h"
#include "terminals/polled_text.h"
#include "terminals/pty_session.h"
#include "terminals/terminal_tools.h"
#include "terminals/tmux/tmux.h"
#include "terminals/tmux/tmux_pane_output.h"

namespace vantle {

namespace {

bool hasControlCharacters(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// The pane's server: the default one unless discovery found the pane elsewhere.
Tmux paneServer(const TerminalHostDriver::InputTools& tools, const AgentSession& session) {
    return Tmux::of(tools.clients).onSocket(session.host()->tmuxSocket());
}

} // namespace

QCoro::Task<bool> TmuxHost::sendText(const InputTools& tools, Session session, QString text,
                                     bool submit) const {
    const QString pane = session->host()->paneID();
    const Tmux tmux = paneServer(tools, *session);
    if (!co_await tmux.sendText(pane, text))
        co_return false;
    if (!submit)
        co_return true;
    co_return co_await tmux.sendKey(pane, tmuxKeyName(KeyTexts::Key::enter));
}

QCoro::Task<bool> TmuxHost::sendKey(const InputTools& tools, Session session, QString key) const {
    const QString pane = session->host()->paneID();
    const Tmux tmux = paneServer(tools, *session);
    // Tab and Shift-Tab are pressed by name; other key texts are typed.
    using KeyTexts::Key;
    const std::optional<Key> named = KeyTexts::keyOfText(key);
    if (named == Key::tab || named == Key::shiftTab)
        co_return co_await tmux.sendKey(pane, tmuxKeyName(*named));
    if (hasControlCharacters(key))
        co_return co_await tmux.sendBytes(pane, key.toUtf8());
    co_return co_await tmux.sendText(pane, key);
}

QCoro::Task<bool> TmuxHost::sendNavigationKey(const InputTools& tools, Session session,
                                              QString key) const {
    // The key alone, exactly, as keys: the PTY session would type it as text
    // followed by an Enter (picking what an arrow moved to) and drop a lone
    // carriage return.
    co_return co_await paneServer(tools, *session)
        .sendBytes(session->host()->paneID(), key.toUtf8());
}

QCoro::Task<bool> TmuxHost::sendRaw(const InputTools& tools, Session session,
                                    QByteArray bytes) const {
    const QString pane = session->host()->paneID();
    const Tmux tmux = paneServer(tools, *session);
    if (const auto key = KeyTexts::interruptKeyOf(bytes))
        co_return co_await tmux.sendKey(pane, tmuxKeyName(*key));
    // Any other bytes as they are: refused here, they would reach the pane
    // through the PTY session as text with an Enter after them, and a lone
    // carriage return not at all.
    co_return co_await tmux.sendBytes(pane, bytes);
}

bool TmuxHost::screenReadable(const ScreenTarget&) const {
    return true;
}

QCoro::Task<std::optional<QStringList>> TmuxHost::readScreen(ScreenTools tools,
                                                             ScreenTarget target) const {
    auto capturing =
        capture(Tmux::of(tools.clients).onSocket(target.host->tmuxSocket()), target.host->paneID());
    co_return co_await capturing;
}

QCoro::Task<std::optional<QStringList>> TmuxHost::capture(Tmux tmux, QString pane) {
    // The screen alone: tmux keeps a cleared screen in the history, where a
    // dialog the agent cleared away would still be read.
    QStringList args{"capture-pane", "-t", pane, "-p", "-e"};
    const CommandResult result = co_await tmux.run(std::move(args));
    if (!result.ok || result.output.isEmpty())
        co_return std::nullopt;
    co_return PolledText::cleanLines(result.output);
}

QCoro::Task<std::optional<QStringList>>
TmuxHost::captureOfProcess(Tmux tmux, qint32 pid,
                           std::shared_ptr<QHash<qint32, QString>> paneByPid) {
    // A pane keeps its process: listed once, captured directly after.
    if (const QString known = paneByPid->value(pid); !known.isEmpty()) {
        if (auto lines = co_await capture(tmux, known))
            co_return lines;
    }
    QStringList args{"list-panes", "-a", "-F", "#{pane_pid} #{pane_id}"};
    const CommandResult result = co_await tmux.run(std::move(args));
    if (!result.ok || result.output.isEmpty())
        co_return std::nullopt;
    const QString wanted = QString::number(pid);
    const QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() == 2 && fields[0] == wanted) {
            paneByPid->insert(pid, fields[1]);
            co_return co_await capture(tmux, fields[1]);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::unique_ptr<OutputSource>> TmuxHost::findSource(PTYSession& pty) const {
    // A pane, or an agent's, on another tmux server than the user's default
    // one: the discovery found it there, and every command goes to that server.
    const TerminalHost& host = *pty.host();
    if (!host.tmuxSocket().isEmpty())
        co_return std::make_unique<TmuxPaneOutput>(
            pty, Tmux::of(pty.tools().clients).onSocket(host.tmuxSocket()), host.paneID());
    auto finding = TerminalHostDriver::findSource(pty);
    co_return co_await finding;
}

const TerminalHostDriver& tmuxHost() {
    static const TmuxHost host;
    return host;
}

} // namespace vantle
