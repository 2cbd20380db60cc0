#include "terminals/app_terminal/kitty_remote.h"

#include "platform/command_runner.h"
#include "platform/process_table.h"
#include "terminals/app_terminal/terminal_programs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace vantle {

namespace {

std::optional<qint64> integerOf(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::floor(number) != number || std::abs(number) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

} // namespace

KittyRemote::Target KittyRemote::targetOf(qint32 pid) {
    Target target;
    if (pid <= 0)
        return target;
    const ProcessTable& table = ProcessTable::current();
    target.listenOn =
        table.environmentVariable(pid, QStringLiteral("KITTY_LISTEN_ON")).value_or(QString());
    if (const auto id = table.environmentVariable(pid, QStringLiteral("KITTY_WINDOW_ID"))) {
        bool ok = false;
        const qint64 number = id->toLongLong(&ok, 10);
        if (ok)
            target.windowID = number;
    }
    return target;
}

std::optional<qint64> KittyRemote::windowIn(const QByteArray& listing, const QString& tty,
                                            std::optional<qint64> windowID) {
    const QJsonDocument doc = QJsonDocument::fromJson(listing);
    if (!doc.isArray())
        return std::nullopt;
    const QJsonArray osWindows = doc.array();
    for (const QJsonValue& osWindow : osWindows) {
        const QJsonArray tabs = osWindow.toObject().value(QLatin1String("tabs")).toArray();
        for (const QJsonValue& tab : tabs) {
            const QJsonArray windows = tab.toObject().value(QLatin1String("windows")).toArray();
            for (const QJsonValue& value : windows) {
                const QJsonObject window = value.toObject();
                const QJsonValue windowTty = window.value(QLatin1String("tty"));
                const std::optional<qint64> id = integerOf(window.value(QLatin1String("id")));
                const bool onTty =
                    windowTty.isString() && !tty.isEmpty() && windowTty.toString() == tty;
                const bool named = windowID && id == windowID;
                if (onTty || named)
                    return id; // a matching window without an integer id gives nothing
            }
        }
    }
    return std::nullopt;
}

QStringList KittyRemote::remote(const Target& target, QStringList command) {
    QStringList args{QStringLiteral("@")};
    // One argument: an address can never be taken for another option.
    if (!target.listenOn.isEmpty())
        args.append(QStringLiteral("--to=") + target.listenOn);
    return args + command;
}

QCoro::Task<std::optional<qint64>> KittyRemote::findWindow(QString kitty, QString tty,
                                                           Target target) {
    QStringList args = remote(target, QStringList{QStringLiteral("ls")});
    const CommandResult listing = co_await runCommand(kitty, std::move(args));
    if (!listing.ok || listing.output.isEmpty())
        co_return std::nullopt;
    co_return windowIn(listing.output.toUtf8(), tty, target.windowID);
}

QCoro::Task<std::optional<QString>> KittyRemote::getText(QString tty, Target target) {
    const QString kitty = TerminalPrograms::kitty();
    if (kitty.isEmpty())
        co_return std::nullopt;
    const std::optional<qint64> window = co_await findWindow(kitty, tty, target);
    if (!window)
        co_return std::nullopt;
    QStringList command{QStringLiteral("get-text"), QStringLiteral("--match"),
                        QStringLiteral("id:") + QString::number(*window)};
    QStringList args = remote(target, std::move(command));
    const CommandResult text = co_await runCommand(kitty, std::move(args));
    if (!text.ok || text.output.isEmpty())
        co_return std::nullopt;
    co_return text.output;
}

QCoro::Task<bool> KittyRemote::sendText(QString tty, Target target, QString text) {
    const QString kitty = TerminalPrograms::kitty();
    if (kitty.isEmpty())
        co_return false;
    const std::optional<qint64> window = co_await findWindow(kitty, tty, target);
    if (!window)
        co_return false;
    QStringList command{QStringLiteral("send-text"), QStringLiteral("--match"),
                        QStringLiteral("id:") + QString::number(*window),
                        QStringLiteral("--stdin")};
    QStringList args = remote(target, std::move(command));
    auto sending = runCommand(kitty, std::move(args), QString(), std::nullopt,
                              std::chrono::seconds(5), text.toUtf8());
    const CommandResult sent = co_await sending;
    co_return sent.ok;
}

} // namespace vantle
