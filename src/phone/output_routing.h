#pragma once

#include "phone/phone_host.h"
#include "phone/sealed_delivery.h"
#include "phone/waiting_output.h"
#include "protocol/wire_frames.h"
#include "terminals/output_chunk.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <optional>

namespace vantle {

class LocalWebSocketServer;

// Which terminal output each phone gets, live or by a replay, and when: the
// outbox's output half. Chunks leave through the same sealed delivery as the
// outbox's messages.
class OutputRouting {
public:
    // Live output to a phone on the local network waits here (WaitingOutput)
    // while the phone's connection holds more than this after the kernel took
    // what it would: the phone truly reads more slowly than the output comes.
    // So output faster than a phone reads never closes a phone that proved its
    // key, and the newest goes out as soon as it catches up. One not yet
    // proven is closed once it fell a whole bound behind.
    static constexpr qint64 kBehindBytes = 128 * 1024;

    OutputRouting(ClientFields clients, LocalWebSocketServer& local, SealedDelivery& delivery);

    QCoro::Task<void> sendChunk(QUuid toClient, OutputChunk chunk);
    void broadcastChunk(OutputChunk chunk, bool skipRelay);
    // Once a session is live every phone on the local network gets its
    // output; a phone's replay gives it what it has not got yet, the chunks
    // below the first it got live (placed by their numbers), and while it
    // runs the session's live output to it waits behind it. The relay's
    // phones get none live: every replay gives all it holds.
    quint64 replayStarts(QUuid toClient, QUuid sessionID, quint64 liveFrom);
    void replayEnds(QUuid toClient, QUuid sessionID);
    // Hands the connection what waits for it while it keeps up.
    void sendWaitingOutput(const QUuid& clientID);
    // The phone's local connection ended: its waiting output goes.
    void forgetClient(const QUuid& clientID);
    // What each phone got of the session's output is forgotten.
    void forgetSession(const QUuid& sessionID);
    // Output bytes waiting for the phone's connection.
    qsizetype waitingOutputBytes(const QUuid& clientID) const;
    // Each phone's record of each session's output it gets, over all phones.
    qsizetype liveRouteCount() const;

private:
    // The chunk's envelope, coded into the buffers kept for output; the copy
    // handed out shares them only while it is being sent.
    std::optional<QByteArray> encodeChunk(const OutputChunk& chunk);
    void holdOutput(const OutputChunk& chunk, const QUuid& clientID);
    // Whether the phone's connection takes more now: it holds no more than
    // kBehindBytes once the kernel took what it would.
    bool keepsUp(const QUuid& clientID);
    // Notes a live chunk handed to (or held for) a phone.
    void noteLive(const QUuid& clientID, const OutputChunk& chunk);
    // Notes the number of a chunk handed to a phone live, or by a replay.
    void noteHanded(const QUuid& clientID, const OutputChunk& chunk);
    void noteReplayed(const QUuid& clientID, const OutputChunk& chunk);

    // What each local phone gets of a session's output, and got so far.
    struct LiveRoute {
        bool midLine = false; // what went last ended inside a line
        int replays = 0;      // replays of the session to the phone running now
        quint64 liveFrom = 0; // the first number it gets live; 0 before any
        // The numbers it has, one unbroken run: live ones, and what finished
        // replays gave below them.
        quint64 haveLow = 0;
        quint64 haveHigh = 0;
        // What the replays running now gave, joined to the run when they end.
        quint64 replayLow = 0;
        quint64 replayHigh = 0;
        bool has(quint64 number) const {
            return haveHigh != 0 && number >= haveLow && number <= haveHigh;
        }
    };
    // The phone's route for the session, if it has one.
    LiveRoute* liveRouteOf(const QUuid& clientID, const QUuid& sessionID);

    ClientFields clients_;
    LocalWebSocketServer& local_;
    SealedDelivery& delivery_;
    QHash<QUuid, WaitingOutput> waitingOutput_;
    QHash<QUuid, QHash<QUuid, LiveRoute>> liveRoutes_;
    // Phones whose waiting output is being handed on: a flush inside that
    // reports bytes written, which must not start the same loop again.
    QSet<QUuid> sendingWaiting_;
    // Kept across messages: a live chunk is tens of KiB coded several layers
    // deep, and fresh buffers would cost fresh pages for each one.
    WireEnvelopeBuffers chunkFrame_;
};

} // namespace vantle
