#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>

namespace vantle {

// Calls a D-Bus method without blocking, within a time limit. Gives the
// reply, or an error message when the bus is not connected, the service is
// absent, or no answer came in time.
QCoro::Task<QDBusMessage> callDBus(QDBusConnection bus, QDBusMessage call, int timeoutMs = 5000);

} // namespace vantle
