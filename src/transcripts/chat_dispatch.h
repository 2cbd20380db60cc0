#pragma once

#include "protocol/wire_chat.h"
#include "transcripts/other_transcripts.h"

#include <QList>
#include <QString>

#include <optional>

namespace vantle {

// The chat of a transcript by agent kind name, passed through the limits of a
// "chat_sync". Synchronous; runs off the main thread.
QList<WireChatMessage> chatMessages(const QString& transcriptPath, const QString& kindName,
                                    const QString& cwd, const OtherTranscripts& others);

// A transcript's id on the wire: its file name without the extension.
QString transcriptID(const QString& transcriptPath);

// The model id written in a transcript: the last one in its final 128 KiB, or
// with `fromEnd` false the first one in its first 512 KiB.
std::optional<QString> transcriptModel(const QString& path, bool fromEnd);

// The model a session's agent is using, from its transcript or, for OpenCode,
// its database.
std::optional<QString> detectModel(const QString& kindName,
                                   const std::optional<QString>& transcriptPath, const QString& cwd,
                                   const OtherTranscripts& others);

} // namespace vantle
