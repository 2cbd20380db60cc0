#pragma once

#include "protocol/wire_coders.h"
#include "protocol/wire_envelope.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace vantle {

// What one sender or receiver keeps across messages to code envelopes without
// fresh pages: a live output chunk is JSON, in base64, in JSON again (and twice
// more when sealed), and each layer is a buffer of tens of KiB that the
// allocator would otherwise hand back to the system after every message.
struct WireEnvelopeBuffers {
    WireEnvelope record; // record.payload holds the payload's JSON
    QByteArray json;     // the envelope's JSON
};

// The envelope of `payload` into buffers.json: the same bytes as encoding the
// payload, then the envelope that holds it.
template <WireRecord T>
std::optional<WireError> encodeEnvelopeInto(const QString& type, const QUuid& id, double ts,
                                            const T& payload, WireEnvelopeBuffers& buffers) {
    if (auto error = wireJSONEncoder.encodeInto(payload, buffers.record.payload))
        return error;
    buffers.record.v = 1;
    buffers.record.type = type;
    buffers.record.id = id;
    buffers.record.ts = ts;
    return wireJSONEncoder.encodeInto(buffers.record, buffers.json);
}

// Reads an envelope into buffers.record; its payload is then decoded with
// decodePayloadInto once the type is known.
inline std::optional<WireError> decodeEnvelopeInto(QByteArrayView json,
                                                   WireEnvelopeBuffers& buffers) {
    return wireJSONDecoder.decodeInto(json, buffers.record);
}

template <WireRecord T>
std::optional<WireError> decodePayloadInto(const WireEnvelopeBuffers& buffers, T& payload) {
    return wireJSONDecoder.decodeInto(buffers.record.payload, payload);
}

} // namespace vantle
