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

} // namespace vantle
