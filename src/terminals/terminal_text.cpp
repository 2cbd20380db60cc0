#include "terminals/terminal_text.h"

#include "terminals/line_reader.h"

namespace vantle {

std::optional<QString> stripANSI(const QString& line) {
    QString text = cleanRows({line}).constFirst();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QStringList cleanRows(const QStringList& rows) {
    // A capture marks its line drawing by shifting in the second set.
    LineReader reader(true);
    QStringList texts;
    texts.reserve(rows.size());
    QList<LineReader::Piece> pieces;
    for (const QString& row : rows) {
        pieces.clear();
        const QByteArray bytes = row.toUtf8() + "\r\n";
        reader.feed(bytes.constData(), bytes.size(), pieces);
        // Lines the row itself ended (a move to another row) part its text;
        // a long line's pieces join back.
        QString text;
        QString longLine;
        for (const LineReader::Piece& piece : std::as_const(pieces)) {
            QString done;
            if (!piece.whole) {
                longLine += piece.text;
                if (!piece.ended)
                    continue;
                done = trimLine(std::exchange(longLine, QString()));
            } else {
                done = piece.text;
            }
            if (done.isEmpty())
                continue;
            if (!text.isEmpty())
                text += QLatin1Char(' ');
            text += done;
        }
        texts.append(std::move(text));
    }
    return texts;
}

} // namespace vantle
