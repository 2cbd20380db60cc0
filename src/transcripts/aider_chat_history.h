#pragma once

#include "protocol/wire_chat.h"

#include <QList>
#include <QString>

#include <optional>

namespace vantle::AiderChatHistory {

inline constexpr char kFileName[] = ".aider.chat.history.md";
// A longer history is read from this many bytes before its end, so its latest
// messages show without filling memory.
inline constexpr qint64 kTailBytes = 64 * 1024 * 1024;

// The history file of a working directory, when anything is there under that
// name (a link is followed; a folder counts too and reads as no chat).
std::optional<QString> url(const QString& cwd);

// The chat of a history file, oldest first, at most the newest messages a
// chat sync sends; empty when it cannot be read as UTF-8 text. A history read
// before is read on from where the last read ended while it only grew.
QList<WireChatMessage> chatMessages(const QString& path);

// The whole chat of a history's text.
QList<WireChatMessage> chatMessagesOfText(const QString& text);

} // namespace vantle::AiderChatHistory
