#include "terminals/terminal_manager.h"

namespace vantle {

TerminalManager::TerminalManager(TerminalTools tools, QObject* parent)
    : QObject(parent), tools_(std::move(tools)) {}

TerminalManager::~TerminalManager() = default;

QCoro::Task<void> TerminalManager::ensureSession(const AgentSession& session,
                                                 PTYSession::OutputCallback onOutput) {
    if (ptySessions_.contains(session.id()))
        co_return;
    auto pty = std::make_shared<PTYSession>(session, std::move(onOutput), tools_);
    ptySessions_.insert(session.id(), pty);
    // `pty` keeps the session alive while it starts, even if it is removed meanwhile.
    co_await pty->start();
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
}

} // namespace vantle
