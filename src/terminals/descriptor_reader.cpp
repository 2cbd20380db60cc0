#include "terminals/descriptor_reader.h"

#include "platform/file_descriptor.h"
#include "platform/ready_descriptors.h"
#include "platform/unix_socket.h"

#include <QMetaObject>
#include <QMutex>
#include <QSocketNotifier>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <unordered_map>
#include <vector>

namespace vantle {

// The quiet sockets of one thread's readers, watched through one descriptor:
// the thread's event loop polls one for all of them.
class DescriptorReader::QuietSockets {
public:
    // The thread's watcher, made when its first reader needs it.
    static std::shared_ptr<QuietSockets> ofThisThread() {
        thread_local std::weak_ptr<QuietSockets> current;
        auto watcher = current.lock();
        if (!watcher) {
            watcher = std::make_shared<QuietSockets>();
            current = watcher;
        }
        return watcher;
    }

    QuietSockets() {
        if (set_.descriptor() < 0)
            return;
        notifier_ = new QSocketNotifier(set_.descriptor(), QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                         [this] { readReady(); });
    }
    ~QuietSockets() {
        // Maybe within its own signal: the last reader ended as it took.
        // Off first, or the loop would poll the set's closed descriptor.
        if (notifier_) {
            notifier_->setEnabled(false);
            notifier_->deleteLater();
        }
    }
    QuietSockets(const QuietSockets&) = delete;
    QuietSockets& operator=(const QuietSockets&) = delete;

    bool watch(int fd, DescriptorReader* reader) {
        if (!notifier_ || !set_.add(fd))
            return false;
        readers_[fd] = reader;
        return true;
    }
    void forget(int fd) {
        if (readers_.erase(fd) > 0)
            set_.remove(fd);
    }
    // One read's room, shared: the readers of a thread read one at a time.
    char* buffer() {
        if (buffer_.isEmpty())
            buffer_.resize(kReadSize);
        return buffer_.data();
    }

private:
    void readReady() {
        // A reader may end the last reader, and this with it, as it takes.
        const std::weak_ptr<QuietSockets> alive = ofThisThread();
        for (const int fd : set_.ready()) {
            if (alive.expired())
                return;
            // Looked up afresh: one read may have ended another reader.
            if (const auto found = readers_.find(fd); found != readers_.end())
                found->second->readHere();
        }
    }

    ReadyDescriptors set_;
    QSocketNotifier* notifier_ = nullptr;
    std::unordered_map<int, DescriptorReader*> readers_;
    QByteArray buffer_;
};

// What the reader thread has read and the receiver not yet taken.
struct DescriptorReader::Pending {
    QMutex mutex;
    QWaitCondition taken;
    // Read and not taken, in blocks of a chunk's size at most: the reader
    // joins small reads, so the receiver takes blocks whole, without copies.
    std::deque<QByteArray> blocks;
    qsizetype bytes = 0;
    bool stopping = false;
    bool finished = false;    // the last read was made
    bool handingBack = false; // the thread ended on a quiet socket
    // The receiver's thread only, never under the mutex:
    bool ended = false;                // the receiver was told
    DescriptorReader* owner = nullptr; // until stop()
};

// Hands the receiver what waits, on its thread: kMostPerHand at most per
// call, the rest in a call of its own, so that other work of that thread
// gets its turn between; once the reader finished and all was taken, `ended`.
struct DescriptorReader::Hand {
    QObject* receiver;
    std::shared_ptr<Pending> pending;
    std::function<void(const QByteArray&)> deliver;
    std::function<void()> ended;

    static void post(const std::shared_ptr<Hand>& hand) {
        QMetaObject::invokeMethod(
            hand->receiver, [hand] { (*hand)(); }, Qt::QueuedConnection);
    }

