#pragma once

// The session list as the phone sees it.

#include "protocol/wire_record.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace vantle {

// One agent session. Times are doubles in seconds since 1970 with fraction.
struct WireSession {
    // The values that go with `kind`. Which keys are filled depends on the
    // kind; the phone reads "workspace", "sessionName" and "binary" by kind.
    struct KindParams {
        std::optional<QString> model;
        std::optional<QString> workspace;
        std::optional<QString> sessionName;
        std::optional<QString> binary;

        static constexpr auto wireFields() {
            using R = KindParams;
            return std::tuple{wireField("model", &R::model), wireField("workspace", &R::workspace),
                              wireField("sessionName", &R::sessionName),
                              wireField("binary", &R::binary)};
        }
        bool operator==(const KindParams&) const = default;
    };

    QUuid id;
    qint64 pid = 0;
    QString kind;
    KindParams kindParams;
    QString state;
    QString displayName;
    QString workingDirectory;
    std::optional<QString> gitBranch;
    std::optional<QString> gitRepo;
    double startedAt = 0;
    double lastActivityAt = 0;
    double cpuPercent = 0;
    double memoryMB = 0;
    std::optional<qint64> tokensUsed;
    std::optional<double> costUSD;
    qint64 turnCount = 0;
    std::optional<QString> detectedAgent;
    std::optional<QStringList> availableModels;
    std::optional<QString> stableKey;
    std::optional<QString> model;
    std::optional<QString> mode;
    std::optional<bool> controllable;
    std::optional<bool> isNative;
    std::optional<QString> preview;
    std::optional<double> completedAt;
    std::optional<double> stateEnteredAt;

    static constexpr auto wireFields() {
        using R = WireSession;
        return std::tuple{wireField("id", &R::id),
                          wireField("pid", &R::pid),
                          wireField("kind", &R::kind),
                          wireField("kindParams", &R::kindParams),
                          wireField("state", &R::state),
                          wireField("displayName", &R::displayName),
                          wireField("workingDirectory", &R::workingDirectory),
                          wireField("gitBranch", &R::gitBranch),
                          wireField("gitRepo", &R::gitRepo),
                          wireField("startedAt", &R::startedAt),
                          wireField("lastActivityAt", &R::lastActivityAt),
                          wireField("cpuPercent", &R::cpuPercent),
                          wireField("memoryMB", &R::memoryMB),
                          wireField("tokensUsed", &R::tokensUsed),
                          wireField("costUSD", &R::costUSD),
                          wireField("turnCount", &R::turnCount),
                          wireField("detectedAgent", &R::detectedAgent),
                          wireField("availableModels", &R::availableModels),
                          wireField("stableKey", &R::stableKey),
                          wireField("model", &R::model),
                          wireField("mode", &R::mode),
                          wireField("controllable", &R::controllable),
                          wireField("isNative", &R::isNative),
                          wireField("preview", &R::preview),
                          wireField("completedAt", &R::completedAt),
                          wireField("stateEnteredAt", &R::stateEnteredAt)};
    }
    bool operator==(const WireSession&) const = default;
};

// Payload of "session_list" and of "session_update" (one session).
struct WireSessionList {
    QList<WireSession> sessions;

    static constexpr auto wireFields() {
        using R = WireSessionList;
        return std::tuple{wireField("sessions", &R::sessions)};
    }
    bool operator==(const WireSessionList&) const = default;
};

} // namespace vantle
