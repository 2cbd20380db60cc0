#pragma once

#include "protocol/wire_chat.h"

#include <QList>
#include <QString>

#include <optional>

namespace vantle::AiderChatHistory {

inline constexpr char kFileName[] = ".aider.chat.history.md";
// A history larger than this reads as absent rather than filling memory.
inline constexpr qint64 kMaxBytes = 64 * 1024 * 1024;

// The history file of a working directory, when a regular file is there (a
// link or a folder of that name counts as none).
std::optional<QString> url(const QString& cwd);

// The chat of a history file, oldest first; empty when it cannot be read as
// UTF-8 text.
QList<WireChatMessage> chatMessages(const QString& path);

// The same over the history's text.
QList<WireChatMessage> chatMessagesOfText(const QString& text);

} // namespace vantle::AiderChatHistory
