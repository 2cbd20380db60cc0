// Fuzz entry: a command line on the agent's own socket and the agent's reply
// as the command reads it. What decodes must survive its own encode unchanged.
#include "app/pairing_control.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const auto command = PairingCommand::decode(bytes)) {
        if (PairingCommand::decode(command->encode()) != command) {
            std::fprintf(stderr, "command changed in a round trip\n");
            std::abort();
        }
    }
    if (const auto reply = PairingReply::decode(bytes)) {
        if (PairingReply::decode(reply->encode()) != reply) {
            std::fprintf(stderr, "reply changed in a round trip\n");
            std::abort();
        }
    }
    // The same bytes as typed words.
    (void)PairingCommand::parse(QString::fromUtf8(bytes).split(u' '));
    return 0;
}
