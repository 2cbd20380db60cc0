#include "terminals/app_terminal/app_terminal_injector.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "discovery/process_scanner.h"
#include "terminals/app_terminal/apple_scripts.h"
#include "terminals/app_terminal/kitty_remote.h"
#include "terminals/app_terminal/terminal_app_bridge.h"

namespace vantle {

QCoro::Task<bool> TextInjector::sendText(QString, const AgentSession&, bool) {
    co_return false;
}

TextInjector& TextInjector::of(const HostClients& clients) {
    static TextInjector none; // stateless, so shared
    TextInjector* found = clients.find<TextInjector>();
    return found ? *found : none;
}

namespace {

QCoro::Task<bool> runInjection(QString script, QString tty, QString text) {
    QStringList args{tty, text};
    const std::optional<QString> output =
        co_await TerminalAppBridge::runOsascript(std::move(script), std::move(args));
    co_return output && output->contains(QLatin1String("ok"));
}

} // namespace

QCoro::Task<bool> AppTerminalInjector::sendText(QString text, const AgentSession& session,
                                                bool submit) {
    switch (kindRoad(session.kind().kind())) {
    case KindRoad::tmux:
    case KindRoad::cmux:
    case KindRoad::shell: co_return false;
    case KindRoad::agent:
    case KindRoad::terminal:
    case KindRoad::unknown: break;
    }
    // The terminal the process has now: a tty recorded earlier may since
    // belong to another tab.
    const qint32 pid = session.pid();
    const QString tty = ProcessScanner::ttyName(pid);
    if (!tty.startsWith(QLatin1String("/dev/")))
        co_return false;
    const KittyRemote::Target kitty = KittyRemote::targetOf(pid); // before the session may go

    if (submit) {
        auto doing = runInjection(AppleScripts::terminalDoScript(), tty, text);
        if (co_await doing)
            co_return true;
    }
    auto writing = runInjection(AppleScripts::iTermWriteText(submit), tty, text);
    if (co_await writing)
        co_return true;
    const QString typed = submit ? text + QLatin1Char('\r') : text;
    auto sending = KittyRemote::sendText(tty, kitty, typed);
    co_return co_await sending;
}

} // namespace vantle
