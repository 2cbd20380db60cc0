#include "link/sealed_frames.h"

#include "link/identity_store.h"
#include "protocol/wire_message_types.h"

namespace vantle {

bool sealEnvelopeInto(QByteArrayView envelope, const QByteArray& key, const QUuid& id, double ts,
                      SealedFrameBuffers& buffers) {
    if (!IdentityStore::encryptInto(envelope, key, buffers.box.ct))
        return false;
    return !encodeEnvelopeInto(QString(WireType::enc), id, ts, buffers.box, buffers.outer);
}

bool openSealedInto(QByteArrayView frame, const QByteArray& key, SealedFrameBuffers& buffers) {
    if (decodeEnvelopeInto(frame, buffers.outer) || buffers.outer.record.type != WireType::enc)
        return false;
    if (decodePayloadInto(buffers.outer, buffers.box))
        return false;
    return IdentityStore::decryptInto(buffers.box.ct, key, buffers.opened);
}

} // namespace vantle
