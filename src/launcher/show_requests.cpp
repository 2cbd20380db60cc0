#include "launcher/show_requests.h"

#include "launcher/launcher_log.h"
#include "runtime/clock.h"
#include "runtime/periodic_loop.h"
#include "platform/unix_socket.h"

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <memory>
#include <utility>

namespace vantle {

ShowRequests::ShowRequests(const QString& path, std::function<void()> onShow,
                           std::function<QByteArray(const QByteArray&)> onRequest, QObject* parent)
    : QObject(parent), path_(path), server_(new QLocalServer(this)), onShow_(std::move(onShow)),
      onRequest_(std::move(onRequest)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    listen();
    periodicLoop(kListenCheck, checks_, [self = QPointer<ShowRequests>(this)]() -> QCoro::Task<bool> {
        if (self)
            self->listenAgainIfClosed();
        co_return bool(self);
    });
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection())
            take(socket);
    });
}

void ShowRequests::take(QLocalSocket* socket) {
    socket->setParent(this);
    if (!UnixSocket::peerIsUser(int(socket->socketDescriptor()))) {
        qCDebug(lcLauncher) << "dropped a connection from another user";
        socket->abort();
        socket->deleteLater();
        return;
    }
    struct Exchange {
        QByteArray received;
        bool answered = false;
    };
    auto exchange = std::make_shared<Exchange>();
    const auto readSome = [this, socket, exchange] {
        if (exchange->answered) {
            socket->readAll();
            return;
        }
        exchange->received += socket->read(kMaxRequestBytes + 1 - exchange->received.size());
        const qsizetype end = exchange->received.indexOf('\n');
        if (end < 0 && exchange->received.size() <= kMaxRequestBytes)
            return;
        exchange->answered = true;
        if (end < 0 || !onRequest_) {
            qCDebug(lcLauncher) << "dropped a request that is too long or not taken";
            socket->abort();
            return;
        }
        socket->write(onRequest_(exchange->received.left(end)));
        // Leaves once the reply is written.
        socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, readSome);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, exchange] {
        // Not a byte: the whole request is to show the window.
        if (!std::exchange(exchange->answered, true) && exchange->received.isEmpty() && onShow_)
            onShow_();
        socket->deleteLater();
    });
    // A peer that neither asks nor leaves is not waited on for ever.
    [](QPointer<QLocalSocket> socket, std::shared_ptr<Exchange> exchange,
       CancelToken token) -> QCoro::Task<void> {
        auto sleeping = Clock::current().sleep(kRequestLimit, token);
        if (!co_await sleeping || !socket || exchange->answered)
            co_return;
        exchange->answered = true;
        socket->abort();
    }(QPointer<QLocalSocket>(socket), exchange, checks_);
    if (socket->bytesAvailable() > 0)
        readSome();
}

ShowRequests::~ShowRequests() {
    checks_.cancel();
}

QString ShowRequests::pathIn(const QString& folder, const QString& home) {
    // Short, so that a deep runtime folder still fits a socket's address.
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(home), QCryptographicHash::Sha256);
    return folder + QStringLiteral("/app.vantle.agent-%1.socket")
                        .arg(QString::fromLatin1(digest.toHex().left(16)));
}

void ShowRequests::listen() {
    // Whoever made a socket file here before has ended: the name is our
    // home's, and we hold our home's lock.
    QLocalServer::removeServer(path_);
    if (server_->listen(path_))
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
}

void ShowRequests::listenAgainIfClosed() {
    if (server_->isListening())
        return;
    listen();
}

bool ShowRequests::listening() const {
    return server_->isListening();
}

bool ShowRequests::ask(const QString& path, std::chrono::milliseconds limit) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(int(limit.count())))
        return false;
    socket.disconnectFromServer();
    return true;
}

} // namespace vantle
