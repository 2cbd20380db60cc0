#include "terminals/app_terminal/terminal_app_bridge.h"

#include "platform/command_runner.h"
#include "platform/tty_injector.h"
#include "terminals/app_terminal/apple_scripts.h"
#include "terminals/app_terminal/terminal_programs.h"

namespace vantle {

QCoro::Task<std::optional<QString>> TerminalAppBridge::runOsascript(QString script,
                                                                    QStringList arguments) {
    // Without the runner (Linux) no script can run: nothing is started.
    const QString osascript = TerminalPrograms::osascript();
    if (osascript.isEmpty())
        co_return std::nullopt;
    QStringList args{QStringLiteral("-e"), script};
    args += arguments;
    const CommandResult result = co_await runCommand(osascript, args);
    if (!result.ok)
        co_return std::nullopt;
    co_return result.output;
}

QCoro::Task<QString> TerminalAppBridge::readTerminalHistory(QString tty) const {
    QStringList args{tty};
    const std::optional<QString> text =
        co_await runOsascript(AppleScripts::terminalHistory(), std::move(args));
    co_return text.value_or(QString());
}

QCoro::Task<QString> TerminalAppBridge::readITermContents(QString tty) const {
    QStringList args{tty};
    const std::optional<QString> text =
        co_await runOsascript(AppleScripts::iTermContents(), std::move(args));
    co_return text.value_or(QString());
}

bool TerminalAppBridge::typeIntoTTY(const QString& tty, const QByteArray& bytes) const {
    return TtyInjector::current().typeAll(tty, bytes);
}

} // namespace vantle
