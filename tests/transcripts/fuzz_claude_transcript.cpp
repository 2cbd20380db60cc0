// Fuzz entry: arbitrary bytes as the window of a Claude Code transcript, then
// through the limits of a chat sync and the title and marker helpers.
#include "transcripts/chat_limits.h"
#include "transcripts/claude_transcript_facts.h"
#include "transcripts/claude_transcript_files.h"
#include "transcripts/claude_transcript_locator.h"
#include "transcripts/claude_transcript_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<WireChatMessage> messages = ClaudeTranscripts::chatMessagesOfWindow(bytes, 0);
    for (const WireChatMessage& message : messages) {
        if (message.blocks.isEmpty() ||
            (message.role != QLatin1String("user") && message.role != QLatin1String("assistant"))) {
            std::fprintf(stderr, "a message without blocks or with role %s\n",
                         qPrintable(message.role));
            std::abort();
        }
    }
    // Reading the same bytes again gives the same ids and texts.
    const QList<WireChatMessage> again = ClaudeTranscripts::chatMessagesOfWindow(bytes, 0);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (again[i].id != messages[i].id || again[i].blocks != messages[i].blocks)
            std::abort();
    }
    limitChatMessages(messages);
    const QString text = QString::fromUtf8(bytes);
    ClaudeTranscripts::aiTitle(text);
    ClaudeTranscriptFacts::aiTitleOfBytes(bytes);
    ClaudeTranscripts::isInterruptMarker(text);
    ClaudeTranscripts::normalize(text);
    previewText(text);
    return 0;
}
