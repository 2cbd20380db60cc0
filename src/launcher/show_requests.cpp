#include "launcher/show_requests.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace vantle {

ShowRequests::ShowRequests(const QString& path, std::function<void()> onShow, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), onShow_(std::move(onShow)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever made a socket file here before has ended: we hold the lock.
    QLocalServer::removeServer(path);
    server_->listen(path);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            socket->disconnectFromServer();
            socket->deleteLater();
            if (onShow_)
                onShow_();
        }
    });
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
