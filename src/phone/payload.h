#pragma once

#include "phone/phone_log.h"
#include "protocol/wire_coders.h"
#include "protocol/wire_envelope.h"

#include <optional>

namespace vantle {

// The routed message's payload as `T`; nullopt (and a debug line) when it
// does not decode, which the handlers drop without an answer.
template <WireRecord T> std::optional<T> decodePayload(const WireEnvelope& envelope) {
    auto payload = wireJSONDecoder.decode<T>(envelope.payload);
    if (!payload) {
        qCDebug(lcPhone) << "dropped a" << envelope.type << "whose payload does not decode";
        return std::nullopt;
    }
    return std::move(payload).value();
}

} // namespace vantle
