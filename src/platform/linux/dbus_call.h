#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>

#include <optional>

namespace vantle {

// Calls a D-Bus method without blocking, within a time limit. Gives the
// reply, or an error message when the bus is not connected, the service is
// absent, or no answer came in time.
QCoro::Task<QDBusMessage> callDBus(QDBusConnection bus, QDBusMessage call, int timeoutMs = 5000);

// The reply's first value as an unsigned number (a cookie, an id); nullopt
// for an error reply or a value of another kind.
std::optional<quint32> replyUInt(const QDBusMessage& reply);

} // namespace vantle
