#include "terminals/ptw/ptw_mirror_reader.h"

#include "platform/file_descriptor.h"
#include "platform/unix_socket.h"

#include <QMetaObject>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <vector>

namespace vantle {

// What the reader thread has read and the receiver not yet taken.
struct PtwMirrorReader::Pending {
    QMutex mutex;
    QWaitCondition taken;
    // Read and not taken, in blocks of a chunk's size at most: the reader
    // joins small reads, so the receiver takes blocks whole, without copies.
    std::deque<QByteArray> blocks;
    qsizetype bytes = 0;
    bool stopping = false;
    bool finished = false; // the reader read its last
    bool ended = false;    // the receiver was told (its thread only)
};

namespace {

// Hands the receiver what waits, on its thread: kMostPerHand at most per
// call, the rest in a call of its own, so that other work of that thread
// gets its turn between; once the reader finished and all was taken, `ended`.
struct Hand {
    QObject* receiver;
    std::shared_ptr<PtwMirrorReader::Pending> pending;
    std::function<void(const QByteArray&)> deliver;
    std::function<void()> ended;

    void operator()() const {
        std::vector<QByteArray> taken;
        bool more = false;
        bool finished = false;
        {
            QMutexLocker lock(&pending->mutex);
            for (qsizetype size = 0;
                 !pending->blocks.empty() && size < PtwMirrorReader::kMostPerHand;) {
                size += pending->blocks.front().size();
                pending->bytes -= pending->blocks.front().size();
                taken.push_back(std::move(pending->blocks.front()));
                pending->blocks.pop_front();
            }
            more = !pending->blocks.empty();
            finished = pending->finished;
            pending->taken.wakeAll();
        }
        for (QByteArray& block : taken) {
            // A block the reader had room left in would keep that room in
            // the scrollback.
            block.squeeze();
            deliver(block);
        }
        if (more) {
            QMetaObject::invokeMethod(receiver, *this, Qt::QueuedConnection);
        } else if (finished && !pending->ended) {
            pending->ended = true;
            if (ended)
                ended();
        }
    }
};

} // namespace

PtwMirrorReader::PtwMirrorReader(int fd, QString threadName, QObject* receiver,
                                 std::function<void(const QByteArray&)> deliver,
                                 std::function<void()> ended, Pace pace)
    : fd_(fd), pending_(std::make_shared<Pending>()) {
    const Hand hand{receiver, pending_, std::move(deliver), std::move(ended)};
    thread_.reset(QThread::create([fd, receiver, pending = pending_, hand, pace = std::move(pace)] {
        QByteArray buffer(kReadSize, Qt::Uninitialized);
        for (;;) {
            if (pace)
                pace();
            const qint64 n = FileDescriptor::read(fd, buffer.data(), buffer.size());
            if (n <= 0) {
                // End of file, an error, or stop(): the owner decides what next,
                // once it took what was read.
                {
                    QMutexLocker lock(&pending->mutex);
                    pending->finished = true;
                }
                QMetaObject::invokeMethod(receiver, hand, Qt::QueuedConnection);
                return;
            }
            bool post = false;
            {
                QMutexLocker lock(&pending->mutex);
                // A receiver far behind: wait for it rather than hold more.
                while (pending->bytes >= kMostPending && !pending->stopping)
                    pending->taken.wait(&pending->mutex);
                post = pending->blocks.empty();
                pending->bytes += n;
                for (qsizetype at = 0; at < n;) {
                    if (pending->blocks.empty() || pending->blocks.back().size() == kBlockSize) {
                        pending->blocks.emplace_back();
                        pending->blocks.back().reserve(kBlockSize);
                    }
                    QByteArray& last = pending->blocks.back();
                    const qsizetype part = std::min<qsizetype>(n - at, kBlockSize - last.size());
                    last.append(buffer.constData() + at, part);
                    at += part;
                }
            }
            if (post)
                QMetaObject::invokeMethod(receiver, hand, Qt::QueuedConnection);
        }
    }));
    thread_->setObjectName(threadName);
    thread_->start();
}

PtwMirrorReader::~PtwMirrorReader() {
    stop();
}

void PtwMirrorReader::stop() {
    if (!thread_)
        return;
    {
        QMutexLocker lock(&pending_->mutex);
        pending_->stopping = true;
        pending_->taken.wakeAll();
    }
    UnixSocket::shutdownBoth(fd_);
    thread_->wait();
}

bool PtwMirrorReader::isReading() const {
    return thread_ && thread_->isRunning();
}

QString PtwMirrorReader::threadName() const {
    return thread_ ? thread_->objectName() : QString();
}

} // namespace vantle
