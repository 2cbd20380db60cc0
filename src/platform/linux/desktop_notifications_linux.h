#pragma once

#include "platform/desktop_notifications.h"

#include <QDBusConnection>
#include <QObject>

namespace vantle {

// org.freedesktop.Notifications. Its signals are heard only from the owner of
// the service name, so another program on the bus cannot press our buttons.
class FreedesktopNotifications final : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);

    void listen() override;
    QCoro::Task<bool> requestAuthorization() override;
    QCoro::Task<std::optional<quint32>> show(QString title, QString body,
                                             QList<NotificationAction> actions) override;
    QCoro::Task<void> close(quint32 id) override;

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    // Whether the service reads markup in a body; asked once.
    QCoro::Task<bool> bodyIsMarkup();

    QDBusConnection bus_;
    bool listening_ = false;
    std::optional<bool> bodyMarkup_;
};

} // namespace vantle
