#include "terminals/terminal_screen_reader.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "discovery/process_scanner.h"
#include "runtime/clock.h"
#include "runtime/pool_hop.h"
#include "terminals/process_writes.h"
#include "terminals/app_terminal/apple_scripts.h"
#include "terminals/polled_text.h"
#include "terminals/app_terminal/terminal_app_bridge.h"
#include "terminals/terminal_hosts.h"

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

ScreenTarget ScreenTarget::of(const AgentSession& session) {
    return ScreenTarget{session.id(),   session.pid(),  session.tty(),
                        session.host(), session.kind(), session.cmuxSurfaceID()};
}

TerminalScreenReader::TerminalScreenReader(Tmux tmux, CmuxInput* cmux, PtyOutputCount ptyOutput)
    : tmux_(std::move(tmux)), cmux_(cmux ? cmux : &defaultCmux_), ptyOutput_(std::move(ptyOutput)) {
}

std::optional<QString> TerminalScreenReader::ttyName(qint32 pid) {
    if (pid <= 0)
        return std::nullopt;
    const QString tty = ProcessScanner::ttyName(pid);
    if (tty.isEmpty())
        return std::nullopt;
    return tty;
}

QCoro::Task<std::optional<TerminalScreenReader::OutputMark>>
TerminalScreenReader::outputMark(
    Target target, QString tty,
    std::optional<std::chrono::steady_clock::time_point> passBegan) const {
    if (ptyOutput_) {
        if (const auto chunks = ptyOutput_(target.sessionID))
            co_return OutputMark{target.sessionID.toString(), *chunks, {}};
    }
    // Whatever draws on the terminal, in place or not, writes: the count
    // moves, whichever process it is.
    auto counting = onPool([tty, passBegan] {
        const ProcessWrites& writes = ProcessWrites::current();
        return passBegan ? writes.terminalWrites(tty, *passBegan) : writes.terminalWrites(tty);
    });
    const std::optional<TerminalWrites> written = co_await counting;
    if (!written)
        co_return std::nullopt;
    co_return OutputMark{QStringLiteral("tty ") + tty, written->bytes, written->writers};
}

std::optional<QString> TerminalScreenReader::ttyPath(const Target& target) {
    if (!target.tty.isEmpty())
        return target.tty;
    if (const auto known = ttyByPid_.constFind(target.pid); known != ttyByPid_.cend()) {
        if (known->isEmpty())
            return std::nullopt;
        return *known;
    }
    const std::optional<QString> tty = ttyName(target.pid);
    ttyByPid_.insert(target.pid, tty.value_or(QString()));
    return tty;
}

bool TerminalScreenReader::unreachable(const Target& target) {
    if (target.cmuxSurfaceID && !target.cmuxSurfaceID->isEmpty())
        return false;
    return !terminalHost(target.host, target.kind).screenReadable(target);
}

QCoro::Task<std::optional<QStringList>>
TerminalScreenReader::readScreen(const AgentSession& session,
                                 std::optional<std::chrono::steady_clock::time_point> passBegan) {
    const Target target = Target::of(session);
    // Nothing to gate: counting its terminal's writers would cost a listing
    // of every process, per session and pass, for no read.
    if (unreachable(target))
        co_return std::nullopt;
    const std::optional<QString> key = ttyPath(target);
    if (!key)
        co_return co_await read(target);
    const LifeGuard::Watch self = alive_.watch();
    // Taken before the read: output that comes during it shows next time.
    const QDateTime now = Clock::current().now();
    auto marking = outputMark(target, *key, passBegan);
    const std::optional<OutputMark> mark = co_await marking;
    if (!self.alive())
        co_return std::nullopt;
    if (const auto cached = screenCache_.constFind(*key); cached != screenCache_.cend()) {
        const Gate& gate = cached->gate;
        // A count that covers the terminal keeps a read for as long as it stands.
        const bool reuse =
            mark ? gate.mark == mark : !gate.mark && gate.readAt.msecsTo(now) < kShortReuseMs;
        if (reuse)
            co_return cached->lines;
    }
    std::optional<QStringList> lines = co_await read(target);
    if (!self.alive())
        co_return lines;
    screenCache_.insert(*key, ScreenCache{lines, Gate{mark, now}, target.pid});
    co_return lines;
}

QCoro::Task<std::optional<QStringList>>
TerminalScreenReader::readCmux(QString surface, bool errorMeansNothing) const {
    const QString text = co_await cmux_->readText(surface, kCmuxLines);
    if (text.isEmpty() || (errorMeansNothing && text.startsWith(QLatin1String("ERROR"))))
        co_return std::nullopt;
    co_return PolledText::cleanLines(text);
}

QCoro::Task<std::optional<QStringList>> TerminalScreenReader::read(Target target) {
    const LifeGuard::Watch self = alive_.watch();
    if (target.cmuxSurfaceID && !target.cmuxSurfaceID->isEmpty()) {
        if (auto lines = co_await readCmux(*target.cmuxSurfaceID, true))
            co_return lines;
        if (!self.alive())
            co_return std::nullopt;
    }
    co_return co_await terminalHost(target.host, target.kind).readScreen(*this, target);
}

QCoro::Task<std::optional<QStringList>> TerminalScreenReader::tmuxCapture(QString pane,
                                                                        QString socket) const {
    // The screen alone: tmux keeps a cleared screen in the history, where a
    // dialog the agent cleared away would still be read.
    QStringList args{"capture-pane", "-t", pane, "-p", "-e"};
    const CommandResult result = co_await tmux_.onSocket(socket).run(std::move(args));
    if (!result.ok || result.output.isEmpty())
        co_return std::nullopt;
    co_return PolledText::cleanLines(result.output);
}

QCoro::Task<std::optional<QStringList>> TerminalScreenReader::tmuxCaptureOfProcess(qint32 pid) {
    const LifeGuard::Watch self = alive_.watch();
    // A pane keeps its process: listed once, captured directly after.
    if (const QString known = paneByPid_.value(pid); !known.isEmpty()) {
        if (auto lines = co_await tmuxCapture(known))
            co_return lines;
        if (!self.alive())
            co_return std::nullopt;
    }
    QStringList args{"list-panes", "-a", "-F", "#{pane_pid} #{pane_id}"};
    const CommandResult result = co_await tmux_.run(std::move(args));
    if (!self.alive() || !result.ok || result.output.isEmpty())
        co_return std::nullopt;
    const QString wanted = QString::number(pid);
    const QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() == 2 && fields[0] == wanted) {
            paneByPid_.insert(pid, fields[1]);
            co_return co_await tmuxCapture(fields[1]);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QStringList>>
TerminalScreenReader::readAppTerminal(QString tty, KittyRemote::Target kitty) {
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

void TerminalScreenReader::prune(const QSet<qint32>& keeping) {
    for (QHash<qint32, QString>* byPid : {&ttyByPid_, &paneByPid_}) {
        for (auto it = byPid->begin(); it != byPid->end();) {
            if (keeping.contains(it.key()))
                ++it;
            else
                it = byPid->erase(it);
        }
    }
    // A read is kept while its process lives, also when the session names its
    // own tty: it goes stale only by output, which the gate sees.
    for (auto it = screenCache_.begin(); it != screenCache_.end();) {
        if (keeping.contains(it->pid))
            ++it;
        else
            it = screenCache_.erase(it);
    }
}

} // namespace vantle
