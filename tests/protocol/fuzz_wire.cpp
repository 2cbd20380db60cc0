// Fuzz entry: arbitrary bytes go to the envelope decoder, then to every
// payload decoder (both the envelope's payload and the raw bytes). Anything
// that decodes must encode again and decode back to the same record.
#include "protocol/wire_coders.h"
#include "wire_all_records.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace vantle;

template <typename T> void checkRoundTrip(QByteArrayView bytes) {
    const auto decoded = wireJSONDecoder.decode<T>(bytes);
    if (!decoded)
        return;
    const auto encoded = wireJSONEncoder.encode(*decoded);
    if (!encoded) {
        std::fprintf(stderr, "decoded record failed to encode: %s\n",
                     qPrintable(encoded.error().message()));
        std::abort();
    }
    const auto again = wireJSONDecoder.decode<T>(*encoded);
    if (!again || !(*again == *decoded)) {
        std::fprintf(stderr, "record changed in a round trip: %s\n", encoded->constData());
        std::abort();
    }
}

template <typename... T> void checkAll(QByteArrayView bytes, test::TypeList<T...>) {
    (checkRoundTrip<T>(bytes), ...);
}

void checkEnvelope(QByteArrayView bytes, int nesting) {
    checkRoundTrip<WireEnvelope>(bytes);
    const auto envelope = wireJSONDecoder.decode<WireEnvelope>(bytes);
    if (!envelope)
        return;
    checkAll(envelope->payload, test::AllPayloadRecords{});
    // A sealed envelope: treat the box as if it had opened to itself.
    if (const auto sealed = wireJSONDecoder.decode<WireEncrypted>(envelope->payload);
        sealed && nesting < 2)
        checkEnvelope(sealed->ct, nesting + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(data, qsizetype(size));
    checkEnvelope(bytes, 0);
    checkAll(bytes, test::AllPayloadRecords{});
    return 0;
}
