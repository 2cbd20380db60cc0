#include "terminals/terminal_screen_reader.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "discovery/process_scanner.h"
#include "runtime/clock.h"
#include "runtime/pool_hop.h"
#include "terminals/process_writes.h"
#include "terminals/terminal_hosts.h"

namespace vantle {

ScreenTarget ScreenTarget::of(const AgentSession& session) {
    return ScreenTarget{session.id(),   session.pid(),  session.tty(),
                        session.host(), session.kind(), session.cmuxSurfaceID()};
}

TerminalScreenReader::TerminalScreenReader(HostClients clients, PtyOutputCount ptyOutput)
    : clients_(std::move(clients)), ptyOutput_(std::move(ptyOutput)),
      placeByPid_(std::make_shared<QHash<qint32, QString>>()) {}

TerminalScreenReader::~TerminalScreenReader() = default;

std::optional<QString> TerminalScreenReader::ttyName(qint32 pid) {
    if (pid <= 0)
        return std::nullopt;
    const QString tty = ProcessScanner::ttyName(pid);
    if (tty.isEmpty())
        return std::nullopt;
    return tty;
}

QCoro::Task<std::optional<TerminalScreenReader::OutputMark>> TerminalScreenReader::outputMark(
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
    return !screenReadable(target);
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

QCoro::Task<std::optional<QStringList>> TerminalScreenReader::read(Target target) {
    // The tools are the frame's own but the clients the owner only lent.
    TerminalHostDriver::ScreenTools tools{clients_, placeByPid_};
    auto reading = readTerminalScreen(std::move(tools), std::move(target), alive_.watch());
    co_return co_await reading;
}

void TerminalScreenReader::prune(const QSet<qint32>& keeping) {
    for (QHash<qint32, QString>* byPid : {&ttyByPid_, placeByPid_.get()}) {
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
