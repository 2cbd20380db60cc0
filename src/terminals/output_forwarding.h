#pragma once

#include "terminals/output_sink.h"
#include "terminals/pty_session.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>

namespace vantle {

class TerminalManager;

// A phone's request for a session's recent output; `maxLines` counts chunks.
struct HistoryRequest {
    QUuid sessionID;
    qint64 maxLines = 0;
};

// Answers history requests from a session's scrollback and, from a session's
// first request on, broadcasts its new output live to the local phones (never
// through the relay). Main thread.
class OutputForwarding : public QObject {
    Q_OBJECT
public:
    // The registry's session with this id (first match), or null.
    using SessionLookup = std::function<AgentSession*(const QUuid&)>;
    // The set of sessions whose output goes out live; the core keeps it.
    struct LiveSessions {
        std::function<bool(const QUuid&)> contains;
        std::function<void(const QUuid&)> insert;
    };

    OutputForwarding(TerminalManager& manager, OutputSink& sink, SessionLookup findSession,
                     LiveSessions liveSessions, QObject* parent = nullptr);

    // Replays the last chunks of the session's scrollback to `fromClient`
    // alone, oldest first, after marking the session live: those numbered
    // below where the client's live output begins, and the backfill that
    // never goes out live. An unknown session gets nothing and changes nothing.
    QCoro::Task<void> handleHistoryRequest(HistoryRequest request, QUuid fromClient);

    // Broadcasts a chunk of a live session; drops the others.
    void forwardOutputChunk(const OutputChunk& chunk);

    // The one output callback every caller gives to ensureSession: a chunk
    // made on this object's thread is forwarded at once; one made elsewhere
    // crosses as a call of its own, queued behind the chunks before it.
    // Dropped once this object is gone.
    PTYSession::OutputCallback outputForwarder();

private:
    TerminalManager& manager_;
    OutputSink& sink_;
    SessionLookup findSession_;
    LiveSessions liveSessions_;
};

} // namespace vantle
