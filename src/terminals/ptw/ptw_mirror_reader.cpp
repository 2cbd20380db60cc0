#include "terminals/ptw/ptw_mirror_reader.h"

#include "platform/file_descriptor.h"
#include "platform/unix_socket.h"

#include <QMetaObject>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

namespace vantle {

// What the reader thread has read and the receiver not yet taken.
struct PtwMirrorReader::Pending {
    QMutex mutex;
    QWaitCondition taken;
    QByteArray bytes;
    bool stopping = false;
};

PtwMirrorReader::PtwMirrorReader(int fd, QString threadName, QObject* receiver,
                                 std::function<void(const QByteArray&)> deliver,
                                 std::function<void()> ended, Pace pace)
    : fd_(fd), pending_(std::make_shared<Pending>()) {
    thread_.reset(QThread::create([fd, receiver, pending = pending_, deliver = std::move(deliver),
                                   ended = std::move(ended), pace = std::move(pace)] {
        // Whatever came since the receiver last took: one call, however
        // many reads it was, so a busy receiver gets few large blocks.
        const auto hand = [receiver, pending, deliver] {
            QByteArray bytes;
            {
                QMutexLocker lock(&pending->mutex);
                bytes = std::exchange(pending->bytes, {});
                pending->taken.wakeAll();
            }
            if (!bytes.isEmpty())
                deliver(bytes);
        };
        QByteArray buffer(kBlockSize, Qt::Uninitialized);
        for (;;) {
            if (pace)
                pace();
            const qint64 n = FileDescriptor::read(fd, buffer.data(), buffer.size());
            if (n <= 0) {
                // End of file, an error, or stop(): the owner decides what next.
                QMetaObject::invokeMethod(receiver, hand, Qt::QueuedConnection);
                if (ended)
                    QMetaObject::invokeMethod(receiver, ended, Qt::QueuedConnection);
                return;
            }
            bool post = false;
            {
                QMutexLocker lock(&pending->mutex);
                // A receiver far behind: wait for it rather than hold more.
                while (pending->bytes.size() >= kMostPending && !pending->stopping)
                    pending->taken.wait(&pending->mutex);
                post = pending->bytes.isEmpty();
                pending->bytes.append(buffer.constData(), static_cast<qsizetype>(n));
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
