#include "transcripts/claude_transcript_locator.h"

#include "discovery/process_scanner.h"
#include "platform/bounded_file.h"
#include "platform/folder_listing.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>

namespace vantle {

namespace {

constexpr qint64 kTitleBytes = 256 * 1024;
// A lookup whose title matches nothing reads the title of every transcript on
// the machine, so the cache holds them all: a smaller one would drop titles
// the same lookup read a moment before, and read every transcript again on
// the next.
constexpr qsizetype kTitleCacheHigh = 10000;
constexpr qsizetype kTitleCacheKeep = 5000;
constexpr qint64 kSurfaceNewerMs = 2000;

const QDateTime& distantPast() {
    static const QDateTime past = QDateTime::fromMSecsSinceEpoch(-62135596800000LL, Qt::UTC);
    return past;
}

struct CachedTitle {
    QDateTime modified;
    std::optional<QString> title;
};

// One cache for every locator: the screen pass and the chat side ask about the
// same transcripts.
struct TitleCache {
    std::mutex mutex;
    QHash<QString, CachedTitle> titles;
};

TitleCache& titleCache() {
    static TitleCache cache;
    return cache;
}

bool titlesMatch(const QString& session, const QString& transcript) {
    return transcript == session || transcript.startsWith(session) ||
           session.startsWith(transcript);
}

} // namespace

namespace ClaudeProcessMap {

QString projectFolderName(const QString& path) {
    QString name = path;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char('.'), QLatin1Char('-'));
    return name;
}

std::optional<QString> aiTitle(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    std::optional<QString> title;
    for (const QString& line : text->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1String("\"ai-title\"")))
            continue;
        const QJsonValue value =
            QJsonDocument::fromJson(line.toUtf8()).object().value(QLatin1String("aiTitle"));
        if (value.isString())
            title = value.toString();
    }
    return title;
}

QDateTime modificationDate(const QString& path) {
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.isValid() ? modified : distantPast();
}

std::optional<QString> transcriptCandidates(const QString& folder, const QSet<QString>& excluded) {
    std::optional<TranscriptFile> newest;
    for (const TranscriptFile& file : transcriptFiles(folder)) {
        if (!excluded.isEmpty() &&
            excluded.contains(QFileInfo(file.path).completeBaseName().toLower()))
            continue;
        if (!newest || file.modified > newest->modified)
            newest = file;
    }
    return newest ? std::optional(newest->path) : std::nullopt;
}

} // namespace ClaudeProcessMap

using namespace ClaudeProcessMap;

ClaudeTranscriptLocator::ClaudeTranscriptLocator(const ClaudeSurfaceMap& surfaces,
                                                 ProcessFacts processFacts)
    : surfaces_(surfaces), processFacts_(std::move(processFacts)) {
    if (!processFacts_.arguments)
        processFacts_.arguments = [](qint32 pid) { return processArguments(pid); };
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

    QStringList folders;
    for (const FolderEntry& entry : listFolder(root)) {
        if (entry.folder)
            folders.append(root + QLatin1Char('/') + entry.name);
    }

    const QString cwdFolder = root + QLatin1Char('/') + projectFolderName(query.cwd);
    if (auto found = byTitle(cwdFolder, folders, query.titleHint))
        return found;

    const QSet<QString> excluded =
        query.surface ? surfaces_.claimedSessionIDs(query.surface) : QSet<QString>{};
    if (auto found = transcriptCandidates(cwdFolder, excluded))
        return found;

    return byRecordedCwd(folders, query.cwd, query.gitRepo);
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

std::optional<QString> ClaudeTranscriptLocator::byTitle(const QString& cwdFolder,
                                                        const QStringList& folders,
                                                        const std::optional<QString>& titleHint) {
    const QString sessionTitle = normalize(titleHint.value_or(QString()));
    if (sessionTitle.isEmpty())
        return std::nullopt;
    QStringList visits{cwdFolder};
    visits.append(folders);
    for (const QString& folder : visits) {
        std::optional<QString> kept;
        QDateTime keptTime;
        for (const TranscriptFile& file : transcriptFiles(folder)) {
            // The listing has just read the file's time.
            const auto title = titleOf(file.path, file.modified);
            if (!title)
                continue;
            // A title that normalises to nothing is a prefix of every title,
            // so it matches every session.
            if (!titlesMatch(sessionTitle, normalize(*title)))
                continue;
            if (!kept || file.modified > keptTime) {
                kept = file.path;
                keptTime = file.modified;
            }
        }
        if (kept)
            return kept;
    }
    return std::nullopt;
}

std::optional<QString>
ClaudeTranscriptLocator::byRecordedCwd(const QStringList& folders, const QString& cwd,
                                       const std::optional<QString>& gitRepo) const {
    const QString repoName = gitRepo ? QFileInfo(*gitRepo).fileName() : QString();
    std::optional<QString> kept;
    QDateTime keptTime;
    std::optional<QString> newest;
    QDateTime newestTime;
    for (const QString& folder : folders) {
        for (const TranscriptFile& file : transcriptFiles(folder)) {
            if (!newest || file.modified > newestTime) {
                newest = file.path;
                newestTime = file.modified;
            }
            const auto recorded = transcriptCwd(file.path);
            if (!recorded)
                continue;
            const bool matches =
                *recorded == cwd || (gitRepo && QFileInfo(*recorded).fileName() == repoName);
            if (!matches)
                continue;
            if (!kept || file.modified > keptTime) {
                kept = file.path;
                keptTime = file.modified;
            }
        }
    }
    return kept ? kept : newest;
}

std::optional<QString> ClaudeTranscriptLocator::readHead(const QString& path) {
    return titleOf(path, modificationDate(path));
}

std::optional<QString> ClaudeTranscriptLocator::titleOf(const QString& path,
                                                        const QDateTime& modified) {
    TitleCache& cache = titleCache();
    {
        std::lock_guard lock(cache.mutex);
        const auto cached = cache.titles.constFind(path);
        if (cached != cache.titles.constEnd() && cached->modified == modified)
            return cached->title;
    }
    std::optional<QString> title = aiTitle(readTail(path, kTitleBytes));
    if (!title) {
        const BoundedRead head = readBoundedFileHead(path, kTitleBytes);
        title = aiTitle(QString::fromUtf8(head.bytes));
    }
    std::lock_guard lock(cache.mutex);
    cache.titles.insert(path, CachedTitle{modified, title});
    if (cache.titles.size() > kTitleCacheHigh) {
        QList<QPair<QDateTime, QString>> byTime;
        for (auto it = cache.titles.cbegin(); it != cache.titles.cend(); ++it)
            byTime.append({it->modified, it.key()});
        std::sort(byTime.begin(), byTime.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (qsizetype i = kTitleCacheKeep; i < byTime.size(); ++i)
            cache.titles.remove(byTime[i].second);
    }
    return title;
}

} // namespace vantle
