#include "phone/waiting_output.h"

#include "phone/phone_log.h"

namespace vantle {

bool WaitingOutput::add(const OutputChunk& chunk) {
    auto found = sessions_.find(chunk.sessionID);
    if (found == sessions_.end()) {
        found = sessions_.insert(chunk.sessionID, Session{});
        order_.append(chunk.sessionID);
    }
    Session& session = *found;
    const qint64 lines = chunk.data.count('\n');
    if (!session.pieces.isEmpty() && session.pieces.last().stream == chunk.stream &&
        session.pieces.last().data.size() + chunk.data.size() <= kMergedBytes) {
        Piece& piece = session.pieces.last();
        piece.data += chunk.data;
        piece.lines += lines;
        piece.last = chunk.sequence;
        piece.timestamp = chunk.timestamp;
    } else {
        Piece piece{chunk.sequence, chunk.data, lines, chunk.sequence, chunk.stream,
                    chunk.timestamp};
        // Grows by merging up to its bound; reserved once, not doubled on the way.
        if (piece.data.size() < kMergedBytes)
            piece.data.reserve(kMergedBytes);
        session.pieces.append(std::move(piece));
    }
    session.bytes += chunk.data.size();
    bytes_ += chunk.data.size();

    // The newest output stays; what the phone missed can be asked of history.
    bool startedSkipping = false;
    while (session.bytes > kSessionBytes && session.pieces.size() > 1) {
        const Piece oldest = session.pieces.takeFirst();
        session.bytes -= oldest.data.size();
        bytes_ -= oldest.data.size();
        if (!session.skipped) {
            session.skipped = Skipped{oldest.first, oldest.last, 0, {}};
            startedSkipping = true;
        }
        session.skipped->last = oldest.last;
        session.skipped->lines += oldest.lines;
        session.skipped->timestamp = oldest.timestamp;
    }
    return startedSkipping;
}

std::optional<OutputChunk> WaitingOutput::take() {
    if (order_.isEmpty())
        return std::nullopt;
    const QUuid sessionID = order_.takeFirst();
    Session& session = sessions_[sessionID];
    OutputChunk chunk;
    chunk.id = QUuid::createUuid();
    chunk.sessionID = sessionID;
    if (session.skipped) {
        chunk.sequence = session.skipped->last;
        chunk.data = skipLine(*session.skipped);
        chunk.timestamp = session.skipped->timestamp;
        qCDebug(lcPhone) << session.skipped->lines << "lines of output skipped for a phone behind";
        session.skipped.reset();
    } else {
        Piece piece = session.pieces.takeFirst();
        session.bytes -= piece.data.size();
        bytes_ -= piece.data.size();
        chunk.sequence = piece.last;
        piece.data.squeeze();
        chunk.data = std::move(piece.data);
        chunk.stream = piece.stream;
        chunk.timestamp = piece.timestamp;
    }
    if (session.pieces.isEmpty() && !session.skipped)
        sessions_.remove(sessionID);
    else
        order_.append(sessionID);
    return chunk;
}

QByteArray WaitingOutput::skipLine(const Skipped& skipped) {
    return QStringLiteral("[%1 lines skipped: output %2 to %3 came faster than this phone "
                          "took it]\n")
        .arg(skipped.lines)
        .arg(skipped.first)
        .arg(skipped.last)
        .toUtf8();
}

} // namespace vantle
