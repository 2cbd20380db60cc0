#pragma once

#include "platform/cancel_token.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QLocalServer;

namespace vantle {

// The socket on which a second start asks the running agent to show its
// window. A connection is the whole request: no bytes are read from it. The
// socket is in a folder only this user can enter, and the server itself is
// made for this user alone. Qt's server closes itself for good when an
// accept fails (no descriptor free): it is checked every second and listens
// again.
class ShowRequests : public QObject {
    Q_OBJECT
public:
    static constexpr auto kListenCheck = std::chrono::seconds(1);

    ShowRequests(const QString& path, std::function<void()> onShow, QObject* parent = nullptr);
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

    QString path_;
    QLocalServer* server_;
    std::function<void()> onShow_;
    CancelToken checks_;
};

} // namespace vantle
