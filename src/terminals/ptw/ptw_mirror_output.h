#pragma once

#include "runtime/cancel_token.h"
#include "terminals/output_source.h"
#include "terminals/replay_overlap.h"
#include "terminals/source_guard.h"

#include <QString>

#include <functional>
#include <memory>

namespace vantle {

class DescriptorReader;

// The mirror of a ptw-wrapped session's output, for as long as the session
// lives: a failed or lost connection is tried again after a short back-off,
// and the replay of a new connection adds only what the session does not hold.
class PtwMirrorOutput final : public OutputSource {
public:
    // Called on a mirror's reader thread before each read, with the number
    // of the connection (tests pace a reader).
    using Pace = std::function<void(int connection)>;
    // The pace, handed in among the host clients; absent in the application.
    struct Pacing {
        Pace pace;
    };

    PtwMirrorOutput(PTYSession& pty, QString socketPath, Pace pace);
    ~PtwMirrorOutput() override;

    const char* name() const override { return "ptw mirror"; }
    QCoro::Task<void> start() override;
    void stop() override;
    bool countsEveryByte() const override { return mirrorReading(); }

    int ptwFD() const { return ptwFD_; }
    bool mirrorReading() const;
    // Connections the mirror has made so far.
    int mirrorConnections() const { return mirrorConnections_; }

private:
    using Guard = SourceGuard<PtwMirrorOutput>;

    bool attachMirror();
    void mirrorBytes(const QByteArray& bytes);
    void mirrorEnded(int connection);
    static QCoro::Task<void> reconnectMirror(Guard guard, CancelToken token);
    static QCoro::Task<void> settleReplay(Guard guard, CancelToken token);
    Guard guard() const { return Guard(pty_, this); }

    PTYSession& pty_;
    const QString mirrorPath_;
    const Pace pace_;
    int ptwFD_ = -1;
    std::unique_ptr<DescriptorReader> descriptorReader_;
    ReplayOverlap mirrorOverlap_;
    CancelToken mirrorToken_;
    int mirrorConnections_ = 0;
    bool mirrorReconnecting_ = false;
    quint64 mirrorBlocks_ = 0; // blocks received, to tell a quiet connection
};

} // namespace vantle
