#pragma once

#include "protocol/wire_envelope.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

namespace vantle {

// One row of the dispatcher's table: the message type and what handles it.
struct PhoneRoute {
    using Handler = std::function<QCoro::Task<void>(WireEnvelope envelope, QUuid clientID)>;

    QString type;
    Handler handle;
    // Taken before the phone is authenticated (only the handshake is).
    bool beforeAuthentication = false;
};

// A unit that handles some of the phone's message types.
class PhoneHandlers {
public:
    virtual ~PhoneHandlers() = default;
    virtual QList<PhoneRoute> routes() = 0;
};

} // namespace vantle
