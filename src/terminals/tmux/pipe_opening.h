#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vantle {

// One tmux run that reads a pane and opens a pipe on it, and what it hands
// back. tmux runs the commands of one run without reading the pane between
// them, so the pipe carries exactly what the pane writes after the rows read:
// nothing twice, nothing between. Pure apart from the commands' text.
struct PipeOpening {
    qint64 cursorX = 0;
    qint64 cursorY = 0;
    QStringList screen; // the visible rows as tmux prints them, no colours
    QString history;    // history and screen, wrapped lines joined, colours kept
    bool piped = false; // the pane has a pipe after the run
    qint32 server = 0;  // the pid of the pane's server

    // The read of a pane's history and screen, wrapped lines joined as the
    // pipe gives them, with their colours.
    static QStringList historyArguments(const QString& pane);
    // The run's arguments for `pane`, opening a pipe to `pipeCommand` unless
    // the pane has one by then ("-o" closes one that is there).
    static QStringList arguments(const QString& pane, const QString& pipeCommand);
    // What that run prints; nothing when it is not that.
    static std::optional<PipeOpening> parse(const QString& output);

    // The pane's lines for the backfill, and the line the cursor still
    // writes at the end of what the pane shows: the pipe goes on with it, so
    // it is no backfill line but the start of the live side's first line.
    struct Backlog {
        QStringList lines;
        QString unfinished;  // with the blanks up to the cursor
        qsizetype before = 0; // how far the cursor stands before its end
    };
    Backlog backlog() const;
};

} // namespace vantle
