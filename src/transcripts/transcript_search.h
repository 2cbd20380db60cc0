#pragma once

#include "protocol/wire_search.h"
#include "transcripts/other_transcripts.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace vantle {

// Searches the prose of the live sessions' chats for a plain-text query.
namespace TranscriptSearch {

inline constexpr int kShortestQuery = 3; // characters, after trimming
inline constexpr int kMostMatches = 60;
inline constexpr int kSnippetContext = 48; // characters before and after the hit

// One session to search, copied off the registry on the main thread.
struct Target {
    QUuid id;
    std::optional<QString> stableKey;
    QString name;
    QString agent;
    QString cwd;
    QString path;
};

// The query as searched: trimmed; none when too short to search.
std::optional<QString> searchedQuery(const QString& query);

// Runs on any thread; reads the transcripts one after the other and stops at
// the match cap.
QList<WireSearchMatch> search(const QList<Target>& targets, const QString& query,
                              const OtherTranscripts& others);

// The targets worth reading: the first of those led to one transcript.
QList<Target> distinctTranscripts(const QList<Target>& targets);
// One transcript's matches, the cap at most; runs on any thread, so
// transcripts can be read side by side.
QList<WireSearchMatch> searchOne(const Target& target, const QString& query,
                                 const OtherTranscripts& others);
// Every transcript's matches in the targets' order, up to the cap.
QList<WireSearchMatch> joined(const QList<QList<WireSearchMatch>>& perTarget);

// The text around [start, start + length) (UTF-16 positions), on one line.
QString snippet(const QString& text, qsizetype start, qsizetype length);

} // namespace TranscriptSearch

} // namespace vantle
