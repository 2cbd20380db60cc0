// Fuzz entry: bytes as a frame from a phone, opened with a fixed key through
// buffers kept from one input to the next (as a connection keeps them), and
// decoded into records kept the same way. Kept buffers must give exactly what
// fresh decoding gives, and whatever is sealed must open to itself.
#include "link/identity_store.h"
#include "link/sealed_frames.h"
#include "protocol/wire_output_chunk.h"
#include "support/fuzz_require.h"

#include <cstdint>

using namespace vantle;
using vantle::test::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QByteArray key(32, '\x5a');
    static SealedFrameBuffers opening;
    static SealedFrameBuffers sealing;
    static WireEnvelopeBuffers inner;
    static WireOutputChunk chunk;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // A frame: opens only as an "enc" envelope whose box holds this key's seal.
    const bool opened = openSealedInto(bytes, key, opening);
    const auto outer = wireJSONDecoder.decode<WireEnvelope>(bytes);
    require(!opened || (outer && outer->type == QLatin1String("enc")), "opened a non-enc frame");

    // The envelope and a chunk in kept records equal their fresh decoding.
    const bool envelope = !decodeEnvelopeInto(bytes, inner);
    require(envelope == bool(outer), "kept and fresh envelope decoding disagree");
    if (envelope) {
        require(inner.record == *outer, "kept envelope differs");
        const auto fresh = wireJSONDecoder.decode<WireOutputChunk>(outer->payload);
        const bool kept = !decodePayloadInto(inner, chunk);
        require(kept == bool(fresh), "kept and fresh chunk decoding disagree");
        require(!kept || chunk == *fresh, "kept chunk differs");
    }

    // The bytes as an envelope to seal: the frame opens back to them.
    require(sealEnvelopeInto(bytes, key, QUuid(), 0, sealing), "sealing failed");
    require(openSealedInto(sealing.outer.json, key, opening), "own frame did not open");
    require(opening.opened == bytes, "own frame opened to other bytes");
    return 0;
}
