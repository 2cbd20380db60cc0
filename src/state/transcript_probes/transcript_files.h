#pragma once

#include "protocol/wire_chat.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace vantle {

// A Claude Code process in a cmux surface, as the process table shows it.
struct SurfaceClaude {
    QString sessionId; // its conversation, lower case
    QString cwd;       // the process's working directory
};

// The facts of one session that locate its transcript, copied on the main
// thread so the lookup can run anywhere.
struct TranscriptLookup {
    QString kindName;
    QString cwd;
    std::optional<QString> gitRepo;
    QString name;
    std::optional<QString> surface; // only for a session of kind cmux
    // With a surface: the Claude processes of every cmux surface, by surface
    // id upper-cased.
    QHash<QString, SurfaceClaude> surfaceClaudes;
    qint32 pid = 0;
    QDateTime startedAt;
    // A transcript that a shared-session record names; used when the file is there.
    std::optional<QString> pinnedPath;
};

// The agents' transcript files as the state engine reads them. Every call
// blocks on files (or the OpenCode database), is safe on any thread and is
// made off the main thread.
class TranscriptFiles {
public:
    virtual ~TranscriptFiles() = default;

    // The transcript of the session's agent by kind name: Claude Code ("claudeCode",
    // "cmux"), Codex rollout, OpenCode database, aider history; none for others.
    // The pinned path is the caller's business.
    virtual std::optional<QString> locateByKind(const TranscriptLookup& lookup) const = 0;
    // The chat of a transcript, as the phone's chat shows it.
    virtual QList<WireChatMessage> chatMessages(const QString& path, const QString& kindName,
                                                const QString& cwd) const = 0;
    virtual std::optional<QString> detectModel(const QString& kindName,
                                               const std::optional<QString>& path,
                                               const QString& cwd) const = 0;
    // Whether the last non-empty line of the transcript's last 8 KiB records
    // that the user interrupted the agent.
    virtual bool endsWithInterrupt(const QString& path) const = 0;
    // Claude Code's own title of the conversation.
    virtual std::optional<QString> claudeTitle(const QString& path) const = 0;
    virtual std::optional<QString> claudeFirstUserText(const QString& path) const = 0;
    // A one-line title made from the first words of a text.
    virtual QString titleFromText(const QString& text) const = 0;
};

// No transcripts at all.
class NullTranscriptFiles final : public TranscriptFiles {
public:
    std::optional<QString> locateByKind(const TranscriptLookup&) const override {
        return std::nullopt;
    }
    QList<WireChatMessage> chatMessages(const QString&, const QString&,
                                        const QString&) const override {
        return {};
    }
    std::optional<QString> detectModel(const QString&, const std::optional<QString>&,
                                       const QString&) const override {
        return std::nullopt;
    }
    bool endsWithInterrupt(const QString&) const override { return false; }
    std::optional<QString> claudeTitle(const QString&) const override { return std::nullopt; }
    std::optional<QString> claudeFirstUserText(const QString&) const override {
        return std::nullopt;
    }
    QString titleFromText(const QString& text) const override { return text; }
};

} // namespace vantle
