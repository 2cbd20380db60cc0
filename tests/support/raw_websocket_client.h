#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace vantle::test {

// A WebSocket client written by hand over a plain socket, as someone probing
// the server would: from any loopback address (127.x.y.z), with any header,
// sending any frame. Nothing here blocks for long except sendAll(), which a
// test runs on a thread of its own when the frame is large.
class RawWebSocketClient {
public:
    RawWebSocketClient() = default;
    ~RawWebSocketClient();
    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

    // Makes the socket, bound to `from` (IPv4 or IPv6), without connecting it.
    bool open(const QString& from = QStringLiteral("127.0.0.1"));
    // Connects (opening first when not yet open) to 127.0.0.1:`port`, or from
    // an IPv6 address to that address itself. The kernel completes the
    // connection whether or not the server accepts it.
    bool connectTo(std::uint16_t port, const QString& from = QStringLiteral("127.0.0.1"));
    // The upgrade request, with `extraHeaders` (each line ending in "\r\n").
    bool sendUpgrade(const QByteArray& extraHeaders = {});
    // One masked client frame holding `payload` (binary by default).
    static QByteArray frame(const QByteArray& payload, std::uint8_t opcode = 0x2);
    // Writes everything, waiting while the socket is full; false once the
    // server has closed the connection.
    bool sendAll(const QByteArray& bytes);

    // Reads what has arrived, without waiting. The answer to the upgrade is
    // the text up to its blank line; empty until it is complete.
    QByteArray answer();
    // The whole messages that arrived after the upgrade's answer and were not
    // taken yet (reads what has arrived; continuation frames joined).
    QList<QByteArray> messages();
    // The server closed or reset the connection (reads what has arrived).
    bool closedByServer();

private:
    void readAvailable();

    int fd_ = -1;
    bool ipv6_ = false;
    QByteArray received_;
    qsizetype parsed_ = -1; // where the next frame starts; -1 before the answer
    QByteArray partial_;    // a message whose last frame has not come
    bool closed_ = false;
};

} // namespace vantle::test
