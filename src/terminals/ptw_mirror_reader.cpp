#include "terminals/ptw_mirror_reader.h"

#include "platform/file_descriptor.h"
#include "platform/unix_socket.h"

#include <QMetaObject>
#include <QThread>

namespace vantle {

PtwMirrorReader::PtwMirrorReader(int fd, QString threadName, QObject* receiver,
                                 std::function<void(const QByteArray&)> deliver)
    : fd_(fd) {
    thread_.reset(QThread::create([fd, receiver, deliver = std::move(deliver)] {
        char buffer[kBlockSize];
        for (;;) {
            const qint64 n = FileDescriptor::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return; // end of file, an error, or stop(): no retry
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
