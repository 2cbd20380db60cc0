#include "terminals/tmux/tmux.h"

#include "discovery/tmux_command.h"
#include "terminals/terminals_log.h"

#include <QRegularExpression>

namespace vantle {

Tmux::Tmux(PathProvider path) : path_(std::move(path)) {}

QString Tmux::path() const {
    const QString chosen = path_ ? path_() : QString();
    return chosen.isEmpty() ? QStringLiteral("/usr/bin/tmux") : chosen;
}

const Tmux& Tmux::of(const HostClients& clients) {
    static const Tmux standard; // holds no state but its path
    const Tmux* found = clients.find<const Tmux>();
    return found ? *found : standard;
}

Tmux Tmux::onSocket(QString socket) const {
    Tmux other = *this;
    other.socket_ = std::move(socket);
    return other;
}

QCoro::Task<CommandResult> Tmux::run(QStringList args) const {
    // Only the subcommand is logged: the arguments, and what tmux says of
    // them, may hold typed text.
    const QString command = args.value(0);
    CommandResult result = co_await runTmux(path(), socket_, std::move(args));
    if (!result.ok)
        qCDebug(lcTerminals) << "tmux" << command << "failed with exit code" << result.exitCode;
    co_return result;
}

QStringList Tmux::leavingMode(const QString& pane) {
    // Only a pane id goes into the command text, so nothing there is parsed
    // but what we wrote.
    static const QRegularExpression paneID(QStringLiteral("^%[0-9]+$"));
    if (!paneID.match(pane).hasMatch())
        return {};
    // Keys sent to a pane in copy-mode are copy-mode's: they would move,
    // select or make a paste buffer instead of reaching the program.
    const QString cancel = QStringLiteral("send-keys -t %1 -X cancel").arg(pane);
    return {"if-shell", "-F", "-t", pane, "#{pane_in_mode}", cancel, ";"};
}

QString Tmux::literalArgument(QString text) {
    // tmux reads an argument ending in ";" as the end of a command (and drops
    // the ";"), unless a backslash comes before it; that backslash goes.
    if (text.endsWith(QLatin1Char(';')))
        text.insert(text.size() - 1, QLatin1Char('\\'));
    return text;
}

QCoro::Task<bool> Tmux::sendText(QString pane, QString text) const {
    QStringList args = leavingMode(pane);
    args.append({"send-keys", "-t", pane, "-l", "--", literalArgument(text)});
    const CommandResult result = co_await run(std::move(args));
    co_return result.ok;
}

QCoro::Task<bool> Tmux::sendKey(QString pane, QString keyName) const {
    QStringList args = leavingMode(pane);
    args.append({"send-keys", "-t", pane, "--", literalArgument(keyName)});
    const CommandResult result = co_await run(std::move(args));
    co_return result.ok;
}

QCoro::Task<bool> Tmux::sendBytes(QString pane, QByteArray bytes) const {
    if (bytes.isEmpty())
        co_return false;
    QStringList args = leavingMode(pane);
    args.append({"send-keys", "-t", pane, "-H", "--"});
    for (const char byte : bytes)
        args.append(QString::asprintf("%02x", static_cast<unsigned char>(byte)));
    const CommandResult result = co_await run(std::move(args));
    co_return result.ok;
}

QCoro::Task<std::optional<QString>> Tmux::paneID(QString sessionName, QString window,
                                                 QString pane) const {
    // The session name goes last: it is the one field that may hold "|".
    QStringList args{"list-panes", "-a", "-F",
                     "#{pane_id}|#{window_index}|#{pane_index}|#{session_name}"};
    const CommandResult result = co_await run(std::move(args));
    if (!result.ok)
        co_return std::nullopt;
    co_return paneIDFromListing(result.output, sessionName, window, pane);
}

std::optional<QString> Tmux::paneIDFromListing(const QString& listing, const QString& sessionName,
                                               const QString& window, const QString& pane) {
    const QStringList lines = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() < 4)
            continue;
        const QString name = fields.mid(3).join(QLatin1Char('|'));
        if (name == sessionName && fields[1] == window && fields[2] == pane)
            return fields[0];
    }
    return std::nullopt;
}

QString Tmux::shellQuoted(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString tmuxKeyName(KeyTexts::Key key) {
    using Key = KeyTexts::Key;
    switch (key) {
    case Key::enter: return QStringLiteral("Enter");
    case Key::tab: return QStringLiteral("Tab");
    case Key::shiftTab: return QStringLiteral("BTab");
    case Key::up: return QStringLiteral("Up");
    case Key::down: return QStringLiteral("Down");
    case Key::escape: return QStringLiteral("Escape");
    case Key::ctrlC: return QStringLiteral("C-c");
    case Key::ctrlU: return QStringLiteral("C-u");
    case Key::shiftEnter: return QStringLiteral("S-Enter");
    }
    return QStringLiteral("Enter");
}

} // namespace vantle
