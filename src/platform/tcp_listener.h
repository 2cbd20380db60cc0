#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QSocketNotifier;

namespace vantle {

// A TCP socket listening on every address (IPv6 and IPv4) that hands over
// each accepted connection's descriptor. Qt's own server tries again at once
// when an accept finds no descriptor free, spinning for as long as that
// lasts; this one stops accepting and reports it instead, until resume().
// It stops already while only a reserve is left, so that the program's own
// files, pipes and child processes still get theirs. Main thread.
class TcpListener : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDescriptorReserve = 64;

    explicit TcpListener(QObject* parent = nullptr);
    ~TcpListener() override;

    // Listens on `port` (0: a free one). Gives the system's error text on failure.
    std::optional<QString> listen(quint16 port);
    void close();
    bool isListening() const { return fd_ >= 0; }
    quint16 port() const { return port_; }

    // Accepting again after onExhausted; a connection still waiting is taken then.
    void resume();
    bool isPaused() const { return paused_; }

    // A new connection from `peer`: a non-blocking, close-on-exec descriptor
    // that the callee takes over, or refuses with false (it is closed at once).
    std::function<bool(qintptr descriptor, const QHostAddress& peer)> onAccepted;
    // No descriptor beyond the reserve was free for a waiting connection:
    // accepting is paused.
    std::function<void()> onExhausted;
    // How many descriptors are free; freeDescriptors() unless a test counts.
    std::function<std::optional<qint64>()> countFreeDescriptors;

private:
    void acceptWaiting();
    void pause();

    int fd_ = -1;
    quint16 port_ = 0;
    bool paused_ = false;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace vantle
