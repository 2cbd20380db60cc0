#include "transcripts/claude_transcript_files.h"

#include "platform/bounded_file.h"
#include "platform/folder_listing.h"
#include "systemtext/strict_utf8.h"
#include "transcripts/transcripts_log.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vantle::ClaudeTranscripts {

namespace {

constexpr qint64 kFirstLineBytes = 8192;

bool keptByFirstTrim(char32_t c) {
    const QChar::Category category = QChar::category(c);
    switch (category) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Separator_Space: return true;
    default: return c == U'\t';
    }
}

bool isBlank(char32_t c) {
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

} // namespace

std::optional<TailBytes> readTailBytes(const QString& path, qint64 bytes) {
    BoundedRead read = readBoundedFileTail(path, bytes);
    if (!read.ok()) {
        qCDebug(lcTranscripts) << "transcript unreadable:" << path;
        return std::nullopt;
    }
    TailBytes tail{std::move(read.bytes), read.offset};
    if (tail.offset > 0) {
        const qsizetype newline = tail.bytes.indexOf('\n');
        if (newline >= 0) {
            tail.bytes.remove(0, newline + 1);
            tail.offset += newline + 1;
        }
    }
    return tail;
}

std::optional<QString> readTail(const QString& path, qint64 bytes) {
    auto tail = readTailBytes(path, bytes);
    if (!tail)
        return std::nullopt;
    return QString::fromUtf8(tail->bytes);
}

QList<TranscriptFile> transcriptFiles(const QString& folder) {
    QList<TranscriptFile> files;
    const QString prefix = folder + QLatin1Char('/');
    // Files only: a folder or a FIFO named like a transcript is none.
    for (const FolderEntry& entry : listFolder(folder, ".jsonl")) {
        if (!entry.regularFile || !entry.name.endsWith(QLatin1String(".jsonl")))
            continue;
        // In UTC: a time in local time costs a look at the time zone on every
        // comparison, for each of the thousands of files a lookup may list.
        files.append({prefix + entry.name,
                      QDateTime::fromMSecsSinceEpoch(entry.modifiedMs, Qt::UTC), entry.size,
                      entry.stamp});
    }
    return files;
}

QString normalize(const QString& text) {
    const QList<uint> codePoints = text.toUcs4();
    qsizetype start = 0;
    qsizetype end = codePoints.size();
    while (start < end && !keptByFirstTrim(codePoints[start]))
        ++start;
    while (end > start && !keptByFirstTrim(codePoints[end - 1]))
        --end;
    while (start < end && isBlank(codePoints[start]))
        ++start;
    while (end > start && isBlank(codePoints[end - 1]))
        --end;
    const QList<uint> kept = codePoints.mid(start, end - start);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size())
        .toLower();
}

std::optional<QString> transcriptCwd(const QString& path) {
    const BoundedRead head = readBoundedFileHead(path, kFirstLineBytes);
    if (!head.ok())
        return std::nullopt;
    const QString text = SystemText::strictUtf8(head.bytes);
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(lines.first().toUtf8());
    const QJsonValue cwd = document.object().value(QLatin1String("cwd"));
    if (!document.isObject() || !cwd.isString())
        return std::nullopt;
    return cwd.toString();
}

bool isInterruptMarker(const std::optional<QString>& text) {
    if (!text)
        return false;
    const QStringList lines = text->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return !lines.isEmpty() && lines.last().contains(QLatin1String("[Request interrupted by user"));
}

} // namespace vantle::ClaudeTranscripts
