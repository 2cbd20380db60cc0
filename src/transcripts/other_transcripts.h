#pragma once

#include "protocol/wire_chat.h"

#include <QList>
#include <QString>

#include <optional>

namespace vantle {

// The Codex and OpenCode transcript readers, which live elsewhere. Every call
// is synchronous and may run on any thread.
class OtherTranscripts {
public:
    virtual ~OtherTranscripts() = default;

    // The rollout of the Codex session in `cwd` whose process started at
    // `startedAt` (seconds since 1970).
    virtual std::optional<QString> codexRollout(const QString& cwd,
                                                std::optional<double> startedAt) const = 0;
    // The same for the agent process `pid`, which may have moved on to a newer
    // rollout (a new session in the same process).
    virtual std::optional<QString>
    codexRolloutOfProcess(const QString& cwd, std::optional<double> startedAt, qint32 pid) const {
        Q_UNUSED(pid);
        return codexRollout(cwd, startedAt);
    }
    virtual QList<WireChatMessage> codexChatMessages(const QString& rolloutPath) const = 0;
    // The OpenCode database when it holds a session of `cwd`.
    virtual std::optional<QString> openCodeDatabase(const QString& cwd) const = 0;
    virtual std::optional<QString> openCodeSessionID(const QString& cwd,
                                                     const QString& databasePath) const = 0;
    virtual QList<WireChatMessage> openCodeTranscript(const QString& sessionID,
                                                      const QString& databasePath) const = 0;
    virtual std::optional<QString> openCodeModel(const QString& cwd) const = 0;
};

// No such readers: nothing is found.
class NullOtherTranscripts final : public OtherTranscripts {
public:
    std::optional<QString> codexRollout(const QString&, std::optional<double>) const override {
        return std::nullopt;
    }
    QList<WireChatMessage> codexChatMessages(const QString&) const override { return {}; }
    std::optional<QString> openCodeDatabase(const QString&) const override { return std::nullopt; }
    std::optional<QString> openCodeSessionID(const QString&, const QString&) const override {
        return std::nullopt;
    }
    QList<WireChatMessage> openCodeTranscript(const QString&, const QString&) const override {
        return {};
    }
    std::optional<QString> openCodeModel(const QString&) const override { return std::nullopt; }
};

} // namespace vantle
