#include "terminals/own_pty_output.h"

#include "platform/file_descriptor.h"
#include "platform/pty.h"
#include "terminals/pty_session.h"
#include "terminals/screen_limits.h"
#include "terminals/terminals_log.h"

namespace vantle {

QString OwnPtyOutput::Error::description() const {
    switch (kind) {
    case Kind::openFailed: return QStringLiteral("posix_openpt failed: %1").arg(errorNumber);
    case Kind::setupFailed: return QStringLiteral("grantpt/unlockpt failed: %1").arg(errorNumber);
    case Kind::slaveFailed: return QStringLiteral("slave open failed: %1").arg(errorNumber);
    case Kind::noSlave: return QStringLiteral("ptsname returned nil");
    }
    return {};
}

OwnPtyOutput::~OwnPtyOutput() {
    stop();
}

QCoro::Task<void> OwnPtyOutput::start() {
    if (const auto error = open())
        qCDebug(lcTerminals) << "no pseudo-terminal of our own:" << error->description();
    co_return;
}

std::optional<OwnPtyOutput::Error> OwnPtyOutput::open() {
    Pty::Pair pair = Pty::open();
    using E = Pty::Pair::Error;
    switch (pair.error) {
    case E::none: break;
    case E::openFailed: return Error{Error::Kind::openFailed, pair.errorNumber};
    case E::setupFailed: return Error{Error::Kind::setupFailed, pair.errorNumber};
    case E::slaveFailed: return Error{Error::Kind::slaveFailed, pair.errorNumber};
    case E::noSlave: return Error{Error::Kind::noSlave, 0};
    }
    masterFD_ = pair.masterFD;
    slaveFD_ = pair.slaveFD;
    slavePath_ = pair.slavePath;
    readTask_ = std::make_unique<QSocketNotifier>(masterFD_, QSocketNotifier::Read);
    QObject::connect(readTask_.get(), &QSocketNotifier::activated, &pty_,
                     [this] { readMaster(); });
    return std::nullopt;
}

void OwnPtyOutput::stop() {
    if (readTask_) {
        readTask_->setEnabled(false);
        readTask_.reset();
    }
    FileDescriptor::close(masterFD_);
    FileDescriptor::close(slaveFD_);
}

// One chunk per wake-up, of all the terminal has ready up to a chunk's size:
// a pseudo-terminal hands out a few KiB per read, and a flood in chunks that
// small would cost a message each. The event loop serves other work between.
void OwnPtyOutput::readMaster() {
    if (masterFD_ < 0 || !readTask_)
        return;
    QByteArray buffer(screen_limits::kMostChunkBytes, Qt::Uninitialized);
    qint64 n = FileDescriptor::read(masterFD_, buffer.data(), buffer.size());
    if (n == FileDescriptor::kWouldBlock)
        return;
    while (n > 0 && n < buffer.size()) {
        const qint64 more = FileDescriptor::read(masterFD_, buffer.data() + n, buffer.size() - n);
        if (more <= 0)
            break;
        n += more;
    }
    if (n <= 0) {
        qCDebug(lcTerminals) << "pty read ended:" << (n == 0 ? "closed" : "failed");
        readTask_->setEnabled(false);
        readTask_.reset();
        return;
    }
    buffer.truncate(static_cast<qsizetype>(n));
    pty_.ingest(buffer);
}

QCoro::Task<bool> OwnPtyOutput::send(QByteArray bytes) {
    if (masterFD_ < 0)
        co_return false;
    // The master is non-blocking: what the terminal cannot take now is
    // reported as not delivered instead of stalling everyone.
    const qint64 written =
        FileDescriptor::writeAvailable(masterFD_, bytes.constData(), bytes.size());
    co_return written == bytes.size();
}

QCoro::Task<bool> OwnPtyOutput::resize(int cols, int rows) {
    if (masterFD_ < 0)
        co_return true;
    co_return Pty::setWindowSize(masterFD_, cols, rows);
}

} // namespace vantle
