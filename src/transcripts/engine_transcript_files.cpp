#include "transcripts/engine_transcript_files.h"

#include "discovery/agent_kind.h"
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
    std::shared_ptr<const ClaudeSurfaceMap> surfaces,
    std::shared_ptr<const OtherTranscripts> others,
    ClaudeTranscriptLocator::ProcessFacts processFacts)
    : surfaces_(std::move(surfaces)), others_(std::move(others)),
      claude_(std::make_unique<ClaudeTranscriptLocator>(*surfaces_, std::move(processFacts))) {}

std::optional<QString>
LocalEngineTranscriptFiles::locateByKind(const TranscriptLookup& lookup) const {
    const AgentKind kind = agentKindFromRaw(lookup.kindName);
    if (kind == AgentKind::claudeCode || kind == AgentKind::cmux) {
        TranscriptQuery query{lookup.cwd, lookup.gitRepo, lookup.name, lookup.surface,
                              lookup.pid > 0 ? std::optional(lookup.pid) : std::nullopt};
        return claude_->locateTranscript(query);
    }
    if (kind == AgentKind::codex) {
        QDateTime start = processStartDate(lookup.pid).value_or(lookup.startedAt);
        std::optional<double> startedAt;
        if (start.isValid())
            startedAt = double(start.toMSecsSinceEpoch()) / 1000.0;
        return CodexRollouts::rollout(lookup.cwd, startedAt);
    }
    if (kind == AgentKind::openCode)
        return OpenCodeDatabase::databasePathForCwd(lookup.cwd);
    if (kind == AgentKind::aider)
        return AiderChatHistory::url(lookup.cwd);
    return std::nullopt;
}

QList<WireChatMessage> LocalEngineTranscriptFiles::chatMessages(const QString& path,
                                                                const QString& kindName,
                                                                const QString& cwd) const {
    return vantle::chatMessages(path, kindName, cwd, *others_);
}

std::optional<QString> LocalEngineTranscriptFiles::detectModel(const QString& kindName,
                                                               const std::optional<QString>& path,
                                                               const QString& cwd) const {
    return vantle::detectModel(kindName, path, cwd, *others_);
}

bool LocalEngineTranscriptFiles::endsWithInterrupt(const QString& path) const {
    return ClaudeProcessMap::isInterruptMarker(
        ClaudeProcessMap::readTail(path, kInterruptTailBytes));
}

std::optional<QString> LocalEngineTranscriptFiles::claudeTitle(const QString& path) const {
    return ClaudeTranscriptLocator::readHead(path);
}

std::optional<QString> LocalEngineTranscriptFiles::claudeFirstUserText(const QString& path) const {
    return ClaudeProcessMap::firstUserText(path);
}

QString LocalEngineTranscriptFiles::titleFromText(const QString& text) const {
    return previewText(text);
}

} // namespace vantle
