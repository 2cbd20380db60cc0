#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

// A button of a notification: what the program is told, and what it shows.
struct NotificationAction {
    QString identifier;
    QString title;
};

// The desktop's notification service. Main thread only; the callbacks run there.
class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;

    // Starts hearing what the user does with our notifications (once).
    virtual void listen() = 0;
    // Asks the service what it can show, which is as near as the desktop comes
    // to asking for permission; false when no service answers.
    virtual QCoro::Task<bool> requestAuthorization() = 0;
    // Shows a notification; its id, or nullopt when it could not be shown.
    // `body` is plain text: nothing in it is taken for markup.
    virtual QCoro::Task<std::optional<quint32>> show(QString title, QString body,
                                                     QList<NotificationAction> actions) = 0;
    // Takes a shown notification off the desktop.
    virtual QCoro::Task<void> close(quint32 id) = 0;

    // The user pressed a button ("default" for the notification itself).
    std::function<void(quint32 id, const QString& action)> onAction;
    // The notification went away, answered or not.
    std::function<void(quint32 id)> onClosed;

    // org.freedesktop.Notifications on the session bus.
    static std::unique_ptr<DesktopNotifications> createDefault();
};

} // namespace vantle
