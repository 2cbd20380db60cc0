#pragma once

#include "protocol/wire_chat.h"

#include <QList>
#include <QString>

namespace vantle {

// Counts and cuts by user-perceived characters (extended grapheme clusters),
// so a cut never splits an emoji or a letter from its accents.
qsizetype graphemeCount(const QString& text);
// The first `limit` characters of `text`, or nothing when it has no more.
std::optional<QString> firstGraphemes(const QString& text, qsizetype limit);

inline constexpr qsizetype kChatTextLimit = 200'000;
inline constexpr qsizetype kChatResultLimit = 16'000;
inline constexpr qsizetype kChatToolTargetLimit = 300;
inline constexpr qsizetype kChatMessageLimit = 300;
inline constexpr qsizetype kChatCharacterBudget = 8'000'000;

// The message with its long block texts, tool targets and results cut, each
// followed by a marker that says so.
WireChatMessage truncateChatMessage(const WireChatMessage& message, qsizetype textLimit,
                                    qsizetype resultLimit);

// What one "chat_sync" carries: the newest messages within the count and the
// character budget (the newest always), each truncated, oldest first.
QList<WireChatMessage> limitChatMessages(const QList<WireChatMessage>& messages);

// A one-line title made from the first words of a text.
QString previewText(const QString& text);

} // namespace vantle
