#include "launcher/show_requests.h"

#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace vantle {

ShowRequests::ShowRequests(const QString& path, std::function<void()> onShow, QObject* parent)
    : QObject(parent), path_(path), server_(new QLocalServer(this)), onShow_(std::move(onShow)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    listen();
    [](QPointer<ShowRequests> self, CancelToken token) -> QCoro::Task<void> {
        while (!token.isCancelled()) {
            co_await Clock::current().sleep(kListenCheck, token);
            if (!self || token.isCancelled())
                co_return;
            self->listenAgainIfClosed();
        }
    }(QPointer<ShowRequests>(this), checks_);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            socket->disconnectFromServer();
            socket->deleteLater();
            if (onShow_)
                onShow_();
        }
    });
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
    server_->listen(path_);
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
