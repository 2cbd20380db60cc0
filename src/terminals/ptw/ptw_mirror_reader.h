#pragma once

#include "terminals/output_chunk.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace vantle {

// The thread that reads a ptw session socket. What it reads is handed to
// `deliver` on the thread of `receiver`, in the order read (one queue of
// posted calls to one object keeps their order), in blocks of a chunk's size
// at most: all that came since the receiver last took, so a busy receiver
// gets few large blocks and the reader never falls behind the wrapper, but
// no more than about kMostPerHand a posted call;
// `ended` follows the last block once the connection is over. The receiver must outlive the reader:
// its owner calls stop() (or destroys the reader) first.
class PtwMirrorReader {
public:
    // What one block handed to the receiver holds at most: a chunk's most.
    static constexpr qsizetype kBlockSize = OutputChunk::kMostBytes;
    // One read at most.
    static constexpr int kReadSize = int(OutputChunk::kMostBytes);
    // Read and not yet taken, past which the reader waits for the receiver.
    static constexpr qsizetype kMostPending = 4 * 1024 * 1024;
    // What one call to the receiver takes at most.
    static constexpr qsizetype kMostPerHand = 256 * 1024;
    // Called on the reader thread before every read (tests make a slow reader).
    using Pace = std::function<void()>;

    PtwMirrorReader(int fd, QString threadName, QObject* receiver,
                    std::function<void(const QByteArray&)> deliver,
                    std::function<void()> ended = {}, Pace pace = {});
    ~PtwMirrorReader();
    PtwMirrorReader(const PtwMirrorReader&) = delete;
    PtwMirrorReader& operator=(const PtwMirrorReader&) = delete;

    // Wakes a waiting read and waits for the thread to end. The descriptor
    // stays open (the owner closes it after this), so the thread never reads
    // a descriptor number that was closed and maybe reused.
    void stop();

    bool isReading() const;
    QString threadName() const;

    struct Pending;

private:
    int fd_;
    std::shared_ptr<Pending> pending_;
    std::unique_ptr<QThread> thread_;
};

} // namespace vantle
