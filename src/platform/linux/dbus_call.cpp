#include "platform/linux/dbus_call.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusPendingCall>

namespace vantle {

QCoro::Task<QDBusMessage> callDBus(QDBusConnection bus, QDBusMessage call, int timeoutMs) {
    if (!bus.isConnected())
        co_return call.createErrorReply(QDBusError::Disconnected, QStringLiteral("no bus"));
    const QDBusPendingCall pending = bus.asyncCall(call, timeoutMs);
    co_return co_await pending;
}

std::optional<quint32> replyUInt(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    const quint32 value = reply.arguments().constFirst().toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace vantle
