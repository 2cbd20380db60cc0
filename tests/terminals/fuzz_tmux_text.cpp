// Fuzz entry: what tmux hands back. The bytes are read as a pane listing of
// both formats, as the names of pipe logs and folders, as a pane's position
// and rows, as the run that opens our pipe, and as piped pane output read by
// the line reader whole and in pieces the input picks (a character or a
// sequence split across reads), which must give the same lines.
#include "terminals/line_reader.h"
#include "terminals/pty_session.h"
#include "terminals/screen_limits.h"
#include "terminals/stream_lines.h"
#include "terminals/terminal_text.h"
#include "terminals/tmux/pane_history.h"
#include "terminals/tmux/pipe_log.h"
#include "terminals/tmux/pipe_opening.h"
#include "terminals/tmux/tmux.h"
#include "terminals/tmux/tmux_pane_search.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void checkText(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u != u'\t' && (u <= 0x1f || u == 0x7f || (u >= 0x80 && u <= 0x9f)))
            fail("a control character survived");
    }
}

void checkClean(const QString& line) {
    const auto clean = vantle::stripANSI(line);
    if (!clean)
        return;
    if (clean->isEmpty())
        fail("an empty line was kept");
    checkText(*clean);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    const auto panes = TmuxPaneSearch::parsePaneListing(text);
    for (const auto& pane : panes) {
        if (!pane.paneID.startsWith(QLatin1Char('%')))
            fail("a pane id without %");
    }
    (void)TmuxPaneSearch::paneOfProcess(panes, 4242);
    (void)TmuxPaneSearch::paneOfFolder(panes, QStringLiteral("/home/user/project"));
    (void)TmuxPaneSearch::paneOfFolder(panes, QString());
    (void)Tmux::paneIDFromListing(text, QStringLiteral("main|work"), QStringLiteral("0"),
                                  QStringLiteral("1"));

    // The same bytes as names found in the temporary directory.
    if (const auto owner = PipeLog::ownerOfFolder(text); owner && *owner <= 0)
        fail("an owner that is no process id");
    if (const auto pane = PipeLog::paneOfLog(text); pane && !pane->startsWith(QLatin1Char('%')))
        fail("a log's pane id without %");

    // A pane's position and rows, read twice as if from two reads.
    const qint64 start = size == 0 ? 0 : -qint64(data[0]);
    if (const auto read = PaneRead::parse(text, start)) {
        if (read->rows.size() != read->at.height - read->start)
            fail("rows that are not the rows asked for");
        PaneHistory history;
        history.start(*read, 0);
        (void)history.next(*read, 1);
        (void)history.captureStart();
    }

    // The run that reads a pane and opens our pipe on it.
    if (const auto opening = PipeOpening::parse(text)) {
        if (opening->cursorY >= opening->screen.size())
            fail("a cursor below the screen");
        const PipeOpening::Backlog backlog = opening->backlog();
        if (backlog.before < 0 || (backlog.unfinished.isEmpty() && backlog.before != 0))
            fail("a cursor that stands nowhere");
    }

    // The piped output, whole and in pieces the input picks: the same lines,
    // clean, none longer than the limit, a long line's pieces joined back.
    const auto linesOf = [&](const QList<QByteArray>& pieces) {
        StreamLines streamed;
        QStringList lines;
        QString longLine;
        qint64 now = 0;
        for (const QByteArray& piece : pieces) {
            for (StreamLines::Piece& line : streamed.feedPieces(piece, now)) {
                if (line.text.size() >
                    2 * screen_limits::kCharsPerCell * screen_limits::kLongestLine)
                    fail("a piece longer than the limit");
                longLine += line.text;
                if (line.ended)
                    lines.append(std::exchange(longLine, QString()));
            }
        }
        return lines;
    };
    const QStringList whole = linesOf({bytes});
    for (const QString& line : whole) {
        if (line.isEmpty())
            fail("an empty line was reported");
        checkText(line);
    }
    QList<QByteArray> pieces;
    for (qsizetype at = 0, step = 1; at < bytes.size(); at += step, step = 1 + data[at % size] % 64)
        pieces.append(bytes.mid(at, step));
    if (linesOf(pieces) != whole)
        fail("pieces read otherwise than the whole");
    for (const QString& line : text.split(QLatin1Char('\n')))
        checkClean(line);
    for (const QString& row : cleanRows(text.split(QLatin1Char('\n'))))
        checkText(row);
    (void)TmuxPaneSearch::target(text, QStringLiteral("main"));
    (void)PTYSession::cwdFromStableKey(text);
    return 0;
}
