#pragma once

#include "protocol/wire_chat.h"
#include "transcripts/growing_file_read.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace vantle {

// Turns the lines of a Codex rollout into chat messages one line at a time,
// so a rollout that grows is read on from where the last read ended. An
// output pairs with its call wherever it stands: one that comes later fills
// the result of the calls kept so far, one that comes first waits for its
// call. Keeps only the newest messages when asked to. A message's id and
// time come from where its line starts in the file, so they do not move when
// the file grows or is read again from elsewhere.
class CodexChatParser {
public:
    // `keptMessages` below 0 keeps them all.
    explicit CodexChatParser(qsizetype keptMessages = -1) : keep_(keptMessages) {}

    // One line of the rollout without its line feed, starting at byte `offset`
    // of the file; an empty one counts for nothing.
    void addLine(QByteArrayView line, qint64 offset);

    // The messages so far, oldest first.
    QList<WireChatMessage> messages() const;

private:
    struct Kept {
        WireChatMessage message;
        std::optional<QString> callID;
    };

    void addOutput(const QString& callID, const QString& output);

    QList<Kept> kept_;
    QSet<QString> calls_;                  // every call id met so far
    QHash<QString, QString> earlyOutputs_; // outputs met before their call
    qsizetype keep_;
};

// One rollout read again and again (a chat tailer's once a second): while it
// only grows, each read parses only the lines added since the last one, so
// its cost is that of the new lines. Not thread-safe.
class CodexRolloutReader {
public:
    // A longer rollout is read from this many bytes before its end.
    explicit CodexRolloutReader(qint64 windowBytes);

    // The newest messages a chat sync sends, oldest first; empty when the
    // file cannot be read or a whole line read is not UTF-8. An unended last
    // line that is not UTF-8 yet (cut inside a character) waits.
    QList<WireChatMessage> read(const QString& path);

private:
    GrowingLineReader<CodexChatParser> lines_;
};

} // namespace vantle
