#pragma once

#include "state/capture/screen_capture.h"
#include "state/engine_context.h"
#include "state/passes/screen_pass_host.h"

#include <chrono>
#include <optional>

namespace vantle {

// The screen-and-transcript pass's view of the running core: its registry,
// screen reader, terminal manager, native sessions and shared-session records
// through the engine's parts, the headless screens through the capture, and
// the sending and the input chains through the core's host. Every call is a
// no-op once the core is gone.
class EngineScreenPassHost final : public ScreenPassHost {
public:
    // `context` and `capture` must outlive this.
    EngineScreenPassHost(const EngineContext& context, ScreenCapture& capture)
        : context_(context), capture_(capture) {}

    bool available() const override { return context_.alive(); }

    QList<SessionPtr> sessions() const override;
    QString agentKindName(const AgentSession& session) const override;
    QCoro::Task<void> agentKindsCurrent() override { return context_.cmuxAgentsCurrent(); }
    SessionEngineStates& engineStates() override { return context_.states(); }

    void pruneSessionExtras(const QSet<QUuid>& live) override;
    void pruneScreenReader(const QSet<qint32>& livePids) override;

    QCoro::Task<std::optional<QStringList>> readScreen(SessionPtr session) override;
    QCoro::Task<std::optional<QStringList>> readScreenLines(SessionPtr session) override;
    QCoro::Task<void> ensurePTYSession(SessionPtr session) override;
    QCoro::Task<std::optional<QDateTime>> ptyLastOutputAt(QUuid sessionID) override;
    QCoro::Task<std::optional<QDateTime>> nativeLastEventAt(QUuid sessionID) override;

    std::optional<VantleSyncRecord> vantleSyncRecord(const QString& agent,
                                                     const QString& cwd) override;
    QCoro::Task<TranscriptLookup> transcriptLookup(SessionPtr session, QString kindName) override;

    void broadcastAgentState(const WireAgentState& state) override;

private:
    const EngineContext& context_;
    ScreenCapture& capture_;
    std::optional<std::chrono::steady_clock::time_point> passBegan_; // of the pass under way
};

} // namespace vantle
