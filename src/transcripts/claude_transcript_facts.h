#pragma once

#include "platform/file_stamp.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vantle {

// One state of a transcript's content: any write moves the change time, even
// one within the same clock tick at the same size.
using TranscriptVersion = FileStamp;

// What a transcript says that a lookup compares (its title, the working
// directory on its first line), read once per version of each file for the
// program's life: a lookup that matches nothing goes over every transcript on
// the machine, again and again. One store for the whole program, safe to use
// from any thread; a working directory many transcripts record is held once.
namespace ClaudeTranscriptFacts {

// The file's version as it is now; an unreadable file has its own.
TranscriptVersion versionOf(const QString& path);

// How many transcripts the listings of `root` hold: the store keeps room for
// all the listed ones, so a walk over them never pushes out what it needs.
void setListedFiles(const QString& root, qsizetype count);

// The title of the last usable "ai-title" record in the transcript's last
// 256 KiB, else in its first 256 KiB.
std::optional<QString> title(const QString& path, const TranscriptVersion& version);
// The same made comparable (ClaudeTranscripts::normalize).
std::optional<QString> normalizedTitle(const QString& path, const TranscriptVersion& version);
// The "cwd" recorded on the transcript's first line.
std::optional<QString> recordedCwd(const QString& path, const TranscriptVersion& version);

// The title carried by the last usable "ai-title" record of transcript bytes
// (invalid UTF-8 read as replacement characters); only the lines that name
// such a record are decoded.
std::optional<QString> aiTitleOfBytes(QByteArrayView bytes);

} // namespace ClaudeTranscriptFacts

} // namespace vantle
