#pragma once

#include "transcripts/claude_lookup_memo.h"
#include "transcripts/claude_transcript_files.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class ClaudeProjectsIndex;

// What the cmux process map knows of the Claude processes in cmux surfaces.
class ClaudeSurfaceMap {
public:
    struct Entry {
        QString cwd;       // the Claude process's working directory
        QString sessionId; // its conversation
    };
    virtual ~ClaudeSurfaceMap() = default;
    virtual std::optional<Entry> entry(const QString& surface) const = 0;
    // The conversations (lower case) of the Claude processes in all other surfaces.
    virtual QSet<QString>
    claimedSessionIDs(const std::optional<QString>& excludingSurface) const = 0;
};

class NullClaudeSurfaceMap final : public ClaudeSurfaceMap {
public:
    std::optional<Entry> entry(const QString&) const override { return std::nullopt; }
    QSet<QString> claimedSessionIDs(const std::optional<QString>&) const override { return {}; }
};

// The facts of one session that the locator goes by.
struct TranscriptQuery {
    QString cwd;
    std::optional<QString> gitRepo;
    std::optional<QString> titleHint;
    std::optional<QString> surface;
    std::optional<qint32> pid;
};

namespace ClaudeTranscripts {
// The project folder name of a working directory: "/" and "." become "-".
QString projectFolderName(const QString& path);
// The title of the last usable "ai-title" record of a transcript text.
std::optional<QString> aiTitle(const std::optional<QString>& text);
// The modification time of a file; the distant past when it cannot be read.
QDateTime modificationDate(const QString& path);
// The newest transcript of a folder whose session id is not excluded.
std::optional<QString> transcriptCandidates(const QString& folder, const QSet<QString>& excluded);
// The same over a folder's listing.
std::optional<QString> newestCandidate(const QList<TranscriptFile>& files,
                                       const QSet<QString>& excluded);
} // namespace ClaudeTranscripts

// Finds a Claude Code session's transcript under ~/.claude/projects. The
// folder listings and what each transcript says are kept for the whole
// program; safe to call from any thread.
class ClaudeTranscriptLocator {
public:
    struct ProcessFacts {
        std::function<QString(qint32)> arguments;
        std::function<QString(qint32)> cwd;
    };

    // `surfaces` must outlive the locator; the process facts default to /proc.
    // Locators made per lookup share `memo`, so that its answers outlive them.
    explicit ClaudeTranscriptLocator(const ClaudeSurfaceMap& surfaces,
                                     ProcessFacts processFacts = {},
                                     std::shared_ptr<ClaudeLookupMemo> memo = nullptr);

    std::optional<QString> locateTranscript(const TranscriptQuery& query);
    // A transcript's title, cached by path and modification time.
    static std::optional<QString> readHead(const QString& path);

    static QString projectsRoot();

private:
    std::optional<QString> fromSurface(const QString& surface) const;
    std::optional<QString> fromListings(ClaudeProjectsIndex& index, const TranscriptQuery& query,
                                        const QSet<QString>& excluded);
    std::optional<QString> byTitle(ClaudeProjectsIndex& index, const QString& cwdFolder,
                                   const QStringList& folders,
                                   const std::optional<QString>& titleHint);
    std::optional<QString> byRecordedCwd(ClaudeProjectsIndex& index, const QStringList& folders,
                                         const QString& cwd,
                                         const std::optional<QString>& gitRepo) const;

    const ClaudeSurfaceMap& surfaces_;
    ProcessFacts processFacts_;
    std::shared_ptr<ClaudeLookupMemo> memo_;
};

} // namespace vantle
