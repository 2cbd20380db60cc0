#include "platform/linux/desktop_notifications_linux.h"

#include "platform/linux/dbus_call.h"
#include "platform/platform_log.h"

#include <QDBusMessage>
#include <QPointer>
#include <QVariantMap>

namespace vantle {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

std::unique_ptr<DesktopNotifications> DesktopNotifications::createDefault() {
    return std::make_unique<FreedesktopNotifications>(QDBusConnection::sessionBus());
}

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

void FreedesktopNotifications::listen() {
    if (listening_ || !bus_.isConnected())
        return;
    listening_ = bus_.connect(kService, kPath, kInterface, "ActionInvoked", this,
                              SLOT(actionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, "NotificationClosed", this,
                 SLOT(notificationClosed(uint, uint)));
}

QCoro::Task<bool> FreedesktopNotifications::requestAuthorization() {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    auto calling = callDBus(bus_, call);
    const QDBusMessage reply = co_await calling;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCDebug(lcPlatform) << "no notification service:" << reply.errorMessage();
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<quint32>>
FreedesktopNotifications::show(QString title, QString body, QList<NotificationAction> actions) {
    QStringList flatActions;
    for (const NotificationAction& action : actions)
        flatActions << action.identifier << action.title;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    call << QStringLiteral("Vantle Agent") << quint32(0) << QString() << title << body
         << flatActions << QVariantMap() << qint32(-1);
    auto calling = callDBus(bus_, call);
    const QDBusMessage reply = co_await calling;
    co_return replyUInt(reply);
}

void FreedesktopNotifications::actionInvoked(uint id, const QString& action) {
    if (onAction)
        onAction(id, action);
}

void FreedesktopNotifications::notificationClosed(uint id, uint /*reason*/) {
    if (onClosed)
        onClosed(id);
}

} // namespace vantle
