// Fuzz entry: arbitrary bytes as a Codex rollout, both its header and its chat.
#include "transcripts/codex_rollouts.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)CodexRollouts::sessionMetaOfBytes(bytes);
    const QList<WireChatMessage> messages = CodexRollouts::chatMessagesOfBytes(bytes);
    double last = -1;
    for (const WireChatMessage& message : messages) {
        // Ids and times follow the line index, in file order; one block each.
        if (message.id != QStringLiteral("codex-%1").arg(qint64(message.ts)) ||
            message.ts <= last || message.blocks.size() != 1)
            std::abort();
        last = message.ts;
    }
    return 0;
}
