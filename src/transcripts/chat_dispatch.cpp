#include "transcripts/chat_dispatch.h"

#include "discovery/agent_kind.h"
#include "platform/bounded_file.h"
#include "transcripts/aider_chat_history.h"
#include "transcripts/chat_limits.h"
#include "transcripts/claude_transcript_reader.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace vantle {

namespace {

constexpr qint64 kModelTailBytes = 128 * 1024;
constexpr qint64 kModelHeadBytes = 512 * 1024;

QList<WireChatMessage> readByKind(const QString& path, const QString& kindName, const QString& cwd,
                                  const OtherTranscripts& others) {
    switch (transcriptReaderOf(agentKindFromRaw(kindName))) {
    case TranscriptReader::codex: return others.codexChatMessages(path);
    case TranscriptReader::openCode: {
        const auto sessionID = others.openCodeSessionID(cwd, path);
        return sessionID ? others.openCodeTranscript(*sessionID, path) : QList<WireChatMessage>{};
    }
    case TranscriptReader::aider: return AiderChatHistory::chatMessages(path);
    // A path found for any other kind is Claude Code's, as a cmux surface's is.
    case TranscriptReader::claudeCode:
    case TranscriptReader::none: break;
    }
    return ClaudeTranscripts::chatMessages(path);
}

} // namespace

QList<WireChatMessage> chatMessages(const QString& transcriptPath, const QString& kindName,
                                    const QString& cwd, const OtherTranscripts& others) {
    return limitChatMessages(readByKind(transcriptPath, kindName, cwd, others));
}

QString transcriptID(const QString& transcriptPath) {
    return QFileInfo(transcriptPath).completeBaseName();
}

std::optional<QString> transcriptModel(const QString& path, bool fromEnd) {
    const BoundedRead read = fromEnd ? readBoundedFileTail(path, kModelTailBytes)
                                     : readBoundedFileHead(path, kModelHeadBytes);
    if (!read.ok())
        return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral("\"model\"\\s*:\\s*\"([^\"]+)\""));
    const QString text = QString::fromUtf8(read.bytes);
    std::optional<QString> found;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        found = it.next().captured(1);
        if (!fromEnd)
            break;
    }
    return found;
}

std::optional<QString> detectModel(const QString& kindName,
                                   const std::optional<QString>& transcriptPath, const QString& cwd,
                                   const OtherTranscripts& others) {
    // Where the reader finds the chat, it finds the model: the last one named,
    // but Codex names its model once, at the head of its rollout.
    bool fromEnd = true;
    switch (transcriptReaderOf(agentKindFromRaw(kindName))) {
    case TranscriptReader::openCode: return others.openCodeModel(cwd);
    case TranscriptReader::codex: fromEnd = false; break;
    case TranscriptReader::claudeCode:
    case TranscriptReader::aider:
    case TranscriptReader::none: break;
    }
    if (!transcriptPath)
        return std::nullopt;
    return transcriptModel(*transcriptPath, fromEnd);
}

} // namespace vantle
