#pragma once

// Payload records that the phone sends, one per message type.

#include "protocol/wire_record.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace vantle {

// "handshake": the only message accepted before a phone has authenticated.
struct WireHandshake {
    QUuid iOSDeviceID;
    QString iOSName;
    QString appVersion;
    QStringList capabilities;
    std::optional<double> lastSeen;
    std::optional<QString> pairingCode;
    // Base64 of the phone's X25519 key; kept as text because a value that is
    // not base64 must count as absent rather than fail the handshake.
    std::optional<QString> clientPub;

    static constexpr auto wireFields() {
        using R = WireHandshake;
        return std::tuple{
            wireField("iOSDeviceID", &R::iOSDeviceID), wireField("iOSName", &R::iOSName),
            wireField("appVersion", &R::appVersion),   wireField("capabilities", &R::capabilities),
            wireField("lastSeen", &R::lastSeen),       wireField("pairingCode", &R::pairingCode),
            wireField("clientPub", &R::clientPub)};
    }
    bool operator==(const WireHandshake&) const = default;
};

// "send_input": raw bytes for the session's terminal.
struct WireSendInput {
    QUuid sessionID;
    QByteArray data;

    static constexpr auto wireFields() {
        using R = WireSendInput;
        return std::tuple{wireField("sessionID", &R::sessionID), wireField("data", &R::data)};
    }
    bool operator==(const WireSendInput&) const = default;
};

// "send_prompt"
struct WireSendPrompt {
    QUuid sessionID;
    QString text;
    std::optional<QString> stableKey;

    static constexpr auto wireFields() {
        using R = WireSendPrompt;
        return std::tuple{wireField("sessionID", &R::sessionID), wireField("text", &R::text),
                          wireField("stableKey", &R::stableKey)};
    }
    bool operator==(const WireSendPrompt&) const = default;
};

// "set_mode"
struct WireSetMode {
    QUuid sessionID;
    QString target;

    static constexpr auto wireFields() {
        using R = WireSetMode;
        return std::tuple{wireField("sessionID", &R::sessionID), wireField("target", &R::target)};
    }
    bool operator==(const WireSetMode&) const = default;
};

// "set_model"
struct WireSetModel {
    QUuid sessionID;
    QString model;

    static constexpr auto wireFields() {
        using R = WireSetModel;
        return std::tuple{wireField("sessionID", &R::sessionID), wireField("model", &R::model)};
    }
    bool operator==(const WireSetModel&) const = default;
};

// "set_title"
struct WireSetTitle {
    QUuid sessionID;
    QString title;

    static constexpr auto wireFields() {
        using R = WireSetTitle;
        return std::tuple{wireField("sessionID", &R::sessionID), wireField("title", &R::title)};
    }
    bool operator==(const WireSetTitle&) const = default;
};

// "terminal_resize": the phone's terminal size in character cells.
struct WireTerminalResize {
    QUuid sessionID;
    qint64 cols = 0;
    qint64 rows = 0;

    static constexpr auto wireFields() {
        using R = WireTerminalResize;
        return std::tuple{wireField("sessionID", &R::sessionID), wireField("cols", &R::cols),
                          wireField("rows", &R::rows)};
    }
    bool operator==(const WireTerminalResize&) const = default;
};

// "approve_file_change" and "reject_file_change"; the type says which.
struct WireFileChangeAction {
    QUuid changeID;

    static constexpr auto wireFields() {
        using R = WireFileChangeAction;
        return std::tuple{wireField("changeID", &R::changeID)};
    }
    bool operator==(const WireFileChangeAction&) const = default;
};

// "history_request": `maxLines` counts output chunks, not lines.
struct WireHistoryRequest {
    QUuid sessionID;
    qint64 maxLines = 0;

    static constexpr auto wireFields() {
        using R = WireHistoryRequest;
        return std::tuple{wireField("sessionID", &R::sessionID),
                          wireField("maxLines", &R::maxLines)};
    }
    bool operator==(const WireHistoryRequest&) const = default;
};

// "chat_request"
struct WireChatRequest {
    QUuid sessionID;
    std::optional<QString> stableKey;

    static constexpr auto wireFields() {
        using R = WireChatRequest;
        return std::tuple{wireField("sessionID", &R::sessionID),
                          wireField("stableKey", &R::stableKey)};
    }
    bool operator==(const WireChatRequest&) const = default;
};

// "search_request"
struct WireSearchRequest {
    QString query;

    static constexpr auto wireFields() {
        using R = WireSearchRequest;
        return std::tuple{wireField("query", &R::query)};
    }
    bool operator==(const WireSearchRequest&) const = default;
};

// "prompt_answer"
struct WirePromptAnswer {
    QUuid sessionID;
    QString action;
    std::optional<QString> replyText;
    std::optional<QString> stableKey;

    static constexpr auto wireFields() {
        using R = WirePromptAnswer;
        return std::tuple{wireField("sessionID", &R::sessionID), wireField("action", &R::action),
                          wireField("replyText", &R::replyText),
                          wireField("stableKey", &R::stableKey)};
    }
    bool operator==(const WirePromptAnswer&) const = default;
};

// "kill_session"
struct WireKillSession {
    QUuid sessionID;
    std::optional<QString> stableKey;

    static constexpr auto wireFields() {
        using R = WireKillSession;
        return std::tuple{wireField("sessionID", &R::sessionID),
                          wireField("stableKey", &R::stableKey)};
    }
    bool operator==(const WireKillSession&) const = default;
};

// "ardenta_set": switches keep-awake.
struct WireArdentaCommand {
    bool enabled = false;
    QString mode;
    std::optional<qint64> durationSeconds;
    bool keepDisplayAwake = false;

    static constexpr auto wireFields() {
        using R = WireArdentaCommand;
        return std::tuple{wireField("enabled", &R::enabled), wireField("mode", &R::mode),
                          wireField("durationSeconds", &R::durationSeconds),
                          wireField("keepDisplayAwake", &R::keepDisplayAwake)};
    }
    bool operator==(const WireArdentaCommand&) const = default;
};

// "push_token"
struct WirePushToken {
    QString token;
    QString environment;
    QString bundleID;

    static constexpr auto wireFields() {
        using R = WirePushToken;
        return std::tuple{wireField("token", &R::token), wireField("environment", &R::environment),
                          wireField("bundleID", &R::bundleID)};
    }
    bool operator==(const WirePushToken&) const = default;
};

// "activity_token" and "push_to_start_token" carry the same three fields as
// "push_token"; distinct types keep the handlers apart.
struct WireActivityToken : WirePushToken {};
struct WirePushToStartToken : WirePushToken {};

// "slash_commands_req"
struct WireSlashCommandsRequest {
    QUuid sessionID;

    static constexpr auto wireFields() {
        using R = WireSlashCommandsRequest;
        return std::tuple{wireField("sessionID", &R::sessionID)};
    }
    bool operator==(const WireSlashCommandsRequest&) const = default;
};

} // namespace vantle
