// The phone's "kill_session": SIGTERM, and SIGKILL if the process outlives it.
#include "phone/session_commands.h"

#include "discovery/session_registry.h"
#include "phone/find_session.h"
#include "phone/payload.h"
#include "phone/phone_log.h"
#include "phone/phone_snapshot.h"
#include "platform/process_signal.h"
#include "platform/process_table.h"
#include "protocol/wire_coders.h"
#include "protocol/wire_phone_requests.h"
#include "terminals/native_sessions_manager.h"

#include <QPointer>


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

QCoro::Task<void> SessionCommands::handleKillSession(WireEnvelope envelope) {
    const auto command = openSessionCommand<WireKillSession>(envelope, parts_.registry, this);
    if (!command)
        co_return;
    const auto& session = command->session;

    if (session->isNativeAdapter()) {
        auto interrupting = parts_.nativeSessions.interrupt(session->id());
        co_await interrupting;
        if (!command->ownerLives())
            co_return;
        auto ending = parts_.nativeSessions.end(session->id());
        co_await ending;
        if (!command->holds())
            co_return;
        session->setIsNativeAdapter(false);
    } else if (session->pid() > 0 && session->state() != SessionState::exited) {
        if (auto handle = openSessionProcess(*session)) {
            handle->terminate();
            killFollowUp(std::make_shared<ProcessHandle>(std::move(*handle)));
        }
    }
    session->setEndedAbnormally(false);
    session->setState(SessionState::exited);
    snapshot_.broadcastSessionList();
}

QCoro::Task<void> SessionCommands::killFollowUp(std::shared_ptr<ProcessHandle> process) {
    auto waiting = Clock::current().sleep(kKillFollowUp);
    if (!co_await waiting)
        co_return;
    if (process->isAlive())
        process->kill();
}

} // namespace vantle
