#pragma once

// A phone that reads its TCP socket raw on a thread of its own and takes the
// WebSocket frames apart there (server frames are unmasked), so that reading
// never makes the phone the slow end of a run. Its protocol work (keys,
// sealing, opening) is TestPhone's; this only carries the frames.

#include "support/agent_pairing.h"
#include "support/raw_websocket_client.h"
#include "support/test_phone.h"

#include <QByteArray>
#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vantle {

// A TCP connection from the loopback address `from` to the WebSocket server
// on 127.0.0.1:`port`, upgraded: its descriptor, or -1. What came after the
// server's answer goes to `rest`.
inline int openWebSocket(quint16 port, quint32 from, QByteArray* rest = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QByteArray upgrade =
        QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0 ||
        ::write(fd, upgrade.constData(), size_t(upgrade.size())) != upgrade.size()) {
        ::close(fd);
        return -1;
    }
    QByteArray answer;
    char buffer[4096];
    qsizetype end = -1;
    while ((end = answer.indexOf("\r\n\r\n")) < 0) {
        pollfd wait{fd, POLLIN, 0};
        const ssize_t got = ::poll(&wait, 1, 5000) > 0 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (got <= 0) {
            ::close(fd);
            return -1;
        }
        answer.append(buffer, got);
    }
    if (!answer.startsWith("HTTP/1.1 101")) {
        ::close(fd);
        return -1;
    }
    if (rest)
        *rest = answer.mid(end + 4);
    return fd;
}

class RawPhone {
public:
    // Messages as they came off the socket, with the time (ns of `clock`'s
    // start) the read that completed the last of them ended.
    struct Batch {
        std::vector<QByteArray> messages;
        qint64 arrivedNs = 0;
    };

    explicit RawPhone(test::TestPhone& keys) : keys_(keys) {}
    ~RawPhone() { close(); }
    RawPhone(const RawPhone&) = delete;
    RawPhone& operator=(const RawPhone&) = delete;

    bool connectTo(quint16 port) {
        fd_ = openWebSocket(port, INADDR_LOOPBACK, &in_);
        if (fd_ < 0)
            return false;
        clock_ = std::chrono::steady_clock::now();
        reader_ = std::thread([this] { read(); });
        return true;
    }

    void close() {
        stop_ = true;
        {
            const std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool isConnected() const { return !closed_; }

    // Sends as TestPhone::send does: sealed once the keys hold a session key.
    void send(const QString& type, const QJsonObject& payload) {
        const QByteArray inner = test::TestPhone::envelopeFor(
            type, QJsonDocument(payload).toJson(QJsonDocument::Compact));
        sendFrame(0x1, keys_.sessionKey().isEmpty()
                           ? inner
                           : test::TestPhone::sealedEnvelope(keys_.sessionKey(), inner));
    }

    // Handshake, key exchange and "pairing_offer", as TestPhone::pair does.
    bool pair(const QString& code) {
        send("handshake", keys_.handshakePayload(code));
        const auto exchange = waitFor("key_exchange");
        if (!exchange || !keys_.acceptKeyExchange(*exchange, code))
            return false;
        const auto offer = waitFor("pairing_offer");
        return offer && offer->sealed;
    }

    // The next message, opened; nullopt when none came within `limit`.
    std::optional<test::PhoneMessage> next(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return !batches_.empty() || closed_; }) ||
            batches_.empty())
            return std::nullopt;
        Batch& front = batches_.front();
        const QByteArray frame = front.messages.front();
        front.messages.erase(front.messages.begin());
        held_ -= frame.size();
        if (front.messages.empty())
            batches_.pop_front();
        changed_.notify_all();
        lock.unlock();
        return keys_.parse(frame);
    }

    std::optional<test::PhoneMessage> waitFor(const QString& type) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline)
            if (auto message = next(std::chrono::milliseconds(100));
                message && message->type == type)
                return message;
        return std::nullopt;
    }

    // Every batch received and not yet taken, waiting up to `limit` for one;
    // empty when none came (or the connection is gone).
    std::deque<Batch> takeBatches(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return !batches_.empty() || closed_ || stop_; });
        held_ = 0;
        changed_.notify_all();
        return std::exchange(batches_, {});
    }

    // The reader thread's CPU seconds and the time it waited for room, in
    // seconds, since the last call; and the nanoseconds (of the clock the
    // reader started) of the last byte read.
    double readerCpuSeconds() const { return double(readerCpuNs_.load()) / 1e9; }
    double heldUpSeconds() const { return double(heldUpNs_.load()) / 1e9; }
    qint64 nsSinceStart() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now() - clock_)
            .count();
    }

