#include "support/raw_websocket_client.h"

#include "platform/unix_socket.h"

#include <QRandomGenerator>

#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantle::test {

RawWebSocketClient::~RawWebSocketClient() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool RawWebSocketClient::open(const QString& from) {
    const QByteArray address = from.toLatin1();
    ipv6_ = from.contains(QLatin1Char(':'));
    fd_ = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (ipv6_) {
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        return ::inet_pton(AF_INET6, address.constData(), &local.sin6_addr) == 1 &&
               ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    return ::inet_pton(AF_INET, address.constData(), &local.sin_addr) == 1 &&
           ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

bool RawWebSocketClient::connectTo(std::uint16_t port, const QString& from) {
    if (fd_ < 0 && !open(from))
        return false;
    if (ipv6_) {
        // The machine's own address: the one it comes from.
        sockaddr_in6 server{};
        server.sin6_family = AF_INET6;
        server.sin6_port = htons(port);
        return ::inet_pton(AF_INET6, from.toLatin1().constData(), &server.sin6_addr) == 1 &&
               ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
}

bool RawWebSocketClient::sendUpgrade(const QByteArray& extraHeaders) {
    QByteArray key(16, '\0');
    for (char& c : key)
        c = char(QRandomGenerator::global()->bounded(256));
    return sendAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                   key.toBase64() + "\r\n" + extraHeaders + "\r\n");
}

QByteArray RawWebSocketClient::frame(const QByteArray& payload, std::uint8_t opcode) {
    QByteArray out;
    out.append(char(0x80 | opcode));
    const auto size = std::uint64_t(payload.size());
    if (size < 126) {
        out.append(char(0x80 | size));
    } else if (size <= 0xffff) {
        out.append(char(0x80 | 126));
        out.append(char(size >> 8)).append(char(size));
    } else {
        out.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char(size >> shift));
    }
    // A zero mask leaves the payload as it is.
    out.append(4, '\0');
    return out + payload;
}

bool RawWebSocketClient::sendAll(const QByteArray& bytes) {
    return UnixSocket::sendAll(fd_, bytes);
}

void RawWebSocketClient::readAvailable() {
    char buffer[4096];
    while (!closed_) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        closed_ = true; // end of stream or reset
    }
}

QByteArray RawWebSocketClient::answer() {
    readAvailable();
    const qsizetype end = received_.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : received_.left(end);
}

QList<QByteArray> RawWebSocketClient::messages() {
    readAvailable();
    QList<QByteArray> whole;
    if (parsed_ < 0) {
        const qsizetype end = received_.indexOf("\r\n\r\n");
        if (end < 0)
            return whole;
        parsed_ = end + 4;
    }
    for (;;) {
        const auto* at = reinterpret_cast<const unsigned char*>(received_.constData()) + parsed_;
        const qsizetype left = received_.size() - parsed_;
        if (left < 2)
            break;
        const bool last = at[0] & 0x80;
        const int opcode = at[0] & 0x0f;
        std::uint64_t size = at[1] & 0x7f;
        qsizetype header = 2;
        if (size == 126) {
            if (left < 4)
                break;
            size = (std::uint64_t(at[2]) << 8) | at[3];
            header = 4;
        } else if (size == 127) {
            if (left < 10)
                break;
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = (size << 8) | at[2 + i];
            header = 10;
        }
        if (std::uint64_t(left - header) < size)
            break;
        // Server frames are never masked; control frames are skipped.
        if (opcode < 0x8) {
            partial_.append(received_.constData() + parsed_ + header, qsizetype(size));
            if (last)
                whole.append(std::exchange(partial_, {}));
        }
        parsed_ += header + qsizetype(size);
    }
    // What was taken is let go, so that a long read stays small.
    received_.remove(0, parsed_);
    parsed_ = 0;
    return whole;
}

bool RawWebSocketClient::closedByServer() {
    readAvailable();
    return closed_;
}

} // namespace vantle::test
