#pragma once

#include "runtime/cancel_token.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace vantle {

// The socket on which a second start asks the running agent to show its
// window, and `vantle-agent pairing` tells it what to do. A connection that
// ends without a byte asks to show the window; one line is a command, answered
// by `onRequest` and the connection closed. The socket (0600) is in a folder
// only this user can enter, and a peer running as another user is dropped
// unread. Qt's server closes itself for good when an accept fails (no
// descriptor free): it is checked every second and listens again.
class ShowRequests : public QObject {
    Q_OBJECT
public:
    static constexpr auto kListenCheck = std::chrono::seconds(1);
    // A command line longer than this, or not finished in time, is dropped.
    static constexpr qsizetype kMaxRequestBytes = 4096;
    static constexpr auto kRequestLimit = std::chrono::seconds(10);

    // `onRequest` takes a command line (without its line break) and gives the
    // reply's bytes; empty: commands are not taken.
    ShowRequests(const QString& path, std::function<void()> onShow,
                 std::function<QByteArray(const QByteArray&)> onRequest = {},
                 QObject* parent = nullptr);
    ~ShowRequests() override;

    bool listening() const;

    // The socket of the agent that serves `home`, in `folder`. The name
    // carries the home: agents of two homes may share a runtime folder, and
    // each holds the lock of its own home only.
    static QString pathIn(const QString& folder, const QString& home);

    // Connects to the running agent's socket and leaves at once; false when
    // none answered within `limit`.
    static bool ask(const QString& path, std::chrono::milliseconds limit);

private:
    void listen();
    void listenAgainIfClosed();
    void take(QLocalSocket* socket);

    QString path_;
    QLocalServer* server_;
    std::function<void()> onShow_;
    std::function<QByteArray(const QByteArray&)> onRequest_;
    CancelToken checks_;
};

} // namespace vantle
