#pragma once

#include "protocol/wire_chat.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace vantle {

// Codex writes each session into a "rollout-*.jsonl" file below
// ~/.codex/sessions; nothing in the process names it, so it is found by the
// session header at its top.
namespace CodexRollouts {

struct SessionMeta {
    std::optional<QString> cwd;
    std::optional<double> startedAt; // seconds since 1970
    // Bytes up to and with the line feed of the header line; 0 when no
    // header was found or its line has no line feed yet.
    qsizetype headerLength = 0;
};

// How many of the most recently modified rollouts are looked at, and how far a
// header's start may lie from the process start.
inline constexpr int kCandidateCount = 25;
inline constexpr double kMaxStartDistance = 600;
inline constexpr qint64 kHeaderBytes = 512 * 1024;
// A longer rollout is read from this many bytes before its end; its messages
// are then counted from the first line read, and stay so while it grows.
inline constexpr qint64 kTailBytes = 256 * 1024 * 1024;

// The rollout of the session in `cwd` whose header start lies nearest to
// `startedAt`; without a start time, the newest rollout of `cwd`. When the
// agent process `pid` can be read, the newest rollout below the root it holds
// open wins: a new session in the same process writes a new rollout. `root`
// defaults to ~/.codex/sessions. Answers from an index of the tree kept up to
// date by the folders' change events, so a long history is not walked and
// read on every call.
std::optional<QString> rollout(const QString& cwd, std::optional<double> startedAt,
                               const std::optional<QString>& root = std::nullopt, qint32 pid = 0);

SessionMeta sessionMeta(const QString& path);
SessionMeta sessionMetaOfBytes(const QByteArray& head);
std::optional<double> parseTimestamp(const QString& text);

// The newest messages a chat sync sends; a rollout read before is read on from
// where the last read ended while it only grew.
QList<WireChatMessage> chatMessages(const QString& path);
// All the messages of a rollout's bytes, found at byte `offset` of the file;
// none when a whole line is not UTF-8 (an unended last line that is not is
// left out).
QList<WireChatMessage> chatMessagesOfBytes(const QByteArray& bytes, qint64 offset = 0);
std::optional<QJsonObject> responseItemPayload(const QByteArray& line);
QString contentText(const QJsonValue& content);
std::optional<QString> toolTarget(const std::optional<QString>& arguments);

} // namespace CodexRollouts

} // namespace vantle
