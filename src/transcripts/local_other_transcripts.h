#pragma once

#include "transcripts/codex_rollouts.h"
#include "transcripts/open_code_database.h"
#include "transcripts/other_transcripts.h"

namespace vantle {

// The Codex and OpenCode readers over the user's own files.
class LocalOtherTranscripts final : public OtherTranscripts {
public:
    std::optional<QString> codexRollout(const QString& cwd,
                                        std::optional<double> startedAt) const override {
        return CodexRollouts::rollout(cwd, startedAt);
    }
    std::optional<QString> codexRolloutOfProcess(const QString& cwd,
                                                 std::optional<double> startedAt,
                                                 qint32 pid) const override {
        return CodexRollouts::rollout(cwd, startedAt, std::nullopt, pid);
    }
    QList<WireChatMessage> codexChatMessages(const QString& rolloutPath) const override {
        return CodexRollouts::chatMessages(rolloutPath);
    }
    std::optional<QString> openCodeDatabase(const QString& cwd) const override {
        return OpenCodeDatabase::databasePathForCwd(cwd);
    }
    std::optional<QString> openCodeSessionID(const QString& cwd,
                                             const QString& databasePath) const override {
        return OpenCodeDatabase::sessionID(cwd, databasePath);
    }
    QList<WireChatMessage> openCodeTranscript(const QString& sessionID,
                                              const QString& databasePath) const override {
        return OpenCodeDatabase::transcript(sessionID, databasePath);
    }
    std::optional<QString> openCodeModel(const QString& cwd) const override {
        return OpenCodeDatabase::model(cwd);
    }
};

} // namespace vantle
