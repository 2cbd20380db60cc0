#pragma once

#include "phone/phone_route.h"

namespace vantle {

class OutputForwarding;

// "history_request": the session's recent output, to the asking phone alone.
class HistoryHandler : public PhoneHandlers {
public:
    explicit HistoryHandler(OutputForwarding& forwarding);

    QList<PhoneRoute> routes() override;

private:
    QCoro::Task<void> handleHistoryRequest(WireEnvelope envelope, QUuid clientID);

    OutputForwarding& forwarding_;
};

} // namespace vantle
