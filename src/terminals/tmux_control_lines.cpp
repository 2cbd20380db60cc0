#include "terminals/tmux_control_lines.h"

namespace vantle {

namespace {

bool isPaneID(QByteArrayView word) {
    if (word.size() < 2 || word.size() > 12 || word.front() != '%')
        return false;
    for (qsizetype i = 1; i < word.size(); ++i)
        if (word[i] < '0' || word[i] > '9')
            return false;
    return true;
}

} // namespace

QString TmuxControlLines::outputPane(QByteArrayView line) {
    QByteArrayView rest;
    if (line.startsWith("%output "))
        rest = line.sliced(8);
    else if (line.startsWith("%extended-output "))
        rest = line.sliced(17);
    else
        return QString();
    const qsizetype space = rest.indexOf(' ');
    const QByteArrayView pane = space < 0 ? rest : rest.first(space);
    return isPaneID(pane) ? QString::fromLatin1(pane) : QString();
}

TmuxControlLines::Notices TmuxControlLines::feed(QByteArrayView bytes) {
    Notices notices;
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
        if (line_.size() < kKeptPrefix)
            line_.append(piece.first(qMin(piece.size(), kKeptPrefix - line_.size())));
        if (end < 0)
            break;
        endLine(notices);
        bytes = bytes.sliced(end + 1);
    }
    return notices;
}

void TmuxControlLines::endLine(Notices& notices) {
    if (line_.endsWith('\r'))
        line_.chop(1);
    if (const QString pane = outputPane(line_); !pane.isEmpty())
        notices.outputOf.append(pane);
    else if (line_.startsWith("%session-changed "))
        notices.attached = true;
    else if (line_ == "%exit" || line_.startsWith("%exit "))
        notices.exited = true;
    line_.clear();
}

} // namespace vantle
