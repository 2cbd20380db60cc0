// The polled output sources of a PTY session: terminals that can only be read
// as a whole, read again every 0.2 s.
#include "terminals/pty_session.h"

#include "runtime/clock.h"
#include "terminals/cmux/cmux_socket.h"

#include <QDir>

namespace vantle {

namespace {
constexpr Duration kPollInterval{200};
constexpr int kCmuxLines = 5000;

QString notice(const QString& appName) {
    if (appName == QLatin1String("Terminal") || appName == QLatin1String("iTerm2"))
        return QStringLiteral("Fetching output from ") + appName + QChar(0x2026);
    return QStringLiteral("Live output requires tmux. Run: tmux new-session -A -s main");
}
} // namespace

QCoro::Task<QString> PTYSession::readTerminalApp(QString appName, QString tty) {
    const TerminalAppBridge bridge = terminalBridge_;
    if (appName == QLatin1String("Terminal"))
        co_return co_await bridge.readTerminalHistory(tty);
    if (appName == QLatin1String("iTerm2"))
        co_return co_await bridge.readITermContents(tty);
    co_return QString();
}

qint64 PTYSession::monotonicMs() {
    return std::chrono::duration_cast<Duration>(Clock::current().monotonicNow().time_since_epoch())
        .count();
}

void PTYSession::emitLines(const QStringList& lines) {
    // The lines of one read leave as one chunk (pieces of a chunk's size at most).
    QByteArray out;
    for (const QString& line : lines)
        out += line.toUtf8() + '\n';
    if (!out.isEmpty())
        ingest(out);
}

QCoro::Task<void> PTYSession::startTerminalAppPolling(QString appName, QString tty) {
    const auto self = weak_from_this().lock(); // alive while the first read runs
    const QString text = co_await readTerminalApp(appName, tty);
    if (stopped_)
        co_return;
    const QStringList lines = PolledText::cleanLines(text);
    if (text.isEmpty()) {
        ingest(notice(appName).toUtf8() + '\n');
        co_return;
    }
    for (const QString& line : lines)
        appendBackfill(line.toUtf8() + '\n');
    terminalText_.reset(lines);
}

QCoro::Task<void> PTYSession::pollTerminalApp(std::weak_ptr<PTYSession> weak, QString appName,
                                              QString tty, CancelToken token) {
    auto read = [appName, tty](PTYSession& self) { return self.readTerminalApp(appName, tty); };
    co_await pollWhole(std::move(weak), read, &PTYSession::terminalText_, token);
}

QCoro::Task<void> PTYSession::pollWhole(std::weak_ptr<PTYSession> weak,
                                        std::function<QCoro::Task<QString>(PTYSession&)> read,
                                        PolledText PTYSession::*polled, CancelToken token) {
    while (!token.isCancelled()) {
        // A stopped session reads nothing more: no program runs after its end.
        auto sleeping = Clock::current().sleep(kPollInterval, token);
        if (!co_await sleeping)
            co_return;
        QString text;
        {
            auto self = weak.lock();
            if (!self)
                co_return;
            auto reading = read(*self);
            self.reset(); // a removed session is not kept for the read
            text = co_await reading;
        }
        auto self = weak.lock();
        if (!self || self->stopped_)
            co_return;
        if (text.isEmpty() || text.startsWith(QLatin1String("ERROR")))
            continue;
        self->emitLines(((*self).*polled).next(PolledText::cleanLines(text), monotonicMs()));
    }
}

// --- cmux surfaces -------------------------------------------------------------

bool PTYSession::workspaceMatches(const QString& workspace, const QString& cwd,
                                  const QString& home) {
    const QString path = QDir::cleanPath(cwd);
    const QString folder = path.section(QLatin1Char('/'), -1);
    const QString name = workspace.trimmed();
    if (folder.isEmpty() || name.isEmpty())
        return false;
    // A workspace named after a folder by its name alone; api never matches
    // api-gateway or rapid.
    if (!name.contains(QLatin1Char('/')))
        return name == folder;
    // A name that is a path names this folder or another one with the same
    // name: ~/old/api is not ~/src/api.
    const QString named = QDir::cleanPath(name);
    if (named == path)
        return true;
    const QString homePath = QDir::cleanPath(home);
    if (named.startsWith(QLatin1Char('~')))
        return !home.isEmpty() && path.startsWith(homePath + QLatin1Char('/')) &&
               named == QLatin1Char('~') + path.mid(homePath.size());
    // A relative path (src/api) names the folder's last components.
    return !named.startsWith(QLatin1Char('/')) && path.endsWith(QLatin1Char('/') + named);
}

QCoro::Task<std::optional<QString>> PTYSession::findCmuxSurface(QString cwd) {
    CmuxClient* cmux = tools_.cmux;
    if (cwd.isEmpty() || !cmux)
        co_return std::nullopt;
    const auto self = weak_from_this().lock(); // alive while cmux is asked
    const QString home = QDir::homePath();
    const QList<CmuxWorkspace> workspaces = co_await cmux->listWorkspaces();
    for (const CmuxWorkspace& workspace : workspaces) {
        if (!workspaceMatches(workspace.name, cwd, home))
            continue;
        const QStringList surfaces = co_await cmux->listSurfaces(workspace.uuid);
        if (surfaces.isEmpty())
            co_return std::nullopt;
        co_return surfaces.first();
    }
    co_return std::nullopt;
}

QCoro::Task<QString> PTYSession::readCmux(QString surface) {
    CmuxClient* cmux = tools_.cmux;
    if (!cmux)
        co_return QString();
    const std::optional<QString> text = co_await cmux->readText(surface, kCmuxLines);
    co_return text.value_or(QString());
}

QCoro::Task<void> PTYSession::backfillCmux(QString surface) {
    const auto self = weak_from_this().lock(); // alive while the surface is read
    const QString text = co_await readCmux(surface);
    if (stopped_ || text.isEmpty() || text.toLower().startsWith(QLatin1String("error")))
        co_return;
    const QStringList lines = PolledText::cleanLines(text);
    for (const QString& line : lines)
        appendBackfill(line.toUtf8() + '\n');
    cmuxText_.reset(lines);
}

QCoro::Task<void> PTYSession::pollCmuxOutput(std::weak_ptr<PTYSession> weak, QString surface,
                                             CancelToken token) {
    auto read = [surface](PTYSession& self) { return self.readCmux(surface); };
    co_await pollWhole(std::move(weak), read, &PTYSession::cmuxText_, token);
}

QCoro::Task<void> PTYSession::startCmuxSource(QString surface) {
    cmuxSurfaceID_ = surface;
    const auto self = weak_from_this().lock(); // alive while the backfill is read
    co_await backfillCmux(surface);
    if (stopped_)
        co_return;
    CancelToken token;
    liveTask_ = token;
    pollCmuxOutput(weak_from_this(), surface, token);
}

} // namespace vantle
