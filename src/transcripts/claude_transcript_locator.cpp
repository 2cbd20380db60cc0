#include "transcripts/claude_transcript_locator.h"

#include "discovery/process_scanner.h"
#include "transcripts/claude_projects_index.h"
#include "transcripts/claude_transcript_facts.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace vantle {

namespace {

constexpr qint64 kSurfaceNewerMs = 2000;

const QDateTime& distantPast() {
    static const QDateTime past = QDateTime::fromMSecsSinceEpoch(-62135596800000LL, Qt::UTC);
    return past;
}

bool titlesMatch(const QString& session, const QString& transcript) {
    return transcript == session || transcript.startsWith(session) ||
           session.startsWith(transcript);
}

} // namespace

namespace ClaudeTranscripts {

QString projectFolderName(const QString& path) {
    QString name = path;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char('.'), QLatin1Char('-'));
    return name;
}

std::optional<QString> aiTitle(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    return ClaudeTranscriptFacts::aiTitleOfBytes(text->toUtf8());
}

QDateTime modificationDate(const QString& path) {
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.isValid() ? modified : distantPast();
}

std::optional<QString> transcriptCandidates(const QString& folder, const QSet<QString>& excluded) {
    return newestCandidate(transcriptFiles(folder), excluded);
}

std::optional<QString> newestCandidate(const QList<TranscriptFile>& files,
                                       const QSet<QString>& excluded) {
    std::optional<TranscriptFile> newest;
    for (const TranscriptFile& file : files) {
        if (!excluded.isEmpty() &&
            excluded.contains(QFileInfo(file.path).completeBaseName().toLower()))
            continue;
        if (!newest || file.modified > newest->modified)
            newest = file;
    }
    return newest ? std::optional(newest->path) : std::nullopt;
}

} // namespace ClaudeTranscripts

using namespace ClaudeTranscripts;

ClaudeTranscriptLocator::ClaudeTranscriptLocator(const ClaudeSurfaceMap& surfaces,
                                                 ProcessFacts processFacts,
                                                 std::shared_ptr<ClaudeLookupMemo> memo)
    : surfaces_(surfaces), processFacts_(std::move(processFacts)), memo_(std::move(memo)) {
    if (!memo_)
        memo_ = std::make_shared<ClaudeLookupMemo>();
    if (!processFacts_.arguments)
        processFacts_.arguments = [](qint32 pid) {
            // An agent's arguments, kept by the scans for as long as it runs.
            if (auto known = ProcessScanner::scannedArguments(pid))
                return *known;
            return processArguments(pid);
        };
    if (!processFacts_.cwd)
        processFacts_.cwd = [](qint32 pid) { return processCwd(pid); };
}

QString ClaudeTranscriptLocator::projectsRoot() {
    return QDir::homePath() + QLatin1String("/.claude/projects");
}

std::optional<QString> ClaudeTranscriptLocator::locateTranscript(const TranscriptQuery& query) {
    const QString root = projectsRoot();
    if (query.surface) {
        if (auto found = fromSurface(*query.surface))
            return found;
    }
    if (query.pid && *query.pid >= 1) {
        static const QRegularExpression sessionArgument(
            QStringLiteral("--session-id[ =]([0-9a-fA-F-]{36})"));
        const QRegularExpressionMatch match =
            sessionArgument.match(processFacts_.arguments(*query.pid));
        if (match.hasMatch()) {
            return root + QLatin1Char('/') + projectFolderName(processFacts_.cwd(*query.pid)) +
                   QLatin1Char('/') + match.captured(1) + QLatin1String(".jsonl");
        }
    }

    const QSet<QString> excluded =
        query.surface ? surfaces_.claimedSessionIDs(query.surface) : QSet<QString>{};
    // The rest goes by the listings alone: asked again while nothing under the
    // root changed, it gives the answer it gave.
    const auto index = ClaudeProjectsIndex::of(root);
    QStringList excludedIDs = excluded.values();
    excludedIDs.sort();
    const QString memoKey = QStringList{root,
                                        query.cwd,
                                        query.gitRepo.value_or(QString()),
                                        query.gitRepo ? QStringLiteral("1") : QStringLiteral("0"),
                                        query.titleHint.value_or(QString()),
                                        excludedIDs.join(u',')}
                                .join(QChar(0));
    const quint64 generation = index->generation();
    // Changes within the root are heard; a folder replaced otherwise is caught
    // by its identity when its answer is used.
    if (auto known = memo_->find(memoKey, generation)) {
        if (!*known || index->stillListed(QFileInfo(**known).path()))
            return *known;
    }
    const auto found = fromListings(*index, query, excluded);
    if (index->generation() == generation)
        memo_->store(memoKey, generation, found);
    return found;
}

