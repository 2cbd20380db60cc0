#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace vantle {

// One piece of a session's terminal output, numbered per session from 1.
struct OutputChunk {
    enum class StreamKind { stdout, stderr };
    // What one chunk holds at most: one read of a source, or a piece of a
    // larger read, so a flood moves in few large chunks.
    static constexpr qsizetype kMostBytes = 64 * 1024;

    QUuid id;
    QUuid sessionID;
    quint64 sequence = 0;
    QByteArray data;
    StreamKind stream = StreamKind::stdout;
    QDateTime timestamp;
    // Kept for history only, never handed on live (a pane's backlog, a first
    // read): a replay is the one way a phone gets it.
    bool backfill = false;

    static QString rawValue(StreamKind kind);
    // Exact raw values only ("stdout", "stderr"); anything else gives nothing.
    static std::optional<StreamKind> streamKind(const QString& raw);
};

} // namespace vantle
