#include "terminals/output_forwarding.h"

#include "terminals/terminal_manager.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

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
    // Every chunk made from here on reaches the client live, after the
    // replay; the ones before, from the replay. So each number reaches it once
    // and in order, whatever is still on its way to the broadcast.
    const quint64 liveFrom =
        sink_.replayStarts(fromClient, sessionID, manager_.lastSequence(sessionID) + 1);
    liveSessions_.insert(sessionID);
    QPointer<OutputForwarding> self(this);
    auto ensuring = manager_.ensureSession(*session, outputForwarder());
    co_await ensuring;
    if (!self)
        co_return;
    PTYSession* pty = manager_.session(sessionID);
    std::vector<OutputChunk> chunks;
    if (pty)
        chunks = pty->scrollback().last(request.maxLines);
    for (const OutputChunk& chunk : chunks) {
        if (chunk.sequence >= liveFrom && !chunk.backfill)
            continue;
        co_await sink_.sendChunk(fromClient, chunk);
        if (!self)
            co_return;
    }
    // Queued behind the live chunks emitted so far, so that those wait too.
    QMetaObject::invokeMethod(
        this,
        [self, fromClient, sessionID] {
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
        // Made on our thread: broadcast at once. A posted call per chunk
        // would cost a wake of the event loop each, and keep the order the
        // same.
        if (QThread::currentThread() == weak->thread()) {
            weak->forwardOutputChunk(chunk);
            return;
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
