// The phone's "kill_session": SIGTERM, and SIGKILL if the process outlives it.
#include "app/agent_core.h"

#include "platform/process_table.h"
#include "protocol/wire_phone_requests.h"

#include <csignal>

namespace vantle {

namespace {

// The kernel's start time is read in whole clock ticks from a boot time in
// whole seconds, so it may come out slightly after the moment discovery saw
// the process.
constexpr qint64 kStartTimeSlackMs = 2000;

// A handle on the session's process, or nothing when the pid no longer
// names the process the session was found with.
std::optional<ProcessHandle> openSessionProcess(const AgentSession& session) {
    auto handle = ProcessHandle::open(session.pid());
    if (!handle)
        return std::nullopt;
    // Read after the handle is open: a pid reused from here on cannot fool it.
    const auto started = ProcessTable::current().startTime(session.pid());
    if (!started)
        return std::nullopt;
    if (started->toMSecsSinceEpoch() > session.startedAt().toMSecsSinceEpoch() + kStartTimeSlackMs)
        return std::nullopt;
    return handle;
}

} // namespace

QCoro::Task<void> AgentCore::handleKillSession(WireEnvelope envelope) {
    const auto request = wireJSONDecoder.decode<WireKillSession>(envelope.payload);
    if (!request)
        co_return;
    const auto session = findSession(request->sessionID, request->stableKey);
    if (!session)
        co_return;
    QPointer<AgentCore> self(this);

    if (session->isNativeAdapter()) {
        auto interrupting = nativeSessions_->interrupt(session->id());
        co_await interrupting;
        auto ending = nativeSessions_->end(session->id());
        co_await ending;
        if (!self)
            co_return;
        session->setIsNativeAdapter(false);
    } else if (session->pid() > 0 && session->state() != SessionState::exited) {
        if (auto handle = openSessionProcess(*session)) {
            handle->signal(SIGTERM);
            killFollowUp(std::make_shared<ProcessHandle>(std::move(*handle)));
        }
    }
    session->setEndedAbnormally(false);
    session->setState(SessionState::exited);
    auto listing = broadcastSessionList();
    co_await listing;
}

QCoro::Task<void> AgentCore::killFollowUp(std::shared_ptr<ProcessHandle> process) {
    auto waiting = Clock::current().sleep(kKillFollowUp);
    if (!co_await waiting)
        co_return;
    if (process->isAlive())
        process->signal(SIGKILL);
}

} // namespace vantle
