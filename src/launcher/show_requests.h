#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QLocalServer;

namespace vantle {

// The socket beside the instance lock on which a second start asks the
// running agent to show its window. A connection is the whole request: no
// bytes are read from it. The socket is in a folder only this user can
// enter, and the server itself is made for this user alone.
class ShowRequests : public QObject {
    Q_OBJECT
public:
    ShowRequests(const QString& path, std::function<void()> onShow, QObject* parent = nullptr);

    bool listening() const;

    // Connects to the running agent's socket and leaves at once; false when
    // none answered within `limit`.
    static bool ask(const QString& path, std::chrono::milliseconds limit);

private:
    QLocalServer* server_;
    std::function<void()> onShow_;
};

} // namespace vantle
