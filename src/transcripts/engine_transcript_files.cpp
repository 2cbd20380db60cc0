#include "transcripts/engine_transcript_files.h"

#include "discovery/agent_kind.h"
#include "discovery/process_scanner.h"
#include "transcripts/aider_chat_history.h"
#include "transcripts/chat_dispatch.h"
#include "transcripts/chat_limits.h"
#include "transcripts/claude_transcript_files.h"
#include "transcripts/claude_transcript_reader.h"

namespace vantle {

namespace {

// The cmux surfaces' Claude processes as a lookup saw them.
class LookupSurfaceClaudes final : public ClaudeSurfaceMap {
public:
    explicit LookupSurfaceClaudes(const QHash<QString, SurfaceClaude>& claudes)
        : claudes_(claudes) {}
    std::optional<Entry> entry(const QString& surface) const override {
        const auto found = claudes_.constFind(surface.toUpper());
        if (found == claudes_.cend())
            return std::nullopt;
        return Entry{found->cwd, found->sessionId};
    }
    QSet<QString> claimedSessionIDs(const std::optional<QString>& excludingSurface) const override {
        const QString excluded = excludingSurface.value_or(QString()).toUpper();
        QSet<QString> ids;
        for (auto it = claudes_.cbegin(); it != claudes_.cend(); ++it)
            if (it.key() != excluded)
                ids.insert(it->sessionId.toLower());
        return ids;
    }

private:
    const QHash<QString, SurfaceClaude>& claudes_;
};

} // namespace

LocalEngineTranscriptFiles::LocalEngineTranscriptFiles(
    std::shared_ptr<const OtherTranscripts> others,
    ClaudeTranscriptLocator::ProcessFacts processFacts)
    : others_(std::move(others)), processFacts_(std::move(processFacts)) {}

std::optional<QString>
LocalEngineTranscriptFiles::locateByKind(const TranscriptLookup& lookup) const {
    // A cmux surface's agent is looked for as the agent it is taken for.
    const AgentKindRow* row = agentRowTakenFor(agentKindFromRaw(lookup.kindName));
    switch (row ? row->transcript : TranscriptReader::none) {
    case TranscriptReader::claudeCode: {
        TranscriptQuery query{lookup.cwd, lookup.gitRepo, lookup.name, lookup.surface,
                              lookup.pid > 0 ? std::optional(lookup.pid) : std::nullopt};
        const LookupSurfaceClaudes surfaces(lookup.surfaceClaudes);
        return ClaudeTranscriptLocator(surfaces, processFacts_, memo_).locateTranscript(query);
    }
    case TranscriptReader::codex: {
        // The rollout's header holds the agent process's own start.
        QDateTime start = processStartDate(lookup.pid).value_or(lookup.startedAt);
        std::optional<double> startedAt;
        if (start.isValid())
            startedAt = double(start.toMSecsSinceEpoch()) / 1000.0;
        return others_->codexRolloutOfProcess(lookup.cwd, startedAt, lookup.pid);
    }
    case TranscriptReader::openCode: return others_->openCodeDatabase(lookup.cwd);
    case TranscriptReader::aider: return AiderChatHistory::url(lookup.cwd);
    case TranscriptReader::none: break;
    }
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
    return ClaudeTranscripts::isInterruptMarker(
        ClaudeTranscripts::readTail(path, kInterruptTailBytes));
}

std::optional<QString> LocalEngineTranscriptFiles::claudeTitle(const QString& path) const {
    return ClaudeTranscriptLocator::readHead(path);
}

std::optional<QString> LocalEngineTranscriptFiles::claudeFirstUserText(const QString& path) const {
    return ClaudeTranscripts::firstUserText(path);
}

QString LocalEngineTranscriptFiles::titleFromText(const QString& text) const {
    return previewText(text);
}

} // namespace vantle
