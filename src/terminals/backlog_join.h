#pragma once

#include <QStringList>

namespace vantle {

// Joins the live lines of a pane's pipe to the pane's backlog. The pipe opens
// before the backlog is read, so what the pane wrote in between is in both:
// at the end of the backlog and at the start of the live lines. It is kept
// once. Pure: no I/O, no clock.
class BacklogJoin {
public:
    // The backlog's last lines worth comparing.
    static constexpr qsizetype kJoinLines = 2000;
    // The backlog's last lines looked for further in the live lines, when
    // more came between the two than the backlog holds.
    static constexpr qsizetype kWindowLines = 64;
    // Live lines held while that end is looked for; past them, or once a
    // read brings all there is, what came is taken as new.
    static constexpr qsizetype kMostPending = 500'000;
    // Reads in a row that bring nothing before the join decides with what
    // came: the live side has gone quiet, not merely lagged.
    static constexpr int kQuietReads = 20;

    explicit BacklogJoin(QStringList backlog);

    // The lines of one read of the live side (none when nothing came); gives
    // the new ones: those after the backlog's end. While all that came lies
    // inside the backlog short of its end, or, while more is coming, before
    // its end (a flood wrote more between the two than the backlog holds),
    // the rest is still on its way and nothing is given yet. kQuietReads
    // reads in a row with nothing decide with what came: lines that lie
    // inside the backlog are old, anything else is new.
    // `moreComing`: the read stopped short of what the live side holds.
    QStringList feed(const QStringList& lines, bool moreComing = false);
    // The live side holds nothing more (its pipe closed): decides now.
    QStringList settle();

    bool joining() const { return joining_; }

private:
    bool insideShortOfEnd() const;
    QStringList decide(bool moreComing);

    QStringList backlog_;
    QStringList pending_;
    bool joining_ = true;
    int quietReads_ = 0;
};

} // namespace vantle