private:
    bool writeAll(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t wrote =
                ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (wrote <= 0)
                return false;
            sent += wrote;
        }
        return true;
    }

    void sendFrame(unsigned char opcode, const QByteArray& payload) {
        const QByteArray frame = test::RawWebSocketClient::frame(payload, opcode);
        const std::lock_guard lock(writeMutex_);
        writeAll(frame);
    }

    // Takes whole frames off in_; gives false on a close or a broken frame.
    bool takeFrames(std::vector<QByteArray>& done) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(in_.constData());
        qsizetype at = 0;
        for (;;) {
            if (in_.size() - at < 2)
                break;
            const unsigned char opcode = bytes[at] & 0x0f;
            const bool fin = bytes[at] & 0x80;
            quint64 size = bytes[at + 1] & 0x7f;
            qsizetype head = 2;
            if (size == 126) {
                if (in_.size() - at < 4)
                    break;
                size = quint64(bytes[at + 2]) << 8 | bytes[at + 3];
                head = 4;
            } else if (size == 127) {
                if (in_.size() - at < 10)
                    break;
                size = 0;
                for (int i = 0; i < 8; ++i)
                    size = size << 8 | bytes[at + 2 + i];
                head = 10;
            }
            if (bytes[at + 1] & 0x80 || size > (1u << 30))
                return false; // a server never masks
            if (quint64(in_.size() - at - head) < size)
                break;
            const char* payload = in_.constData() + at + head;
            at += head + qsizetype(size);
            switch (opcode) {
            case 0x0:
            case 0x1:
            case 0x2:
                message_.append(payload, qsizetype(size));
                if (fin)
                    done.push_back(std::exchange(message_, {}));
                break;
            case 0x8: return false;
            case 0x9: sendFrame(0xA, QByteArray(payload, qsizetype(size))); break;
            default: break;
            }
        }
        in_.remove(0, at);
        return true;
    }

    void read() {
        constexpr qsizetype kChunk = 1 << 20;
        // Held unread past this, the phone stops reading: its memory is bounded.
        constexpr qint64 kMostHeld = 1LL << 30;
        std::vector<QByteArray> done;
        bool open = takeFrames(done);
        while (open && !stop_) {
            if (!done.empty()) {
                const std::lock_guard lock(mutex_);
                for (const QByteArray& message : done)
                    held_ += message.size();
                batches_.push_back({std::move(done), nsSinceStart()});
                done = {};
                changed_.notify_all();
            }
            {
                std::unique_lock lock(mutex_);
                if (held_ > kMostHeld) {
                    const auto from = std::chrono::steady_clock::now();
                    changed_.wait(lock, [this] { return held_ <= kMostHeld || stop_; });
                    heldUpNs_ += (std::chrono::steady_clock::now() - from).count();
                }
            }
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0)
                continue;
            const qsizetype had = in_.size();
            in_.resize(had + kChunk);
            const ssize_t got = ::read(fd_, in_.data() + had, size_t(kChunk));
            in_.resize(had + std::max<qsizetype>(0, got));
            if (got <= 0)
                break;
            open = takeFrames(done);
            timespec cpu{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            readerCpuNs_ = qint64(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
        }
        const std::lock_guard lock(mutex_);
        if (!done.empty())
            batches_.push_back({std::move(done), nsSinceStart()});
        closed_ = true;
        changed_.notify_all();
    }

    test::TestPhone& keys_;
    int fd_ = -1;
    QByteArray in_;
    QByteArray message_;
    std::chrono::steady_clock::time_point clock_;
    std::thread reader_;
    std::mutex writeMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> batches_;
    qint64 held_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::atomic<qint64> readerCpuNs_{0};
    std::atomic<qint64> heldUpNs_{0};
};

// A RawPhone with `keys` paired with the agent started with its home at
// `home` and listening on `port`, or null; `wait` runs about 100 ms of the
// caller's own work between tries.
inline std::unique_ptr<RawPhone> pairRawPhone(test::TestPhone& keys, const QString& home,
                                              quint16 port, const std::function<void()>& wait) {
    const QString code = readPairingCode(home, wait);
    std::unique_ptr<RawPhone> phone;
    for (int i = 0; i < 100 && !phone && !code.isEmpty(); ++i) {
        phone = std::make_unique<RawPhone>(keys);
        if (!phone->connectTo(port)) {
            phone.reset();
            wait();
        }
    }
    return phone && phone->pair(code) ? std::move(phone) : nullptr;
}

} // namespace vantle
