#pragma once

#include "transcripts/codex_rollouts.h"
#include "transcripts/other_transcripts.h"

namespace vantle {

// The Codex and OpenCode readers over the user's own files.
class LocalOtherTranscripts final : public OtherTranscripts {
public:
    QList<WireChatMessage> codexChatMessages(const QString& rolloutPath) const override {
        return CodexRollouts::chatMessages(rolloutPath);
    }
    std::optional<QString> openCodeSessionID(const QString&, const QString&) const override {
        return std::nullopt;
    }
    QList<WireChatMessage> openCodeTranscript(const QString&, const QString&) const override {
        return {};
    }
    std::optional<QString> openCodeModel(const QString&) const override { return std::nullopt; }
};

} // namespace vantle
