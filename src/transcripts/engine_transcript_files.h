#pragma once

#include "state/transcript_probes/transcript_files.h"
#include "transcripts/claude_transcript_locator.h"
#include "transcripts/other_transcripts.h"

#include <memory>

namespace vantle {

// The state engine's view of the user's own transcripts: Claude Code projects,
// Codex rollouts, the OpenCode database and aider histories. Thread-safe.
class LocalEngineTranscriptFiles final : public TranscriptFiles {
public:
    // Keeps `others`: lookups still running may outlive their owner.
    explicit LocalEngineTranscriptFiles(std::shared_ptr<const OtherTranscripts> others,
                                        ClaudeTranscriptLocator::ProcessFacts processFacts = {});

    std::optional<QString> locateByKind(const TranscriptLookup& lookup) const override;
    QList<WireChatMessage> chatMessages(const QString& path, const QString& kindName,
                                        const QString& cwd) const override;
    std::optional<QString> detectModel(const QString& kindName, const std::optional<QString>& path,
                                       const QString& cwd) const override;
    bool endsWithInterrupt(const QString& path) const override;
    std::optional<QString> claudeTitle(const QString& path) const override;
    std::optional<QString> claudeFirstUserText(const QString& path) const override;
    QString titleFromText(const QString& text) const override;

    static constexpr qint64 kInterruptTailBytes = 8192;

private:
    std::shared_ptr<const OtherTranscripts> others_;
    ClaudeTranscriptLocator::ProcessFacts processFacts_;
    // The lookups' answers, kept for as long as the agent runs.
    std::shared_ptr<ClaudeLookupMemo> memo_ = std::make_shared<ClaudeLookupMemo>();
};

} // namespace vantle
