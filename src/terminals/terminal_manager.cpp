#include "terminals/terminal_manager.h"

#include "discovery/host_traits.h"
#include "terminals/terminal_hosts.h"
#include "terminals/terminals_log.h"

namespace vantle {

TerminalManager::TerminalManager(TerminalTools tools, QObject* parent)
    : QObject(parent), tools_(std::move(tools)) {}

TerminalManager::~TerminalManager() = default;

namespace {
bool wrapped(const std::optional<TerminalHost>& host) {
    return mirrorsScreen(host);
}
} // namespace

QCoro::Task<void> TerminalManager::ensureSession(const AgentSession& session,
                                                 PTYSession::OutputCallback onOutput) {
    // An ended session's terminal is gone: there is nothing left to attach to.
    if (session.state() == SessionState::exited)
        co_return;
    quint64 numberedUpTo = 0;
    if (const auto found = ptySessions_.constFind(session.id()); found != ptySessions_.cend()) {
        // A scan can find an agent before its wrapper's manifest: a PTY session
        // made then reads from somewhere else, or from nothing, for good. Once
        // the wrapper is known, its mirror takes that one's place.
        // One whose search for its pane found tmux too slow to answer looks again.
        if (!(*found)->paneSearchUnanswered() &&
            (!wrapped(session.host()) || wrapped((*found)->host())))
            co_return;
        const std::shared_ptr<PTYSession> old = *found;
        removeSession(session.id());
        numberedUpTo = old->sequence(); // after its stop: nothing is numbered past it
    }
    auto pty = std::make_shared<PTYSession>(session, terminalHost(session.host(), session.kind()),
                                            std::move(onOutput), tools_);
    pty->numberAfter(numberedUpTo);
    ptySessions_.insert(session.id(), pty);
    qCDebug(lcTerminals) << "terminal session made for" << session.id() << "state"
                         << rawValue(session.state()) << "live" << ptySessions_.size();
    // `pty` keeps the session alive while it starts, even if it is removed meanwhile.
    co_await pty->start();
}

quint64 TerminalManager::lastSequence(const QUuid& sessionID) const {
    const PTYSession* pty = session(sessionID);
    return pty ? pty->sequence() : 0;
}

PTYSession* TerminalManager::session(const QUuid& sessionID) const {
    const auto it = ptySessions_.constFind(sessionID);
    return it == ptySessions_.cend() ? nullptr : it->get();
}

void TerminalManager::removeSession(const QUuid& sessionID) {
    const auto it = ptySessions_.find(sessionID);
    if (it == ptySessions_.end())
        return;
    const std::shared_ptr<PTYSession> pty = *it;
    ptySessions_.erase(it);
    pty->stop();
    qCDebug(lcTerminals) << "terminal session removed for" << sessionID << "live"
                         << ptySessions_.size();
}

} // namespace vantle
