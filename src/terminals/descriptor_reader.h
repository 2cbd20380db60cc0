#pragma once

#include "terminals/screen_limits.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace vantle {

// Reads a stream socket and hands what it reads to `deliver` on the
// thread of `receiver`, in the order read; `ended` follows the last block
// once the connection is over. Made on the receiver's thread.
//
// At rest the receiver's thread reads the socket itself when it is readable
// (its event loop watches all its readers' sockets through one descriptor):
// a line now and then costs no other thread's wake-up. A read that fills a
// good part of a block starts a thread of its own, which reads on while the
// receiver works: it hands over in blocks of a chunk's size at most, all that
// came since the receiver last took, so a busy receiver gets few large blocks
// and the reader never falls behind the writer, but no more than about
// kMostPerHand a posted call. Once the socket has been quiet for kQuietMs the
// thread ends and the receiver's thread reads again. A paced reader (tests)
// reads on its thread only. The receiver must outlive the reader: its owner
// calls stop() (or destroys the reader) first.
class DescriptorReader {
public:
    // What one block handed to the receiver holds at most: a chunk's most.
    static constexpr qsizetype kBlockSize = screen_limits::kMostChunkBytes;
    // One read at most.
    static constexpr int kReadSize = int(screen_limits::kMostChunkBytes);
    // A read on the receiver's thread this large starts the reader thread.
    static constexpr qsizetype kFloodRead = 16 * 1024;
    // Quiet for this long, the reader thread gives the reading back.
    static constexpr int kQuietMs = 1000;
    // Read and not yet taken, past which the reader waits for the receiver.
    static constexpr qsizetype kMostPending = 4 * 1024 * 1024;
    // What one call to the receiver takes at most.
    static constexpr qsizetype kMostPerHand = 256 * 1024;
    // Called on the reader thread before every read (tests make a slow reader).
    using Pace = std::function<void()>;

    DescriptorReader(int fd, QString threadName, QObject* receiver,
                     std::function<void(const QByteArray&)> deliver,
                     std::function<void()> ended = {}, Pace pace = {});
    ~DescriptorReader();
    DescriptorReader(const DescriptorReader&) = delete;
    DescriptorReader& operator=(const DescriptorReader&) = delete;

    // Ends the reading and waits for the thread, if one reads, to end. The
    // descriptor stays open (the owner closes it after this), so no read
    // ever meets a descriptor number that was closed and maybe reused.
    void stop();

    // True until the connection ended or stop() was called.
    bool isReading() const;
    // Whether a thread of its own reads now (a flood, or a paced reader).
    bool threadReading() const;
    QString threadName() const { return threadName_; }

    struct Pending;
    struct Hand;
    class QuietSockets;

private:
    void readHere();
    void startThread();
    void readHereAgain();
    void unwatch();

    int fd_;
    QString threadName_;
    Pace pace_;
    std::shared_ptr<Pending> pending_;
    std::shared_ptr<Hand> hand_;
    std::unique_ptr<QThread> thread_;
    std::shared_ptr<QuietSockets> quiet_; // absent for a paced reader
    bool watched_ = false;                // the receiver's thread reads
    bool stopped_ = false;
};

} // namespace vantle
