#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantle {

// Finding a Codex session's rollout: the "rollout-*.jsonl" files below
// ~/.codex/sessions, known by the session header at their top. Reading their
// messages is codex_rollouts.h's.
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

} // namespace CodexRollouts

} // namespace vantle
