#include "phone/history_handler.h"

#include "phone/payload.h"
#include "phone/phone_log.h"
#include "protocol/wire_coders.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_phone_requests.h"
#include "terminals/output_forwarding.h"

namespace vantle {

HistoryHandler::HistoryHandler(OutputForwarding& forwarding) : forwarding_(forwarding) {}

QList<PhoneRoute> HistoryHandler::routes() {
    return {{QString(WireType::historyRequest),
             [this](WireEnvelope e, QUuid id) { return handleHistoryRequest(std::move(e), id); }}};
}

QCoro::Task<void> HistoryHandler::handleHistoryRequest(WireEnvelope envelope, QUuid clientID) {
    const auto request = decodePayload<WireHistoryRequest>(envelope);
    if (!request)
        co_return;
    auto replaying =
        forwarding_.handleHistoryRequest({request->sessionID, request->maxLines}, clientID);
    co_await replaying;
}

} // namespace vantle
