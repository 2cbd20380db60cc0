#pragma once

#include "protocol/wire_chat.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace vantle::ClaudeTranscripts {

// The chat of a Claude Code transcript, oldest first, read from its last 4 MiB.
// Never fails: what cannot be read gives an empty list.
QList<WireChatMessage> chatMessages(const QString& transcriptPath);

// The same over a window of transcript bytes that starts at `offset` in its
// file and at a whole line.
QList<WireChatMessage> chatMessagesOfWindow(const QByteArray& window, qint64 offset);

// The first thing the user typed for the agent, trimmed; used as a title.
std::optional<QString> firstUserText(const QString& transcriptPath);

// The text of a tool result's "content"; `value` is absent when the member is.
QString contentText(const std::optional<QJsonValue>& value);

// Seconds since 1970 of a transcript's "timestamp"; the time of reading when
// there is none or it does not parse.
double timestamp(const std::optional<QString>& text);

// The slash command that a command wrapper text names.
std::optional<QString> commandName(const QString& text);

// Whether a user text is housekeeping that is neither shown nor a title.
bool isSkippedUserText(const QString& text);

} // namespace vantle::ClaudeTranscripts
