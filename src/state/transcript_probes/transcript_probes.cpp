#include "state/transcript_probes/transcript_probes.h"

#include "discovery/agent_kind.h"
#include "platform/opened_file.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace vantle::TranscriptProbes {

namespace {

const QByteArray kStartMarker = QByteArrayLiteral("\"task_started\"");
const QByteArray kCompleteMarker = QByteArrayLiteral("\"task_complete\"");

// Where the complete lines of [start, end) end (after the last line feed), or
// -1 when there is none; searched back from the end. Absent on a read error.
std::optional<qint64> completeLinesEnd(const OpenedFile& file, qint64 start, qint64 end) {
    for (qint64 pos = end; pos > start;) {
        const qint64 from = qMax(start, pos - kCodexReadWindow);
        const auto bytes = file.read(from, pos - from);
        if (!bytes || bytes->size() != pos - from)
            return std::nullopt;
        if (const qsizetype at = bytes->lastIndexOf('\n'); at >= 0)
            return from + at + 1;
        pos = from;
    }
    return -1;
}

enum class LastMarker { none, started, completed, unreadable };

// The last turn marker in [start, end). Windows overlap by a marker's length
// so one that spans two is seen.
LastMarker lastMarker(const OpenedFile& file, qint64 start, qint64 end) {
    const qint64 overlap = kCompleteMarker.size() - 1;
    for (qint64 pos = end; pos > start;) {
        const qint64 from = qMax(start, pos - kCodexReadWindow);
        const qint64 to = qMin(end, pos + overlap);
        const auto bytes = file.read(from, to - from);
        if (!bytes || bytes->size() != to - from)
            return LastMarker::unreadable;
        const qsizetype started = bytes->lastIndexOf(kStartMarker);
        const qsizetype completed = bytes->lastIndexOf(kCompleteMarker);
        if (started >= 0 || completed >= 0)
            return started > completed ? LastMarker::started : LastMarker::completed;
        pos = from;
    }
    return LastMarker::none;
}

QString cleanPreview(const QString& text) {
    static const QRegularExpression controls(QStringLiteral("[\\x{0000}-\\x{001F}\\x{007F}]"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QString cleaned = text;
    cleaned.replace(controls, QStringLiteral(" "));
    cleaned.replace(blanks, QStringLiteral(" "));
    return cleaned.trimmed();
}

// The first `limit` user-perceived characters, or none when there are no more.
std::optional<QString> cutAfter(const QString& text, qsizetype limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        if (++count == limit)
            return at < text.size() ? std::optional(text.left(at)) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> locate(const TranscriptFiles& files, const TranscriptLookup& lookup) {
    if (!chatInDatabase(agentKindFromRaw(lookup.kindName)) && lookup.pinnedPath &&
        !lookup.pinnedPath->isEmpty() && QFileInfo::exists(*lookup.pinnedPath))
        return lookup.pinnedPath;
    return files.locateByKind(lookup);
}

std::optional<QDateTime> modificationDate(const std::optional<QString>& path) {
    if (!path)
        return std::nullopt;
    const QFileInfo info(*path);
    if (!info.exists())
        return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return std::nullopt;
    return modified;
}

std::optional<SessionEngineState::TranscriptURL>
reusableLocation(const std::optional<SessionEngineState::TranscriptURL>& stored,
                 const QDateTime& now) {
    if (stored && stored->at.msecsTo(now) < kLocationReuse.count())
        return stored;
    return std::nullopt;
}

CodexTurnVisit visitCodexRollout(const QString& path,
                                 const std::optional<SessionEngineState::CodexTurn>& saved) {
    const auto file = OpenedFile::open(path);
    if (!file)
        return {};
    const qint64 end = file->size();
    qint64 start = 0;
    bool previous = false;
    if (saved && saved->path == path && saved->identity == file->identity() &&
        qint64(saved->offset) <= end) {
        start = qint64(saved->offset);
        previous = saved->active;
    }
    if (start >= end)
        return {previous, std::nullopt};
    const auto linesEnd = completeLinesEnd(*file, start, end);
    if (!linesEnd || *linesEnd < 0)
        return {previous, std::nullopt};
    const LastMarker marker = lastMarker(*file, start, *linesEnd);
    if (marker == LastMarker::unreadable)
        return {previous, std::nullopt};
    const bool active = marker == LastMarker::none ? previous : marker == LastMarker::started;
    return {active,
            SessionEngineState::CodexTurn{quint64(*linesEnd), active, path, file->identity()}};
}

std::optional<QString> previewOf(const QList<WireChatMessage>& messages) {
    for (auto message = messages.crbegin(); message != messages.crend(); ++message) {
        if (message->role != QLatin1String("assistant"))
            continue;
        for (const WireChatBlock& block : message->blocks) {
            if (block.type != QLatin1String("text") || !block.text || block.text->isEmpty())
                continue;
            const QString cleaned = cleanPreview(*block.text);
            if (cleaned.isEmpty())
                return std::nullopt;
            if (const auto cut = cutAfter(cleaned, kPreviewLimit))
                return *cut + QChar(0x2026);
            return cleaned;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool readsClaudeRecords(TranscriptReader reader) {
    switch (reader) {
    case TranscriptReader::claudeCode: return true;
    case TranscriptReader::codex:
    case TranscriptReader::openCode:
    case TranscriptReader::aider:
    case TranscriptReader::none: return false;
    }
    return false;
}

const WireChatMessage* firstUserMessage(const QList<WireChatMessage>& messages) {
    for (const WireChatMessage& message : messages)
        if (message.role == QLatin1String("user"))
            return &message;
    return nullptr;
}

const WireChatBlock* firstTextBlock(const QList<WireChatBlock>& blocks) {
    for (const WireChatBlock& block : blocks)
        if (block.type == QLatin1String("text"))
            return &block;
    return nullptr;
}

} // namespace vantle::TranscriptProbes
