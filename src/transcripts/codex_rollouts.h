#pragma once

#include "protocol/wire_chat.h"
#include "transcripts/codex_rollout_index.h"

#include <QList>
#include <QString>

#include <optional>

namespace vantle {

// Codex writes each session into a "rollout-*.jsonl" file below
// ~/.codex/sessions; nothing in the process names it, so it is found by the
// session header at its top (codex_rollout_index.h). Here its messages are read.
namespace CodexRollouts {

// A longer rollout is read from this many bytes before its end; its messages
// are then counted from the first line read, and stay so while it grows.
inline constexpr qint64 kTailBytes = 256 * 1024 * 1024;

// The newest messages a chat sync sends; a rollout read before is read on from
// where the last read ended while it only grew.
QList<WireChatMessage> chatMessages(const QString& path);
// All the messages of a rollout's bytes, found at byte `offset` of the file;
// none when a whole line is not UTF-8 (an unended last line that is not is
// left out).
QList<WireChatMessage> chatMessagesOfBytes(const QByteArray& bytes, qint64 offset = 0);

} // namespace CodexRollouts

} // namespace vantle
