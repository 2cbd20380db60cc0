#include "transcripts/engine_transcript_files.h"

#include "discovery/process_scanner.h"
#include "transcripts/aider_chat_history.h"
#include "transcripts/chat_dispatch.h"
#include "transcripts/chat_limits.h"
#include "transcripts/claude_transcript_files.h"
#include "transcripts/claude_transcript_reader.h"
#include "transcripts/codex_rollouts.h"
#include "transcripts/open_code_database.h"

namespace vantle {

LocalEngineTranscriptFiles::LocalEngineTranscriptFiles(
    const ClaudeSurfaceMap& surfaces, const OtherTranscripts& others,
    ClaudeTranscriptLocator::ProcessFacts processFacts)
    : others_(others),
      claude_(std::make_unique<ClaudeTranscriptLocator>(surfaces, std::move(processFacts))) {}

std::optional<QString>
LocalEngineTranscriptFiles::locateByKind(const TranscriptLookup& lookup) const {
    const QString& kind = lookup.kindName;
    if (kind == QLatin1String("claudeCode") || kind == QLatin1String("cmux")) {
        TranscriptQuery query{lookup.cwd, lookup.gitRepo, lookup.name, lookup.surface,
                              lookup.pid > 0 ? std::optional(lookup.pid) : std::nullopt};
        return claude_->locateTranscript(query);
    }
    if (kind == QLatin1String("codex")) {
        QDateTime start = processStartDate(lookup.pid).value_or(lookup.startedAt);
        std::optional<double> startedAt;
        if (start.isValid())
            startedAt = double(start.toMSecsSinceEpoch()) / 1000.0;
        return CodexRollouts::rollout(lookup.cwd, startedAt);
    }
    if (kind == QLatin1String("openCode"))
        return OpenCodeDatabase::databasePathForCwd(lookup.cwd);
    if (kind == QLatin1String("aider"))
        return AiderChatHistory::url(lookup.cwd);
    return std::nullopt;
}

QList<WireChatMessage> LocalEngineTranscriptFiles::chatMessages(const QString& path,
                                                                const QString& kindName,
                                                                const QString& cwd) const {
    return vantle::chatMessages(path, kindName, cwd, others_);
}

std::optional<QString> LocalEngineTranscriptFiles::detectModel(const QString& kindName,
                                                               const std::optional<QString>& path,
                                                               const QString& cwd) const {
    return vantle::detectModel(kindName, path, cwd, others_);
}

bool LocalEngineTranscriptFiles::endsWithInterrupt(const QString& path) const {
    return ClaudeProcessMap::isInterruptMarker(
        ClaudeProcessMap::readTail(path, kInterruptTailBytes));
}

std::optional<QString> LocalEngineTranscriptFiles::claudeTitle(const QString& path) const {
    return claude_->readHead(path);
}

std::optional<QString> LocalEngineTranscriptFiles::claudeFirstUserText(const QString& path) const {
    return ClaudeProcessMap::firstUserText(path);
}

QString LocalEngineTranscriptFiles::titleFromText(const QString& text) const {
    return previewText(text);
}

} // namespace vantle
