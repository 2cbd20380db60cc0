// Fuzz entry: arbitrary text as an aider chat history.
#include "transcripts/aider_chat_history.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<WireChatMessage> messages = AiderChatHistory::chatMessagesOfText(text);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Ids and times are the message's index; every message has its one text.
        if (messages[i].id != QStringLiteral("aider-%1").arg(i) || messages[i].ts != double(i) ||
            messages[i].blocks.size() != 1 || messages[i].blocks[0].text->isEmpty())
            std::abort();
    }
    return 0;
}
