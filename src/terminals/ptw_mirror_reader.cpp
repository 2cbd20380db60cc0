#include "terminals/ptw_mirror_reader.h"

#include "platform/file_descriptor.h"
#include "platform/unix_socket.h"

#include <QMetaObject>
#include <QThread>

namespace vantle {

PtwMirrorReader::PtwMirrorReader(int fd, QString threadName, QObject* receiver,
                                 std::function<void(const QByteArray&)> deliver,
                                 std::function<void()> ended, Pace pace)
    : fd_(fd) {
    thread_.reset(QThread::create([fd, receiver, deliver = std::move(deliver),
                                   ended = std::move(ended), pace = std::move(pace)] {
        char buffer[kBlockSize];
        for (;;) {
            if (pace)
                pace();
            const qint64 n = FileDescriptor::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                // End of file, an error, or stop(): the owner decides what next.
                if (ended)
                    QMetaObject::invokeMethod(receiver, ended, Qt::QueuedConnection);
                return;
            }
            QByteArray bytes(buffer, static_cast<qsizetype>(n));
            QMetaObject::invokeMethod(
                receiver, [deliver, bytes = std::move(bytes)] { deliver(bytes); },
                Qt::QueuedConnection);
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
