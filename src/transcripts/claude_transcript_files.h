#pragma once

#include "platform/file_stamp.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace vantle::ClaudeTranscripts {

// The byte size of the window the chat reads from the end of a transcript.
inline constexpr qint64 kChatTailBytes = 4 * 1024 * 1024;

// The last bytes of a file, starting at a whole line when the window does not
// start at the file's beginning; `offset` is where they start in the file.
struct TailBytes {
    QByteArray bytes;
    qint64 offset = 0;
};
std::optional<TailBytes> readTailBytes(const QString& path, qint64 bytes);

// The same window as text (invalid UTF-8 replaced), or nothing when the file
// cannot be read.
std::optional<QString> readTail(const QString& path, qint64 bytes);

// One transcript of a project folder with its modification time.
struct TranscriptFile {
    QString path;
    QDateTime modified; // in UTC
    qint64 size = 0;
    FileStamp stamp; // what the kept facts of the file are keyed on
};
// The folder's regular "jsonl" files, in listing order; empty when the folder
// cannot be listed.
QList<TranscriptFile> transcriptFiles(const QString& folder);

// A title made comparable: punctuation and blanks trimmed, lower case.
QString normalize(const QString& text);

// The "cwd" recorded on a transcript's first line.
std::optional<QString> transcriptCwd(const QString& path);

// Whether the last non-empty line marks an interruption by the user.
bool isInterruptMarker(const std::optional<QString>& text);

} // namespace vantle::ClaudeTranscripts