    void operator()() const {
        std::vector<QByteArray> taken;
        bool more = false;
        bool finished = false;
        bool handingBack = false;
        {
            QMutexLocker lock(&pending->mutex);
            for (qsizetype size = 0;
                 !pending->blocks.empty() && size < DescriptorReader::kMostPerHand;) {
                size += pending->blocks.front().size();
                pending->bytes -= pending->blocks.front().size();
                taken.push_back(std::move(pending->blocks.front()));
                pending->blocks.pop_front();
            }
            more = !pending->blocks.empty();
            finished = pending->finished;
            handingBack = !more && pending->handingBack;
            if (handingBack)
                pending->handingBack = false;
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
        } else if (handingBack && pending->owner) {
            pending->owner->readHereAgain();
        }
    }
};

DescriptorReader::DescriptorReader(int fd, QString threadName, QObject* receiver,
                                   std::function<void(const QByteArray&)> deliver,
                                   std::function<void()> ended, Pace pace)
    : fd_(fd), threadName_(std::move(threadName)), pace_(std::move(pace)),
      pending_(std::make_shared<Pending>()),
      hand_(
          std::make_shared<Hand>(Hand{receiver, pending_, std::move(deliver), std::move(ended)})) {
    pending_->owner = this;
    if (pace_) {
        startThread();
        return;
    }
    quiet_ = QuietSockets::ofThisThread();
    watched_ = quiet_->watch(fd_, this);
    if (!watched_)
        startThread();
}

DescriptorReader::~DescriptorReader() {
    stop();
}

void DescriptorReader::readHere() {
    char* const buffer = quiet_->buffer();
    // Without waiting: the socket is blocking, for the thread's reads.
    const qint64 n = UnixSocket::readWaiting(fd_, buffer, kReadSize);
    if (n == FileDescriptor::kWouldBlock)
        return;
    if (n <= 0) {
        // The end, or an error: the owner decides what next, told in turn.
        unwatch();
        {
            QMutexLocker lock(&pending_->mutex);
            pending_->finished = true;
        }
        Hand::post(hand_);
        return;
    }
    const bool flood = n >= kFloodRead;
    if (flood)
        unwatch();
    // The receiver may stop us while it takes this.
    const std::shared_ptr<Pending> pending = pending_;
    hand_->deliver(QByteArray(buffer, n));
    if (flood && !pending->stopping)
        startThread();
}

void DescriptorReader::startThread() {
    thread_.reset(QThread::create([fd = fd_, pending = pending_, hand = hand_, pace = pace_] {
        QByteArray buffer(kReadSize, Qt::Uninitialized);
        for (;;) {
            if (pace) {
                pace();
            } else if (!FileDescriptor::waitReadable(fd, kQuietMs)) {
                // Quiet again: the receiver's thread reads from here on,
                // once it took what waits.
                QMutexLocker lock(&pending->mutex);
                if (!pending->stopping) {
                    pending->handingBack = true;
                    lock.unlock();
                    Hand::post(hand);
                }
                return;
            }
            const qint64 n = FileDescriptor::read(fd, buffer.data(), buffer.size());
            if (n <= 0) {
                {
                    QMutexLocker lock(&pending->mutex);
                    pending->finished = true;
                }
                Hand::post(hand);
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
                Hand::post(hand);
        }
    }));
    thread_->setObjectName(threadName_);
    thread_->start();
}

void DescriptorReader::readHereAgain() {
    if (stopped_ || !quiet_)
        return;
    if (thread_) {
        thread_->wait(); // it ended right after it handed back
        thread_.reset();
    }
    watched_ = quiet_->watch(fd_, this);
    if (!watched_)
        startThread();
}

void DescriptorReader::unwatch() {
    if (watched_)
        quiet_->forget(fd_);
    watched_ = false;
}

void DescriptorReader::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    pending_->owner = nullptr;
    {
        QMutexLocker lock(&pending_->mutex);
        pending_->stopping = true;
        pending_->taken.wakeAll();
    }
    unwatch(); // before the owner closes the descriptor
    quiet_.reset();
    UnixSocket::shutdownBoth(fd_);
    if (thread_)
        thread_->wait();
}

bool DescriptorReader::isReading() const {
    QMutexLocker lock(&pending_->mutex);
    return !pending_->finished && !pending_->stopping;
}

bool DescriptorReader::threadReading() const {
    return thread_ && thread_->isRunning();
}

} // namespace vantle
