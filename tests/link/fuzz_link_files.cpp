// Fuzz entry: frames from the relay and the pairing file. A pairing file that
// decodes must survive the store's own encode and decode unchanged.
#include "link/pairing_store.h"
#include "link/relay_connection.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)RelayConnection::classify(bytes);

    const auto stored = PairingStore::decode(bytes);
    if (!stored)
        return 0;
    const auto again = PairingStore::decode(PairingStore::encode(*stored));
    if (!again || again->code != stored->code || again->pairedDevices != stored->pairedDevices ||
        again->failedGuesses != stored->failedGuesses ||
        again->deviceNames != stored->deviceNames) {
        std::fprintf(stderr, "pairing file changed in a round trip\n");
        std::abort();
    }
    return 0;
}
