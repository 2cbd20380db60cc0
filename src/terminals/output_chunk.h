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
