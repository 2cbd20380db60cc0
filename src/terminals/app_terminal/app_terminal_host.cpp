#include "terminals/app_terminal/app_terminal_host.h"

#include "discovery/agent_session.h"
#include "terminals/app_terminal/kitty_remote.h"
#include "terminals/host_input_tools.h"
#include "terminals/terminal_screen_reader.h"

namespace vantle {

QCoro::Task<bool> AppTerminalHost::sendText(const InputTools& tools, Session session, QString text,
                                            bool submit) const {
    auto sending = tools.injector->sendText(text, *session, submit);
    co_return co_await sending;
}

QCoro::Task<bool> AppTerminalHost::sendKey(const InputTools& tools, Session session,
                                           QString key) const {
    auto sending = typeKeyIntoApplication(tools, session, std::move(key));
    co_return co_await sending;
}

QCoro::Task<bool> AppTerminalHost::sendNavigationKey(const InputTools& tools, Session session,
                                                     QString key) const {
    auto sending = tools.throughPTYSession(session, key.toUtf8());
    co_return co_await sending;
}

QCoro::Task<bool> AppTerminalHost::sendRaw(const InputTools& tools, Session session,
                                           QByteArray bytes) const {
    // The application takes text: ill-formed UTF-8 arrives as U+FFFD.
    auto sending = tools.injector->sendText(QString::fromUtf8(bytes), *session, false);
    co_return co_await sending;
}

bool AppTerminalHost::screenReadable(const ScreenTarget&) const {
    return true;
}

QCoro::Task<std::optional<QStringList>> AppTerminalHost::readScreen(TerminalScreenReader&,
                                                                    ScreenTarget target) const {
    // The session's own tty first: the host's may be a stale report.
    const QString tty = target.tty.isEmpty() ? target.host->tty() : target.tty;
    const KittyRemote::Target kitty = KittyRemote::targetOf(target.pid);
    co_return co_await TerminalScreenReader::readAppTerminal(tty, kitty);
}

const TerminalHostDriver& appTerminalHost() {
    static const AppTerminalHost host;
    return host;
}

} // namespace vantle
