// The mirror of a ptw-wrapped session: one reader thread per connection, and
// a connection that fails or is dropped (a full wrapper, a reader that fell
// too far behind) is made again after a short back-off.
#include "terminals/ptw/ptw_mirror_output.h"

#include "platform/file_descriptor.h"
#include "platform/unix_socket.h"
#include "runtime/clock.h"
#include "terminals/descriptor_reader.h"
#include "terminals/pty_session.h"
#include "terminals/terminals_log.h"

namespace vantle {

namespace {
constexpr Duration kFirstBackOff{100};
constexpr Duration kLongestBackOff{2000};
// A replay that stops arriving for this long is complete.
constexpr Duration kReplayQuiet{200};
} // namespace

PtwMirrorOutput::PtwMirrorOutput(PTYSession& pty, QString socketPath, Pace pace)
    : pty_(pty), mirrorPath_(std::move(socketPath)), pace_(std::move(pace)) {}

PtwMirrorOutput::~PtwMirrorOutput() {
    stop();
}

QCoro::Task<void> PtwMirrorOutput::start() {
    if (!attachMirror())
        reconnectMirror(guard(), mirrorToken_);
    co_return;
}

void PtwMirrorOutput::stop() {
    mirrorToken_.cancel();
    if (descriptorReader_) {
        descriptorReader_->stop();
        descriptorReader_.reset();
    }
    FileDescriptor::close(ptwFD_);
}

bool PtwMirrorOutput::mirrorReading() const {
    return descriptorReader_ && descriptorReader_->isReading();
}

bool PtwMirrorOutput::attachMirror() {
    // Only a wrapper of this user's: another's could show its text as ours.
    const UnixSocket::OwnedConnection owned = UnixSocket::connectOwned(mirrorPath_);
    if (owned.fd < 0) {
        qCDebug(lcTerminals) << "ptw socket not reachable"
                             << (owned.error == UnixSocket::OwnedConnection::Error::notOwned
                                     ? "(not this user's):"
                                     : ":")
                             << mirrorPath_;
        return false;
    }
    const int fd = owned.fd;
    ptwFD_ = fd;
    const int connection = ++mirrorConnections_;
    mirrorOverlap_.reconnected();
    const QString name =
        QStringLiteral("ptw-mirror-") + pty_.sessionID().toString(QUuid::WithoutBraces).toUpper();
    DescriptorReader::Pace pace;
    if (pace_)
        pace = [hook = pace_, connection] { hook(connection); };
    // The session receives: the source lives as long as it does.
    descriptorReader_ = std::make_unique<DescriptorReader>(
        fd, name, &pty_, [this](const QByteArray& bytes) { mirrorBytes(bytes); },
        [this, connection] { mirrorEnded(connection); }, std::move(pace));
    if (mirrorOverlap_.joining())
        settleReplay(guard(), mirrorToken_);
    return true;
}

void PtwMirrorOutput::mirrorBytes(const QByteArray& bytes) {
    ++mirrorBlocks_;
    const QByteArray fresh = mirrorOverlap_.feed(bytes);
    if (!fresh.isEmpty())
        pty_.ingest(fresh);
}

void PtwMirrorOutput::mirrorEnded(int connection) {
    if (pty_.stopped() || connection != mirrorConnections_)
        return;
    if (const QByteArray rest = mirrorOverlap_.flush(); !rest.isEmpty())
        pty_.ingest(rest);
    if (descriptorReader_) {
        descriptorReader_->stop(); // already ended: only joins the thread
        descriptorReader_.reset();
    }
    FileDescriptor::close(ptwFD_);
    qCDebug(lcTerminals) << "ptw mirror ended; reconnecting";
    reconnectMirror(guard(), mirrorToken_);
}

QCoro::Task<void> PtwMirrorOutput::reconnectMirror(Guard guard, CancelToken token) {
    {
        auto self = guard.lock();
        if (!self || self->mirrorReconnecting_)
            co_return;
        self->mirrorReconnecting_ = true;
    }
    Duration backOff = kFirstBackOff;
    for (;;) {
        const bool waited = co_await Clock::current().sleep(backOff, token);
        auto self = guard.lock();
        if (!self)
            co_return;
        if (!waited || self.session->stopped()) {
            self->mirrorReconnecting_ = false;
            co_return;
        }
        if (self->attachMirror()) {
            self->mirrorReconnecting_ = false;
            co_return;
        }
        backOff = std::min(backOff * 2, kLongestBackOff);
    }
}

QCoro::Task<void> PtwMirrorOutput::settleReplay(Guard guard, CancelToken token) {
    quint64 seen = 0;
    {
        auto self = guard.lock();
        if (!self)
            co_return;
        seen = self->mirrorBlocks_;
    }
    for (;;) {
        const bool waited = co_await Clock::current().sleep(kReplayQuiet, token);
        auto self = guard.lock();
        if (!self || !waited || self.session->stopped() || !self->mirrorOverlap_.joining())
            co_return;
        // Quiet after the replay began: it is complete. Before it began the
        // wrapper may just be slow to accept us, so keep waiting.
        if (self->mirrorBlocks_ == seen && self->mirrorOverlap_.hasPending()) {
            if (const QByteArray fresh = self->mirrorOverlap_.flush(); !fresh.isEmpty())
                self.session->ingest(fresh);
            co_return;
        }
        seen = self->mirrorBlocks_;
    }
}

} // namespace vantle
