#pragma once

#include "terminals/output_chunk.h"

#include <QCoro/QCoroTask>
#include <QUuid>

namespace vantle {

// Where output chunks leave for the phones. The core implements it with its
// "output_chunk" envelopes, sealing and transports.
class OutputSink {
public:
    virtual ~OutputSink() = default;

    // Sends one chunk to one client; done once it is handed on.
    virtual QCoro::Task<void> sendChunk(QUuid toClient, OutputChunk chunk) = 0;
    // Sends one chunk to every authenticated client, leaving out the relay's
    // client when `skipRelay` is set.
    virtual void broadcastChunk(OutputChunk chunk, bool skipRelay) = 0;
    // A replay of a session's history to one client begins and ends: live
    // output of that session to that client keeps behind it meanwhile.
    // `liveFrom` is the number of the first chunk not yet made; the answer is
    // the number from which the client gets the session's chunks live (the
    // first it got live, when it had the session live before it asked), so
    // the replay gives it those below.
    virtual quint64 replayStarts(QUuid toClient, QUuid sessionID, quint64 liveFrom) {
        Q_UNUSED(toClient);
        Q_UNUSED(sessionID);
        return liveFrom;
    }
    virtual void replayEnds(QUuid toClient, QUuid sessionID) {
        Q_UNUSED(toClient);
        Q_UNUSED(sessionID);
    }
};

} // namespace vantle
