#include "terminals/app_terminal/app_terminal_host.h"

#include "discovery/agent_session.h"
#include "terminals/app_terminal/app_terminal_injector.h"
#include "terminals/app_terminal/apple_scripts.h"
#include "terminals/app_terminal/terminal_app_bridge.h"
#include "terminals/polled_text.h"

namespace vantle {

namespace {

// A tty handed to a script must be a device path: it can never be read as
// an option of osascript.
bool isDevicePath(const QString& tty) {
    return tty.startsWith(QLatin1String("/dev/"));
}

std::optional<QStringList> nonEmpty(QStringList lines) {
    if (lines.isEmpty())
        return std::nullopt;
    return lines;
}

QCoro::Task<std::optional<QStringList>> runReadScript(QString script, QString tty) {
    QStringList args{tty};
    const std::optional<QString> output =
        co_await TerminalAppBridge::runOsascript(std::move(script), std::move(args));
    if (!output || output->trimmed().isEmpty())
        co_return std::nullopt;
    co_return PolledText::cleanLines(*output);
}

} // namespace

QCoro::Task<bool> AppTerminalHost::sendText(const InputTools& tools, Session session, QString text,
                                            bool submit) const {
    auto sending = TextInjector::of(tools.clients).sendText(text, *session, submit);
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
    auto sending =
        TextInjector::of(tools.clients).sendText(QString::fromUtf8(bytes), *session, false);
    co_return co_await sending;
}

bool AppTerminalHost::screenReadable(const ScreenTarget&) const {
    return true;
}

QCoro::Task<std::optional<QStringList>> AppTerminalHost::readScreen(ScreenTools,
                                                                    ScreenTarget target) const {
    // The session's own tty first: the host's may be a stale report.
    const QString tty = target.tty.isEmpty() ? target.host->tty() : target.tty;
    const KittyRemote::Target kitty = KittyRemote::targetOf(target.pid);
    co_return co_await readTab(tty, kitty);
}

QCoro::Task<std::optional<QStringList>> AppTerminalHost::readTab(QString tty,
                                                                 KittyRemote::Target kitty) {
    if (isDevicePath(tty)) {
        const QString scripts[] = {AppleScripts::terminalContents(), AppleScripts::iTermText()};
        for (const QString& script : scripts) {
            auto reading = runReadScript(script, tty);
            if (auto lines = nonEmpty((co_await reading).value_or(QStringList())))
                co_return lines;
        }
    }
    auto getting = KittyRemote::getText(tty, kitty);
    const std::optional<QString> text = co_await getting;
    if (!text)
        co_return std::nullopt;
    co_return nonEmpty(PolledText::cleanLines(*text));
}

const TerminalHostDriver& appTerminalHost() {
    static const AppTerminalHost host;
    return host;
}

} // namespace vantle
