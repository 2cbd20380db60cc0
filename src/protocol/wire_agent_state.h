#pragma once

// What an agent is doing, and the prompt it is waiting on.

#include "protocol/wire_record.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace vantle {

// One choice offered with a question; `action` is what the phone sends back.
struct WirePromptOption {
    QString label;
    QString action;

    static constexpr auto wireFields() {
        using R = WirePromptOption;
        return std::tuple{wireField("label", &R::label), wireField("action", &R::action)};
    }
    bool operator==(const WirePromptOption&) const = default;
};

// An agent error or usage limit.
struct WireErrorDetails {
    QString reason;
    std::optional<QString> recoveryAction;
    std::optional<qint64> estimatedRetryTime; // seconds
    bool recoverable = false;

    static constexpr auto wireFields() {
        using R = WireErrorDetails;
        return std::tuple{wireField("reason", &R::reason),
                          wireField("recoveryAction", &R::recoveryAction),
                          wireField("estimatedRetryTime", &R::estimatedRetryTime),
                          wireField("recoverable", &R::recoverable)};
    }
    bool operator==(const WireErrorDetails&) const = default;
};

// Payload of "agent_state".
struct WireAgentState {
    QUuid sessionID;
    QString state; // a session state raw string
    std::optional<QString> question;
    std::optional<QList<WirePromptOption>> options;
    std::optional<QString> status;
    std::optional<QString> model;
    std::optional<QString> mode;
    std::optional<WireErrorDetails> errorDetails;
    std::optional<QString> claudeSessionID;
    std::optional<double> completedAt; // seconds since 1970

    static constexpr auto wireFields() {
        using R = WireAgentState;
        return std::tuple{wireField("sessionID", &R::sessionID),
                          wireField("state", &R::state),
                          wireField("question", &R::question),
                          wireField("options", &R::options),
                          wireField("status", &R::status),
                          wireField("model", &R::model),
                          wireField("mode", &R::mode),
                          wireField("errorDetails", &R::errorDetails),
                          wireField("claudeSessionID", &R::claudeSessionID),
                          wireField("completedAt", &R::completedAt)};
    }
    bool operator==(const WireAgentState&) const = default;
};

// A session's pending prompt, kept while it waits for input; sealed into push
// requests and replayed to newly paired phones. `sessionID` is plain text
// (the upper-case UUID), not a UUID field.
struct PushPromptPayload {
    QString sessionID;
    QString agentKind;
    QString title;
    std::optional<QString> question;
    QList<WirePromptOption> options;

    static constexpr auto wireFields() {
        using R = PushPromptPayload;
        return std::tuple{wireField("sessionID", &R::sessionID),
                          wireField("agentKind", &R::agentKind), wireField("title", &R::title),
                          wireField("question", &R::question), wireField("options", &R::options)};
    }
    bool operator==(const PushPromptPayload&) const = default;
};

} // namespace vantle
