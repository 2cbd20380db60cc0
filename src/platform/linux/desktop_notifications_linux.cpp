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
// The desktop entry's id, which is the icon's name too.
const QString kDesktopEntry = QStringLiteral("app.vantle.agent");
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
    QPointer<FreedesktopNotifications> self(this);
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    auto calling = callDBus(bus_, call);
    const QDBusMessage reply = co_await calling;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCDebug(lcPlatform) << "no notification service:" << reply.errorMessage();
        co_return false;
    }
    const QVariant capabilities = reply.arguments().value(0);
    if (self)
        self->bodyMarkup_ = capabilities.toStringList().contains(QStringLiteral("body-markup"));
    co_return true;
}

QCoro::Task<bool> FreedesktopNotifications::bodyIsMarkup() {
    if (!bodyMarkup_) {
        QPointer<FreedesktopNotifications> self(this);
        auto asking = requestAuthorization();
        co_await asking;
        // Unknown: escaped, which at worst shows an entity as typed.
        if (!self || !self->bodyMarkup_)
            co_return true;
    }
    co_return *bodyMarkup_;
}

QCoro::Task<std::optional<quint32>>
FreedesktopNotifications::show(QString title, QString body, QList<NotificationAction> actions) {
    QPointer<FreedesktopNotifications> self(this);
    auto asking = bodyIsMarkup();
    const bool markup = co_await asking;
    if (!self)
        co_return std::nullopt;
    // Escaped where the service would read markup: a phone's name must not
    // draw bold text or offer a link.
    if (markup)
        body = body.toHtmlEscaped();
    QStringList flatActions;
    for (const NotificationAction& action : actions)
        flatActions << action.identifier << action.title;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    const QVariantMap hints{{QStringLiteral("desktop-entry"), kDesktopEntry}};
    call << QStringLiteral("Vantle Agent") << quint32(0) << kDesktopEntry << title << body
         << flatActions << hints << qint32(-1);
    auto calling = callDBus(self->bus_, call);
    const QDBusMessage reply = co_await calling;
    co_return replyUInt(reply);
}

QCoro::Task<void> FreedesktopNotifications::close(quint32 id) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    call << id;
    auto calling = callDBus(bus_, call);
    const QDBusMessage reply = co_await calling;
    if (reply.type() != QDBusMessage::ReplyMessage)
        qCDebug(lcPlatform) << "a notification could not be closed:" << reply.errorMessage();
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
