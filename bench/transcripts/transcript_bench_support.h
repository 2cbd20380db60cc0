#pragma once

#include "transcripts/chat_tailer_set.h"

#include <QEventLoop>
#include <QFile>

namespace vantle {

// Sends a phone's "chat_request" for the session and runs the event loop until
// the first "chat_sync" goes out; the tailer it started is stopped. Returns
// how many messages the reply held.
inline qsizetype firstChatSync(ChatTailerSet& tailers, const QUuid& sessionID) {
    QEventLoop loop;
    bool done = false;
    qsizetype messages = 0;
    tailers.sendChat = [&](const WireChatSync& sync, const QUuid&) {
        messages = sync.messages.size();
        done = true;
        loop.quit();
    };
    tailers.chatRequest(WireChatRequest{sessionID, std::nullopt}, QUuid());
    if (!done)
        loop.exec();
    tailers.stopAll();
    return messages;
}

// Writes an aider chat history of about `bytes` bytes: questions, each with a
// two-line answer.
inline void writeAiderHistory(const QString& path, qint64 bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const QByteArray answer(400, 'a');
    for (int i = 0; file.size() < bytes; ++i)
        file.write("#### question " + QByteArray::number(i) + "\n\n" + answer + "\n" + answer +
                   "\n\n");
}

} // namespace vantle
