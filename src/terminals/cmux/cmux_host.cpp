#include "terminals/cmux/cmux_host.h"

#include "discovery/agent_kind_table.h"
#include "discovery/agent_session.h"
#include "terminals/cmux/cmux_input.h"
#include "terminals/key_texts.h"
#include "terminals/polled_text.h"

namespace vantle {

namespace {

// A surface's own process names its surface; a hosted session's host does.
bool isSurfaceProcess(const ProcessKind& kind) {
    return isCmuxSurfaceKind(kind.kind());
}

// A session a cmux surface hosts (an agent found on it), not the surface's own process.
bool isHostedSession(const std::optional<TerminalHost>& host) {
    if (!host)
        return false;
    switch (host->kind()) {
    case TerminalHost::Case::cmux: return true;
    case TerminalHost::Case::ptw:
    case TerminalHost::Case::tmuxPane:
    case TerminalHost::Case::appTerminal:
    case TerminalHost::Case::ttyOnly: break;
    }
    return false;
}

QString surfaceOf(const AgentSession& session) {
    if (isSurfaceProcess(session.kind()))
        return session.kind().surfaceID();
    return session.host() ? session.host()->surfaceUUID() : QString();
}

} // namespace

QCoro::Task<bool> CmuxHost::sendText(const InputTools& tools, Session session, QString text,
                                     bool submit) const {
    const QString surface = surfaceOf(*session);
    // Text not meant to be submitted is typed without Enter.
    if (submit)
        co_return co_await CmuxInput::of(tools.clients).submit(surface, text);
    co_return co_await CmuxInput::of(tools.clients).sendText(surface, text);
}

QCoro::Task<bool> CmuxHost::sendKey(const InputTools& tools, Session session, QString key) const {
    if (!isSurfaceProcess(session->kind())) {
        auto typing = typeKeyIntoApplication(tools, session, std::move(key));
        co_return co_await typing;
    }
    // Tab and Shift-Tab are pressed by name; other key texts are typed.
    using KeyTexts::Key;
    const QString surface = surfaceOf(*session);
    const std::optional<Key> named = KeyTexts::keyOfText(key);
    if (named == Key::tab || named == Key::shiftTab)
        co_return co_await CmuxInput::of(tools.clients).sendKey(surface, cmuxKeyName(*named));
    co_return co_await CmuxInput::of(tools.clients).sendText(surface, key);
}

QCoro::Task<bool> CmuxHost::sendNavigationKey(const InputTools& tools, Session session,
                                              QString key) const {
    // cmux presses the arrows and Enter by name; other keys go through the
    // PTY session.
    using KeyTexts::Key;
    const std::optional<Key> named = KeyTexts::keyOfText(key);
    if (named == Key::up || named == Key::down || named == Key::enter)
        co_return co_await CmuxInput::of(tools.clients)
            .sendKey(surfaceOf(*session), cmuxKeyName(*named));
    auto sending = tools.throughPTYSession(session, key.toUtf8());
    co_return co_await sending;
}

QCoro::Task<bool> CmuxHost::sendRaw(const InputTools& tools, Session session,
                                    QByteArray bytes) const {
    const QString surface = surfaceOf(*session);
    if (const auto key = KeyTexts::interruptKeyOf(bytes))
        co_return co_await CmuxInput::of(tools.clients).sendKey(surface, cmuxKeyName(*key));
    co_return co_await CmuxInput::of(tools.clients).sendText(surface, QString::fromUtf8(bytes));
}

bool CmuxHost::screenReadable(const ScreenTarget&) const {
    return true;
}

QCoro::Task<std::optional<QStringList>> CmuxHost::readScreen(ScreenTools tools,
                                                             ScreenTarget target) const {
    // A hosted session's read that answers with an error reads nothing; a
    // surface process's read is taken as cmux gives it.
    if (isHostedSession(target.host))
        co_return co_await readSurface(CmuxInput::of(tools.clients), target.host->surfaceUUID(),
                                       true);
    co_return co_await readSurface(CmuxInput::of(tools.clients), target.kind.surfaceID(), false);
}

QCoro::Task<std::optional<QStringList>> CmuxHost::readSurface(CmuxInput& cmux, QString surface,
                                                              bool errorMeansNothing) {
    const QString text = co_await cmux.readText(surface, kScreenLines);
    if (text.isEmpty() || (errorMeansNothing && text.startsWith(QLatin1String("ERROR"))))
        co_return std::nullopt;
    co_return PolledText::cleanLines(text);
}

const TerminalHostDriver& cmuxHost() {
    static const CmuxHost host;
    return host;
}

} // namespace vantle
