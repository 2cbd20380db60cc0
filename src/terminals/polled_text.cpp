#include "terminals/polled_text.h"

#include "terminals/overlap.h"
#include "terminals/pty_session.h"

namespace vantle {

QStringList PolledText::next(const QStringList& lines) {
    if (lines == previous_)
        return {};
    QStringList fresh;
    // Lines that scrolled up overlap the previous read's end; lines changed in
    // place (a spinner, a growing prompt) leave its beginning alone.
    const qsizetype scrolled = longestOverlap(previous_, lines, lines.size());
    qsizetype same = 0;
    while (same < lines.size() && same < previous_.size() && lines[same] == previous_[same])
        ++same;
    const qsizetype known = std::max(scrolled, same);
    if (known > 0 || previous_.isEmpty())
        fresh = lines.mid(known);
    else
        fresh = lines.mid(std::max<qsizetype>(0, lines.size() - kVisibleLines));
    previous_ = lines;
    return fresh;
}

QStringList PolledText::cleanLines(const QString& text) {
    QStringList clean;
    const QStringList pieces = text.split(QLatin1Char('\n'));
    for (const QString& piece : pieces) {
        if (auto line = PTYSession::stripANSI(piece))
            clean.append(*line);
    }
    return clean;
}

} // namespace vantle
