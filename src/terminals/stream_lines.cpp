#include "terminals/stream_lines.h"

namespace vantle {

QStringList StreamLines::feed(const QString& text, qint64 nowMs) {
    QStringList texts;
    for (Piece& piece : feedPieces(text.toUtf8(), nowMs))
        texts.append(std::move(piece.text));
    return texts;
}

QList<StreamLines::Piece> StreamLines::feedPieces(const QByteArray& bytes, qint64 nowMs) {
    read_.clear();
    reader_.feed(bytes.constData(), bytes.size(), read_);
    QList<Piece> out;
    for (LineReader::Piece& piece : read_) {
        if (!piece.whole) {
            // A long line's pieces as they stand; its end ends what was held.
            if (piece.ended)
                held_.finish(QString());
            out.append(Piece{std::move(piece.text), piece.ended});
            continue;
        }
        QString report = held_.finish(piece.text);
        if (!report.isEmpty())
            out.append(Piece{std::move(report)});
    }
    // A long line's rest is not a prompt: it is held until it ends.
    if (reader_.cut())
        return out;
    held_.update(reader_.current(), nowMs);
    if (auto still = held_.settled(nowMs))
        out.append(Piece{std::move(*still)});
    return out;
}

} // namespace vantle
