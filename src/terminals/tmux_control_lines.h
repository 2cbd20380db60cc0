#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace vantle {

// Reads what a tmux control-mode client prints, as far as telling pane output
// goes: which panes produced output and when the client got attached. Only the
// start of a line is kept, however long the line, so a pane that floods its
// terminal costs no memory here.
class TmuxControlLines {
public:
    struct Notices {
        bool attached = false;   // "%session-changed": the client is in
        bool exited = false;     // "%exit": the client is going
        QList<QString> outputOf; // one pane id ("%12") per output notice
    };

    Notices feed(QByteArrayView bytes);

    // A line's notice: the pane of "%output %N ..." or "%extended-output %N ...".
    static QString outputPane(QByteArrayView line);

    static constexpr qsizetype kKeptPrefix = 64;

private:
    void endLine(Notices& notices);

    QByteArray line_;
};

} // namespace vantle