std::optional<QString> ClaudeTranscriptLocator::fromListings(ClaudeProjectsIndex& index,
                                                             const TranscriptQuery& query,
                                                             const QSet<QString>& excluded) {
    const QStringList folders = index.folders();
    const QString cwdFolder = projectsRoot() + QLatin1Char('/') + projectFolderName(query.cwd);
    if (auto found = byTitle(index, cwdFolder, folders, query.titleHint))
        return found;
    if (auto found = newestCandidate(index.files(cwdFolder), excluded))
        return found;
    return byRecordedCwd(index, folders, query.cwd, query.gitRepo);
}

std::optional<QString> ClaudeTranscriptLocator::fromSurface(const QString& surface) const {
    const auto entry = surfaces_.entry(surface);
    if (!entry)
        return std::nullopt;
    const QString folder = projectsRoot() + QLatin1Char('/') + projectFolderName(entry->cwd);
    const QString known = folder + QLatin1Char('/') + entry->sessionId + QLatin1String(".jsonl");
    if (!QFileInfo::exists(known))
        return known;
    const auto candidate = transcriptCandidates(folder, surfaces_.claimedSessionIDs(surface));
    if (!candidate || *candidate == known)
        return known;
    const qint64 newer = modificationDate(known).msecsTo(modificationDate(*candidate));
    return newer > kSurfaceNewerMs ? *candidate : known;
}

std::optional<QString> ClaudeTranscriptLocator::byTitle(ClaudeProjectsIndex& index,
                                                        const QString& cwdFolder,
                                                        const QStringList& folders,
                                                        const std::optional<QString>& titleHint) {
    const QString sessionTitle = normalize(titleHint.value_or(QString()));
    if (sessionTitle.isEmpty())
        return std::nullopt;
    QStringList visits{cwdFolder};
    visits.append(folders);
    const QString key = QLatin1String("title:") + sessionTitle;
    const auto matches = [&sessionTitle](const TranscriptFile& file) {
        const auto title = ClaudeTranscriptFacts::normalizedTitle(file.path, file.stamp);
        // A title that normalises to nothing is a prefix of every title, so it
        // matches every session.
        return title && titlesMatch(sessionTitle, *title);
    };
    for (const QString& folder : std::as_const(visits)) {
        if (const auto kept = index.newestMatch(folder, key, matches))
            return kept->path;
    }
    return std::nullopt;
}

std::optional<QString>
ClaudeTranscriptLocator::byRecordedCwd(ClaudeProjectsIndex& index, const QStringList& folders,
                                       const QString& cwd,
                                       const std::optional<QString>& gitRepo) const {
    const QString repoName = gitRepo ? QFileInfo(*gitRepo).fileName() : QString();
    const QString key = QStringList{QStringLiteral("cwd:") + cwd,
                                    gitRepo ? QLatin1String("repo:") + repoName : QString()}
                            .join(QChar(0));
    const auto matches = [&](const TranscriptFile& file) {
        const auto recorded = ClaudeTranscriptFacts::recordedCwd(file.path, file.stamp);
        return recorded &&
               (*recorded == cwd || (gitRepo && QFileInfo(*recorded).fileName() == repoName));
    };
    std::optional<TranscriptFile> kept;
    for (const QString& folder : folders) {
        const auto newest = index.newestMatch(folder, key, matches);
        if (newest && (!kept || newest->modified > kept->modified))
            kept = newest;
    }
    // No newest transcript of all projects past this: a session that has none
    // of its own yet would be shown another project's conversation.
    return kept ? std::optional(kept->path) : std::nullopt;
}

std::optional<QString> ClaudeTranscriptLocator::readHead(const QString& path) {
    return ClaudeTranscriptFacts::title(path, ClaudeTranscriptFacts::versionOf(path));
}

} // namespace vantle
