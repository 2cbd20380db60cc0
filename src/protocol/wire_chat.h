#pragma once

// A session's conversation as read from the agent's transcript.

#include "protocol/wire_record.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace vantle {

// One part of a message: "text", or "tool" for a tool call with its result.
struct WireChatBlock {
    QString type;
    std::optional<QString> text;
    std::optional<QString> toolName;
    std::optional<QString> toolTarget;
    std::optional<QString> result;
    std::optional<bool> isError;

    static constexpr auto wireFields() {
        using R = WireChatBlock;
        return std::tuple{
            wireField("type", &R::type),         wireField("text", &R::text),
            wireField("toolName", &R::toolName), wireField("toolTarget", &R::toolTarget),
            wireField("result", &R::result),     wireField("isError", &R::isError)};
    }
    bool operator==(const WireChatBlock&) const = default;
};

struct WireChatMessage {
    QString id;
    QString role; // "user" or "assistant"
    QList<WireChatBlock> blocks;
    double ts = 0; // seconds since 1970

    static constexpr auto wireFields() {
        using R = WireChatMessage;
        return std::tuple{wireField("id", &R::id), wireField("role", &R::role),
                          wireField("blocks", &R::blocks), wireField("ts", &R::ts)};
    }
    bool operator==(const WireChatMessage&) const = default;
};

// "chat_sync"
struct WireChatSync {
    QUuid sessionID;
    QList<WireChatMessage> messages;
    std::optional<QString> transcriptID;

    static constexpr auto wireFields() {
        using R = WireChatSync;
        return std::tuple{wireField("sessionID", &R::sessionID),
                          wireField("messages", &R::messages),
                          wireField("transcriptID", &R::transcriptID)};
    }
    bool operator==(const WireChatSync&) const = default;
};

} // namespace vantle
