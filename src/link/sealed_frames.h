#pragma once

#include "protocol/wire_frames.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUuid>

namespace vantle {

// The buffers of one sealing or opening side of the phone link, kept across
// messages (see WireEnvelopeBuffers).
struct SealedFrameBuffers {
    WireEncrypted box;         // box.ct: nonce + ciphertext + tag
    WireEnvelopeBuffers outer; // the "enc" envelope; outer.json is the frame
    QByteArray opened;         // the inner envelope's JSON after opening
};

// Seals an envelope's JSON for a phone holding `key` into an "enc" frame in
// buffers.outer.json: the same bytes as sealing it into a fresh box and
// encoding the "enc" envelope around it. False when sealing or coding failed.
bool sealEnvelopeInto(QByteArrayView envelope, const QByteArray& key, const QUuid& id, double ts,
                      SealedFrameBuffers& buffers);

// Opens an "enc" frame sealed with `key`: the inner envelope's JSON in
// buffers.opened. False for any frame that is not one, or does not open.
bool openSealedInto(QByteArrayView frame, const QByteArray& key, SealedFrameBuffers& buffers);

} // namespace vantle
