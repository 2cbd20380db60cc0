#include "terminals/stream_lines.h"

#include "terminals/terminal_text.h"

#include <algorithm>

namespace vantle {

namespace {

bool isControl(char16_t u) {
    return u <= 0x1f || u == 0x7f || (u >= 0x80 && u <= 0x9f);
}

// The first numeric parameter of a control sequence's text, or `fallback`.
qsizetype firstParameter(const QString& parameters, qsizetype fallback) {
    bool ok = false;
    const qsizetype n = parameters.section(QLatin1Char(';'), 0, 0).toLongLong(&ok);
    return ok && n > 0 ? std::min<qsizetype>(n, StreamLines::kLongestLine) : fallback;
}

} // namespace

QStringList StreamLines::feed(const QString& text, qint64 nowMs) {
    QStringList texts;
    for (Piece& piece : feedPieces(text, nowMs))
        texts.append(std::move(piece.text));
    return texts;
}

QList<StreamLines::Piece> StreamLines::feedPieces(const QString& text, qint64 nowMs) {
    QList<Piece> out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!escape_.isEmpty()) {
            escape_.append(c);
            const char16_t kind = escape_.at(1).unicode();
            if (escape_.size() == 2) {
                if (kind != u'[' && kind != u']')
                    escape_.clear(); // a two-character escape: nothing to show
            } else if (kind == u'[') {
                if (u >= 0x40 && u <= 0x7e)
                    controlSequence(out);
            } else if (u == 0x07 || (u == u'\\' && escape_.at(escape_.size() - 2) == QChar(0x1b))) {
                escape_.clear(); // an operating-system command: a title, a link
            }
            if (escape_.size() > kLongestEscape)
                escape_.clear();
            continue;
        }
        switch (u) {
        case 0x1b: escape_ = c; break;
        case u'\n': endLine(out); break;
        case u'\r': column_ = 0; break;
        case u'\b': column_ = std::max<qsizetype>(0, column_ - 1); break;
        case u'\t': put(c); break;
        default:
            if (!isControl(u))
                put(c);
        }
        if (line_.size() >= kLongestLine)
            cutLine(out);
    }
    // A long line's rest is not a prompt: it is held until it ends.
    if (cut_)
        return out;
    held_.update(stripANSI(line_).value_or(QString()), nowMs);
    if (const auto still = held_.settled(nowMs))
        out.append(Piece{*still});
    return out;
}

void StreamLines::put(QChar c) {
    if (column_ < line_.size()) {
        line_[column_] = c;
    } else {
        if (column_ > line_.size())
            line_.append(QString(column_ - line_.size(), QLatin1Char(' ')));
        line_.append(c);
    }
    ++column_;
}

void StreamLines::controlSequence(QList<Piece>& out) {
    const char16_t final = escape_.back().unicode();
    const QString parameters = escape_.mid(2, escape_.size() - 3);
    escape_.clear();
    switch (final) {
    case u'K': // erase in the line
        switch (firstParameter(parameters, 0)) {
        case 0: line_.truncate(column_); break;
        case 1:
            line_.replace(0, std::min(column_ + 1, line_.size()),
                          QString(std::min(column_ + 1, line_.size()), QLatin1Char(' ')));
            break;
        default: line_.clear();
        }
        break;
    case u'C':
        column_ = std::min(column_ + firstParameter(parameters, 1), kLongestLine);
        break;
    case u'D': column_ = std::max<qsizetype>(0, column_ - firstParameter(parameters, 1)); break;
    case u'G': column_ = firstParameter(parameters, 1) - 1; break;
    // To another row, or the screen erased: this line is done.
    case u'A':
    case u'B':
    case u'E':
    case u'F':
    case u'H':
    case u'f':
    case u'd':
    case u'J': endLine(out); break;
    default: break; // colours and modes change no text
    }
}

void StreamLines::endLine(QList<Piece>& out) {
    if (cut_) {
        // The long line's last piece, as it stands, and its end.
        out.append(Piece{std::exchange(line_, {})});
        column_ = 0;
        cut_ = false;
        held_.finish(QString());
        return;
    }
    const QString text = stripANSI(line_).value_or(QString());
    line_.clear();
    column_ = 0;
    if (held_.finish(text) && !text.isEmpty())
        out.append(Piece{text});
}

void StreamLines::cutLine(QList<Piece>& out) {
    // Only printable characters and tabs are put into the line: as it
    // stands it is clean, and its spaces are the line's own.
    out.append(Piece{std::exchange(line_, {}), false});
    column_ = 0;
    cut_ = true;
}

} // namespace vantle
