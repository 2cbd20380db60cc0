#include "transcripts/transcript_search.h"

#include "transcripts/chat_dispatch.h"

#include <QSet>
#include <QTextBoundaryFinder>

namespace vantle {

namespace TranscriptSearch {

namespace {

// The position `count` characters (grapheme clusters) away from `from`,
// stopping at either end of the text.
qsizetype graphemesAway(const QString& text, qsizetype from, int count, bool forward) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(from);
    qsizetype position = from;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
        if (next < 0)
            break;
        position = next;
    }
    return position;
}

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

} // namespace

std::optional<QString> searchedQuery(const QString& query) {
    QString trimmed = query.trimmed();
    if (graphemeCount(trimmed) < kShortestQuery)
        return std::nullopt;
    return trimmed;
}

QString snippet(const QString& text, qsizetype start, qsizetype length) {
    const qsizetype from = graphemesAway(text, start, kSnippetContext, false);
    const qsizetype to = graphemesAway(text, start + length, kSnippetContext, true);
    // Every run of white space becomes one space: any Unicode white space,
    // line and paragraph separators and no-break spaces included.
    const QStringView window = QStringView(text).mid(from, to - from);
    QString folded;
    folded.reserve(window.size());
    for (qsizetype i = 0; i < window.size(); ++i) {
        if (!window[i].isSpace())
            folded.append(window[i]);
        else if (i == 0 || !window[i - 1].isSpace())
            folded.append(u' ');
    }
    qsizetype begin = 0;
    qsizetype end = folded.size();
    while (begin < end && folded[begin] == u' ')
        ++begin;
    while (end > begin && folded[end - 1] == u' ')
        --end;
    QString result = folded.mid(begin, end - begin);
    if (from > 0)
        result.prepend(QChar(0x2026));
    if (to < text.size())
        result.append(QChar(0x2026));
    return result;
}

QList<Target> distinctTranscripts(const QList<Target>& targets) {
    // Two sessions led to one transcript list its hits once, under the first.
    QList<Target> distinct;
    QSet<QString> seen;
    for (const Target& target : targets) {
        if (seen.contains(target.path))
            continue;
        seen.insert(target.path);
        distinct.append(target);
    }
    return distinct;
}

QList<WireSearchMatch> searchOne(const Target& target, const QString& query,
                                 const OtherTranscripts& others) {
    QList<WireSearchMatch> matches;
    for (const WireChatMessage& message :
         chatMessages(target.path, target.agent, target.cwd, others)) {
        for (const WireChatBlock& block : message.blocks) {
            if (block.type != QLatin1String("text") || !block.text)
                continue;
            // A plain substring: the query is never a pattern.
            const qsizetype at = block.text->indexOf(query, 0, Qt::CaseInsensitive);
            if (at < 0)
                continue;
            matches.append({target.id, target.stableKey, target.name, target.agent, message.id,
                            message.role, snippet(*block.text, at, query.size()), message.ts});
            break;
        }
        if (matches.size() >= kMostMatches)
            break;
    }
    return matches;
}

QList<WireSearchMatch> joined(const QList<QList<WireSearchMatch>>& perTarget) {
    QList<WireSearchMatch> matches;
    for (const QList<WireSearchMatch>& found : perTarget) {
        for (const WireSearchMatch& match : found) {
            if (matches.size() >= kMostMatches)
                return matches;
            matches.append(match);
        }
    }
    return matches;
}

QList<WireSearchMatch> search(const QList<Target>& targets, const QString& query,
                              const OtherTranscripts& others) {
    QList<QList<WireSearchMatch>> perTarget;
    qsizetype found = 0;
    for (const Target& target : distinctTranscripts(targets)) {
        perTarget.append(searchOne(target, query, others));
        found += perTarget.last().size();
        if (found >= kMostMatches)
            break;
    }
    return joined(perTarget);
}

} // namespace TranscriptSearch

} // namespace vantle
