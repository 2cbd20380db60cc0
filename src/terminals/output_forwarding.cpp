#include "terminals/output_forwarding.h"

#include "terminals/terminal_manager.h"

#include <QMetaObject>
#include <QPointer>

namespace vantle {

OutputForwarding::OutputForwarding(TerminalManager& manager, OutputSink& sink,
                                   SessionLookup findSession, LiveSessions liveSessions,
                                   QObject* parent)
    : QObject(parent), manager_(manager), sink_(sink), findSession_(std::move(findSession)),
      liveSessions_(std::move(liveSessions)) {}

QCoro::Task<void> OutputForwarding::handleHistoryRequest(HistoryRequest request, QUuid fromClient) {
    AgentSession* session = findSession_ ? findSession_(request.sessionID) : nullptr;
    if (!session)
        co_return;
    const QUuid sessionID = session->id();
    // Live output that comes while the replay runs follows it.
    sink_.replayStarts(fromClient, sessionID);
    // Live before the scrollback is read: nothing emitted in between is missed.
    liveSessions_.insert(sessionID);
    const SentLive sentLive = std::make_shared<QSet<quint64>>();
    replaying_.insert(sessionID, sentLive);
    QPointer<OutputForwarding> self(this);
    auto ensuring = manager_.ensureSession(*session, outputForwarder());
    co_await ensuring;
    if (!self)
        co_return;
    PTYSession* pty = manager_.session(sessionID);
    std::vector<OutputChunk> chunks;
    if (pty)
        chunks = pty->scrollback().last(request.maxLines);
    // Chunks emitted from here on are broadcast live, after those of the snapshot.
    replaying_.remove(sessionID, sentLive);
    for (const OutputChunk& chunk : chunks) {
        if (sentLive->contains(chunk.sequence))
            continue;
        co_await sink_.sendChunk(fromClient, chunk);
        if (!self)
            co_return;
    }
    // Queued behind the live chunks emitted so far, so that those wait too.
    QMetaObject::invokeMethod(
        this, [self, fromClient, sessionID] {
            if (self)
                self->sink_.replayEnds(fromClient, sessionID);
        },
        Qt::QueuedConnection);
}

void OutputForwarding::forwardOutputChunk(const OutputChunk& chunk) {
    if (!liveSessions_.contains(chunk.sessionID))
        return;
    sink_.broadcastChunk(chunk, true);
}

PTYSession::OutputCallback OutputForwarding::outputForwarder() {
    QPointer<OutputForwarding> weak(this);
    return [weak](const OutputChunk& chunk) {
        if (!weak)
            return;
        // Decided now, in emitting order: the broadcast itself is queued.
        if (weak->liveSessions_.contains(chunk.sessionID)) {
            const auto replays = weak->replaying_.values(chunk.sessionID);
            for (const SentLive& sent : replays)
                sent->insert(chunk.sequence);
        }
        QMetaObject::invokeMethod(
            weak.data(),
            [weak, chunk] {
                if (weak)
                    weak->forwardOutputChunk(chunk);
            },
            Qt::QueuedConnection);
    };
}

} // namespace vantle
