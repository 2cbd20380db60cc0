#include "terminals/tmux/pipe_opening.h"

#include "terminals/polled_text.h"
#include "terminals/screen_limits.h"
#include "terminals/terminal_text.h"

namespace vantle {

QStringList PipeOpening::historyArguments(const QString& pane) {
    return {"capture-pane", "-p", "-e", "-J", "-t", pane, "-S", "-32768"};
}

QStringList PipeOpening::arguments(const QString& pane, const QString& pipeCommand) {
    return QStringList{"display-message", "-p", "-t", pane, "#{cursor_x} #{cursor_y} #{pane_height}",
                       ";", "capture-pane", "-p", "-t", pane, ";"} +
           historyArguments(pane) +
           QStringList{";", "pipe-pane", "-t", pane, "-o", "--", pipeCommand, ";",
                       "display-message", "-p", "-t", pane, "#{pane_pipe} #{pid}"};
}

std::optional<PipeOpening> PipeOpening::parse(const QString& output) {
    QStringList lines = output.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() < 3)
        return std::nullopt;
    const QStringList position = lines.first().split(QLatin1Char(' '));
    const QStringList pipe = lines.last().split(QLatin1Char(' '));
    if (position.size() != 3 || pipe.size() != 2)
        return std::nullopt;
    bool ok[4] = {};
    PipeOpening opening;
    opening.cursorX = position[0].toLongLong(&ok[0]);
    opening.cursorY = position[1].toLongLong(&ok[1]);
    const qint64 height = position[2].toLongLong(&ok[2]);
    opening.server = pipe[1].toInt(&ok[3]);
    constexpr qint64 kMost = screen_limits::kMostReportedSize;
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || opening.cursorX < 0 || opening.cursorX > kMost ||
        height <= 0 || height > kMost || opening.cursorY < 0 || opening.cursorY >= height ||
        opening.server <= 0 || (pipe[0] != u'0' && pipe[0] != u'1'))
        return std::nullopt;
    opening.piped = pipe[0] == u'1';
    // The screen's rows, then the history capture, which ends with them again.
    if (lines.size() < 2 + height)
        return std::nullopt;
    opening.screen = lines.mid(1, height);
    opening.history = lines.mid(1 + height, lines.size() - 2 - height).join(QLatin1Char('\n'));
    return opening;
}

PipeOpening::Backlog PipeOpening::backlog() const {
    Backlog backlog{PolledText::cleanLines(history), {}, 0};
    // Only a cursor that stands after the last text the pane shows is still
    // writing a line; below it a screen drawn in place goes on (a status line).
    if (cursorX == 0 || backlog.lines.isEmpty())
        return backlog;
    for (qsizetype row = cursorY + 1; row < screen.size(); ++row) {
        if (stripANSI(screen[row]))
            return backlog;
    }
    const QString& row = screen.value(cursorY);
    const std::optional<QString> shown = stripANSI(row);
    if (!shown || !backlog.lines.last().endsWith(*shown))
        return backlog;
    backlog.unfinished = backlog.lines.takeLast();
    // tmux leaves a row's trailing blanks out: the cursor may stand past them.
    const qsizetype shownEnd = row.indexOf(*shown) + shown->size();
    if (cursorX > shownEnd)
        backlog.unfinished += QString(cursorX - shownEnd, QLatin1Char(' '));
    else if (cursorX < shownEnd)
        backlog.before = shownEnd - cursorX;
    return backlog;
}

} // namespace vantle
